/*
 * Turns a Journal into JSON text and back, and keeps it as a file that is replaced whole under a
 * lock. JournalFile::write checks the records, has formatJournal build the text and renames a
 * finished temporary file into place; JournalFile::read loads the text and has parseJournal
 * rebuild the records through the FromJson helpers. The same keepable checks stand on both
 * directions. A caller that changes the journal must hold one Lock from its read to its write, or
 * entries another process adds in between are lost. Read and write share seen_, which spares a
 * parse when the text is unchanged.
 */
#include "platform/linux/band/band_journal.h"
#include "util/utf8.h"

#include <sched.h>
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

#include "platform/linux/band/background_band.h"
#include "platform/linux/band/cgroup_parse.h"
#include "platform/linux/base/private_runtime_dir.h"

namespace ww::lnx {
namespace {

using json = nlohmann::json;

// Written into each new file. parseJournal takes this value and the one below and turns down any
// other number, so raising it without keeping the old one accepted makes existing journals
// unreadable.
constexpr uint64_t kVersion = 2;
constexpr uint64_t kBudgetsOnlyVersion = 1;
// A journal holds an entry per slowed process; anything this large is not ours.
constexpr size_t kMaxFileBytes = 1U << 20;

// These spellings are stored in the file. Renaming one makes entries written earlier fail
// budgetKindFromName, and entryFromJson then drops them, so their budgets would no longer be known
// to a later run.
constexpr std::array<std::pair<BudgetKind, std::string_view>, 4> kKindNames = {{
    {BudgetKind::kCgroupV1, "cgroup-v1"},
    {BudgetKind::kCgroupV2, "cgroup-v2"},
    {BudgetKind::kSystemdUnit, "systemd-unit"},
    {BudgetKind::kSystemdScope, "systemd-scope"},
}};

// Only text a JSON string carries unaltered: well-formed UTF-8.
bool isUtf8(std::string_view text) { return sanitizeUtf8(text) == text; }

// Tells how an entry's group and origin are to be read: as paths in a cgroup hierarchy for these
// two kinds, as systemd unit names for the others.
bool isCgroupKind(BudgetKind kind) {
  return kind == BudgetKind::kCgroupV1 || kind == BudgetKind::kCgroupV2;
}

// What an entry must be for a later run to act on it: real pids, and a
// group and origin that cannot lead outside the hierarchy or name anything
// but a unit.
bool isKeepable(const JournalEntry& entry) {
  // A pid of 0 or below does not name one process: to kill(), for example, 0 and negative values
  // mean process groups or everything.
  if (entry.process.pid <= 0) return false;
  if (entry.holder && entry.holder->pid <= 0) return false;
  if (isCgroupKind(entry.kind)) {
    return isSafeCgroupPath(entry.group) && isSafeCgroupPath(entry.origin) &&
           isUtf8(entry.group) && isUtf8(entry.origin);
  }
  // The origin may be empty here, since a budget set on the application's own unit moved the
  // process from nowhere. The group may not: it is the unit that carries the budget.
  return isValidUnitName(entry.group) && (entry.origin.empty() || isValidUnitName(entry.origin));
}

// A controller record a later run may act on: an absolute directory that
// cannot lead anywhere odd, and a controller's plain name.
bool isKeepableController(const EnabledController& c) {
  // "cpu" passes; "CPU", "cpu.max" and "+cpu" do not, because only a to z and the underscore are
  // let through. The emptiness test is needed as all_of is true for an empty string.
  const bool plainName = !c.controller.empty() && c.controller.size() <= 32 &&
                         std::all_of(c.controller.begin(), c.controller.end(),
                                     [](char ch) { return (ch >= 'a' && ch <= 'z') || ch == '_'; });
  return plainName && isSafeCgroupPath(c.directory) && isUtf8(c.directory);
}

// Values a kernel takes back: an I/O class and level, a policy it has
// (SCHED_OTHER, FIFO, RR, BATCH, IDLE, DEADLINE), a nice value and a
// real-time priority in range, clamps on the 0..1024 scale.
bool isKeepable(const ThreadOriginals& t) {
  constexpr int kSchedIso = 4;  // reserved, never a thread's policy
  constexpr int kSchedDeadline = 6;
  // An absent clamp passes, as it means that none was recorded. An empty affinity passes the
  // all_of below in the same way.
  const auto clampOk = [](const std::optional<uint32_t>& v) { return !v || *v <= kFullUtil; };
  // The priority has an upper bound only because it is unsigned. A CPU number must stay below
  // CPU_SETSIZE, the number of CPUs a fixed cpu_set_t can hold.
  return t.tid > 0 && t.ioClass >= 0 && t.ioClass <= 3 && t.ioLevel >= 0 && t.ioLevel <= 7 &&
         t.policy >= 0 && t.policy <= kSchedDeadline && t.policy != kSchedIso && t.nice >= -20 &&
         t.nice <= 19 && t.priority <= 99 && clampOk(t.utilMin) && clampOk(t.utilMax) &&
         std::all_of(t.affinity.begin(), t.affinity.end(),
                     [](int cpu) { return cpu >= 0 && cpu < CPU_SETSIZE; });
}

bool isKeepable(const BandRecord& record) {
  // The first thread's values also serve every thread the record does not name, so a record
  // without threads has nothing to restore from.
  if (record.process.pid <= 0 || record.threads.empty()) return false;
  if (record.holder && record.holder->pid <= 0) return false;
  return std::all_of(record.threads.begin(), record.threads.end(),
                     [](const ThreadOriginals& t) { return isKeepable(t); });
}

// Gives the base object that entryToJson and recordToJson extend, so a process's pid and start sit
// at the top level of its item, while a holder is a nested object of the same shape. That is why
// stampFromJson can read both.
json stampToJson(const ProcessStamp& stamp) {
  return json{{"pid", stamp.pid}, {"start", stamp.start}};
}

// A missing holder is written as an explicit null, but a missing previous quota or weight is left
// out altogether: readOptionalUnsigned accepts an absent key and would fail on a null.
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

json threadToJson(const ThreadOriginals& t) {
  json out{{"tid", t.tid},       {"start", t.start},   {"ioClass", t.ioClass},
           {"ioLevel", t.ioLevel}, {"policy", t.policy}, {"resetOnFork", t.resetOnFork},
           {"nice", t.nice},     {"priority", t.priority}};
  // An empty list means the affinity was not read. It must be left out, since threadFromJson
  // refuses an affinity that is present but lists no CPU, and the whole record would go with it.
  if (!t.affinity.empty()) out["affinity"] = formatCpuList(t.affinity);
  if (t.utilMin) out["utilMin"] = *t.utilMin;
  if (t.utilMax) out["utilMax"] = *t.utilMax;
  return out;
}

// Keeps the threads in their order, which carries meaning: the first one is the fallback for
// threads the record does not name.
json recordToJson(const BandRecord& record) {
  json out = stampToJson(record.process);
  out["holder"] = record.holder ? stampToJson(*record.holder) : json(nullptr);
  json threads = json::array();
  for (const auto& t : record.threads) threads.push_back(threadToJson(t));
  out["threads"] = std::move(threads);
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

// A member that is a whole number in [low, high], signed or not.
std::optional<int64_t> integerMember(const json& object, const char* key, int64_t low, int64_t high) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  // Unsigned values are capped before the cast so that they cannot wrap into range. For a nice of
  // 18446744073709551615, a plain cast would give -1, which lies within -20..19; capped, it
  // becomes 9223372036854775807 and is refused.
  const int64_t value = it->is_number_unsigned()
                            ? static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX))
                            : it->get<int64_t>();
  if (value < low || value > high) return std::nullopt;
  return value;
}

// Null stands both for a missing key and for a value of another type. The pointer leads into
// `object`, so it is valid only while that JSON value lives unchanged.
const std::string* stringMember(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::optional<ProcessStamp> stampFromJson(const json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto pid = unsignedMember(object, "pid");
  const auto start = unsignedMember(object, "start");
  // The upper bound is tested before the value is narrowed: 4294967297 would otherwise become pid
  // 1. The start time has no bound beyond 64 bits.
  if (!pid || !start || *pid == 0 || *pid > static_cast<uint64_t>(INT32_MAX)) return std::nullopt;
  return ProcessStamp{static_cast<int32_t>(*pid), *start};
}

// An optional number: absent is nothing, present it must be one.
bool readOptionalUnsigned(const json& object, const char* key, std::optional<uint64_t>& out) {
  // The result says whether the member is acceptable, not whether it is there. Absent gives true
  // and leaves `out` alone; -1 or "5" in quotes gives false, and entryFromJson drops the entry
  // instead of forgetting what the unit had before. UINT64_MAX is a valid value.
  if (!object.contains(key)) return true;
  out = unsignedMember(object, key);
  return out.has_value();
}

// Rebuilds one budget entry, or gives nothing at the first member that does not fit; parseJournal
// then skips this entry and goes on with the others.
std::optional<JournalEntry> entryFromJson(const json& object) {
  JournalEntry entry;
  const auto process = stampFromJson(object);
  if (!process) return std::nullopt;
  entry.process = *process;

  // An absent holder and a null one both mean that no application run holds the entry. One that is
  // present but malformed drops the entry, so that it does not pass for a hold without a run.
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

// Reads one thread's values, all required except the affinity and the two clamps. Numbers are
// range-checked while still 64 bits wide, so the casts below lose nothing.
std::optional<ThreadOriginals> threadFromJson(const json& object) {
  if (!object.is_object()) return std::nullopt;
  ThreadOriginals t;
  const auto tid = integerMember(object, "tid", 1, INT32_MAX);
  const auto start = unsignedMember(object, "start");
  const auto ioClass = integerMember(object, "ioClass", 0, 3);
  const auto ioLevel = integerMember(object, "ioLevel", 0, 7);
  const auto policy = integerMember(object, "policy", 0, 6);
  const auto nice = integerMember(object, "nice", -20, 19);
  const auto priority = integerMember(object, "priority", 0, 99);
  const auto reset = object.find("resetOnFork");
  if (!tid || !start || !ioClass || !ioLevel || !policy || !nice || !priority ||
      reset == object.end() || !reset->is_boolean()) {
    return std::nullopt;
  }
  t.tid = static_cast<int32_t>(*tid);
  t.start = *start;
  t.ioClass = static_cast<int>(*ioClass);
  t.ioLevel = static_cast<int>(*ioLevel);
  t.policy = static_cast<int>(*policy);
  t.resetOnFork = reset->get<bool>();
  t.nice = static_cast<int>(*nice);
  t.priority = static_cast<uint32_t>(*priority);
  if (object.contains("affinity")) {
    const std::string* text = stringMember(object, "affinity");
    if (text == nullptr) return std::nullopt;
    auto cpus = parseCpuList(*text);
    if (!cpus || cpus->empty()) return std::nullopt;
    t.affinity = std::move(*cpus);
  }
  // Each pair holds a pointer to the field, so the copy made by the loop variable still writes
  // into `t`. An absent clamp stays empty; one above kFullUtil drops the thread.
  for (auto [key, slot] : {std::pair{"utilMin", &t.utilMin}, std::pair{"utilMax", &t.utilMax}}) {
    if (!object.contains(key)) continue;
    const auto value = integerMember(object, key, 0, kFullUtil);
    if (!value) return std::nullopt;
    *slot = static_cast<uint32_t>(*value);
  }
  // Catches what the ranges above let through, such as policy 4, which lies within 0..6 but is
  // reserved, or a CPU number that is too large.
  if (!isKeepable(t)) return std::nullopt;
  return t;
}

// Unlike the list of entries, where a bad one is skipped alone, one bad thread here discards the
// whole record.
std::optional<BandRecord> recordFromJson(const json& object) {
  BandRecord record;
  const auto process = stampFromJson(object);
  if (!process) return std::nullopt;
  record.process = *process;
  if (const auto holder = object.find("holder"); holder != object.end() && !holder->is_null()) {
    record.holder = stampFromJson(*holder);
    if (!record.holder) return std::nullopt;
  }
  const auto threads = object.find("threads");
  if (threads == object.end() || !threads->is_array()) return std::nullopt;
  for (const auto& item : *threads) {
    auto t = threadFromJson(item);
    if (!t) return std::nullopt;  // half a record would restore half a process
    record.threads.push_back(std::move(*t));
  }
  if (!isKeepable(record)) return std::nullopt;
  return record;
}

// Missing is the normal state of an empty journal, as write removes the file then. It is kept
// apart from unreadable because JournalFile::read moves an unreadable file aside.
enum class ReadState { kMissing, kRead, kUnreadable };

// The whole journal file. It is opened without following a link and without
// waiting on a FIFO someone put in its place; only a regular file is read.
ReadState readJournalText(const std::string& path, std::string& out) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
  // Only ENOENT counts as missing. A symbolic link in the file's place fails with ELOOP because of
  // O_NOFOLLOW, and so counts as unreadable.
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
    // Checked after each block, so memory stays within the limit plus one buffer, even if the file
    // grows while it is read. A file of exactly 1048576 bytes is still accepted.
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

// Leaves out unkeepable items silently. JournalFile::write therefore checks the journal itself
// beforehand, so that a caller is not told a process was recorded when it was not.
std::string formatJournal(const Journal& journal) {
  json entries = json::array();
  for (const auto& entry : journal.entries) {
    if (isKeepable(entry)) entries.push_back(entryToJson(entry));
  }
  json band = json::array();
  for (const auto& record : journal.band) {
    if (isKeepable(record)) band.push_back(recordToJson(record));
  }
  json root{{"version", kVersion}, {"entries", std::move(entries)}, {"band", std::move(band)}};
  json controllers = json::array();
  for (const auto& c : journal.enabledControllers) {
    if (isKeepableController(c)) {
      controllers.push_back(json{{"directory", c.directory}, {"controller", c.controller}});
    }
  }
  // The key is optional for parseJournal, unlike "band", which a version 2 file must have even
  // when the list is empty.
  if (!controllers.empty()) root["enabledControllers"] = std::move(controllers);
  // Every string was checked to be UTF-8, so nothing is replaced.
  return root.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<Journal> parseJournal(std::string_view text) {
  try {
    // With exceptions off, malformed JSON comes back as a discarded value, which the next line
    // turns into nothing.
    const json root = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    const auto version = unsignedMember(root, "version");
    if (!version || (*version != kVersion && *version != kBudgetsOnlyVersion)) return std::nullopt;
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
    // The controllers are read before this point, so they are kept for either version. A version 1
    // file gives an empty band list, and a "band" member in it is ignored.
    if (*version == kBudgetsOnlyVersion) return out;
    const auto band = root.find("band");
    if (band == root.end() || !band->is_array()) return std::nullopt;
    for (const auto& item : *band) {
      if (!item.is_object()) continue;
      if (auto record = recordFromJson(item)) out.band.push_back(std::move(*record));
    }
    return out;
  } catch (...) {  // allocation failure: nlohmann itself is used without exceptions
    return std::nullopt;
  }
}

std::optional<std::string> journalDirectory() { return privateRuntimeDirectory().path; }

// path_ is built from the member directory_, as the parameter has been moved from by then. This
// relies on directory_ being declared before path_ in the class.
JournalFile::JournalFile(std::string directory)
    : directory_(std::move(directory)), path_(directory_ + "/band.json") {}

// The lock is on a file of its own because write replaces band.json by rename: a lock on the
// journal would stay with the old file, and another process could lock the new one at the same
// time. Closing the descriptor, when the Lock is destroyed, releases it.
std::optional<JournalFile::Lock> JournalFile::lock() const {
  const std::string lockPath = directory_ + "/band.lock";
  UniqueFd fd(::open(lockPath.c_str(),
                     O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600));
  if (!fd) return std::nullopt;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Blocks until the present holder lets go; a signal that interrupts the wait only starts it
  // again. Code that already holds a Lock on this directory must not call this in the same thread,
  // or it waits for itself.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return Lock(std::move(fd));
}

Journal JournalFile::read(const Lock&) const {
  try {
    std::string text;
    const ReadState state = readJournalText(path_, text);
    // The whole text is compared, not a time or size, so a change made by another process is
    // noticed. The file is still read each time; only the parse is saved.
    if (state == ReadState::kRead && seen_ && seen_->text == text) return seen_->journal;
    seen_.reset();
    if (state == ReadState::kMissing) return {};
    if (state == ReadState::kRead) {
      if (auto journal = parseJournal(text)) {
        // The journal is copied into the cache first and moved out to the caller afterwards; the
        // other order would cache an emptied one.
        seen_ = Seen{std::move(text), *journal};
        return std::move(*journal);
      }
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
    const auto keepable = [](const auto& item) { return isKeepable(item); };
    // One unkeepable item refuses the whole write and leaves the file as it was, so the caller
    // learns of it before changing a process it could not restore later.
    if (!std::all_of(journal.entries.begin(), journal.entries.end(), keepable) ||
        !std::all_of(journal.band.begin(), journal.band.end(), keepable) ||
        !std::all_of(journal.enabledControllers.begin(), journal.enabledControllers.end(),
                     isKeepableController)) {
      return false;
    }
    // A file that is already gone counts as success. seen_ may stay as it is, since the next read
    // finds the file missing and clears it.
    if (journal.empty()) return ::unlink(path_.c_str()) == 0 || errno == ENOENT;

    const std::string text = formatJournal(journal);
    // Only the lock's holder writes, so one name does; one left by a run
    // that died half-way is removed first.
    const std::string temp = directory_ + "/.band.json.new";
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return false;
    // O_EXCL makes the open fail if something has taken the name since the unlink, so the text
    // goes into a new file of our own.
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                       0600));
    if (!fd) return false;
    // Cleared before the attempt, so a write that fails at any later step leaves no cached journal
    // behind and the next read parses the file again.
    seen_.reset();
    // The order matters: the data is synced before the rename, so that after a crash band.json is
    // either the old journal or the complete new one, not a name for contents that had not reached
    // the disk.
    if (!writeFully(fd.get(), text) || ::fsync(fd.get()) != 0 ||
        ::rename(temp.c_str(), path_.c_str()) != 0) {
      ::unlink(temp.c_str());
      return false;
    }
    // Every entry was keepable, so a parse of the text gives `journal` back.
    seen_ = Seen{text, journal};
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
