/*
 * Checks the band's journal in three layers: the text that formatJournal writes and parseJournal
 * reads, the directory that journalDirectory picks, and the file that JournalFile reads and writes
 * under its lock. The text tests put doubtful JSON behind one known good record, so they can tell
 * a whole text refused (no journal) from a single record dropped (the good one comes back). The
 * directory tests point XDG_RUNTIME_DIR at a scratch directory. The file tests take the lock first
 * and pass it to read and write, then look at what lies in the directory, since leftovers and
 * set-aside files matter as much as the result.
 */
#include "platform/linux/band/band_journal.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "linux_test_support.h"

namespace ww::lnx {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testenv::readText;
using testenv::ScopedEnv;
using testenv::ScratchDir;
using testenv::writeText;

// The group is built from pid and start, so (123, 456789) gives "/wattwarden/band-123-456789".
// Holder, kind and origin are fixed. journalWith spells out this same entry as JSON, and tests
// compare the two, so a change here needs the same change there.
JournalEntry cgroupEntry(int32_t pid, uint64_t start) {
  JournalEntry entry;
  entry.process = {pid, start};
  entry.holder = ProcessStamp{77, 1000};
  entry.kind = BudgetKind::kCgroupV1;
  entry.group = "/wattwarden/band-" + std::to_string(pid) + "-" + std::to_string(start);
  entry.origin = "/user.slice";
  return entry;
}

// One of each kind, with the extremes of every number.
Journal sampleJournal() {
  Journal journal;
  journal.entries.push_back(cgroupEntry(123, 456789));

  // No holder, the largest pid and start, and an origin with a two-byte UTF-8 letter, a blank and
  // a colon: a path must come back byte for byte.
  JournalEntry v2;
  v2.process = {INT32_MAX, UINT64_MAX};
  v2.kind = BudgetKind::kCgroupV2;
  v2.group = "/user.slice/user-1000.slice/user@1000.service/wattwarden/band-2147483647-x";
  v2.origin = "/user.slice/user-1000.slice/user@1000.service/app.slice/caf\xc3\xa9 b:c.scope";
  journal.entries.push_back(v2);

  // The origin stays empty, which a systemd kind may have and a cgroup kind may not. Start 0 is a
  // valid value, unlike pid 0.
  JournalEntry unit;
  unit.process = {4242, 0};
  unit.holder = ProcessStamp{1, UINT64_MAX};
  unit.kind = BudgetKind::kSystemdUnit;
  unit.group = "app-org.kde.konsole@1a2b.service";
  unit.previousQuota = UINT64_MAX;
  unit.previousWeight = 100;
  journal.entries.push_back(unit);

  JournalEntry scope;
  scope.process = {4243, 99};
  scope.kind = BudgetKind::kSystemdScope;
  scope.group = "wattwarden-band-4243-99.scope";
  scope.origin = "app-gnome-firefox-1234.scope";
  // A recorded weight of 0 has to survive the round trip as 0.
  scope.previousWeight = 0;
  journal.entries.push_back(scope);

  // A process in the band with two threads: one with every value recorded,
  // one from a kernel without clamps, at the ends of each range.
  ThreadOriginals leader;
  leader.tid = 4243;
  leader.start = 99;
  leader.ioClass = 2;
  leader.ioLevel = 7;
  // Holds a run, a single CPU and a pair, so the list form shows each shape: "0-3,8,10-11".
  // FormatJournal.ReadsBackWhatItWrote looks for exactly that text.
  leader.affinity = {0, 1, 2, 3, 8, 10, 11};
  leader.utilMin = 0;
  leader.utilMax = 512;
  leader.nice = -20;
  // Affinity and both clamps are left unset here, so the round trip also covers a thread without
  // them.
  ThreadOriginals worker;
  worker.tid = INT32_MAX;
  worker.start = UINT64_MAX;
  worker.ioClass = 3;
  worker.policy = 5;  // SCHED_IDLE
  worker.resetOnFork = true;
  worker.nice = 19;
  worker.priority = 0;
  journal.band.push_back(BandRecord{{4243, 99}, ProcessStamp{77, 1000}, {leader, worker}});
  return journal;
}

// A version-2 journal text whose band list is `records` (JSON text) after
// one good record.
std::string bandWith(const std::string& records) {
  // Raw text, because formatJournal would not write the malformed records the tests need. The good
  // record has pid 5, start 6 and affinity {0, 1}, which the caller checks at index 0. It ends in
  // a comma, so `records` must not be empty or the JSON itself is broken.
  return R"({"version":2,"entries":[],"band":[{"pid":5,"start":6,"holder":null,"threads":[)"
         R"({"tid":5,"start":6,"ioClass":2,"ioLevel":7,"policy":0,"resetOnFork":false,)"
         R"("nice":0,"priority":0,"affinity":"0-1"}]},)" +
         records + "]}";
}

// A journal text whose entries are `entries` (JSON text) after one good one.
std::string journalWith(const std::string& entries) {
  // The first entry equals cgroupEntry(123, 456789). It is version 1, so no band list is needed.
  // As in bandWith, the comma after it means `entries` must hold something.
  return R"({"version":1,"entries":[{"pid":123,"start":456789,"holder":{"pid":77,"start":1000},)"
         R"("kind":"cgroup-v1","group":"/wattwarden/band-123-456789","origin":"/user.slice"},)" +
         entries + "]}";
}

TEST(BudgetKindName, NamesEveryKindBothWays) {
  const std::pair<BudgetKind, std::string_view> kinds[] = {
      {BudgetKind::kCgroupV1, "cgroup-v1"},
      {BudgetKind::kCgroupV2, "cgroup-v2"},
      {BudgetKind::kSystemdUnit, "systemd-unit"},
      {BudgetKind::kSystemdScope, "systemd-scope"},
  };
  for (const auto& [kind, name] : kinds) {
    EXPECT_EQ(budgetKindName(kind), name);
    EXPECT_EQ(budgetKindFromName(name), kind);
  }
  // Names match exactly: an empty name, another case, a trailing blank or a mere prefix gives no
  // kind.
  for (const char* other : {"", "cgroup-v3", "CGROUP-V1", "cgroup-v1 ", "systemd"}) {
    EXPECT_EQ(budgetKindFromName(other), std::nullopt) << other;
  }
}

TEST(FormatJournal, ReadsBackWhatItWrote) {
  const Journal journal = sampleJournal();
  const std::string text = formatJournal(journal);
  EXPECT_EQ(parseJournal(text), journal) << text;
  // UINT64_MAX must appear digit for digit. Passed through a double it would become
  // 18446744073709551616, which no longer fits 64 bits.
  EXPECT_NE(text.find("18446744073709551615"), std::string::npos);
  EXPECT_NE(text.find(R"("affinity": "0-3,8,10-11")"), std::string::npos) << "a CPU list as sysfs writes one";
  // An empty journal still formats to a text that parses, so "nothing recorded" stays distinct
  // from "not a journal".
  EXPECT_EQ(parseJournal(formatJournal(Journal{})), Journal{});
}

TEST(ParseJournal, ReadsTheFileAsWritten) {
  // Written by hand rather than by formatJournal. If writer and reader changed together, the round
  // trip would still pass, but journals already on disk would no longer be read; this test catches
  // that.
  const std::string text =
      R"({"version":1,"entries":[)"
      R"({"pid":123,"start":456789,"holder":{"pid":77,"start":1000},"kind":"cgroup-v1",)"
      R"("group":"/wattwarden/band-123-456789","origin":"/user.slice"},)"
      R"({"pid":9,"start":18446744073709551615,"holder":null,"kind":"systemd-unit",)"
      R"("group":"app-gnome-firefox-1234.scope","origin":"","previousQuota":18446744073709551615,)"
      R"("previousWeight":100,"comment":"members it does not know are left alone"}]})";
  const auto journal = parseJournal(text);
  ASSERT_TRUE(journal.has_value());
  ASSERT_EQ(journal->entries.size(), 2U);
  EXPECT_EQ(journal->entries[0], cgroupEntry(123, 456789));
  const JournalEntry& unit = journal->entries[1];
  EXPECT_EQ(unit.process, (ProcessStamp{9, UINT64_MAX}));
  EXPECT_EQ(unit.holder, std::nullopt);
  EXPECT_EQ(unit.kind, BudgetKind::kSystemdUnit);
  EXPECT_EQ(unit.group, "app-gnome-firefox-1234.scope");
  EXPECT_EQ(unit.origin, "");
  EXPECT_EQ(unit.previousQuota, UINT64_MAX);
  EXPECT_EQ(unit.previousWeight, 100U);
  EXPECT_TRUE(journal->band.empty()) << "a version-1 journal records budgets only";
}

// Each record comes after a good one; only the good one may come back.
TEST(ParseJournal, DropsMalformedBandRecordsKeepsTheRest) {
  // The change is appended after a complete set of members, so thread(R"(,"nice":20)") holds
  // "nice" twice, first 0 and then 20. The cases rely on the parser taking the last one; if it
  // took the first, the record would be good and the test would fail. Members left out of the
  // base, such as the clamps and the affinity, simply get added.
  const auto thread = [](const std::string& change) {
    std::string t = R"({"tid":9,"start":1,"ioClass":2,"ioLevel":4,"policy":0,"resetOnFork":false,)"
                    R"("nice":0,"priority":0)";
    return t + change + "}";
  };
  const auto record = [](const std::string& threads) {
    return R"({"pid":9,"start":1,"holder":null,"threads":[)" + threads + "]}";
  };
  // Each case breaks one thing. The numbers sit just outside their range: I/O level 8 where 7 is
  // the highest, nice 20 and -21 around -20 to 19, clamp 1025 above 1024. One bad thread costs the
  // whole record, so a process does not come back with only some of its threads.
  const std::pair<const char*, std::string> cases[] = {
      {"no threads", record("")},
      {"pid 0", R"({"pid":0,"start":1,"holder":null,"threads":[)" + thread("") + "]}"},
      {"no start", R"({"pid":9,"holder":null,"threads":[)" + thread("") + "]}"},
      {"holder pid 0", R"({"pid":9,"start":1,"holder":{"pid":0,"start":1},"threads":[)" +
                           thread("") + "]}"},
      {"threads not a list", R"({"pid":9,"start":1,"holder":null,"threads":{}})"},
      {"I/O class 4", record(thread(R"(,"ioClass":4)"))},
      {"I/O level 8", record(thread(R"(,"ioLevel":8)"))},
      {"I/O level -1", record(thread(R"(,"ioLevel":-1)"))},
      {"policy 4", record(thread(R"(,"policy":4)"))},
      {"policy 7", record(thread(R"(,"policy":7)"))},
      {"nice 20", record(thread(R"(,"nice":20)"))},
      {"nice -21", record(thread(R"(,"nice":-21)"))},
      {"priority 100", record(thread(R"(,"priority":100)"))},
      {"clamp above the scale", record(thread(R"(,"utilMax":1025)"))},
      {"clamp as text", record(thread(R"(,"utilMin":"0")"))},
      {"affinity malformed", record(thread(R"(,"affinity":"3-1")"))},
      {"affinity empty", record(thread(R"(,"affinity":"")"))},
      {"affinity beyond the CPU set", record(thread(R"(,"affinity":"0-5000")"))},
      {"reset flag as a number", record(R"({"tid":9,"start":1,"ioClass":2,"ioLevel":4,"policy":0,)"
                                        R"("resetOnFork":0,"nice":0,"priority":0})")},
      {"tid 0", record(R"({"tid":0,"start":1,"ioClass":2,"ioLevel":4,"policy":0,)"
                       R"("resetOnFork":false,"nice":0,"priority":0})")},
      {"one bad thread of two", record(thread("") + "," + thread(R"(,"nice":99)"))},
      {"not an object", "7"},
  };
  // The control: the same frame without a change is kept, so a case below is dropped for its
  // change and not for the frame.
  const auto good = parseJournal(bandWith(record(thread(""))));
  ASSERT_TRUE(good.has_value());
  ASSERT_EQ(good->band.size(), 2U) << "the two good records";
  EXPECT_EQ(good->band[1].threads.at(0).ioLevel, 4);
  for (const auto& [label, text] : cases) {
    const auto journal = parseJournal(bandWith(text));
    ASSERT_TRUE(journal.has_value()) << label;
    // The journal as a whole is still accepted, and the record in front of the bad one is intact.
    ASSERT_EQ(journal->band.size(), 1U) << label;
    EXPECT_EQ(journal->band[0].process, (ProcessStamp{5, 6})) << label;
    EXPECT_EQ(journal->band[0].threads.at(0).affinity, (std::vector<int>{0, 1})) << label;
  }
}

TEST(ParseJournal, RefusesTextThatIsNotAJournalOfThisVersion) {
  // Here the whole text is refused, not one entry. 2^64+1 would pass as version 1 if it were cut
  // to 64 bits. The byte that is not UTF-8 sits in the second entry, yet the good first one is
  // lost with it. The NUL goes in at index 12, right after the version's 1. The 100000 nested
  // lists must be refused without exhausting the stack.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"an open brace", "{"},
      {"foreign text", "MemTotal: 16318200 kB\n"},
      {"null", "null"},
      {"a number", "1"},
      {"a list", "[]"},
      {"foreign JSON", R"({"name":"firefox","entries":[]})"},
      {"no version", R"({"entries":[]})"},
      {"version 2 without its band list", R"({"version":2,"entries":[]})"},
      {"version 2 with a band that is not a list", R"({"version":2,"entries":[],"band":{}})"},
      {"version 3", R"({"version":3,"entries":[],"band":[]})"},
      {"version 0", R"({"version":0,"entries":[]})"},
      {"version as text", R"({"version":"1","entries":[]})"},
      {"version as a fraction", R"({"version":1.0,"entries":[]})"},
      {"version -1", R"({"version":-1,"entries":[]})"},
      {"version 2^64+1", R"({"version":18446744073709551617,"entries":[]})"},
      {"no entries", R"({"version":1})"},
      {"entries not a list", R"({"version":1,"entries":{}})"},
      {"entries null", R"({"version":1,"entries":null})"},
      {"trailing text", R"({"version":1,"entries":[]} x)"},
      {"two documents", R"({"version":1,"entries":[]}{"version":1,"entries":[]})"},
      {"not UTF-8", journalWith("{\"pid\":1,\"start\":1,\"kind\":\"cgroup-v1\",\"group\":\"/\xff\","
                                "\"origin\":\"/\"}")},
      {"NUL inside", std::string(R"({"version":1,"entries":[]})") .insert(12, 1, '\0')},
      {"nested past reason", std::string(100000, '[') + std::string(100000, ']')},
  };
  for (const auto& [label, text] : cases) {
    EXPECT_EQ(parseJournal(text), std::nullopt) << label;
  }
}

TEST(ParseJournal, EveryCutOfAJournalIsRefused) {
  const std::string text = formatJournal(sampleJournal());
  // The bound of the loop below depends on this ending.
  ASSERT_TRUE(text.ends_with("}\n"));
  // The longest cut leaves off the last two characters, the closing brace and the line end.
  // Leaving off only the line end would still be a complete document, so that cut is not tried.
  // Cut 0 is the empty text.
  for (size_t cut = 0; cut + 1 < text.size(); ++cut) {
    EXPECT_EQ(parseJournal(std::string_view(text).substr(0, cut)), std::nullopt) << cut;
  }
}

TEST(ParseJournal, DropsMalformedAndUnsafeEntriesKeepsTheRest) {
  // Each is an entry after a good one; only the good one may come back.
  const auto entry = [](const std::string& pid, const std::string& rest) {
    // The pid comes as JSON text, so a case can give a number no integer type holds, a fraction or
    // a string. Start 5 and a null holder are fixed and valid.
    return R"({"pid":)" + pid + R"(,"start":5,"holder":null,)" + rest + "}";
  };
  // The valid remainder of a cgroup entry and, below it, of a systemd one, for the cases whose
  // fault lies in another member. The checks at the end of the test show that both are accepted.
  const std::string cg = R"("kind":"cgroup-v2","group":"/wattwarden/b","origin":"/user.slice")";
  const std::string sd = R"("kind":"systemd-scope","group":"wattwarden-b.scope","origin":"")";
  const std::pair<const char*, std::string> cases[] = {
      {"not an object", "42"},
      {"null", "null"},
      {"a list", "[]"},
      {"pid 0", entry("0", cg)},
      {"pid -1", entry("-1", cg)},
      {"pid past 31 bits", entry("2147483648", cg)},
      {"pid 2^64", entry("18446744073709551616", cg)},
      {"pid 1e300", entry("1e300", cg)},
      {"pid fraction", entry("1.5", cg)},
      {"pid as text", entry(R"("123")", cg)},
      {"pid true", entry("true", cg)},
      {"no pid", R"({"start":5,)" + cg + "}"},
      {"no start", R"({"pid":5,)" + cg + "}"},
      {"start -1", R"({"pid":5,"start":-1,)" + cg + "}"},
      {"start 2^64", R"({"pid":5,"start":18446744073709551616,)" + cg + "}"},
      {"start 1e300", R"({"pid":5,"start":1e300,)" + cg + "}"},
      {"holder pid 0", R"({"pid":5,"start":5,"holder":{"pid":0,"start":1},)" + cg + "}"},
      {"holder without start", R"({"pid":5,"start":5,"holder":{"pid":9},)" + cg + "}"},
      {"holder as text", R"({"pid":5,"start":5,"holder":"77",)" + cg + "}"},
      {"holder a list", R"({"pid":5,"start":5,"holder":[77,1000],)" + cg + "}"},
      {"unknown kind",
       entry("5", R"("kind":"cgroup-v3","group":"/wattwarden/b","origin":"/user.slice")")},
      {"kind a number", entry("5", R"("kind":1,"group":"/wattwarden/b","origin":"/user.slice")")},
      {"no kind", entry("5", R"("group":"/wattwarden/b","origin":"/user.slice")")},
      {"no group", entry("5", R"("kind":"cgroup-v1","origin":"/user.slice")")},
      {"no origin", entry("5", R"("kind":"cgroup-v1","group":"/wattwarden/b")")},
      {"group a number", entry("5", R"("kind":"cgroup-v1","group":5,"origin":"/user.slice")")},
      {"group climbs out",
       entry("5", R"("kind":"cgroup-v1","group":"/wattwarden/../../etc","origin":"/")")},
      {"origin climbs out",
       entry("5", R"("kind":"cgroup-v2","group":"/wattwarden/b","origin":"/user.slice/..")")},
      {"relative group", entry("5", R"("kind":"cgroup-v1","group":"wattwarden/b","origin":"/")")},
      {"empty cgroup origin", entry("5", R"("kind":"cgroup-v1","group":"/wattwarden/b","origin":"")")},
      {"line end in a group",
       entry("5", R"("kind":"cgroup-v1","group":"/wattwarden/b\nc","origin":"/")")},
      {"NUL in a group",
       entry("5", R"("kind":"cgroup-v1","group":"/wattwarden/b\u0000c","origin":"/")")},
      {"unit with a slash",
       entry("5", R"("kind":"systemd-scope","group":"a/b.scope","origin":"")")},
      {"unit climbing out",
       entry("5", R"("kind":"systemd-unit","group":"../../x.service","origin":"")")},
      {"origin unit with a slash",
       entry("5", R"("kind":"systemd-scope","group":"w.scope","origin":"x/y.scope")")},
      {"a path as a unit",
       entry("5", R"("kind":"systemd-unit","group":"/user.slice","origin":"")")},
      {"unit without type", entry("5", R"("kind":"systemd-unit","group":"dbus","origin":"")")},
      {"quota -1", entry("5", sd + R"(,"previousQuota":-1)")},
      {"quota 2^64", entry("5", sd + R"(,"previousQuota":18446744073709551616)")},
      {"quota 1e300", entry("5", sd + R"(,"previousQuota":1e300)")},
      {"quota as text", entry("5", sd + R"(,"previousQuota":"infinity")")},
      {"quota null", entry("5", sd + R"(,"previousQuota":null)")},
      {"weight true", entry("5", sd + R"(,"previousWeight":true)")},
      {"weight 2^64", entry("5", sd + R"(,"previousWeight":18446744073709551616)")},
  };
  // Compared as a whole, so a bad entry must not alter the good one or leave anything in the band
  // list either.
  const Journal good{{cgroupEntry(123, 456789)}, {}};
  for (const auto& [label, bad] : cases) {
    SCOPED_TRACE(label);
    const auto journal = parseJournal(journalWith(bad));
    ASSERT_TRUE(journal.has_value());
    EXPECT_EQ(*journal, good);
  }
  // The same frames with good values are kept, so the cases above fail for
  // the reason they name.
  const auto kept = parseJournal(journalWith(entry("5", sd + R"(,"previousQuota":18446744073709551615)")));
  ASSERT_TRUE(kept.has_value());
  ASSERT_EQ(kept->entries.size(), 2U);
  EXPECT_EQ(kept->entries[1].previousQuota, UINT64_MAX);
  EXPECT_EQ(parseJournal(journalWith(entry("5", cg)))->entries.size(), 2U);
}

TEST(FormatJournal, LeavesOutEntriesItCouldNotReadBack) {
  // Five entries that parseJournal would drop follow one good one, and the text must read back as
  // the good one alone. The origin that is not UTF-8 matters most: written out, it would make
  // parseJournal refuse the entire text and lose the good entry too. JournalFile::write is
  // stricter and refuses such a journal outright.
  Journal journal{{cgroupEntry(1, 1)}, {}};
  JournalEntry climbs = cgroupEntry(2, 2);
  climbs.group = "/wattwarden/..";
  JournalEntry notUtf8 = cgroupEntry(3, 3);
  notUtf8.origin = "/user.slice/\xff";
  JournalEntry badUnit = cgroupEntry(4, 4);
  badUnit.kind = BudgetKind::kSystemdUnit;  // with a path for a unit
  JournalEntry badHolder = cgroupEntry(5, 5);
  badHolder.holder = ProcessStamp{-1, 0};
  JournalEntry noPid = cgroupEntry(6, 6);
  noPid.process.pid = 0;
  Journal withBad = journal;
  for (const auto& bad : {climbs, notUtf8, badUnit, badHolder, noPid}) withBad.entries.push_back(bad);

  EXPECT_EQ(parseJournal(formatJournal(withBad)), journal);
}

// The journal directory, with $XDG_RUNTIME_DIR pointing at a scratch one.
class JournalDirectoryTest : public ::testing::Test {
 protected:
  // Declared first because members are set up in this order: xdg_ and expected_ both need its
  // path. Destruction runs in reverse, so the directory outlives the variable that names it.
  ScratchDir runtime_;
  ScopedEnv xdg_{"XDG_RUNTIME_DIR", runtime_.path().string()};
  const fs::path expected_ = runtime_.path() / "wattwarden";
};

TEST_F(JournalDirectoryTest, MakesAPrivateDirectoryInTheRuntimeDirectory) {
  const auto dir = journalDirectory();
  ASSERT_EQ(dir, expected_.string());
  struct stat st{};
  // lstat, so that a link would show as a link and not as the directory behind it.
  ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask keeps the set-id and sticky bits as well, so none of them may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0700U);
  EXPECT_EQ(st.st_uid, ::geteuid());
  // Found the second time; a trailing slash on the variable changes nothing.
  EXPECT_EQ(journalDirectory(), expected_.string());
  ScopedEnv slash("XDG_RUNTIME_DIR", runtime_.path().string() + "/");
  EXPECT_EQ(journalDirectory(), expected_.string());
}

TEST_F(JournalDirectoryTest, KeepsAnOwnDirectoryOthersCannotWrite) {
  // Reading by others is accepted (0755), but a single write bit for group or others is not (0720,
  // 0702, 0777).
  const std::pair<fs::perms, bool> cases[] = {
      {fs::perms::owner_all, true},
      {fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
           fs::perms::others_read | fs::perms::others_exec,
       true},
      {fs::perms::owner_all | fs::perms::group_write, false},
      {fs::perms::owner_all | fs::perms::others_write, false},
      {fs::perms::all, false},
  };
  fs::create_directory(expected_);
  for (const auto& [perms, used] : cases) {
    fs::permissions(expected_, perms);
    // An unfit directory in a usable runtime directory gives no journal directory at all. There is
    // no move to the fallbacks here, unlike when the runtime directory itself cannot be used.
    EXPECT_EQ(journalDirectory().has_value(), used) << static_cast<int>(perms);
    EXPECT_EQ(fs::status(expected_).permissions(), perms);  // never changed behind our back
  }
}

TEST_F(JournalDirectoryTest, RefusesAPlantedLink) {
  ScratchDir elsewhere;
  // One target is a good directory of our own, so only the link can be the reason to refuse it.
  // The other does not exist, and must not be created through the link.
  for (const fs::path& target : {elsewhere.path(), runtime_.path() / "missing"}) {
    // Removes the link of the previous pass, not its target; on the first pass there is nothing to
    // remove.
    fs::remove(expected_);
    fs::create_directory_symlink(target, expected_);
    EXPECT_EQ(journalDirectory(), std::nullopt) << target;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(expected_)));
    EXPECT_FALSE(fs::exists(runtime_.path() / "missing"));
  }
  fs::remove(expected_);
  fs::create_symlink("/etc/passwd", expected_);
  EXPECT_EQ(journalDirectory(), std::nullopt);
}

TEST_F(JournalDirectoryTest, RefusesADirectoryOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
  fs::create_directory(expected_);
  // With mode 0700 the directory would be accepted if it were ours, so the owner is the only thing
  // left to refuse. Root can still enter it after the chown, so a failed access cannot be what
  // refuses it.
  fs::permissions(expected_, fs::perms::owner_all);
  ASSERT_EQ(::chown(expected_.c_str(), 65534, 65534), 0);
  EXPECT_EQ(journalDirectory(), std::nullopt);
}

// A runtime directory that cannot be used sends the journal to the
// fallbacks, never into it.
TEST_F(JournalDirectoryTest, FallsBackWhenTheRuntimeDirectoryIsNotOurs) {
  const std::string uid = std::to_string(::geteuid());
  const std::string fallbacks[] = {"/run/user/" + uid + "/wattwarden", "/tmp/wattwarden-" + uid};
  // Noted before the first call, as journalDirectory may create a fallback on the real system. The
  // cleanup at the end removes only those that were not there before.
  bool existed[2];
  for (int i = 0; i < 2; ++i) existed[i] = fs::exists(fallbacks[i]);

  ScratchDir other;
  // The link leads to the very directory the fixture would use, so following it would create
  // expected_, which the loop checks for.
  fs::create_directory_symlink(runtime_.path(), other.path() / "link");
  std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"unset", std::nullopt},
      {"empty", ""},
      {"relative", "relative/dir"},
      {"missing", (runtime_.path() / "missing").string()},
      {"a file", (runtime_.path() / "file").string()},
      {"a link to our directory", (other.path() / "link").string()},
  };
  // The "a file" case above only names this path; the file has to exist before the loop runs.
  writeText(runtime_.path() / "file", "x");
  if (::geteuid() == 0) {
    fs::create_directory(other.path() / "theirs");
    ASSERT_EQ(::chown((other.path() / "theirs").c_str(), 65534, 65534), 0);
    cases.emplace_back("another user's", (other.path() / "theirs").string());
  }
  for (const auto& [label, value] : cases) {
    SCOPED_TRACE(label);
    // Overrides the fixture's value for this pass only. No value means the variable is unset,
    // which is a different case from an empty one.
    ScopedEnv xdg("XDG_RUNTIME_DIR", value);
    const auto dir = journalDirectory();
    // No directory at all is accepted too, since the fallbacks depend on the machine. If there is
    // one, it must be one of the two.
    if (dir) {
      EXPECT_TRUE(*dir == fallbacks[0] || *dir == fallbacks[1]) << *dir;
    }
    EXPECT_FALSE(fs::exists(expected_));
    EXPECT_FALSE(fs::exists(other.path() / "theirs" / "wattwarden"));
  }
  for (int i = 0; i < 2; ++i) {
    std::error_code ec;
    if (!existed[i]) fs::remove(fallbacks[i], ec);  // only when empty: what this test made
  }
}

// The journal file in a scratch directory.
class JournalFileTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  JournalFile file_{dir_.path().string()};
  const fs::path json_ = dir_.path() / "band.json";
  const fs::path corrupt_ = dir_.path() / "band.json.corrupt";

  // The iterator also lists dot files, so a leftover ".band.json.new" would show up in the
  // comparison.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& item : fs::directory_iterator(dir_.path())) out.insert(item.path().filename());
    return out;
  }
};

TEST_F(JournalFileTest, WritesReadsAndRemovesTheJournal) {
  EXPECT_EQ(file_.path(), json_.string());
  auto lock = file_.lock();
  ASSERT_TRUE(lock.has_value());
  EXPECT_EQ(file_.read(*lock), Journal{});  // missing

  const Journal journal = sampleJournal();
  ASSERT_TRUE(file_.write(*lock, journal));
  EXPECT_EQ(file_.read(*lock), journal);
  // Reads the file without JournalFile, to show that what lies on disk is the text format itself.
  EXPECT_EQ(parseJournal(readText(json_)), journal);
  EXPECT_EQ(names(), (std::set<std::string>{"band.json", "band.lock"}));  // no temporary left
  for (const fs::path& p : {json_, dir_.path() / "band.lock"}) {
    struct stat st{};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << p;
    EXPECT_EQ(st.st_mode & 07777, 0600U) << p;
  }

  // Writing an empty journal removes the file instead of storing an empty list. Doing it again
  // succeeds, and reading the missing file gives the same empty journal.
  ASSERT_TRUE(file_.write(*lock, Journal{}));
  EXPECT_FALSE(fs::exists(json_));
  EXPECT_TRUE(file_.write(*lock, Journal{}));  // already gone
  EXPECT_EQ(file_.read(*lock), Journal{});
}

TEST_F(JournalFileTest, TheLockExcludesOthersWhileItLives) {
  // Opens the file anew because flock belongs to the open file, not to the process: a second open
  // conflicts with the first even within this process. LOCK_NB makes it fail at once instead of
  // waiting for a lock this same thread holds. Closing the descriptor gives up a lock it got.
  const auto tryLock = [this] {
    const int fd = ::open((dir_.path() / "band.lock").c_str(), O_RDONLY | O_CLOEXEC);
    const bool got = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    return got;
  };
  {
    const auto lock = file_.lock();
    ASSERT_TRUE(lock.has_value());
    EXPECT_FALSE(tryLock());
  }
  // Also shows that the lock file stays after release: it is opened without O_CREAT, so a removed
  // one would count as not locked.
  EXPECT_TRUE(tryLock());
}

TEST_F(JournalFileTest, ReadsHostileFilesAsEmptyOrKeepsTheGoodEntries) {
  struct Case {
    const char* label;
    std::string text;
    size_t entries;  // read back
    bool setAside;   // moved to band.json.corrupt
  };
  const std::string whole = formatJournal(sampleJournal());
  // A text parseJournal refuses is moved aside whole; one with only bad entries stays in place and
  // yields the good ones. The s suffix on "binary" keeps its 7 bytes, where a plain literal would
  // end at the first NUL after 4. "too large" puts 2 MiB of blanks before a good journal; JSON
  // allows leading blanks, so the size is what refuses it. "whole" counts the 4 budget entries,
  // not the band record.
  const Case cases[] = {
      {"empty file", "", 0, true},
      {"cut short", whole.substr(0, whole.size() / 2), 0, true},
      {"foreign JSON", R"({"brightness":40})", 0, true},
      {"version 2", R"({"version":2,"entries":[]})", 0, true},
      {"binary", "\x7f" "ELF\0\0\xff"s, 0, true},
      {"too large", std::string(2U << 20, ' ') + whole, 0, true},
      {"huge and wrong numbers",
       journalWith(R"({"pid":18446744073709551616,"start":1},{"pid":-1,"start":1},)"
                   R"({"pid":1e300,"start":1},{"pid":"1","start":1})"),
       1, false},
      {"unsafe names",
       journalWith(R"({"pid":5,"start":5,"kind":"cgroup-v1","group":"/a/../..","origin":"/"},)"
                   R"({"pid":5,"start":5,"kind":"systemd-unit","group":"a/b.service","origin":""})"),
       1, false},
      {"whole", whole, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears what the previous case set aside, so the check below speaks for this case alone.
    fs::remove(corrupt_);
    writeText(json_, c.text);
    // Released at the end of each pass, before the next one asks for it again.
    const auto lock = file_.lock();
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(file_.read(*lock).entries.size(), c.entries);
    EXPECT_EQ(fs::exists(corrupt_), c.setAside);
    EXPECT_EQ(fs::exists(json_), !c.setAside);
    if (c.setAside) {
      EXPECT_EQ(readText(corrupt_), c.text);
    }
  }
}

TEST_F(JournalFileTest, NeverFollowsALinkOrWaitsOnAFifo) {
  ScratchDir elsewhere;
  const fs::path target = elsewhere.path() / "target";
  const std::string journalText = formatJournal(sampleJournal());
  // The target is a valid journal, so an empty result below can only mean that the link was not
  // followed.
  writeText(target, journalText);
  fs::create_symlink(target, json_);
  {
    const auto lock = file_.lock();
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(file_.read(*lock), Journal{});
    // The link is set aside, not what it points to; a write makes a file.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(corrupt_)));
    // The read moved the first link away, so the write gets a new one. It must replace the link
    // itself and leave the target's text as it was.
    fs::create_symlink(target, json_);
    ASSERT_TRUE(file_.write(*lock, Journal{{cgroupEntry(1, 1)}, {}}));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(json_)));
    EXPECT_EQ(readText(target), journalText);
  }

  fs::remove(json_);
  // Nobody writes to this FIFO, so a plain blocking open for reading would hang the test here.
  ASSERT_EQ(::mkfifo(json_.c_str(), 0600), 0);
  {
    const auto lock = file_.lock();
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(file_.read(*lock), Journal{});
    // band.json.corrupt still held the link from the block above; the FIFO must have taken its
    // place.
    EXPECT_EQ(fs::status(corrupt_).type(), fs::file_type::fifo);
  }

  // The lock file is not followed either.
  fs::remove(dir_.path() / "band.lock");
  // The target does not exist, so an open that followed the link and created the file would leave
  // "lock" in the other directory.
  fs::create_symlink(elsewhere.path() / "lock", dir_.path() / "band.lock");
  EXPECT_FALSE(file_.lock().has_value());
  EXPECT_FALSE(fs::exists(elsewhere.path() / "lock"));
}

TEST_F(JournalFileTest, AFailedWriteLeavesNothingBehind) {
  const auto lock = file_.lock();
  ASSERT_TRUE(lock.has_value());
  // A directory where the journal goes: the rename cannot replace it.
  fs::create_directory(json_);
  EXPECT_FALSE(file_.write(*lock, sampleJournal()));
  // The directory is still there and the temporary file is gone, although the write failed after
  // the journal had text to store.
  EXPECT_EQ(names(), (std::set<std::string>{"band.json", "band.lock"}));
  EXPECT_FALSE(file_.write(*lock, Journal{}));  // nor can unlink remove it
  fs::remove(json_);

  // An entry that could not be read back is refused, and nothing written.
  Journal unsafe{{cgroupEntry(1, 1)}, {}};
  // The first entry is good, yet nothing is written: write refuses the whole journal, where
  // formatJournal would quietly leave out the bad entry. Dropping it unnoticed would lose the
  // record of a change still to be undone.
  unsafe.entries.push_back(cgroupEntry(2, 2));
  unsafe.entries.back().origin = "/../etc";
  EXPECT_FALSE(file_.write(*lock, unsafe));
  EXPECT_FALSE(fs::exists(json_));

  // A temporary left by a run that died is no obstacle.
  writeText(dir_.path() / ".band.json.new", "half a jour");
  ASSERT_TRUE(file_.write(*lock, Journal{{cgroupEntry(1, 1)}, {}}));
  EXPECT_EQ(names(), (std::set<std::string>{"band.json", "band.lock"}));

  // A missing directory is not created. The lock passed to write belongs to the other file, so it
  // is the directory that makes the write fail.
  JournalFile nowhere((dir_.path() / "missing").string());
  EXPECT_FALSE(nowhere.lock().has_value());
  EXPECT_FALSE(nowhere.write(*lock, sampleJournal()));
}

// Two processes adding entries in turns under the lock lose none.
TEST_F(JournalFileTest, ConcurrentWritersUnderTheLockLoseNothing) {
  constexpr int kChildren = 2;
  constexpr int kRounds = 50;
  pid_t children[kChildren];
  for (int c = 0; c < kChildren; ++c) {
    // The parent must not hold the lock at this point: the children would wait for it while the
    // parent waits for them.
    children[c] = ::fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      // Each child locks for itself after the fork. A lock inherited from the parent would be
      // shared by both children and exclude neither.
      const JournalFile file(dir_.path().string());
      for (int round = 0; round < kRounds; ++round) {
        // Held over read, change and write together. If it were dropped in between, both children
        // could read the same journal and the later write would erase the other's entry.
        const auto lock = file.lock();
        // _exit skips the destructors and gtest's own exit work, so a child does not clean up the
        // scratch directory the others still use. The codes tell a failed lock (2) from a failed
        // write (3).
        if (!lock) ::_exit(2);
        Journal journal = file.read(*lock);
        // The pids do not overlap: the first child uses 1000 to 1049, the second 2000 to 2049. The
        // starts do repeat between them.
        journal.entries.push_back(cgroupEntry(1000 * (c + 1) + round, static_cast<uint64_t>(round)));
        if (!file.write(*lock, journal)) ::_exit(3);
      }
      ::_exit(0);
    }
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  const auto lock = file_.lock();
  ASSERT_TRUE(lock.has_value());
  const Journal journal = file_.read(*lock);
  std::set<int32_t> pids;
  for (const auto& entry : journal.entries) pids.insert(entry.process.pid);
  // The number of entries shows that none of the 100 was lost; the number of distinct pids shows
  // that none stands in for another.
  EXPECT_EQ(journal.entries.size(), static_cast<size_t>(kChildren * kRounds));
  EXPECT_EQ(pids.size(), static_cast<size_t>(kChildren * kRounds));
  // A set-aside file would mean that some read had found a text it could not parse.
  EXPECT_FALSE(fs::exists(corrupt_));
}

}  // namespace
}  // namespace ww::lnx
