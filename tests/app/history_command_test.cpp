// wattwarden --history over a recorded file: text, JSON lines and CSV that
// parse, the summary's hours, --since and its errors, and no history yet.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/dispatch.h"
#include "app/history_output.h"
#include "history/history_store.h"
#include "history_support.h"
#include "platform/sim/sim_platform.h"
#include "startup/globals.h"

namespace ww {
namespace {

using ::testing::HasSubstr;
using testing::HistoryDir;

// Midnight UTC at the start of 2026. It lies on a full hour, so the three hours that record()
// writes fill exactly the 21:00, 22:00 and 23:00 hours of the day before.
constexpr int64_t kSimNow = 1767225600;  // the simulated laptop's wall clock at time zero

// getline drops the newline, and a final newline adds no empty entry, so the size is the number of
// lines printed. Empty text gives an empty vector, which is why callers check before they use
// back().
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Cells of one CSV row, quotes undone.
std::vector<std::string> csvCells(const std::string& row) {
  // Starts with one cell, because a row has one more cell than it has separating commas; a
  // trailing comma then leaves an empty last cell.
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (size_t i = 0; i < row.size(); ++i) {
    const char c = row[i];
    // Inside quotes a doubled quote stands for one, and ++i steps over its second half. The cell
    // "Web ""Content"", 2" comes back as Web "Content", 2. This test must come before the next
    // branch, which would take the first of the pair as the closing quote.
    if (quoted && c == '"' && i + 1 < row.size() && row[i + 1] == '"') {
      cells.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      cells.emplace_back();
    } else {
      cells.back() += c;
    }
  }
  return cells;
}

struct Outcome {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs the command in-process against a history file in a directory of the test's own. Tests call
// record() first when they need data, then run() with only the arguments that follow --history.
class HistoryCommand : public ::testing::Test {
 protected:
  // XDG_STATE_HOME leads the command to the file record() writes, and UTC fixes the local times in
  // the text output. tzset makes the C library take up the new TZ.
  void SetUp() override {
    ::setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override { ::unsetenv("XDG_STATE_HOME"); }

  // Three hours of points up to now; one application's name needs quoting.
  void record() {
    std::string error;
    ASSERT_TRUE(makePrivateDirectories(dir.path() + "/wattwarden", error));
    auto store = HistoryStore::openForWriting(dir.file(), kSimNow, [](const std::string&) {}, error);
    ASSERT_TRUE(store) << error;
    // One point every ten seconds, the first ten seconds into the span and the last at kSimNow: 3
    // * 3600 / 10 = 1080 points. Only the last point gets the extra application, as its third, so
    // tests look for that name in the final row.
    auto points = testing::pointsBetween(kSimNow - 3 * 3600 + 10, kSimNow);
    points.back().topApps.push_back({"Web \"Content\", 2", 1.5});
    ASSERT_TRUE(store->write(points, std::nullopt, {}, error)) << error;
  }

  // Each call builds a new simulated platform, so the clock starts again and every run sees the
  // same now. The streams are kept apart because several tests check which of the two a message
  // went to. Without a plot argument ctx.plotHistory stays empty.
  Outcome run(std::vector<std::string> args,
              std::function<std::optional<std::string>(const ChartFile&)> plot = {}) {
    args.insert(args.begin(), "wattwarden");
    args.insert(args.begin() + 1, "--history");
    sim::SimPlatform platform(sim::defaultMachine());
    const Globals g = startUp(platform);
    std::ostringstream out;
    std::ostringstream err;
    CommandContext ctx{platform, g, args, out, err};
    ctx.plotHistory = std::move(plot);
    Outcome r;
    r.status = dispatch(ctx);
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  HistoryDir dir;
};

TEST_F(HistoryCommand, NoHistoryYetIsSaidAndIsNoFailure) {
  const Outcome text = run({});
  EXPECT_EQ(text.status, 0);
  EXPECT_THAT(text.out, HasSubstr("No power history yet"));
  // Beside JSON the note goes to standard error, so the output parses.
  const Outcome json = run({"--json"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out, "");
  EXPECT_THAT(json.err, HasSubstr("No power history yet"));
}

struct SinceCase {
  std::vector<std::string> args;
  size_t points;
};

TEST_F(HistoryCommand, SinceChoosesTheSpan) {
  record();
  // Text output has no header, so lines equal points. With ten seconds between points, 30m gives
  // 1800 / 10 + 1 = 181. Longer spans give 1080 and not 1081, as no point sits at the very start
  // of the three hours.
  const SinceCase cases[] = {
      {{}, 361},                       // one hour by default, both ends included
      {{"--since", "1h"}, 361},
      {{"--since", "30m"}, 181},
      {{"--since", "6h"}, 1080},       // all three hours
      {{"--since", "7d"}, 1080},
  };
  for (const SinceCase& c : cases) {
    const Outcome r = run(c.args);
    SCOPED_TRACE(c.args.empty() ? "default" : c.args[1]);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines(r.out).size(), c.points);
  }
}

TEST_F(HistoryCommand, ABadSinceIsAnErrorOfStatusTwo) {
  record();
  // In turn: no value, an unknown unit, no number, zero, too long, negative, and a fraction. Each
  // must leave standard output empty, even though there is a history to print.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--since"}, {"--since", "2x"}, {"--since", "h"}, {"--since", "0h"},
           {"--since", "31d"}, {"--since", "-1h"}, {"--since", "1.5h"}}) {
    const Outcome r = run(args);
    SCOPED_TRACE(args.size() > 1 ? args[1] : "(nothing)");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("--since needs a span such as 1h"));
  }
  EXPECT_EQ(run({"--json", "--csv"}).status, 2);
}

TEST_F(HistoryCommand, TextShowsEachFigureOrADash) {
  record();
  const auto out = lines(run({"--since", "30m"}).out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(),
            "2026-01-01 00:00:00  battery -4.0 W  SoC 80 %  charger 27.5 W of 30 W  load 31.5 W"
            "  CPU 12.2 W  GPU \xE2\x80\x94  display \xE2\x80\x94  Eco off  Match on  cap 27.6 W"
            "  duty 0.35  band 2  top: Firefox 50.0 J, rustc 20.0 J, Web \"Content\", 2 1.5 J");
}

TEST_F(HistoryCommand, JsonLinesParseWithEveryFieldAndNullForAbsent) {
  record();
  const auto out = lines(run({"--json", "--since", "30m"}).out);
  ASSERT_EQ(out.size(), 181U);
  // The equal size and the contains checks together demand exactly these keys, so a figure nobody
  // measured must appear as null and not be left out.
  const char* fields[] = {"time", "time_unix", "interval_s", "battery_w", "soc_pct", "on_charger",
                          "charger_in_w", "charger_rated_w", "load_w", "cpu_w", "gpu_w",
                          "display_w", "eco_mode", "match_charger", "cap_w", "duty",
                          "band_processes", "top_apps"};
  for (const std::string& line : out) {
    const auto o = nlohmann::json::parse(line);
    ASSERT_EQ(o.size(), std::size(fields));
    for (const char* f : fields) ASSERT_TRUE(o.contains(f)) << f;
  }
  const auto last = nlohmann::json::parse(out.back());
  EXPECT_EQ(last["time"], "2026-01-01T00:00:00Z");
  EXPECT_EQ(last["time_unix"], kSimNow);
  EXPECT_EQ(last["battery_w"], -4.0);
  EXPECT_TRUE(last["gpu_w"].is_null());
  EXPECT_EQ(last["match_charger"], true);
  EXPECT_EQ(last["top_apps"][2]["name"], "Web \"Content\", 2");
  EXPECT_EQ(last["top_apps"][0]["joules"], 50.0);
}

TEST_F(HistoryCommand, CsvHasAHeaderAndEmptyCellsForAbsent) {
  record();
  const auto out = lines(run({"--csv", "--since", "30m"}).out);
  // The 181 points of half an hour, both ends included, plus the header.
  ASSERT_EQ(out.size(), 182U);
  const auto header = csvCells(out[0]);
  EXPECT_EQ(header.size(), 27U);
  // Only the last row has a third application, yet all rows must have as many cells as the header:
  // missing applications are padded with empty cells.
  for (size_t i = 1; i < out.size(); ++i) ASSERT_EQ(csvCells(out[i]).size(), header.size()) << i;
  const auto last = csvCells(out.back());
  // Looks a cell up by its column's name. The name must be in the header, since find otherwise
  // gives the end and the index falls outside the row.
  const auto at = [&](const std::string& column) {
    return last[static_cast<size_t>(std::find(header.begin(), header.end(), column) - header.begin())];
  };
  EXPECT_EQ(at("battery_w"), "-4.00");
  EXPECT_EQ(at("gpu_w"), "");
  EXPECT_EQ(at("app3_name"), "Web \"Content\", 2");
  EXPECT_EQ(at("app4_name"), "");
}

TEST_F(HistoryCommand, TheSummaryGivesOneLinePerHour) {
  record();
  // Hours without points get no line, so six hours asked for give three. Each hour holds 360
  // points, and 360 * 50 J for Firefox makes the 18000 J.
  const auto out = lines(run({"--summary", "--since", "6h"}).out);
  ASSERT_EQ(out.size(), 3U);
  // Each hour: 31.5 W of load on a charger, 4 W of it from the battery,
  // all under Match Charger.
  EXPECT_EQ(out[0],
            "2025-12-31 21:00  draw 31.5 W  from battery on charger 4.00 Wh  Eco Mode 0.00 Wh"
            "  Match Charger 31.50 Wh  top Firefox (18000 J)");
  const auto json = lines(run({"--summary", "--json", "--since", "6h"}).out);
  ASSERT_EQ(json.size(), 3U);
  // The point stamped 00:00:00 covers the ten seconds before it, so it counts towards 23:00 and
  // opens no fourth hour.
  const auto o = nlohmann::json::parse(json[2]);
  EXPECT_EQ(o["hour"], "2025-12-31T23:00:00Z");
  EXPECT_EQ(o["battery_on_charger_wh"], 4.0);
  EXPECT_EQ(o["top_app"], "Firefox");
  const auto csv = lines(run({"--summary", "--csv", "--since", "6h"}).out);
  ASSERT_EQ(csv.size(), 4U);
  EXPECT_EQ(csvCells(csv[1]).size(), csvCells(csv[0]).size());
}

// Under a locale with a decimal comma every form keeps ".".
TEST_F(HistoryCommand, ADecimalCommaLocaleChangesNoNumber) {
  record();
  const std::vector<std::vector<std::string>> forms = {
      {"--since", "30m"}, {"--json", "--since", "30m"}, {"--csv", "--since", "30m"},
      {"--summary", "--since", "6h"}};
  std::vector<std::string> inC;
  for (const auto& args : forms) inC.push_back(run(args).out);
  // Copied into a string because a later setlocale call may overwrite the text the pointer refers
  // to.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  bool comma = false;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
    if (std::setlocale(LC_ALL, name) != nullptr && std::localeconv()->decimal_point[0] == ',') {
      comma = true;
      break;
    }
  }
  if (!comma) {
    // The loop may have switched to a locale that is installed but has no decimal comma, so the
    // old one is put back before skipping too; the setting holds for the whole process.
    std::setlocale(LC_ALL, saved.c_str());
    GTEST_SKIP() << "no locale with a decimal comma is installed";
  }
  // EXPECT and not ASSERT, so that a mismatch does not leave the test before the locale is
  // restored.
  for (size_t i = 0; i < forms.size(); ++i) EXPECT_EQ(run(forms[i]).out, inC[i]) << forms[i][0];
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_THAT(inC[0], HasSubstr("battery -4.0 W"));
}

TEST_F(HistoryCommand, AFileThatIsNotOursIsReportedAndLeftAlone) {
  std::string error;
  ASSERT_TRUE(makePrivateDirectories(dir.path() + "/wattwarden", error));
  // The stream is a temporary, so the text is flushed and the file closed before the command runs.
  std::ofstream(dir.file()) << "something else\n";
  const Outcome r = run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("not an SQLite file"));
  std::ifstream in(dir.file());
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "something else");
}

// What --plot handed the chart's drawer.
struct Drawn {
  size_t points = 0;
  int64_t from = 0;
  int64_t to = 0;
  std::string file;
  bool dark = false;
  int calls = 0;
};

// The returned function keeps a reference to drawn, which must outlive it, and its own copy of
// why. An empty why reports success; a text is the reason for failure.
std::function<std::optional<std::string>(const ChartFile&)> drawInto(Drawn& drawn,
                                                                      std::optional<std::string> why = {}) {
  return [&drawn, why](const ChartFile& c) {
    // The right side is built before the assignment, so drawn.calls + 1 still reads the old count
    // and repeated calls add up.
    drawn = {c.points.size(), c.from, c.to, c.file, c.dark, drawn.calls + 1};
    return why;
  };
}

TEST_F(HistoryCommand, PlotHandsTheSpansPointsToTheChart) {
  record();
  struct Case {
    std::vector<std::string> args;
    size_t points;
    int64_t span;
    bool dark;
  };
  const Case cases[] = {
      {{"--plot", "chart.png"}, 361, 3600, false},
      {{"--since", "6h", "--plot", "dir/chart.svg", "--dark"}, 1080, 6 * 3600, true},
  };
  for (const Case& c : cases) {
    // The file name is argument 1 in the short case and argument 3 in the one that starts with
    // --since.
    SCOPED_TRACE(c.args[c.args.size() > 2 ? 3 : 1]);
    Drawn drawn;
    const Outcome r = run(c.args, drawInto(drawn));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(drawn.calls, 1);
    EXPECT_EQ(drawn.points, c.points);
    EXPECT_EQ(drawn.to, kSimNow);
    // The chart gets the span asked for, not the span of the points: from lies six hours back
    // although the record covers only three.
    EXPECT_EQ(drawn.to - drawn.from, c.span);
    EXPECT_EQ(drawn.file, c.args[c.args.size() > 2 ? 3 : 1]);
    EXPECT_EQ(drawn.dark, c.dark);
  }
  // A chart that cannot be written is a failure, said with the reason.
  Drawn drawn;
  const Outcome failed = run({"--plot", "chart.png"}, drawInto(drawn, "cannot write chart.png"));
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.err, HasSubstr("--plot: cannot write chart.png"));
}

TEST_F(HistoryCommand, PlotWithoutAHistoryDrawsNothingAndIsNoFailure) {
  Drawn drawn;
  const Outcome none = run({"--plot", "chart.png"}, drawInto(drawn));
  EXPECT_EQ(none.status, 0);
  EXPECT_THAT(none.out, HasSubstr("No power history yet"));
  EXPECT_THAT(none.out, HasSubstr("No chart drawn"));
  EXPECT_EQ(drawn.calls, 0);
}

TEST_F(HistoryCommand, ABadPlotIsAnErrorOfStatusTwoAndDrawsNothing) {
  record();
  // A following option is not taken as the file name, only the final extension counts, --plot
  // excludes the other output forms, and --dark needs --plot. A history is recorded first, so its
  // absence cannot be why nothing is drawn.
  const std::vector<std::vector<std::string>> cases = {
      {"--plot"},
      {"--plot", "--dark"},
      {"--plot", "chart.jpg"},
      {"--plot", "chart.PNG.txt"},
      {"--plot", "chart.png", "--json"},
      {"--plot", "chart.png", "--csv"},
      {"--plot", "chart.png", "--summary"},
      {"--dark"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Drawn drawn;
    const Outcome r = run(args, drawInto(drawn));
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("wattwarden: --"));
    EXPECT_EQ(drawn.calls, 0);
  }
}

}  // namespace
}  // namespace ww

namespace ww {
namespace {

// --history-file: another file, read as it is; a file whose last point is in
// the past ends its span there, and the default file is not looked at.
TEST_F(HistoryCommand, AHistoryFileNamedOnTheLineEndsItsSpanAtItsLastPoint) {
  HistoryDir other;
  std::string error;
  ASSERT_TRUE(makePrivateDirectories(other.path() + "/wattwarden", error));
  {
    // Two hours that ended a day before the simulated laptop's now.
    auto store = HistoryStore::openForWriting(other.file(), kSimNow, [](const std::string&) {}, error);
    ASSERT_TRUE(store) << error;
    ASSERT_TRUE(store->write(testing::pointsBetween(kSimNow - 26 * 3600 + 10, kSimNow - 24 * 3600),
                             std::nullopt, {}, error))
        << error;
  }
  struct Case {
    std::vector<std::string> args;
    int status;
    size_t points;
  };
  // The span is counted back from the file's last point, a day ago; counted from now, one hour
  // would hold no points. Two hours at ten seconds each give the 720.
  const Case cases[] = {
      {{"--history-file", other.file()}, 0, 361},                    // its last hour
      {{"--history-file", other.file(), "--since", "6h"}, 0, 720},   // all of it
      {{}, 0, 1},  // the default file: none yet, one line says so
      {{"--history-file"}, 2, 0},
  };
  for (const Case& c : cases) {
    const Outcome r = run(c.args);
    SCOPED_TRACE(c.args.empty() ? "default" : c.args.back());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(lines(r.out).size(), c.points) << r.out;
  }
  const Outcome json = run({"--history-file", other.file(), "--json"});
  const auto rows = lines(json.out);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(nlohmann::json::parse(rows.back())["time_unix"], kSimNow - 24 * 3600);
  EXPECT_EQ(nlohmann::json::parse(rows.front())["time_unix"], kSimNow - 25 * 3600);
}

}  // namespace
}  // namespace ww
