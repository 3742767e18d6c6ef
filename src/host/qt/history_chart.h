// The power history's chart, drawn with the toolkit's painter: battery
// flow, system load and the charger's delivered watts as lines, Match
// Charger's cap dashed, shaded bands where Eco Mode or Match Charger were
// on, and marks where the charger was plugged or pulled. A figure nothing
// measured, or a stretch with no points at all, is a gap in its line.
//
// The same code draws the window's chart and the files of --history --plot.
#pragma once

#include <QColor>
#include <QImage>
#include <QPalette>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "history/history_point.h"

class QPainter;
class QFont;

namespace ww::qt {

struct ChartColours {
  QColor background;
  QColor text;
  QColor grid;
  QColor battery;
  QColor load;
  QColor charger;
  QColor cap;
  // Opaque fills of the bands: Eco Mode, Match Charger, and both at once.
  QColor eco;
  QColor match;
  QColor both;
};

// The chart's colours on `palette`: its base and text, and line colours
// that read on a light or a dark base.
ChartColours chartColours(const QPalette& palette);
// The palettes of --history --plot.
QPalette plotPalette(bool dark);

// The span shown, UTC seconds.
struct ChartSpan {
  int64_t from = 0;
  int64_t to = 0;
};

// Where things go on a chart of one size.
struct ChartGeometry {
  QRectF plot;       // the data area
  QRectF legend;     // below the time axis, outside the data
  double minW = 0;   // the watts at the bottom and the top of the data area
  double maxW = 1;
  ChartSpan span;

  double x(int64_t time) const;
  double y(double watts) const;
  // The time under the horizontal position `x`.
  int64_t timeAt(double x) const;
};

ChartGeometry chartGeometry(QSizeF size, const QFont& font, const std::vector<HistoryPoint>& points,
                            ChartSpan span);

// Paints the chart into the rectangle (0, 0, size).
void paintHistoryChart(QPainter& painter, QSizeF size, const std::vector<HistoryPoint>& points,
                       ChartSpan span, const ChartColours& colours);

// The chart as an image of `size` pixels.
QImage renderHistoryChart(const std::vector<HistoryPoint>& points, ChartSpan span, QSize size,
                          const ChartColours& colours);

// The point drawn at time `time`: the one whose interval holds it, or
// nothing in a gap.
std::optional<size_t> pointAt(const std::vector<HistoryPoint>& points, int64_t time);

// The figures of one point, a line each, for the tooltip.
QString pointFigures(const HistoryPoint& point);

// "1 h", "6 h", "1 day", "7 days": the span's length in words.
QString spanWords(int64_t seconds);

}  // namespace ww::qt
