/*
 * Feeds text in the formats of /proc cgroup files, mountinfo and cgroup control files to the
 * parsers and name checks in cgroup_parse.h, and compares the answers with values written out by
 * hand. Some tests read recorded text through fixture(), many walk a table of short inputs, and
 * two hand the recorded text to mutate(), which edits it at random and lets a callback check rules
 * instead of exact results. The tables pair forms that must be read with near misses that must be
 * refused, so the limits of each format stand in them. No test leaves state for another, so their
 * order does not matter.
 */
#include "platform/linux/band/cgroup_parse.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace ww::lnx {
namespace {

using namespace std::string_literals;

// Text recorded on a machine with the v1 hierarchies and the unified one
// side by side ("hybrid"), and text of a systemd desktop on the unified
// hierarchy alone ("desktop-v2").
std::string fixture(const std::string& name) {
  // WW_FIXTURES has to be defined by the build as the fixtures' directory. Binary mode keeps the
  // bytes as recorded.
  std::ifstream in(std::string(WW_FIXTURES) + "/cgroup/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Reading through rdbuf() does not set the end-of-file flag on the stream itself, so good()
  // still holds after a complete read and is false when the file did not open. EXPECT is used
  // because ASSERT can only return from a void function; the caller then goes on with an empty
  // string.
  EXPECT_TRUE(in.good()) << name;
  return text.str();
}

using Names = std::vector<std::string>;

// Random edits of real text: nothing the parsers return may break the rules
// they promise, whatever the bytes.
template <typename Check>
void mutate(const std::vector<std::string>& seeds, const std::string& alphabet, Check check) {
  // The fixed seed gives the same edits in each run, so a failure can be repeated. Adding or
  // moving a call to random() changes all the texts after it.
  std::mt19937 random(20251216);
  for (int round = 0; round < 5000; ++round) {
    // Takes the seeds in turn: two seeds get 2500 rounds each. The list must not be empty, or the
    // remainder would divide by zero.
    std::string text = seeds[static_cast<size_t>(round) % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 4);
    // One to four edits build on each other. An erase can use up a short text, and the test for
    // empty keeps the remainder by text.size() from dividing by zero.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = random() % text.size();
      switch (random() % 3) {
        case 0: text[at] = alphabet[random() % alphabet.size()]; break;
        // Removes one to eight bytes; std::string::erase stops at the end of the text, so a cut
        // near the end simply shortens it.
        case 1: text.erase(at, 1 + random() % 8); break;
        default: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
      }
    }
    // An ASSERT that fails in the callback returns from the callback only, so the remaining rounds
    // still run.
    check(text);
  }
}

TEST(ParseProcCgroup, ReadsRecordedHybridMemberships) {
  const auto lines = parseProcCgroup(fixture("hybrid.cgroup"));
  // The lines below dereference the optional and take front() and back(), so a refused or short
  // result has to end the test here.
  ASSERT_TRUE(lines.has_value());
  ASSERT_EQ(lines->size(), 10U);
  EXPECT_EQ(lines->front().hierarchy, 9U);
  // A named hierarchy keeps its "name=" prefix in the list, and the lookup below has to ask for it
  // in the same form.
  EXPECT_EQ(lines->front().controllers, Names{"name=systemd"});
  EXPECT_EQ(lines->back().hierarchy, 0U);
  EXPECT_TRUE(lines->back().controllers.empty());

  EXPECT_EQ(v1PathOf(*lines, "cpu"), "/");
  EXPECT_EQ(v1PathOf(*lines, "memory"), "/process_api/a960d6c1096af09e9218a25e934b6099");
  EXPECT_EQ(v1PathOf(*lines, "name=systemd"), "/");
  EXPECT_EQ(v1PathOf(*lines, "net_cls"), std::nullopt);
  // The unified line has an empty controller list, not a controller with an empty name, so asking
  // for "" must not find it.
  EXPECT_EQ(v1PathOf(*lines, ""), std::nullopt);
  EXPECT_EQ(unifiedPathOf(*lines), "/");
}

TEST(ParseProcCgroup, ReadsADesktopOnTheUnifiedHierarchy) {
  const auto lines = parseProcCgroup(fixture("desktop-v2.cgroup"));
  ASSERT_TRUE(lines.has_value());
  ASSERT_EQ(lines->size(), 1U);
  EXPECT_EQ(unifiedPathOf(*lines),
            "/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-firefox-1234.scope");
  // Without a v1 line for the controller the answer is empty; the lookup does not fall back to the
  // unified path.
  EXPECT_EQ(v1PathOf(*lines, "cpu"), std::nullopt);
}

TEST(ParseProcCgroup, ReadsEveryFormOfLine) {
  struct Case {
    const char* label;
    std::string text;
    std::vector<CgroupMembership> expected;
  };
  // Empty text is a valid list of no memberships, not an error. Only the first two colons of a
  // line separate fields: "0::/a:b/c::d" gives id 0, no controllers and the path "/a:b/c::d". The
  // suffix " (deleted)" stays part of the path, and 4294967295 is the largest id that fits in 32
  // bits.
  const Case cases[] = {
      {"empty text", "", {}},
      {"joined controllers", "4:cpu,cpuacct:/user.slice\n", {{4, {"cpu", "cpuacct"}, "/user.slice"}}},
      {"named hierarchy", "9:name=systemd:/\n", {{9, {"name=systemd"}, "/"}}},
      {"no final line end", "1:cpu:/wattwarden/band-123-4567",
       {{1, {"cpu"}, "/wattwarden/band-123-4567"}}},
      {"colons in the path", "0::/a:b/c::d\n", {{0, {}, "/a:b/c::d"}}},
      {"a removed group", "0::/gone (deleted)\n", {{0, {}, "/gone (deleted)"}}},
      {"largest hierarchy id", "4294967295:cpu:/\n", {{4294967295U, {"cpu"}, "/"}}},
      {"hybrid order", "1:cpu,cpuacct:/x\n0::/y\n",
       {{1, {"cpu", "cpuacct"}, "/x"}, {0, {}, "/y"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto lines = parseProcCgroup(c.text);
    ASSERT_TRUE(lines.has_value());
    // The loop indexes both lists by position, so their sizes must agree first. A failure here
    // ends the whole test, and the trace above names the case that did it.
    ASSERT_EQ(lines->size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ((*lines)[i].hierarchy, c.expected[i].hierarchy);
      EXPECT_EQ((*lines)[i].controllers, c.expected[i].controllers);
      EXPECT_EQ((*lines)[i].path, c.expected[i].path);
    }
  }
}

// One bad line refuses the whole text: "1:cpu:/\n0:" yields nothing although its first line is
// good. The mount parser differs, as it drops the bad line and keeps the others.
TEST(ParseProcCgroup, RefusesTextThatIsNotMemberships) {
  // The s suffix on the texts with a NUL keeps the bytes after it. Without it "0::/a\0b\n" would
  // shrink to "0::/a", which is a valid line. The clock "12:34:56" splits into three fields with a
  // good id and is refused because "56" does not start with a slash.
  const std::pair<const char*, std::string> cases[] = {
      {"only a line end", "\n"},
      {"blank line between", "0::/\n\n1:cpu:/\n"},
      {"one colon", "cpu:/\n"},
      {"no colon", "0\n"},
      {"cut after the id", "4:"},
      {"cut in the controllers", "4:cpu"},
      {"second line cut", "1:cpu:/\n0:"},
      {"empty path", "0::\n"},
      {"relative path", "0::user.slice\n"},
      {"id not a number", "x:cpu:/\n"},
      {"negative id", "-1:cpu:/\n"},
      {"id past 32 bits", "4294967296:cpu:/\n"},
      {"id past 64 bits", "99999999999999999999999:cpu:/\n"},
      {"id with a blank", " 1:cpu:/\n"},
      {"v1 hierarchy without controllers", "4::/user.slice\n"},
      {"unified hierarchy with controllers", "0:cpu:/\n"},
      {"empty controller in the list", "4:cpu,,cpuacct:/\n"},
      {"list ending in a comma", "4:cpu,:/\n"},
      {"NUL in the path", "0::/a\0b\n"s},
      {"NUL in a controller", "4:cp\0u:/\n"s},
      {"foreign text: meminfo", "MemTotal:       16318200 kB\n"},
      {"foreign text: a clock", "12:34:56\n"},
      {"foreign text: status", "Name:\tbash\nUmask:\t0022\n"},
  };
  for (const auto& [label, text] : cases) {
    EXPECT_FALSE(parseProcCgroup(text).has_value()) << label;
  }
}

TEST(ParseProcCgroup, SurvivesMutatedText) {
  // The alphabet is mostly the format's own separators, so that edits hit the field limits often.
  // The s suffix matters here too: without it the string would end before the NUL and lose its
  // last two bytes.
  mutate({fixture("hybrid.cgroup"), fixture("desktop-v2.cgroup")}, ":,/\n0=\0\xff"s,
         [](const std::string& text) {
           const auto lines = parseProcCgroup(text);
           // Refusing an edited text is a correct answer; the rules apply only to what is
           // accepted.
           if (!lines) return;
           for (const auto& line : *lines) {
             ASSERT_TRUE(line.path.starts_with('/')) << text;
             // Holds in both directions: id 0 has no controllers, and any other id has at least
             // one.
             ASSERT_EQ(line.hierarchy == 0, line.controllers.empty()) << text;
             ASSERT_EQ(line.path.find('\0'), std::string::npos) << text;
             for (const auto& name : line.controllers) ASSERT_FALSE(name.empty()) << text;
           }
         });
}

TEST(ParseCgroupMounts, ReadsRecordedHybridMounts) {
  // This parser returns a plain vector, so unreadable text shows as missing entries and not as an
  // error. The count is therefore the first thing to check.
  const auto mounts = parseCgroupMounts(fixture("hybrid.mountinfo"));
  // The tmpfs at /sys/fs/cgroup holds the hierarchies but is not one.
  ASSERT_EQ(mounts.size(), 10U);
  EXPECT_EQ(mounts[0].mountPoint, "/sys/fs/cgroup/cpu");
  EXPECT_EQ(mounts[0].root, "/");
  EXPECT_FALSE(mounts[0].unified);
  EXPECT_EQ(mounts[0].controllers, Names{"cpu"});
  // The checks go by position, so they also pin the order in which the mounts are returned.
  EXPECT_EQ(mounts[8].mountPoint, "/sys/fs/cgroup/systemd");
  EXPECT_EQ(mounts[8].controllers, Names{"name=systemd"});
  EXPECT_EQ(mounts[9].mountPoint, "/sys/fs/cgroup/unified");
  EXPECT_TRUE(mounts[9].unified);
  EXPECT_TRUE(mounts[9].controllers.empty());
}

TEST(ParseCgroupMounts, ReadsADesktopOnTheUnifiedHierarchy) {
  const auto mounts = parseCgroupMounts(fixture("desktop-v2.mountinfo"));
  ASSERT_EQ(mounts.size(), 2U);
  EXPECT_EQ(mounts[0].mountPoint, "/sys/fs/cgroup");
  EXPECT_EQ(mounts[0].root, "/");
  EXPECT_TRUE(mounts[0].unified);
  EXPECT_TRUE(mounts[0].controllers.empty());
  // A bind mount of a subtree, at a mount point the kernel escaped.
  EXPECT_EQ(mounts[1].mountPoint, "/home/ann/my cgroups\t(copy)");
  // The root is the group that appears at the mount point. A group's path has to be taken relative
  // to it, not to the top of the hierarchy, to find its directory under this mount.
  EXPECT_EQ(mounts[1].root, "/user.slice/user-1000.slice/user@1000.service");
  EXPECT_TRUE(mounts[1].unified);
}

TEST(ParseCgroupMounts, ReadsEachFormOfLine) {
  struct Case {
    const char* label;
    std::string line;
    CgroupMount expected;
  };
  // Any number of optional fields, none to four here, may stand before the lone "-"; the type
  // after it decides between v1 and unified. Controllers come from the last field with flags left
  // out: "rw,seclabel,cpu,cpuacct,noprefix,...,name=x" gives cpu, cpuacct and name=x. An escape
  // takes exactly three octal digits, so "\134e" becomes a backslash and an "e". An empty source
  // still counts as a field, so two blanks in a row must not be merged.
  const Case cases[] = {
      {"joined controllers, one optional field",
       "36 35 0:31 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid,nodev,noexec,relatime shared:15 - cgroup "
       "cgroup rw,cpu,cpuacct\n",
       {"/sys/fs/cgroup/cpu,cpuacct", "/", false, {"cpu", "cpuacct"}}},
      {"unified, no line end",
       "30 25 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate",
       {"/sys/fs/cgroup", "/", true, {}}},
      {"no optional fields", "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n",
       {"/sys/fs/cgroup/cpu", "/", false, {"cpu"}}},
      {"four optional fields",
       "33 32 0:30 / /c rw shared:1 master:2 propagate_from:3 unbindable - cgroup none ro,pids\n",
       {"/c", "/", false, {"pids"}}},
      {"flags around the controllers",
       "41 32 0:38 / /sys/fs/cgroup/systemd rw - cgroup cgroup "
       "rw,seclabel,cpu,cpuacct,noprefix,xattr,release_agent=/lib/agent,clone_children,name=x\n",
       {"/sys/fs/cgroup/systemd", "/", false, {"cpu", "cpuacct", "name=x"}}},
      {"a named hierarchy alone",
       "41 32 0:38 / /sys/fs/cgroup/systemd rw,nosuid - cgroup cgroup rw,xattr,name=systemd\n",
       {"/sys/fs/cgroup/systemd", "/", false, {"name=systemd"}}},
      {"every escape", "50 1 0:40 /a\\134b /mnt/a\\040b\\011c\\012d\\134e rw - cgroup2 x rw\n",
       {"/mnt/a b\tc\nd\\e", "/a\\b", true, {}}},
      {"an empty source", "50 1 0:40 / /m rw - cgroup2  rw\n", {"/m", "/", true, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto mounts = parseCgroupMounts(c.line);
    // Each case is a single line, and mounts[0] exists only if that line was read.
    ASSERT_EQ(mounts.size(), 1U);
    EXPECT_EQ(mounts[0].mountPoint, c.expected.mountPoint);
    EXPECT_EQ(mounts[0].root, c.expected.root);
    EXPECT_EQ(mounts[0].unified, c.expected.unified);
    EXPECT_EQ(mounts[0].controllers, c.expected.controllers);
  }
}

TEST(ParseCgroupMounts, SkipsLinesItCannotRead) {
  const std::string good = "33 32 0:30 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n";
  // Each text breaks one line in its own way. For the escapes, "\04" has two digits, "\089" has
  // digits that are not octal, and "\777" is 511, more than a byte holds. An escaped NUL is
  // refused like a raw one.
  const std::pair<const char*, std::string> cases[] = {
      {"another file system", "24 28 0:5 / /dev rw - devtmpfs udev rw\n"},
      {"a type that only starts like cgroup", "24 28 0:5 / /x rw - cgroupfs x rw\n"},
      {"no separator", "33 32 0:30 / /c rw shared:1 cgroup cgroup rw,cpu\n"},
      {"cut after the separator", "33 32 0:30 / /c rw - cgroup cgroup\n"},
      {"cut before the separator", "33 32 0:30 / /c"},
      {"separator too early", "33 32 0:30 / - cgroup cgroup rw,cpu\n"},
      {"mount id not a number", "x 32 0:30 / /c rw - cgroup cgroup rw,cpu\n"},
      {"parent id negative", "33 -1 0:30 / /c rw - cgroup cgroup rw,cpu\n"},
      {"mount id past 64 bits", "99999999999999999999999 1 0:30 / /c rw - cgroup cgroup rw,cpu\n"},
      {"relative mount point", "33 32 0:30 / c rw - cgroup cgroup rw,cpu\n"},
      {"relative root", "33 32 0:30 x /c rw - cgroup cgroup rw,cpu\n"},
      {"escape cut short", "33 32 0:30 / /c\\04 rw - cgroup cgroup rw,cpu\n"},
      {"escape not octal", "33 32 0:30 / /c\\089 rw - cgroup cgroup rw,cpu\n"},
      {"escape past a byte", "33 32 0:30 / /c\\777 rw - cgroup cgroup rw,cpu\n"},
      {"escaped NUL", "33 32 0:30 / /c\\000 rw - cgroup cgroup rw,cpu\n"},
      {"raw NUL", "33 32 0:30 / /c\0d rw - cgroup cgroup rw,cpu\n"s},
      {"empty super option", "33 32 0:30 / /c rw - cgroup cgroup rw,,cpu\n"},
      {"foreign text", "MemTotal:       16318200 kB\n"},
      {"only a line end", "\n"},
  };
  for (const auto& [label, line] : cases) {
    SCOPED_TRACE(label);
    EXPECT_TRUE(parseCgroupMounts(line).empty());
    // The lines around it are still read.
    const auto mounts = parseCgroupMounts(good + line + (line.ends_with('\n') ? "" : "\n") + good);
    EXPECT_EQ(mounts.size(), 2U);
  }
  EXPECT_TRUE(parseCgroupMounts("").empty());
}

TEST(ParseCgroupMounts, SurvivesMutatedText) {
  // Backslash, 0 and 7 are in the alphabet so that edits can damage escapes or form new ones,
  // including an escaped NUL, which must not reach a mount point.
  mutate({fixture("hybrid.mountinfo"), fixture("desktop-v2.mountinfo")}, " -\\0,/\n:7\0\xff"s,
         [](const std::string& text) {
           for (const auto& mount : parseCgroupMounts(text)) {
             ASSERT_TRUE(mount.mountPoint.starts_with('/')) << text;
             ASSERT_TRUE(mount.root.starts_with('/')) << text;
             ASSERT_EQ(mount.mountPoint.find('\0'), std::string::npos) << text;
             // Checked in one direction only: nothing is asked here of a v1 mount's list.
             if (mount.unified) {
               ASSERT_TRUE(mount.controllers.empty()) << text;
             }
           }
         });
}

TEST(ParseCpuMax, ReadsQuotaAndPeriod) {
  // The form is strict: quota, one blank, period, and at most one line end. "max" becomes an empty
  // quota, while a period of 0 is refused. "25000 100000" allows 25 ms in each 100 ms, a quarter
  // of a CPU. The quota may fill 64 unsigned bits; one more is refused, not wrapped or clamped.
  const std::pair<std::string, std::optional<CpuMax>> cases[] = {
      {"max 100000\n", CpuMax{std::nullopt, 100000}},
      {"25000 100000\n", CpuMax{25000, 100000}},
      {"25000 100000", CpuMax{25000, 100000}},
      {"18446744073709551615 1000\n", CpuMax{UINT64_MAX, 1000}},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"max", std::nullopt},
      {"max\n", std::nullopt},
      {"25000\n", std::nullopt},
      {"max 0\n", std::nullopt},
      {"max 100000 5\n", std::nullopt},
      {"max  100000\n", std::nullopt},
      {" max 100000\n", std::nullopt},
      {"max 100000\n\n", std::nullopt},
      {"MAX 100000\n", std::nullopt},
      {"-1 100000\n", std::nullopt},
      {"18446744073709551616 100000\n", std::nullopt},
      {"max 1e5\n", std::nullopt},
      {"max 100000\0\n"s, std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto parsed = parseCpuMax(text);
    // Once both sides agree on having a value, a refused text needs no more checks, and below the
    // next line both can be dereferenced.
    ASSERT_EQ(parsed.has_value(), expected.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->quotaUsec, expected->quotaUsec);
    EXPECT_EQ(parsed->periodUsec, expected->periodUsec);
  }
}

TEST(ParseCgroupInteger, ReadsOneSignedNumber) {
  // Both ends of the int64_t range are read, and the next number beyond either end is refused. A
  // minus sign is allowed but a plus is not, and at most one line end may follow the digits.
  const std::pair<std::string, std::optional<int64_t>> cases[] = {
      {"-1\n", -1},
      {"0\n", 0},
      {"100000", 100000},
      {"9223372036854775807\n", INT64_MAX},
      {"-9223372036854775808\n", INT64_MIN},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"-", std::nullopt},
      {"-\n", std::nullopt},
      {"+1\n", std::nullopt},
      {" 1\n", std::nullopt},
      {"1 \n", std::nullopt},
      {"1\n\n", std::nullopt},
      {"1\n2\n", std::nullopt},
      {"--1\n", std::nullopt},
      {"9223372036854775808\n", std::nullopt},
      {"-9223372036854775809\n", std::nullopt},
      {"99999999999999999999999\n", std::nullopt},
      {"0x10\n", std::nullopt},
      {"max\n", std::nullopt},
      {"1\0\n"s, std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseCgroupInteger(text), expected) << text;
}

TEST(ParseCgroupProcs, ReadsOnePidPerLine) {
  // Empty text is a group without processes and gives an empty list, whereas a lone line end is a
  // blank line and an error. Pids run from 1 to 2147483647, without leading zeros. One bad line
  // refuses the whole list, so a caller never gets part of it.
  const std::pair<std::string, std::optional<std::vector<int32_t>>> cases[] = {
      {"", std::vector<int32_t>{}},
      {"1\n2\n3\n", std::vector<int32_t>{1, 2, 3}},
      {"42", std::vector<int32_t>{42}},
      {"2147483647\n", std::vector<int32_t>{2147483647}},
      {"\n", std::nullopt},
      {"1\n\n2\n", std::nullopt},
      {"0\n", std::nullopt},
      {"-1\n", std::nullopt},
      {"2147483648\n", std::nullopt},
      {"99999999999999999999999\n", std::nullopt},
      {"1 2\n", std::nullopt},
      {"007\n", std::nullopt},
      {"abc\n", std::nullopt},
      {"1\n2\0\n"s, std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseCgroupProcs(text), expected) << text;
}

TEST(IsSafeCgroupPath, KeepsPathsInsideTheHierarchy) {
  // The slash and 4095 letters make 4096 bytes, the longest path accepted; one more letter is
  // refused.
  const std::string longest = "/" + std::string(4095, 'a');
  // Only components that are exactly "." or ".." are refused, so "/.../..a/a.." passes. The root
  // is the one path that may end in a slash. Blanks and colons are allowed, line breaks and NUL
  // are not.
  const std::pair<std::string, bool> cases[] = {
      {"/", true},
      {"/a", true},
      {"/wattwarden/band-123-456789", true},
      {"/user.slice/app.slice/a:b c", true},
      {"/.../..a/a..", true},
      {longest, true},
      {longest + "a", false},
      {"", false},
      {"a", false},
      {"a/b", false},
      {"//", false},
      {"//a", false},
      {"/a/", false},
      {"/a//b", false},
      {"/.", false},
      {"/..", false},
      {"/a/../b", false},
      {"/a/./b", false},
      {"/a/..", false},
      {"/a\nb", false},
      {"/a\rb", false},
      {"/a\0b"s, false},
  };
  for (const auto& [path, safe] : cases) EXPECT_EQ(isSafeCgroupPath(path), safe) << path;
}

TEST(IsValidUnitName, FollowsSystemdsRules) {
  const std::string longest = std::string(247, 'a') + ".service";  // 255 bytes
  // The text after the last dot must be a known unit type in lower case, with a name before it.
  // The first "@" starts the instance: that may be empty, as in "getty@.service", or hold another
  // "@", but nothing before the first one is an error. A backslash is allowed, while a slash, a
  // blank and bytes outside ASCII are not.
  const std::pair<std::string, bool> cases[] = {
      {"dbus.service", true},
      {"app-gnome-firefox-1234.scope", true},
      {"app-org.kde.konsole@1a2b.service", true},
      {"user@1000.service", true},
      {"getty@.service", true},  // a template
      {"foo@bar@baz.service", true},  // the instance may hold '@'
      {"-.mount", true},
      {"sys-devices-x\\x2dy.device", true},
      {"a:b_c.slice", true},
      {"x.socket", true},
      {"x.target", true},
      {"x.automount", true},
      {"x.swap", true},
      {"x.timer", true},
      {"x.path", true},
      {longest, true},
      {"a" + longest, false},
      {"", false},
      {"dbus", false},
      {".service", false},
      {"@.service", false},
      {"@foo.service", false},
      {"dbus.services", false},
      {"dbus.", false},
      {"foo.bar", false},
      {"foo.Service", false},
      {"a/b.service", false},
      {"../x.service", false},
      {"a b.service", false},
      {"caf\xc3\xa9.service", false},
      {"a\0.service"s, false},
      {"dbus.service\n", false},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(isValidUnitName(name), valid) << name;
}

TEST(UnitOfCgroupPath, FindsTheScopeOrServiceAndItsSlice) {
  struct Case {
    std::string path;
    std::optional<std::string> unit;
    std::optional<std::string> slice;
  };
  // The unit is the last component, and only if it is a valid scope or service name; the slice is
  // the component just before it, so the innermost slice wins. A slice is reported only along with
  // a unit: a path that ends in "app.slice" gives neither. A group below a service, such as
  // "foo.service/payload", is not traced back to that service.
  const Case cases[] = {
      {"/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-firefox-1234.scope",
       "app-gnome-firefox-1234.scope", "app.slice"},
      {"/user.slice/user-1000.slice/user@1000.service/app.slice/"
       "app-org.kde.konsole@1a2b.service",
       "app-org.kde.konsole@1a2b.service", "app.slice"},
      {"/user.slice/user-1000.slice/session-2.scope", "session-2.scope", "user-1000.slice"},
      {"/system.slice/dbus.service", "dbus.service", "system.slice"},
      {"/init.scope", "init.scope", std::nullopt},
      {"/wattwarden/app.scope", "app.scope", std::nullopt},  // not under a slice
      {"/user.slice/user-1000.slice/user@1000.service/app.slice", std::nullopt, std::nullopt},
      {"/", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"/system.slice/foo.service/payload", std::nullopt, std::nullopt},
      {"/system.slice/foo.service/", std::nullopt, std::nullopt},
      {"/system.slice/foo.socket", std::nullopt, std::nullopt},
      {"/system.slice/../foo.service", std::nullopt, std::nullopt},
      {"system.slice/foo.service", std::nullopt, std::nullopt},
      {"/x.slice/a b.scope", std::nullopt, std::nullopt},
      {"/wattwarden/band-123-4567", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unitOfCgroupPath(c.path), c.unit) << c.path;
    EXPECT_EQ(sliceOfCgroupPath(c.path), c.slice) << c.path;
  }
}

TEST(IsApplicationUnit, FollowsTheDesktopConvention) {
  // Needs the prefix "app-", at least one character after it, and a scope or service suffix. In
  // "app-@x.service" the name between the prefix and the "@" is empty, so it is refused, and
  // slices are refused even with the prefix.
  const std::pair<std::string, bool> cases[] = {
      {"app-gnome-firefox-1234.scope", true},
      {"app-org.kde.konsole@1a2b.service", true},
      {"app-flatpak-org.gimp.GIMP-4711.scope", true},
      {"app-x.service", true},
      {"session-2.scope", false},
      {"dbus.service", false},
      {"app.slice", false},
      {"app-gnome-firefox.slice", false},
      {"app-.scope", false},
      {"app-@x.service", false},
      {"app-a/b.scope", false},
      {"xapp-x.scope", false},
      {"", false},
  };
  for (const auto& [unit, app] : cases) EXPECT_EQ(isApplicationUnit(unit), app) << unit;
}

TEST(ParseSystemdMajor, TakesTheLeadingNumber) {
  // One optional "v", then digits up to the first other character: "v255.4-1ubuntu8" gives 255.
  // The number must come first, so "systemd 252" is refused, and a value too large for an int
  // gives no result instead of a clamped one.
  const std::pair<std::string, std::optional<int>> cases[] = {
      {"252.36-1~deb12u1", 252},
      {"v247", 247},
      {"255", 255},
      {"256.7-1-arch", 256},
      {"v255.4-1ubuntu8", 255},
      {"2147483647", 2147483647},
      {"", std::nullopt},
      {"v", std::nullopt},
      {"vv247", std::nullopt},
      {"systemd 252", std::nullopt},
      {"-1", std::nullopt},
      {"2147483648", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {".252", std::nullopt},
  };
  for (const auto& [text, major] : cases) EXPECT_EQ(parseSystemdMajor(text), major) << text;
}

}  // namespace
}  // namespace ww::lnx

namespace ww::lnx {
namespace {

TEST(ListsController, NamesAWholeControllerOnly) {
  // The name must match a whole word: "cpuset", "cpuacct" and "cpu.max" all start with "cpu" and
  // must not count. Blanks, tabs and line ends separate words, and the last word needs no line
  // end.
  const struct {
    const char* text;
    bool cpu;
  } cases[] = {
      {"cpuset cpu io memory pids\n", true}, {"cpu", true},          {"cpuset io memory\n", false},
      {"cpuacct\n", false},                  {"", false},            {"\n", false},
      {"memory\tcpu", true},                 {"cpu.max io", false},
  };
  for (const auto& c : cases) EXPECT_EQ(listsController(c.text, "cpu"), c.cpu) << c.text;
}

}  // namespace
}  // namespace ww::lnx
