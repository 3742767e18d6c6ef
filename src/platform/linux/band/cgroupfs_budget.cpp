/*
 * Caps the CPU use of processes by moving them into cgroups that carry a quota, and moves them out
 * again later. plan() only reads: it picks a group and remembers the origin in a journal entry,
 * which apply() and release() then act on. prepare() has to run before apply(), because apply()
 * may switch on the cpu controller that prepare() checks for, and settle() can undo that switch
 * only once our top directory is gone. Group names are paths relative to the mounted hierarchy;
 * groupOf() produces them and dirOf() turns them into directories. The journal belongs to the
 * caller and is changed only by prepare() and settle().
 */
#include "platform/linux/band/cgroupfs_budget.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>

#include "platform/linux/band/band_notices.h"
#include "platform/linux/band/budget_files.h"
#include "platform/linux/band/cgroup_limits.h"

namespace ww::lnx {
namespace {

// A few tries: a process may fork into a group while we empty it.
constexpr int kEmptyTries = 4;

bool exists(const std::string& path) {
  struct stat st {};
  // Any lstat failure counts as absent, and a symlink is not followed.
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// groupPrefix_ is built from the member top_, since the parameter has been moved from by then.
// That relies on top_ being declared before groupPrefix_ in the class.
CgroupfsBudget::CgroupfsBudget(CgroupfsLayout layout, std::string procRoot, int percent,
                               std::string top)
    : layout_(std::move(layout)),
      procRoot_(std::move(procRoot)),
      percent_(percent),
      top_(std::move(top)),
      groupPrefix_(top_ + "/band-") {}

// With the default top, "/wattwarden/band-812-4477" is ours. "/wattwarden/band-812-4477/x" is not,
// because of the further slash, nor is the bare prefix "/wattwarden/band-". apply(), release() and
// setQuota() rely on this check to keep their writes out of other cgroups.
bool CgroupfsBudget::isOurGroup(std::string_view path) const {
  return path.starts_with(groupPrefix_) &&
         path.find('/', groupPrefix_.size()) == std::string_view::npos &&
         path.size() > groupPrefix_.size();
}

std::optional<std::string> CgroupfsBudget::unusable(const CgroupfsLayout& layout) {
  const std::string& at = layout.mountPoint;
  if (layout.unified) {
    const auto controllers = readSmallFile(at + "/cgroup.controllers");
    // The root must offer cpu before it can be enabled for child groups; whether it is enabled yet
    // does not matter here, as createGroup() does that.
    if (!controllers || !listsController(*controllers, "cpu")) {
      return "the cgroup v2 hierarchy at " + at + " has no cpu controller";
    }
    if (::access((at + "/cgroup.subtree_control").c_str(), W_OK) != 0) {
      return "no permission to write the cgroup v2 hierarchy at " + at;
    }
  } else if (!exists(at + "/cpu.cfs_quota_us")) {
    return "the cgroup v1 cpu controller at " + at + " has no CFS bandwidth control";
  }
  // Both are needed: the directory to make groups in it, and cgroup.procs to move processes back
  // to the root.
  if (::access(at.c_str(), W_OK) != 0 || ::access((at + "/cgroup.procs").c_str(), W_OK) != 0) {
    return "no permission to write the cgroup hierarchy at " + at;
  }
  return std::nullopt;
}

std::string CgroupfsBudget::describe() const {
  return std::string("through cgroup ") + (layout_.unified ? "v2" : "v1") + " (" +
         layout_.mountPoint + ")";
}

BudgetKind CgroupfsBudget::kind() const {
  return layout_.unified ? BudgetKind::kCgroupV2 : BudgetKind::kCgroupV1;
}

std::string CgroupfsBudget::dirOf(const std::string& group) const {
  return group == "/" ? layout_.mountPoint : layout_.mountPoint + group;
}

// Strips the mount root from the path in /proc. With mountRoot "/box", "/box/app" becomes "/app"
// and "/box" becomes "/", while "/boxes" gives nothing, because the prefix is compared with its
// trailing slash.
std::optional<std::string> CgroupfsBudget::groupOf(int32_t pid) const {
  const auto lines = membershipsOf(procRoot_, pid);
  if (!lines) return std::nullopt;
  const auto path = layout_.unified ? unifiedPathOf(*lines) : v1PathOf(*lines, "cpu");
  if (!path || !isSafeCgroupPath(*path)) return std::nullopt;
  const std::string& root = layout_.mountRoot;
  if (root == "/") return *path;
  if (*path == root) return std::string("/");
  if (path->starts_with(root + "/")) return path->substr(root.size());
  return std::nullopt;
}

std::optional<JournalEntry> CgroupfsBudget::plan(const ProcessStamp& process,
                                                 const Journal& journal) {
  const auto current = groupOf(process.pid);
  if (!current) return std::nullopt;
  JournalEntry entry;
  entry.process = process;
  entry.kind = kind();
  // This comes before limitAbove(), which would otherwise take our own quota for a foreign limit
  // and refuse the process.
  if (isOurGroup(*current)) {
    // Already inside one of our groups (started there by a parent in the
    // band): it shares that budget and goes back where the group came from.
    entry.group = *current;
    // The root stands in when no journal entry knows where the group came from.
    entry.origin = std::string("/");  // a literal trips GCC 12's -Wrestrict
    for (const auto& other : journal.entries) {
      if (other.kind == entry.kind && other.group == *current) {
        entry.origin = other.origin;
        break;
      }
    }
    return entry;
  }
  entry.origin = *current;
  // Checked before the parent's group, so a process under such a limit is not moved even when its
  // parent is in the band.
  if (limitAbove(*current)) return std::nullopt;
  // The parent's group is read from its live membership, not from the journal. The origin stays
  // the process's own group, so it need not return to where its parent does.
  if (const auto parent = parentOf(procRoot_, process.pid)) {
    if (const auto parentGroup = groupOf(*parent); parentGroup && isOurGroup(*parentGroup)) {
      entry.group = *parentGroup;
      return entry;
    }
  }
  // The start value keeps a reused pid from getting an earlier process's group: pid 812 with start
  // 4477 gives "/wattwarden/band-812-4477".
  entry.group = groupPrefix_ + std::to_string(process.pid) + "-" +
                std::to_string(process.start);
  return entry;
}

// Safe to repeat on an existing group: EEXIST is accepted and the settings are written again. The
// steps run from the root down, because cgroup v2 lets a group enable only controllers its parent
// has enabled for it.
bool CgroupfsBudget::createGroup(const std::string& group) const {
  const std::string top = dirOf(top_);
  const std::string dir = dirOf(group);
  if (layout_.unified) {
    // The controller must be enabled on the way down to our groups.
    (void)writeSmallFile(dirOf("/") + "/cgroup.subtree_control", "+cpu");
  }
  if (::mkdir(top.c_str(), 0755) != 0 && errno != EEXIST) return false;
  // This write is checked while the one at the root is not: if cpu did not reach our top
  // directory, it fails here.
  if (layout_.unified && writeSmallFile(top + "/cgroup.subtree_control", "+cpu") != 0) return false;
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
  const std::string quota = std::to_string(budgetQuotaUsec(percent_));
  const std::string period = std::to_string(kBudgetPeriodUsec);
  bool ok;
  if (layout_.unified) {
    ok = writeSmallFile(dir + "/cpu.max", quota + " " + period) == 0;
  } else {
    // Period first, so that in a new group the quota never runs against the default period.
    ok = writeSmallFile(dir + "/cpu.cfs_period_us", period) == 0 &&
         writeSmallFile(dir + "/cpu.cfs_quota_us", quota) == 0;
  }
  // The lowest weight: idle where the kernel has it, else the smallest share.
  if (ok && writeSmallFile(dir + "/cpu.idle", "1") != 0) {
    ok = layout_.unified ? writeSmallFile(dir + "/cpu.weight", "1") == 0
                         : writeSmallFile(dir + "/cpu.shares", "2") == 0;
  }
  // rmdir cannot remove a group that still has processes, so a populated stale directory stays.
  if (!ok) ::rmdir(dir.c_str());
  return ok;
}

// Writing a pid to cgroup.procs moves the whole process with all its threads. Gives 0 or an errno
// value, which moveBack() inspects.
int CgroupfsBudget::moveTo(const std::string& group, int32_t pid) const {
  return writeSmallFile(dirOf(group) + "/cgroup.procs", std::to_string(pid));
}

bool CgroupfsBudget::apply(const JournalEntry& entry, const Journal& journal) {
  if (!isOurGroup(entry.group)) return false;
  // The first member sets the group up (over a stale directory of the same
  // name too); the others join it as it is.
  const bool joins = std::any_of(journal.entries.begin(), journal.entries.end(), [&](const JournalEntry& e) {
    // The process's own entry does not count as another member, so the group is still set up if
    // the journal already holds it.
    return e.kind == entry.kind && e.group == entry.group && !(e.process == entry.process);
  });
  if (!joins && !createGroup(entry.group)) return false;
  const auto current = groupOf(entry.process.pid);
  // Tested after the setup, so a process already inside still gets the quota written.
  if (current && *current == entry.group) return true;
  if (moveTo(entry.group, entry.process.pid) == 0) return true;
  // Refused (or gone): no empty group of ours is left behind.
  if (const auto left = procsIn(dirOf(entry.group)); left && left->empty()) {
    ::rmdir(dirOf(entry.group).c_str());
    ::rmdir(dirOf(top_).c_str());
  }
  return false;
}

// For origin "/a/b" with b removed, this tries "/a" and then "/". If every level refuses, the
// process stays where it is.
void CgroupfsBudget::moveBack(const std::string& origin, int32_t pid) const {
  for (std::optional<std::string> at = origin; at; at = parentCgroupPath(*at)) {
    // Never into a group of ours (or our top) on the way up.
    if (*at == top_ || at->starts_with(top_ + "/") || !exists(dirOf(*at))) continue;
    const int error = moveTo(*at, pid);
    // ESRCH means the process has ended, so no other group would help; other errors lead on to the
    // parent.
    if (error == 0 || error == ESRCH) return;
  }
}

std::optional<std::string> CgroupfsBudget::limitAbove(const std::string& group) const {
  // The root (as mounted here) holds our groups too: what it sets stays.
  for (std::optional<std::string> at = group; at && *at != "/"; at = parentCgroupPath(*at)) {
    if (const auto limit = limitSetIn(dirOf(*at), layout_.unified)) {
      return "its cgroup " + *at + " sets " + limit->file + " " + limit->value +
             ", which a group of the band would lift";
    }
  }
  return std::nullopt;
}

std::optional<std::string> CgroupfsBudget::declines(const ProcessStamp& process) {
  const auto current = groupOf(process.pid);
  // Nothing to explain for a process in our group, since plan() accepts it there without looking
  // at limits.
  if (!current || isOurGroup(*current)) return std::nullopt;
  return limitAbove(*current);
}

EnabledController CgroupfsBudget::cpuRecord() const { return {dirOf("/"), "cpu"}; }

void CgroupfsBudget::prepare(const JournalEntry& entry, Journal& journal) {
  (void)entry;
  if (!layout_.unified) return;
  const EnabledController record = cpuRecord();
  auto& records = journal.enabledControllers;
  // One record per hierarchy is enough, however many entries are prepared.
  if (std::find(records.begin(), records.end(), record) != records.end()) return;
  const auto enabled = readSmallFile(record.directory + "/cgroup.subtree_control");
  if (enabled && listsController(*enabled, "cpu")) return;  // someone else's; stays on
  records.push_back(record);
}

// Looks at the root's direct children for any sign of cpu settings. It does not leave out our own
// top directory, so settle() calls it only once that directory is gone.
bool CgroupfsBudget::othersUseCpu() const {
  const std::string root = dirOf("/");
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(root.c_str()), ::closedir);
  if (!dir) return false;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string name = e->d_name;
    if (e->d_type != DT_DIR || name == "." || name == "..") continue;
    const std::string child = root + "/" + name;
    const auto subtree = readSmallFile(child + "/cgroup.subtree_control");
    // A child that passes cpu on may have settings further down, so this alone counts as use.
    if (subtree && listsController(*subtree, "cpu")) return true;
    const auto max = readSmallFile(child + "/cpu.max");
    const auto parsed = max ? parseCpuMax(*max) : std::nullopt;
    if (parsed && parsed->quotaUsec) return true;
    const auto weight = readSmallFile(child + "/cpu.weight");
    const auto weightValue = weight ? parseCgroupInteger(*weight) : std::nullopt;
    // 100 is the cgroup v2 default weight, so only another value shows that someone set it.
    if (weightValue && *weightValue != 100) return true;
    const auto idle = readSmallFile(child + "/cpu.idle");
    const auto idleValue = idle ? parseCgroupInteger(*idle) : std::nullopt;
    if (idleValue && *idleValue != 0) return true;
  }
  return false;
}

// Returns true only when the record was erased, that is, when the journal changed.
bool CgroupfsBudget::settle(Journal& journal) {
  auto& records = journal.enabledControllers;
  const EnabledController record = cpuRecord();
  const auto it = std::find(records.begin(), records.end(), record);
  if (it == records.end()) return false;
  // Still needed while any group of ours is journalled or there.
  const bool ours = std::any_of(journal.entries.begin(), journal.entries.end(),
                                [&](const JournalEntry& e) { return e.kind == kind(); });
  if (ours || exists(dirOf(top_))) return false;
  // Kept, to be tried again later, while others rely on it.
  if (othersUseCpu()) return false;
  const int error = writeSmallFile(record.directory + "/cgroup.subtree_control", "-cpu");
  // ENOENT counts as done, as there is nothing left to switch off. After any other error the
  // record stays, so a later call can try again.
  if (error != 0 && error != ENOENT) return false;
  records.erase(it);
  return true;
}

// The member list is read anew on each try, since rmdir refuses while a process forked in the
// meantime is still inside. A group that outlasts the tries keeps its directory, and
// sweepUnjournalled() finds it once no entry names it.
void CgroupfsBudget::emptyAndRemove(const std::string& group, const std::string& origin) const {
  const std::string dir = dirOf(group);
  for (int i = 0; i < kEmptyTries; ++i) {
    const auto left = procsIn(dir);
    if (!left) break;  // gone already
    for (const int32_t pid : *left) moveBack(origin, pid);
    if (::rmdir(dir.c_str()) == 0 || errno == ENOENT) break;
  }
  ::rmdir(dirOf(top_).c_str());  // fails while other groups remain
}

// Without processMatches the pid is not moved on its own account. With lastOfGroup whatever is
// still in the group goes to this entry's origin.
void CgroupfsBudget::release(const JournalEntry& entry, bool processMatches, bool lastOfGroup) {
  if (!isOurGroup(entry.group)) return;
  if (processMatches) {
    // Only out of our group: a process someone has moved elsewhere stays there.
    const auto current = groupOf(entry.process.pid);
    if (current && *current == entry.group) {
      moveBack(entry.origin, entry.process.pid);
    } else if (!exists(dirOf(entry.group))) {
      noteGroupRemoved(entry.group, entry.process.pid);
    }
  }
  if (lastOfGroup) emptyAndRemove(entry.group, entry.origin);
}

size_t CgroupfsBudget::sweepUnjournalled(const Journal& journal) {
  const std::string top = dirOf(top_);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(top.c_str()), ::closedir);
  if (!dir) return 0;
  std::vector<std::string> groups;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string group = top_ + "/" + e->d_name;
    // Names are collected first, so no group is removed while the directory is being read.
    if (e->d_type == DT_DIR && isOurGroup(group)) groups.push_back(group);
  }
  size_t swept = 0;
  for (const auto& group : groups) {
    bool journalled = false;
    for (const auto& entry : journal.entries) journalled |= entry.kind == kind() && entry.group == group;
    if (journalled) continue;
    // No entry tells the origin, so the processes go to the root.
    emptyAndRemove(group, "/");
    ++swept;
  }
  ::rmdir(top.c_str());
  return swept;
}

// Gives 0 or an errno value; an entry whose group is not ours gets EINVAL and nothing is written.
int CgroupfsBudget::setQuota(const JournalEntry& entry, uint64_t value) {
  if (!isOurGroup(entry.group)) return EINVAL;
  const std::string dir = dirOf(entry.group);
  // The period stays the one the group was made with.
  if (layout_.unified) {
    return writeSmallFile(dir + "/cpu.max", std::to_string(value) + " " + std::to_string(kBudgetPeriodUsec));
  }
  return writeSmallFile(dir + "/cpu.cfs_quota_us", std::to_string(value));
}

}  // namespace ww::lnx
