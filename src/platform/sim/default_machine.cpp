// The built-in laptop of WATTWARDEN_PLATFORM=sim: at 80 %, plugged into a
// 30 W charger that cannot carry its load, so the battery still drains.

#include "platform/sim/sim_machine.h"

namespace ww::sim {
namespace {

constexpr uint32_t kUser = 501;

Process proc(int32_t pid, int32_t ppid, uint32_t uid, std::string name,
             std::optional<std::string> exe, std::optional<double> watts) {
  Process p;
  p.pid = pid;
  p.ppid = ppid;
  p.uid = uid;
  p.name = std::move(name);
  p.exePath = std::move(exe);
  p.watts = watts;
  p.started = 1000000 + static_cast<uint64_t>(pid);
  return p;
}

RunningApp app(int32_t pid, std::string name, int policy, std::optional<std::string> bundle) {
  return RunningApp{pid, std::move(name), policy, std::move(bundle)};
}

}  // namespace

Machine defaultMachine() {
  Machine m;
  m.uid = kUser;
  m.ownPid = 610;

  // Battery readings and the power-source summary follow the laptop model
  // below (applyLaptop); the charger holds nothing back.
  m.battery = {{"ChargerData", Value::dict({{"NotChargingReason", Value(0)}})}};
  m.powerSources = std::vector<std::optional<Value>>{Value::dict({
      {"Current Capacity", Value(80)},
      {"Max Capacity", Value(100)},
      {"Is Charging", Value(false)},
      {"Time to Empty", Value(0)},
      {"Time to Full Charge", Value(-1)},
      {"LPM Active", Value(0)},
      {"Power Source State", Value("AC Power")},
  })};
  m.adapter = Value::dict({{"Watts", Value(30)}, {"Description", Value("pd charger")}});

  const std::string apps = "/Applications/";
  m.processes = {
      proc(1, 0, 0, "launchd", "/sbin/launchd", std::nullopt),
      proc(88, 1, 88, "WindowServer", "/System/Library/PrivateFrameworks/SkyLight.framework/Resources/WindowServer", 1.2),
      proc(120, 1, kUser, "loginwindow", "/System/Library/CoreServices/loginwindow.app/Contents/MacOS/loginwindow", std::nullopt),
      proc(130, 1, kUser, "Dock", "/System/Library/CoreServices/Dock.app/Contents/MacOS/Dock", 0.02),
      proc(140, 1, kUser, "Finder", "/System/Library/CoreServices/Finder.app/Contents/MacOS/Finder", 0.03),
      proc(150, 1, kUser, "NotificationCenter", "/System/Library/CoreServices/NotificationCenter.app/Contents/MacOS/NotificationCenter", std::nullopt),
      // Frontmost: Safari and its web content process.
      proc(410, 1, kUser, "Safari", apps + "Safari.app/Contents/MacOS/Safari", 1.5),
      proc(411, 410, kUser, "com.apple.WebKit.WebContent", "/System/Library/Frameworks/WebKit.framework/Versions/A/XPCServices/com.apple.WebKit.WebContent.xpc/Contents/MacOS/com.apple.WebKit.WebContent", 2.5),
      // Background applications with helpers.
      proc(420, 1, kUser, "Slack", apps + "Slack.app/Contents/MacOS/Slack", 0.8),
      proc(421, 420, kUser, "Slack Helper (Renderer)", apps + "Slack.app/Contents/Frameworks/Slack Helper (Renderer).app/Contents/MacOS/Slack Helper (Renderer)", 3.2),
      proc(422, 420, kUser, "Slack Helper (GPU)", apps + "Slack.app/Contents/Frameworks/Slack Helper (GPU).app/Contents/MacOS/Slack Helper (GPU)", 1.1),
      proc(430, 1, kUser, "Mail", apps + "Mail.app/Contents/MacOS/Mail", 0.4),
      proc(440, 1, kUser, "Spotify", apps + "Spotify.app/Contents/MacOS/Spotify", 0.9),
      proc(441, 440, kUser, "Spotify Helper", apps + "Spotify.app/Contents/Frameworks/Spotify Helper.app/Contents/MacOS/Spotify Helper", 0.6),
      proc(450, 1, kUser, "Terminal", apps + "Utilities/Terminal.app/Contents/MacOS/Terminal", 0.1),
      proc(451, 450, kUser, "login", "/usr/bin/login", std::nullopt),
      proc(452, 451, kUser, "zsh", "/bin/zsh", 0.01),
      // Command-line tools started from the terminal.
      proc(460, 452, kUser, "cargo", "/Users/demo/.cargo/bin/cargo", 0.3),
      proc(461, 460, kUser, "rustc", "/Users/demo/.rustup/toolchains/stable/bin/rustc", 6.5),
      proc(470, 452, kUser, "node", "/opt/homebrew/bin/node", 2.1),
      // This program, a menu-bar application.
      proc(610, 1, kUser, "WattWarden", apps + "WattWarden.app/Contents/MacOS/WattWarden", 0.05),
  };

  m.apps = {
      app(130, "Dock", kAccessory, "/System/Library/CoreServices/Dock.app"),
      app(140, "Finder", kRegular, "/System/Library/CoreServices/Finder.app"),
      app(410, "Safari", kRegular, apps + "Safari.app"),
      app(420, "Slack", kRegular, apps + "Slack.app"),
      app(430, "Mail", kRegular, apps + "Mail.app"),
      app(440, "Spotify", kRegular, apps + "Spotify.app"),
      app(450, "Terminal", kRegular, apps + "Utilities/Terminal.app"),
      app(610, "WattWarden", kAccessory, apps + "WattWarden.app"),
  };
  m.frontPid = 410;

  m.channels = {
      {"EACC_CPU", "mJ", 0, 900, ChannelRole::kEfficiencyCpu},
      {"PACC0_CPU", "mJ", 0, 4000, ChannelRole::kPerformanceCpu},
      {"GPU Energy", "nJ", 0, 700000, ChannelRole::kGpu},
      {"ANE", "mJ", 0.0, 0},
      {"DRAM", "mJ", 0.9, 300},
  };

  m.brightness = 0.75F;

  // The laptop behind the readings: about 34 W of load against the 27.5 W
  // the charger delivers, so the battery drains by about 6.5 W.
  m.laptop.enabled = true;
  m.laptop.gpuWatts = 1.8;
  m.laptop.baseWatts = 7.0;
  m.laptop.panelSpanWatts = 5.5;
  m.laptop.acAttached = true;
  m.laptop.chargerWatts = 27.5;
  m.laptop.chargerVolts = 20.15;
  m.laptop.batteryVolts = 12.6;
  m.laptop.fullMAh = 4970;
  m.laptop.remainingMAh = 3976;
  m.applyLaptop();
  m.publishReading();
  return m;
}

}  // namespace ww::sim
