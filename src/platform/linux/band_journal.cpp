#include "platform/linux/band_journal.h"
#include "util/utf8.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/linux/cgroup_parse.h"
#include "platform/linux/private_runtime_dir.h"

namespace ww::lnx {
namespace {

using json = nlohmann::json;

constexpr uint64_t kVersion = 1;
// A journal holds an entry per slowed process; anything this large is not ours.
constexpr size_t kMaxFileBytes = 1U << 20;

constexpr std::array<std::pair<BudgetKind, std::string_view>, 4> kKindNames = {{
    {BudgetKind::kCgroupV1, "cgroup-v1"},
    {BudgetKind::kCgroupV2, "cgroup-v2"},
    {BudgetKind::kSystemdUnit, "systemd-unit"},
    {BudgetKind::kSystemdScope, "systemd-scope"},
}};

// Only text a JSON string carries unaltered: well-formed UTF-8.
bool isUtf8(std::string_view text) { return sanitizeUtf8(text) == text; }

bool isCgroupKind(BudgetKind kind) {
  return kind == BudgetKind::kCgroupV1 || kind == BudgetKind::kCgroupV2;
}

// What an entry must be for a later run to act on it: real pids, and a
// group and origin that cannot lead outside the hierarchy or name anything
// but a unit.
bool isKeepable(const JournalEntry& entry) {
  if (entry.process.pid <= 0) return false;
  if (entry.holder && entry.holder->pid <= 0) return false;
  if (isCgroupKind(entry.kind)) {
    return isSafeCgroupPath(entry.group) && isSafeCgroupPath(entry.origin) &&
           isUtf8(entry.group) && isUtf8(entry.origin);
  }
  return isValidUnitName(entry.group) && (entry.origin.empty() || isValidUnitName(entry.origin));
}

// A controller record a later run may act on: an absolute directory that
// cannot lead anywhere odd, and a controller's plain name.
bool isKeepableController(const EnabledController& c) {
  const bool plainName = !c.controller.empty() && c.controller.size() <= 32 &&
                         std::all_of(c.controller.begin(), c.controller.end(),
                                     [](char ch) { return (ch >= 'a' && ch <= 'z') || ch == '_'; });
  return plainName && isSafeCgroupPath(c.directory) && isUtf8(c.directory);
}

json stampToJson(const ProcessStamp& stamp) {
  return json{{"pid", stamp.pid}, {"start", stamp.start}};
}

json entryToJson(const JournalEntry& entry) {
  json out = stampToJson(entry.process);
  out["holder"] = entry.holder ? stampToJson(*entry.holder) : json(nullptr);
  out["kind"] = budgetKindName(entry.kind);
  out["group"] = entry.group;
  out["origin"] = entry.origin;
  if (entry.previousQuota) out["previousQuota"] = *entry.previousQuota;
  if (entry.previousWeight) out["previousWeight"] = *entry.previousWeight;
  return out;
}

// A member that is a number in 0..UINT64_MAX as written: a negative, a
// fraction or a number too large for 64 bits (which the parser keeps as a
// floating-point value) is none.
std::optional<uint64_t> unsignedMember(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

const std::string* stringMember(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::optional<ProcessStamp> stampFromJson(const json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto pid = unsignedMember(object, "pid");
  const auto start = unsignedMember(object, "start");
  if (!pid || !start || *pid == 0 || *pid > static_cast<uint64_t>(INT32_MAX)) return std::nullopt;
  return ProcessStamp{static_cast<int32_t>(*pid), *start};
}

// An optional number: absent is nothing, present it must be one.
bool readOptionalUnsigned(const json& object, const char* key, std::optional<uint64_t>& out) {
  if (!object.contains(key)) return true;
  out = unsignedMember(object, key);
  return out.has_value();
}

std::optional<JournalEntry> entryFromJson(const json& object) {
  JournalEntry entry;
  const auto process = stampFromJson(object);
  if (!process) return std::nullopt;
  entry.process = *process;

  if (const auto holder = object.find("holder"); holder != object.end() && !holder->is_null()) {
    entry.holder = stampFromJson(*holder);
    if (!entry.holder) return std::nullopt;
  }

  const std::string* kind = stringMember(object, "kind");
  const std::string* group = stringMember(object, "group");
  const std::string* origin = stringMember(object, "origin");
  if (kind == nullptr || group == nullptr || origin == nullptr) return std::nullopt;
  const auto parsedKind = budgetKindFromName(*kind);
  if (!parsedKind) return std::nullopt;
  entry.kind = *parsedKind;
  entry.group = *group;
  entry.origin = *origin;

  if (!readOptionalUnsigned(object, "previousQuota", entry.previousQuota) ||
      !readOptionalUnsigned(object, "previousWeight", entry.previousWeight)) {
    return std::nullopt;
  }
  if (!isKeepable(entry)) return std::nullopt;
  return entry;
}

enum class ReadState { kMissing, kRead, kUnreadable };

// The whole journal file. It is opened without following a link and without
// waiting on a FIFO someone put in its place; only a regular file is read.
ReadState readJournalText(const std::string& path, std::string& out) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return errno == ENOENT ? ReadState::kMissing : ReadState::kUnreadable;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ReadState::kUnreadable;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadState::kUnreadable;
    if (n == 0) return ReadState::kRead;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > kMaxFileBytes) return ReadState::kUnreadable;
  }
}

}  // namespace

std::string_view budgetKindName(BudgetKind kind) {
  for (const auto& [k, name] : kKindNames) {
    if (k == kind) return name;
  }
  return {};
}

std::optional<BudgetKind> budgetKindFromName(std::string_view name) {
  for (const auto& [kind, n] : kKindNames) {
    if (n == name) return kind;
  }
  return std::nullopt;
}

std::string formatJournal(const Journal& journal) {
  json entries = json::array();
  for (const auto& entry : journal.entries) {
    if (isKeepable(entry)) entries.push_back(entryToJson(entry));
  }
  json root{{"version", kVersion}, {"entries", std::move(entries)}};
  json controllers = json::array();
  for (const auto& c : journal.enabledControllers) {
    if (isKeepableController(c)) {
      controllers.push_back(json{{"directory", c.directory}, {"controller", c.controller}});
    }
  }
  if (!controllers.empty()) root["enabledControllers"] = std::move(controllers);
  // Every string was checked to be UTF-8, so nothing is replaced.
  return root.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<Journal> parseJournal(std::string_view text) {
  try {
    const json root = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    const auto version = unsignedMember(root, "version");
    if (!version || *version != kVersion) return std::nullopt;
    const auto entries = root.find("entries");
    if (entries == root.end() || !entries->is_array()) return std::nullopt;
    Journal out;
    for (const auto& item : *entries) {
      if (!item.is_object()) continue;
      if (auto entry = entryFromJson(item)) out.entries.push_back(std::move(*entry));
    }
    if (const auto controllers = root.find("enabledControllers");
        controllers != root.end() && controllers->is_array()) {
      for (const auto& item : *controllers) {
        if (!item.is_object()) continue;
        const std::string* directory = stringMember(item, "directory");
        const std::string* controller = stringMember(item, "controller");
        if (directory == nullptr || controller == nullptr) continue;
        EnabledController c{*directory, *controller};
        if (isKeepableController(c)) out.enabledControllers.push_back(std::move(c));
      }
    }
    return out;
  } catch (...) {  // allocation failure: nlohmann itself is used without exceptions
    return std::nullopt;
  }
}

std::optional<std::string> journalDirectory() { return privateRuntimeDirectory().path; }

JournalFile::JournalFile(std::string directory)
    : directory_(std::move(directory)), path_(directory_ + "/band.json") {}

std::optional<JournalFile::Lock> JournalFile::lock() const {
  const std::string lockPath = directory_ + "/band.lock";
  UniqueFd fd(::open(lockPath.c_str(),
                     O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600));
  if (!fd) return std::nullopt;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return Lock(std::move(fd));
}

Journal JournalFile::read(const Lock&) const {
  try {
    std::string text;
    const ReadState state = readJournalText(path_, text);
    if (state == ReadState::kMissing) return {};
    if (state == ReadState::kRead) {
      if (auto journal = parseJournal(text)) return std::move(*journal);
    }
    // Kept for a person to look at; the next write starts afresh.
    const std::string aside = path_ + ".corrupt";
    ::rename(path_.c_str(), aside.c_str());
    return {};
  } catch (...) {  // allocation failure
    return {};
  }
}

bool JournalFile::write(const Lock&, const Journal& journal) const {
  try {
    if (!std::all_of(journal.entries.begin(), journal.entries.end(), isKeepable) ||
        !std::all_of(journal.enabledControllers.begin(), journal.enabledControllers.end(),
                     isKeepableController)) {
      return false;
    }
    if (journal.empty()) return ::unlink(path_.c_str()) == 0 || errno == ENOENT;

    const std::string text = formatJournal(journal);
    // Only the lock's holder writes, so one name does; one left by a run
    // that died half-way is removed first.
    const std::string temp = directory_ + "/.band.json.new";
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return false;
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                       0600));
    if (!fd) return false;
    if (!writeFully(fd.get(), text) || ::fsync(fd.get()) != 0 ||
        ::rename(temp.c_str(), path_.c_str()) != 0) {
      ::unlink(temp.c_str());
      return false;
    }
    // Make the rename itself durable; the new file is in place either way.
    if (UniqueFd dir(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) {
      ::fsync(dir.get());
    }
    return true;
  } catch (...) {  // allocation failure
    return false;
  }
}

}  // namespace ww::lnx
