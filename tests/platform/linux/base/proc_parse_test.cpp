/*
 * Checks the parsers for /proc text: the stat line, the Uid line of a status file, pid directory
 * names and plain decimal numbers. Recorded lines and hand-written ones go in, and a missing
 * optional is the one sign of refusal. Tables of cases pin exact results, while cuts at each
 * length and random edits look for input that is wrongly accepted. The combined stat parser is
 * held against the two separate ones, so a change to one of them must be made in the others too.
 */
#include "platform/linux/base/proc_parse.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace ww::lnx {
namespace {

// Text recorded from a real /proc.
std::string recorded(const std::string& name) {
  // Binary mode keeps the recorded bytes as they are. Reading through the buffer leaves the
  // stream's own state alone, so the check below fails when the file could not be opened; the
  // caller then gets an empty string and goes on.
  std::ifstream in(std::string(WW_FIXTURES) + "/proc/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_TRUE(in.good()) << name;
  return text.str();
}

// One line and the fields expected from it. The case owns the text, which must outlive the parse
// result because the parsed name points into it.
struct StatCase {
  std::string label;
  std::string text;
  int32_t pid;
  std::string comm;
  char state;
  int32_t ppid;
  bool kernelThread;
};

TEST(ParseStat, ReadsRecordedLines) {
  const StatCase cases[] = {
      {"shell", recorded("bash.stat"), 2937, "bash", 'S', 2928, false},
      {"space in name", recorded("seteuid.stat"), 12998, "Web Content", 'S', 12997, false},
      // Set with PR_SET_NAME to "x) R 1 (\ny z": a name that forges fields.
      {"forged fields", recorded("forged-name.stat"), 12992, "x) R 1 (\ny z", 'S', 12991, false},
      {"kthreadd", recorded("kthreadd.stat"), 2, "kthreadd", 'S', 0, true},
      {"kernel worker, long name", recorded("kworker.stat"), 10, "kworker/0:0H-kblockd", 'I', 2,
       true},
      {"empty name, minimal line", "7 () R 1 7 7 0 -1 64\n", 7, "", 'R', 1, false},
      {"largest numbers", "2147483647 (a) S 2147483647 0 0 0 -1 4294967295 0\n", 2147483647, "a",
       'S', 2147483647, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto stat = parseStat(c.text);
    // Stops the test here, since the checks below dereference the result.
    ASSERT_TRUE(stat.has_value());
    EXPECT_EQ(stat->pid, c.pid);
    EXPECT_EQ(stat->comm, c.comm);
    EXPECT_EQ(stat->state, c.state);
    EXPECT_EQ(stat->ppid, c.ppid);
    // The largest-numbers case has all 32 flag bits set, so it counts as a kernel thread whatever
    // its name or parent; the minimal line has flags 64, without that bit.
    EXPECT_EQ((stat->flags & kKernelThreadFlag) != 0, c.kernelThread);
  }
  EXPECT_EQ(parseStat(recorded("bash.stat"))->flags, 4194560U);
}

TEST(ParseStat, RefusesMalformedText) {
  // The malformed cases are mostly this line with one thing changed. Proving first that it parses
  // shows that the change, not the rest of the line, causes the refusal.
  const std::string good = "1 (x) S 1 1 1 0 -1 64 0\n";
  ASSERT_TRUE(parseStat(good).has_value());
  // The text is a std::string so that it can carry a NUL; that case passes its length, as a plain
  // literal would end at the NUL. A line ending right after "64" is refused because the digits
  // might be the start of a longer number.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"only an open parenthesis", "("},
      {"name never closed", "1 (x S 1 1 1 0 -1 64 0\n"},
      {"parentheses reversed", "1 )x( S 1 1 1 0 -1 64 0\n"},
      {"no pid", "(x) S 1 1 1 0 -1 64 0\n"},
      {"pid not a number", "abc (x) S 1 1 1 0 -1 64 0\n"},
      {"signed pid", "-1 (x) S 1 1 1 0 -1 64 0\n"},
      {"pid past 32 bits", "2147483648 (x) S 1 1 1 0 -1 64 0\n"},
      {"no blank before the name", "1(x) S 1 1 1 0 -1 64 0\n"},
      {"no blank after the name", "1 (x)S 1 1 1 0 -1 64 0\n"},
      {"state of two letters", "1 (x) SS 1 1 1 0 -1 64 0\n"},
      {"negative parent", "1 (x) S -1 1 1 0 -1 64 0\n"},
      {"parent with letters", "1 (x) S 1x 1 1 0 -1 64 0\n"},
      {"parent past 32 bits", "1 (x) S 2147483648 1 1 0 -1 64 0\n"},
      {"parent past 64 bits", "1 (x) S 99999999999999999999999 1 1 0 -1 64 0\n"},
      {"doubled blank", "1 (x) S 1  1 1 0 -1 64 0\n"},
      {"flags past 32 bits", "1 (x) S 1 1 1 0 -1 4294967296 0\n"},
      {"flags in hex", "1 (x) S 1 1 1 0 -1 0x40 0\n"},
      {"no flags", "1 (x) S 1 1 1 0 -1\n"},
      {"cut inside the flags", "1 (x) S 1 1 1 0 -1 64"},
      {"NUL inside a number", std::string("1 (x) S 1\0 1 1 0 -1 64 0\n", 24)},
  };
  for (const auto& [label, text] : cases) {
    EXPECT_FALSE(parseStat(text).has_value()) << label;
  }
}

// A file read while the process changes, or a short read, ends anywhere: no
// cut may yield fields, until the flags are complete.
TEST(ParseStat, EveryCutBeforeTheFlagsEndIsRefused) {
  const std::pair<std::string, std::string> lines[] = {
      {recorded("bash.stat"), " 4194560 "},
      {recorded("forged-name.stat"), " 4194368 "},
  };
  for (const auto& [text, flagsField] : lines) {
    // The searched field includes the blank on each side, so this is the position just past the
    // blank that ends the flags. A cut right after the last digit is one short of it and must
    // still be refused.
    const size_t complete = text.find(flagsField) + flagsField.size();
    ASSERT_NE(text.find(flagsField), std::string::npos);
    // Runs from the empty text up to and including the whole line.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      const auto stat = parseStat(std::string_view(text).substr(0, cut));
      EXPECT_EQ(stat.has_value(), cut >= complete) << "cut at " << cut;
    }
  }
}

// Mutated recorded lines: the parser never reads outside the text, and what
// it returns is backed by the text.
TEST(ParseStat, SurvivesMutatedLines) {
  const std::string seeds[] = {recorded("bash.stat"), recorded("forged-name.stat"),
                               recorded("kworker.stat")};
  // Mostly characters that carry meaning in a stat line, plus NUL and a byte outside ASCII. It is
  // an array without a terminator, so sizeof gives the number of choices.
  const char alphabet[] = {'(', ')', ' ', '\n', '0', '9', '-', 'S', '\0', '\xff'};
  // A fixed seed gives the same mutations on each run, so a failure can be repeated.
  std::mt19937 random(20240611);
  int parsed = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = seeds[round % 3];
    const int edits = 1 + static_cast<int>(random() % 4);
    // An erase can leave nothing, and the modulo below would then divide by zero.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = random() % text.size();
      switch (random() % 3) {
        case 0: text[at] = alphabet[random() % sizeof alphabet]; break;
        case 1: text.erase(at, 1 + random() % 8); break;
        default: text.insert(at, 1, alphabet[random() % sizeof alphabet]); break;
      }
    }
    const auto stat = parseStat(text);
    if (!stat) continue;
    ++parsed;
    // The name must be a view into the given text, not a copy; these two checks hold both its ends
    // inside the buffer.
    ASSERT_GE(stat->comm.data(), text.data());
    ASSERT_LE(stat->comm.data() + stat->comm.size(), text.data() + text.size());
    // Index of the parenthesis that closes the name. In "7 () R 1" the empty name ends at 3, which
    // is the last ')', and the state R stands two further on at 5.
    const size_t nameEnd = static_cast<size_t>(stat->comm.data() + stat->comm.size() - text.data());
    EXPECT_EQ(nameEnd, text.rfind(')')) << text;
    EXPECT_EQ(text[nameEnd + 2], stat->state) << text;
  }
  EXPECT_GT(parsed, 0);  // some mutations keep the line valid
}

// The one pass over a stat line gives what parseStat and parseProcTimes
// give apart, at every cut of the recorded lines: the fields once the flags
// are whole, the times once the start time is.
TEST(ParseStatRecord, AgreesWithTheSeparateParsersAtEveryCut) {
  const std::string lines[] = {recorded("bash.stat"), recorded("forged-name.stat"),
                               recorded("kworker.stat"), recorded("seteuid.stat")};
  int withTimes = 0;
  for (const std::string& text : lines) {
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      SCOPED_TRACE(cut);
      const std::string_view view = std::string_view(text).substr(0, cut);
      const auto record = parseStatRecord(view);
      const auto stat = parseStat(view);
      const auto times = parseProcTimes(view);
      ASSERT_EQ(record.has_value(), stat.has_value());
      // The start time comes after the flags in the line, so text too short for the fields can't
      // yield times either.
      if (!record) {
        EXPECT_FALSE(times.has_value());
        continue;
      }
      EXPECT_EQ(record->fields.pid, stat->pid);
      EXPECT_EQ(record->fields.comm, stat->comm);
      EXPECT_EQ(record->fields.state, stat->state);
      EXPECT_EQ(record->fields.ppid, stat->ppid);
      EXPECT_EQ(record->fields.flags, stat->flags);
      ASSERT_EQ(record->times.has_value(), times.has_value());
      if (!times) continue;
      ++withTimes;
      EXPECT_EQ(record->times->pid, times->pid);
      EXPECT_EQ(record->times->cpuTicks, times->cpuTicks);
      EXPECT_EQ(record->times->startTime, times->startTime);
    }
  }
  // Guards against a loop that passes without ever having compared any times.
  EXPECT_GT(withTimes, 0);
  // The text is a temporary that is gone after this statement, so the name in this result must not
  // be read; the times are numbers and stay valid.
  const auto bash = parseStatRecord(recorded("bash.stat"));
  ASSERT_TRUE(bash && bash->times);
  EXPECT_EQ(bash->times->cpuTicks, 10U);  // utime 5 + stime 5
  EXPECT_EQ(bash->times->startTime, 46863U);
  // Times that overflow, or a malformed start time, cost only the times.
  for (const char* text : {"1 (x) S 1 1 1 0 -1 64 0 0 0 0 18446744073709551615 1 0 0 20 0 1 0 5 0\n",
                           "1 (x) S 1 1 1 0 -1 64 0 0 0 0 1 1 0 0 20 0 1 0 5x 0\n"}) {
    // In the first line the two CPU times are 18446744073709551615 and 1, whose sum would wrap to
    // 0 in 64 bits. In the second the start time is "5x".
    const auto record = parseStatRecord(text);
    ASSERT_TRUE(record.has_value()) << text;
    EXPECT_EQ(record->fields.flags, 64U);
    EXPECT_FALSE(record->times.has_value()) << text;
  }
}

TEST(ParseStatusEffectiveUid, TakesTheSecondNumberOfTheUidLine) {
  const std::string status = recorded("seteuid.status");  // real uid 0, effective 999
  // Removes the line together with its newline, hence the + 1, so that the lines around it stay
  // whole.
  std::string withoutUid = status;
  withoutUid.erase(withoutUid.find("Uid:"), withoutUid.find('\n', withoutUid.find("Uid:")) -
                                                withoutUid.find("Uid:") + 1);

  // A tab or a blank may separate the numbers, and the second may end the text without a newline.
  // 4294967295 is a valid answer here, so failure needs nullopt and can't be signalled by a
  // reserved uid.
  const std::pair<std::string, std::optional<uint32_t>> cases[] = {
      {status, 999},
      {"Uid:\t1000\t1001\t1000\t1000\n", 1001},
      {"Uid: 5 6", 6},
      {"Uid:\t1\t4294967295\t1\t1\n", 4294967295U},
      {"Name:\tUid:\t5\t6\nUid:\t7\t8\t7\t7\n", 8},  // only at the start of a line
      {withoutUid, std::nullopt},
      {"", std::nullopt},
      {"Uid:", std::nullopt},
      {"Uid:\t1000\n", std::nullopt},
      {"Uid:\t1000\t\n", std::nullopt},
      {"Uid:\tx\ty\n", std::nullopt},
      {"Uid:\t1\t-1\n", std::nullopt},
      {"Uid:\t1\t4294967296\t1\t1\n", std::nullopt},
      {"Uid:\t1\t99999999999999999999999\n", std::nullopt},
      {"Name:\tUid:\t5\t6\n", std::nullopt},
      {"XUid:\t5\t6\n", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parseStatusEffectiveUid(text), expected) << text;
  }
}

// A pid has one accepted spelling, so "007" and "+5" are refused although they could be read as
// numbers, and 2147483647 is the last value that fits.
TEST(ParsePidName, AcceptsOnlyCanonicalPositivePids) {
  const std::pair<const char*, std::optional<int32_t>> cases[] = {
      {"1", 1},         {"42", 42},          {"2147483647", 2147483647},
      {"0", {}},        {"007", {}},         {"2147483648", {}},
      {"99999999999", {}}, {"", {}},         {"self", {}},
      {"12a", {}},      {"-5", {}},          {"+5", {}},
      {" 5", {}},       {"thread-self", {}},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(parsePidName(name), expected) << name;
}

TEST(ParseDecimal, AcceptsDigitsThatFit64Bits) {
  EXPECT_EQ(parseDecimal("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parseDecimal("0"), 0U);
  // The first is one past the largest 64-bit value; the others show that the whole text must be
  // digits, with no trailing blank, point or sign.
  for (const char* bad : {"18446744073709551616", "", "1 ", "1.5", "-0"}) {
    EXPECT_FALSE(parseDecimal(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace ww::lnx
