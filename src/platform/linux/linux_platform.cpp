#include "platform/linux/linux_platform.h"

#include <cerrno>
#include <cstdio>
#include <syslog.h>
#include <ctime>
#include <mutex>

#include "platform/app_identifier.h"
#include "platform/linux/display/backlight.h"
#include "platform/linux/energy/cpu_time_energy.h"
#include "platform/linux/energy/meter_energy.h"
#include "platform/linux/json_settings_store.h"
#include "platform/linux/media/linux_media_activity.h"
#include "platform/linux/procs/linux_process_source.h"
#include "platform/linux/energy/powercap_energy.h"
#include "platform/linux/energy/process_energy.h"
#include "platform/linux/media/realtime_names.h"
#include "platform/linux/power/sysfs_power_source.h"
#include "platform/linux/desktop/make_workspace.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/memory_settings_store.h"

namespace ww::lnx {
namespace {

class SteadyClock : public Clock {
 public:
  TimePoint now() const override {
    return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
  }
  void sleepFor(Duration d) override {
    if (d <= Duration::zero()) return;
    timespec ts{static_cast<time_t>(d.count() / 1000000000),
                static_cast<long>(d.count() % 1000000000)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
};

// The journal (through syslog) and standard error.
class SyslogAndStderr : public SystemLog {
 public:
  void write(std::string_view line) override {
    const std::string text(line);
    ::syslog(LOG_WARNING, "%s", text.c_str());
    std::fprintf(stderr, "%s\n", text.c_str());
  }
};

// Each part is built at its first use, so a command does only what it needs:
// --power reads the power supplies and finds the energy meter, and never
// looks for efficiency cores, opens /proc for the process source, asks the
// session bus which desktop runs or starts a watcher. The process source's
// first energy interval starts when it is built. The parts may be first
// reached from the worker thread as well as the main one; std::call_once
// builds each exactly once, and the accessor's later calls cost one atomic
// load.
class LinuxPlatform : public Platform {
 public:
  explicit LinuxPlatform(const LinuxRoots& roots)
      : sysRoot_(roots.sys), procRoot_(roots.proc), power_(roots.sys), display_(roots.sys),
        login_(kAppIdentifier) {}

  std::string name() const override { return "linux"; }
  Clock& clock() override { return clock_; }
  PowerSource& power() override { return power_; }
  ProcessSource& processes() override { return procs(); }
  Workspace& workspace() override {
    std::call_once(workspaceOnce_, [this] { workspace_ = makeWorkspace(clock_, procRoot_); });
    return *workspace_;
  }
  DisplayServices& display() override { return display_; }
  LoginItems& loginItems() override { return login_; }
  SystemLog& systemLog() override { return log_; }
  // Made on first use: a command that never asks starts no watcher threads
  // and makes no connection to PipeWire.
  MediaActivity& media() override {
    std::call_once(mediaOnce_, [this] {
      media_ = std::make_unique<LinuxMediaActivity>(sessionMediaConfig(procRoot_));
    });
    return *media_;
  }
  // RAPL's zones where they can be read (CPU and GPU apart); otherwise one
  // CPU channel over the meter the per-process energy uses.
  std::unique_ptr<EnergyChannels> openEnergyChannels() override {
    const EnergyMeterInfo meter = energyMeter();
    if (meter.kind == EnergyMeterKind::kCounters) return PowercapEnergy::open(sysRoot_);
    if (meter.kind == EnergyMeterKind::kNone) return nullptr;
    return std::make_unique<MeterEnergyChannels>(makeSystemEnergy(sysRoot_, procRoot_, model_),
                                               meter.estimate() ? "cpu-time" : meter.name,
                                               clock_);
  }
  // The meter's kind needs only the measured total, not the process source:
  // until that source exists, the total waits here for it.
  EnergyMeterInfo energyMeter() override {
    const std::lock_guard lock(energyMu_);
    if (procs_) return procs_->meter();
    if (!measuredMade_) {
      measured_ = makeSystemEnergy(sysRoot_, procRoot_, model_);
      measuredMade_ = true;
    }
    return measured_ ? measured_->meter() : EnergyMeterInfo{};
  }
  void useCpuPowerModel(const CpuPowerModel& model) override { model_->set(model); }
  std::unique_ptr<SettingsStore> openSettingsSuite(const std::string& suite) override {
    auto path = settingsPath(suite);
    if (!path) return nullptr;
    return std::make_unique<JsonSettingsStore>(*path);
  }
  std::unique_ptr<SettingsStore> standardSettings() override {
    return std::make_unique<MemorySettingsStore>();
  }
  PlatformTexts texts() const override { return linuxTexts(); }
  std::vector<std::string> realtimeKeepNames() const override { return linuxRealtimeKeepNames(); }
  std::vector<std::string> extraProtectedNames() const override {
    // Short names (15 bytes) of the processes that hold a Linux desktop
    // together, by class: init and session managers, display servers and
    // compositors, audio servers, desktop shells and panels, the D-Bus
    // broker, and this program.
    return {
        "systemd",         "init",            "gnome-session-b", "gnome-session-c",
        "ksmserver",       "xfce4-session",   "lxsession",       "lxqt-session",
        "Xorg",            "Xwayland",        "X",               "gnome-shell",
        "kwin_x11",        "kwin_wayland",    "mutter",          "sway",
        "weston",          "Hyprland",        "xfwm4",           "openbox",
        "picom",           "pipewire",        "pipewire-pulse",  "wireplumber",
        "pulseaudio",      "plasmashell",     "xfce4-panel",     "lxpanel",
        "dbus-daemon",     "dbus-broker",     "dbus-broker-lau", "wattwarden",
    };
  }

 private:
  EnergyAttributingProcessSource& procs() {
    std::call_once(procsOnce_, [this] {
      const std::lock_guard lock(energyMu_);
      std::unique_ptr<MeasuredEnergy> measured =
          measuredMade_ ? std::move(measured_) : makeSystemEnergy(sysRoot_, procRoot_, model_);
      measuredMade_ = true;
      procs_ = std::make_unique<EnergyAttributingProcessSource>(
          std::make_unique<LinuxProcessSource>(procRoot_), procRoot_,
          std::move(measured), clock_);
    });
    return *procs_;
  }

  std::string sysRoot_;
  std::string procRoot_;
  SteadyClock clock_;
  std::shared_ptr<CpuModelCell> model_ = std::make_shared<CpuModelCell>();
  SysfsPowerSource power_;
  // The process source and the measured total it will own: both only with
  // energyMu_ held until procsOnce_ has run, procs_ then only read.
  std::mutex energyMu_;
  std::once_flag procsOnce_;
  std::unique_ptr<EnergyAttributingProcessSource> procs_;
  std::unique_ptr<MeasuredEnergy> measured_;
  bool measuredMade_ = false;
  std::once_flag workspaceOnce_;
  std::unique_ptr<Workspace> workspace_;
  BacklightDisplay display_;
  XdgAutostart login_;
  SyslogAndStderr log_;
  std::once_flag mediaOnce_;
  std::unique_ptr<LinuxMediaActivity> media_;
};

}  // namespace

PlatformTexts linuxTexts() {
  return PlatformTexts{"Linux estimate", "Linux charge limit / charge threshold",
                       "energy counters", "held by Linux (charge limit / charge threshold)",
                       "battery reports every few s"};
}

std::unique_ptr<Platform> makeLinuxPlatform(const LinuxRoots& roots) {
  return std::make_unique<LinuxPlatform>(roots);
}

}  // namespace ww::lnx
