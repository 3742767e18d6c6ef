// The "Power History…" window: its spans, its table of applications, the
// figures at the pointer, and the tray menu's item opening it on the
// recorded file, again and again without growing.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/warden.h"
#include "history/history_store.h"
#include "history_support.h"
#include "host/qt/history_window.h"
#include "host/qt/qt_host.h"
#include "recorded_history.h"
#include "sim_app.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature, GCC through __SANITIZE_ADDRESS__, so the
// check at the end of the file asks for both. The two #if lines stay nested because a preprocessor
// without __has_feature cannot parse the call, even behind a defined() in the same expression.
#define WW_UNDER_ASAN 1
#endif
#endif

namespace ww::qt {
namespace {

constexpr int64_t kEnd = 1767225600;  // the simulated laptop's wall clock at time zero

// Feeds a window from memory and remembers what it asked for. The callbacks from source() hold a
// pointer to this object, so it has to outlive the window and stay where it is; the tests declare
// it first for that reason.
struct Recorded {
  std::vector<HistoryPoint> points = testing::recordedHistory(kEnd);
  std::vector<int64_t> asked;  // the `since` of each read
  std::optional<std::string> failure;

  // Returns the two callbacks a window is built from: one gives the fixed end time, the other
  // gives the points from `since` on. Both look at the members when called, so a test can set
  // `failure` or read `asked` after this has returned.
  HistorySource source() {
    return {[] { return std::optional<int64_t>(kEnd); },
            [this](int64_t since, std::string& error) -> std::optional<std::vector<HistoryPoint>> {
              // Noted before the failure check, so a read that fails is counted too.
              asked.push_back(since);
              if (failure) {
                error = *failure;
                return std::nullopt;
              }
              std::vector<HistoryPoint> out;
              for (const HistoryPoint& p : points) {
                // Inclusive: a point whose time equals `since` is handed over.
                if (p.time >= since) out.push_back(p);
              }
              return out;
            }};
  }
};

// The text of a table cell. A missing item becomes "(none)", so a wrong table fails a comparison
// instead of dereferencing null.
std::string cell(const QTableWidget* table, int row, int column) {
  const QTableWidgetItem* item = table->item(row, column);
  return item != nullptr ? item->text().toStdString() : std::string("(none)");
}

TEST(HistoryWindow, EachSpanButtonReadsItsSpanAndSumsTheApplicationsOverIt) {
  Recorded recorded;
  HistoryWindow window(recorded.source());
  struct Case {
    size_t button;
    int64_t seconds;
    const char* firefoxWh;  // 120 J in each point of the span (12 W)
  };
  // At 12 W, 5.5 h is 19800 s * 12 W = 237600 J, and divided by 3600 that is 66.00 Wh; one full
  // hour is 43200 J, or 12.00 Wh. The day and the week give the same 66.00 as six hours because
  // the recording holds nothing older.
  const Case cases[] = {
      {1, 6 * 3600, "66.00"},  // 5.5 h of points: the half hour without any adds nothing
      {0, 3600, "12.00"},
      {2, 86400, "66.00"},
      {3, 7 * 86400, "66.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    window.spanButton(c.button)->click();
    // Guards back() below, which is undefined on an empty vector.
    ASSERT_FALSE(recorded.asked.empty());
    EXPECT_EQ(recorded.asked.back(), kEnd - c.seconds);
    EXPECT_EQ(window.span(), c.seconds);
    // The buttons exclude one another: the clicked one is checked and the other three are not.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(window.spanButton(i)->isChecked(), i == c.button);
    ASSERT_EQ(window.table()->rowCount(), 2);
    EXPECT_EQ(cell(window.table(), 0, 0), "Firefox");
    EXPECT_EQ(cell(window.table(), 0, 1), c.firefoxWh);
    // 120 / (120 + 65) = 0.649, shown rounded to a whole percent.
    EXPECT_EQ(cell(window.table(), 0, 2), "65 %");  // 120 J against rustc's 65 J
    EXPECT_EQ(cell(window.table(), 1, 0), "rustc");
  }
}

TEST(HistoryWindow, AFileThatCannotBeReadIsSaidAndShowsNothing) {
  Recorded recorded;
  // Set before the window exists, so even a read made while it is being built would fail.
  recorded.failure = "database disk image is malformed";
  HistoryWindow window(recorded.source());
  window.showSpan(3600);
  EXPECT_EQ(window.table()->rowCount(), 0);
  // Looks for one word of the source's error, which leaves the wording around it free to change.
  EXPECT_TRUE(window.note()->text().contains(QStringLiteral("malformed"))) << window.note()->text().toStdString();
}

TEST(HistoryWindow, ThePointerShowsThePointsFiguresAndNothingInAGap) {
  Recorded recorded;
  const testing::RecordedSpans spans = testing::recordedSpans(kEnd);
  HistoryWindow window(recorded.source());
  window.showSpan(6 * 3600);
  // The size has to be settled before the geometry below is computed from it. A later resize would
  // move the plot away from the pixels the test points at.
  window.chart()->resize(900, 420);
  // Recomputes the chart's layout from the same size, font, points and span, so that a time can be
  // turned into the pixel where the chart drew it.
  const ChartGeometry g = chartGeometry(QSizeF(window.chart()->size()), window.chart()->font(),
                                        recorded.points, ChartSpan{kEnd - 6 * 3600, kEnd});
  // The figures for a pointer at time `t`, halfway down the data area so that rounding cannot push
  // it over an edge.
  const auto at = [&](int64_t t) {
    return window.chart()->figuresAt(QPoint(static_cast<int>(std::round(g.x(t))),
                                            static_cast<int>(g.plot.center().y())));
  };
  // The middle of a stretch is used here and below, far from the moments where the state changes,
  // so a pixel covering several seconds cannot pick up the neighbouring state.
  const QString onBattery = at((spans.pulled + spans.noPointsFrom) / 2);
  EXPECT_TRUE(onBattery.contains(QStringLiteral("Charger: unplugged"))) << onBattery.toStdString();
  EXPECT_TRUE(onBattery.contains(QStringLiteral("Eco Mode: on"))) << onBattery.toStdString();
  const QString matched = at((spans.matchFrom + spans.matchTo) / 2);
  EXPECT_TRUE(matched.contains(QStringLiteral("Match Charger: on, cap 27.5 W"))) << matched.toStdString();
  EXPECT_EQ(at((spans.noPointsFrom + spans.noPointsTo) / 2), QString());
  // Outside the data area: the legend.
  EXPECT_EQ(window.chart()->figuresAt(QPoint(static_cast<int>(g.plot.center().x()),
                                             static_cast<int>(g.legend.center().y()))),
            QString());
}

TEST(HistoryWindow, ShowsTheChartInItsPaletteAboveTheTable) {
  Recorded recorded;
  HistoryWindow window(recorded.source());
  window.resize(960, 680);
  window.showSpan(6 * 3600);
  window.show();
  // Lets the pending show, layout and paint events run; the geometry read below depends on the
  // layout.
  QCoreApplication::processEvents();
  const QImage shot = window.grab().toImage();
  // Taken from the widget's own palette, so the test holds under a light or a dark theme.
  const ChartColours colours = chartColours(window.chart()->palette());
  const QRect chartArea = window.chart()->geometry();
  int battery = 0;
  for (int y = chartArea.top(); y <= chartArea.bottom(); ++y) {
    for (int x = chartArea.left(); x <= chartArea.right(); ++x) {
      // An exact match leaves out the blended pixels at a line's smoothed edges, so just the solid
      // part of the line counts towards the 100.
      battery += QColor(shot.pixel(x, y)).rgb() == colours.battery.rgb() ? 1 : 0;
    }
  }
  EXPECT_GT(battery, 100);
  EXPECT_GT(window.table()->geometry().top(), chartArea.bottom());
  // The picture for the README (under the build directory).
  shot.save(QStringLiteral("history-window.png"));
  window.close();
}

// The process's resident set, in kB.
long residentKb() {
  // The line reads like "VmRSS:    51234 kB". substr(6) drops the label, and stol skips the blanks
  // and stops at the unit. Without such a line the result is -1, which the test's check for a
  // positive figure catches.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Finds the item by the start of its title, so the ellipsis does not matter; null if the menu has
// no such item.
QAction* historyAction(QtHost& host) {
  for (QAction* action : host.trayMenu()->menu()->actions()) {
    if (action->text().startsWith(QStringLiteral("Power History"))) return action;
  }
  return nullptr;
}

TEST(HistoryWindowInTheTray, TheMenuItemOpensTheRecordedHistoryAgainAndAgainWithoutGrowing) {
  testing::HistoryDir dir;
  ::setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
  std::string error;
  ASSERT_TRUE(makePrivateDirectories(dir.path() + "/wattwarden", error)) << error;
  {
    // The inner block destroys the store before the host starts, so the writer is gone by the time
    // the history window reads the file.
    auto store = HistoryStore::openForWriting(dir.file(), kEnd, [](const std::string&) {}, error);
    ASSERT_TRUE(store) << error;
    ASSERT_TRUE(store->write(testing::recordedHistory(kEnd), std::nullopt, {}, error)) << error;
  }
  ww::testing::SimApp a;
  QtHost host(a.platform.clock(), BrightnessStyle::kWidgetRow);
  int rows = -1;
  bool visible = false;
  bool sameWindow = true;
  long before = 0;
  long after = 0;
  // Queued before the loop runs. The inner timer is posted from inside the loop and so lands
  // behind the launch work the host queues at its start.
  QTimer::singleShot(0, [&] {
    QTimer::singleShot(0, [&] {
      QAction* item = historyAction(host);
      // Quits here as well, since the loop would otherwise run on with nothing left to end it;
      // `rows` then stays -1 and fails below.
      if (item == nullptr) {
        QCoreApplication::quit();
        return;
      }
      item->trigger();
      HistoryWindow* window = host.historyWindow();
      if (window != nullptr) {
        rows = window->table()->rowCount();
        visible = window->isVisible();
        // Clicked after `rows` was read, so that count belongs to the span the window opened with.
        window->spanButton(3)->click();
        // Opened and closed 20 times; the first opening is behind.
        for (int i = 0; i < 22; ++i) {
          // Rounds 0 and 1 fill caches that are allocated once. The measurement starts at round 2,
          // which leaves rounds 2 to 21, twenty in all.
          if (i == 2) before = residentKb();
          window->close();
          QCoreApplication::processEvents();
          item->trigger();
          QCoreApplication::processEvents();
          // Accumulates over the rounds, so one replaced window is enough to fail the test.
          sameWindow = sameWindow && host.historyWindow() == window;
        }
        // Read with the window open, as `before` was, so the two figures compare like with like.
        after = residentKb();
        window->close();
      }
      QCoreApplication::quit();
    });
  });
  const std::optional<int> status = host.run(a.w, {"wattwarden"}, error);
  ::unsetenv("XDG_STATE_HOME");
  // Comes after the variable is unset, because a failing ASSERT returns at once and would leave it
  // set for later tests.
  ASSERT_TRUE(status) << error;
  EXPECT_EQ(rows, 2);  // Firefox and rustc in the last hour
  EXPECT_TRUE(visible);
  EXPECT_TRUE(sameWindow);
  // Fails for 0, when the loop was never reached, and for -1, when the figure could not be read.
  EXPECT_GT(before, 0);
#if defined(__SANITIZE_ADDRESS__) || defined(WW_UNDER_ASAN)
  // AddressSanitizer keeps freed memory in quarantine, so resident memory
  // grows with every allocation whatever the window does: the bound means
  // something only in a build without it.
  std::printf("[ note     ] the resident-memory bound is not checked under AddressSanitizer\n");
#else
  // 1024 kB over twenty rounds allows about 51 kB a round, room for allocator noise but not for a
  // window kept each time.
  EXPECT_LT(after - before, 1024) << before << " kB, then " << after << " kB";
#endif
  RecordProperty("resident_kb_before", static_cast<int>(before));
  RecordProperty("resident_kb_after", static_cast<int>(after));
}

}  // namespace
}  // namespace ww::qt
