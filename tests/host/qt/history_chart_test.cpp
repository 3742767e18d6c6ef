// The power history's chart drawn offscreen from six recorded hours: its
// lines, bands, marks and gaps are read back from the pixels.
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLocale>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "host/qt/history_chart.h"
#include "recorded_history.h"

namespace ww::qt {
namespace {

constexpr int64_t kEnd = 1767225600;  // 2026-01-01 00:00 UTC
const QSize kSize(1200, 600);

int distance(QRgb a, const QColor& b) {
  return std::abs(qRed(a) - b.red()) + std::abs(qGreen(a) - b.green()) + std::abs(qBlue(a) - b.blue());
}

// Pixels of the data area between the times `from` and `to` (both inside
// the span) whose colour passes `match`.
int count(const QImage& image, const ChartGeometry& g, int64_t from, int64_t to,
          const std::function<bool(QRgb)>& match) {
  int n = 0;
  const int left = static_cast<int>(std::floor(g.x(from)));
  const int right = static_cast<int>(std::floor(g.x(to)));
  for (int x = left; x <= right; ++x) {
    for (int y = static_cast<int>(g.plot.top()) + 2; y < static_cast<int>(g.plot.bottom()) - 1; ++y) {
      if (match(image.pixel(x, y))) ++n;
    }
  }
  return n;
}

class HistoryChart : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    colours = chartColours(plotPalette(GetParam()));
    image = renderHistoryChart(points, span, kSize, colours);
    geometry = chartGeometry(QSizeF(kSize), QGuiApplication::font(), points, span);
  }

  std::vector<HistoryPoint> points = testing::recordedHistory(kEnd);
  testing::RecordedSpans spans = testing::recordedSpans(kEnd);
  ChartSpan span{kEnd - 6 * 3600, kEnd};
  ChartColours colours;
  QImage image;
  ChartGeometry geometry;
};

TEST_P(HistoryChart, DrawsTheLinesBandsAndMarksWhereTheHistoryHasThem) {
  ASSERT_EQ(image.size(), kSize);
  // The data area leaves room for the axes' labels and the legend below.
  EXPECT_GT(geometry.plot.left(), 30);
  EXPECT_LT(geometry.plot.bottom(), geometry.legend.top() - 20);
  EXPECT_LT(geometry.legend.bottom(), kSize.height());
  EXPECT_LE(geometry.minW, -30.5);  // the battery's drain on its own
  EXPECT_GE(geometry.maxW, 43);     // the 65 W charger's delivery

  const auto near = [](const QColor& c) { return [c](QRgb p) { return distance(p, c) <= 12; }; };
  const auto exactly = [](const QColor& c) { return [c](QRgb p) { return qRgb(qRed(p), qGreen(p), qBlue(p)) == c.rgb(); }; };
  struct Line {
    const char* name;
    QColor colour;
    int64_t from, to;  // where the line is
  };
  const Line lines[] = {
      {"battery flow", colours.battery, spans.start + 60, spans.noPointsFrom},
      {"system load", colours.load, spans.start + 60, spans.noPointsFrom},
      {"charger delivered", colours.charger, spans.start + 60, spans.pulled},
      {"cap", colours.cap, spans.matchFrom + 60, spans.matchTo - 60},
  };
  for (const Line& l : lines) {
    SCOPED_TRACE(l.name);
    // (The cap's dashes run along the charger's line, which covers part.)
    EXPECT_GT(count(image, geometry, l.from, l.to, near(l.colour)), 100);
  }
  // The charger's line ends where it was pulled, the cap where Match
  // Charger went off.
  EXPECT_EQ(count(image, geometry, spans.pulled + 120, spans.noPointsFrom, near(colours.charger)), 0);
  EXPECT_EQ(count(image, geometry, spans.matchTo + 120, span.to - 60, near(colours.cap)), 0);

  // The bands fill their columns from top to bottom, and only there.
  const int column = static_cast<int>(geometry.plot.height()) - 3;
  const auto bandColumn = [&](int64_t t, const QColor& c) {
    return count(image, geometry, t, t, exactly(c));
  };
  EXPECT_GT(bandColumn((spans.ecoFrom + spans.pulled) / 2, colours.eco), column * 3 / 4);
  EXPECT_GT(bandColumn((spans.matchFrom + spans.matchTo) / 2, colours.match), column * 3 / 4);
  EXPECT_EQ(count(image, geometry, spans.start + 60, spans.ecoFrom - 60, exactly(colours.eco)), 0);
  EXPECT_EQ(count(image, geometry, spans.matchTo + 60, span.to - 60, exactly(colours.match)), 0);
  EXPECT_EQ(count(image, geometry, spans.noPointsFrom + 60, spans.noPointsTo - 60, exactly(colours.eco)),
            0);

  // Neither the stretch without points nor the one whose figures nothing
  // measured draws a line (a zero would draw one across the middle).
  for (const QColor& c : {colours.battery, colours.load, colours.charger, colours.cap}) {
    const auto anyNear = [c](QRgb p) { return distance(p, c) <= 60; };
    EXPECT_EQ(count(image, geometry, spans.noPointsFrom + 30, spans.absentTo - 30, anyNear), 0)
        << c.name().toStdString();
  }

  // The marks of the charger pulled and plugged: a triangle at the top.
  for (const int64_t t : {spans.pulled, spans.plugged}) {
    const int x = static_cast<int>(std::round(geometry.x(t)));
    int text = 0;
    for (int y = static_cast<int>(geometry.plot.top()); y < geometry.plot.top() + 10; ++y) {
      if (distance(image.pixel(x, y), colours.text) <= 40) ++text;
    }
    EXPECT_GE(text, 4) << "at " << t - spans.start << " s";
  }
  // The picture for the README (under the build directory).
  image.save(QString::fromLatin1(GetParam() ? "history-chart-dark.png" : "history-chart.png"));
}

INSTANTIATE_TEST_SUITE_P(Palettes, HistoryChart, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "Dark" : "Light";
                         });

TEST(HistoryChartPalette, FollowsTheBaseOfThePalette) {
  const ChartColours light = chartColours(plotPalette(false));
  const ChartColours dark = chartColours(plotPalette(true));
  EXPECT_GT(light.background.lightnessF(), 0.9);
  EXPECT_LT(dark.background.lightnessF(), 0.2);
  EXPECT_GT(dark.text.lightnessF(), light.text.lightnessF());
  // The bands are tints of the background, lighter on a dark one than it.
  EXPECT_LT(light.eco.lightnessF(), light.background.lightnessF());
  EXPECT_GT(dark.eco.lightnessF(), dark.background.lightnessF());
}

TEST(HistoryChartPointer, FindsThePointUnderThePointerAndNothingInAGap) {
  const std::vector<HistoryPoint> points = testing::recordedHistory(kEnd);
  const testing::RecordedSpans spans = testing::recordedSpans(kEnd);
  struct Case {
    int64_t time;
    std::optional<int64_t> pointEnd;
  };
  const Case cases[] = {
      {spans.start + 15, spans.start + 20},
      {spans.start + 20, spans.start + 20},
      {spans.noPointsFrom + 600, std::nullopt},
      {kEnd, kEnd},
      {kEnd + 5, std::nullopt},
      {spans.start - 5, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time - spans.start);
    const std::optional<size_t> at = pointAt(points, c.time);
    ASSERT_EQ(at.has_value(), c.pointEnd.has_value());
    if (at) {
      EXPECT_EQ(points[*at].time, *c.pointEnd);
    }
  }
}

TEST(HistoryChartPointer, FiguresUseAPointWhateverTheLocaleAndSayWhatIsUnmeasured) {
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  HistoryPoint p;
  p.time = kEnd;
  p.intervalS = kPointSeconds;
  p.batteryW = -12.34;
  p.onCharger = true;
  p.match = true;
  p.capW = 27.5;
  const QString text = pointFigures(p);
  QLocale::setDefault(before);
  EXPECT_TRUE(text.contains(QStringLiteral("Battery flow: -12.3 W"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("cap 27.5 W"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("System load: not measured"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Charger: plugged, not measured"))) << text.toStdString();
}

}  // namespace
}  // namespace ww::qt
