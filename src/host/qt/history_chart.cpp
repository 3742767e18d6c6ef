#include "host/qt/history_chart.h"

#include <QDateTime>
#include <QFont>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTimeZone>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

namespace ww::qt {
namespace {

constexpr double kPad = 10;

// Text of a number with "." whatever the locale, without trailing zeros.
QString number(double value, int decimals) {
  QString text = QString::number(value, 'f', decimals);
  if (text.contains(QLatin1Char('.'))) {
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  }
  return text == QStringLiteral("-0") ? QStringLiteral("0") : text;
}

// Between `a` and `b`, in 8-bit channels as an image holds them.
QColor mix(const QColor& a, const QColor& b, double t) {
  const auto channel = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
  return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()), channel(a.blue(), b.blue()));
}

QDateTime local(int64_t time) { return QDateTime::fromSecsSinceEpoch(time); }

// A figure of one point, where it was measured.
using Figure = std::function<std::optional<double>(const HistoryPoint&)>;

const Figure kBattery = [](const HistoryPoint& p) { return p.batteryW; };
const Figure kLoad = [](const HistoryPoint& p) { return p.loadW; };
const Figure kCharger = [](const HistoryPoint& p) { return p.chargerInW; };
const Figure kCap = [](const HistoryPoint& p) { return p.match ? p.capW : std::nullopt; };

double startOf(const HistoryPoint& p) { return static_cast<double>(p.time - p.intervalS); }
double middleOf(const HistoryPoint& p) { return static_cast<double>(p.time) - p.intervalS / 2.0; }

// Whether any of the point's interval falls inside the span.
bool inside(const HistoryPoint& p, ChartSpan span) {
  return p.time > span.from && startOf(p) < static_cast<double>(span.to);
}

// No point was recorded between `a` and the next one `b`: the program was
// not running, or the machine slept.
bool gapBetween(const HistoryPoint& a, const HistoryPoint& b) {
  const int interval = std::max({a.intervalS, b.intervalS, kPointSeconds});
  return b.time - a.time > 2 * interval;
}

// 1, 2 or 5 times a power of ten: the grid step for about `lines` lines.
double niceStep(double range, int lines) {
  const double raw = range / lines;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10 * power;
}

// The time grid's step: the first that gives at most eight lines.
int64_t timeStep(int64_t span) {
  constexpr std::array<int64_t, 12> kSteps = {300,   600,   900,   1800,  3600,  7200,
                                              10800, 21600, 43200, 86400, 172800, 604800};
  for (const int64_t s : kSteps) {
    if (span / s <= 8) return s;
  }
  return kSteps.back();
}

// The grid's times: multiples of the step in local time.
std::vector<int64_t> timeTicks(ChartSpan span) {
  const int64_t step = timeStep(span.to - span.from);
  std::vector<int64_t> ticks;
  const int64_t offset = local(span.from).offsetFromUtc();
  int64_t t = (span.from + offset + step - 1) / step * step - offset;
  for (; t <= span.to; t += step) {
    // A change of daylight saving time inside the span moves local midnight.
    const int64_t shift = local(t).offsetFromUtc() - offset;
    if (t - shift >= span.from && t - shift <= span.to) ticks.push_back(t - shift);
  }
  return ticks;
}

QString timeLabel(int64_t time, int64_t step) {
  const QLocale c = QLocale::c();
  if (step >= 86400) return c.toString(local(time), QStringLiteral("ddd d MMM"));
  return c.toString(local(time), QStringLiteral("HH:mm"));
}

enum class Swatch { kLine, kDashed, kBand, kMarks };

struct LegendEntry {
  QString text;
  QColor colour;
  Swatch swatch;
};

std::vector<LegendEntry> legendEntries(const ChartColours& c) {
  return {
      {QStringLiteral("Battery flow (+ charging)"), c.battery, Swatch::kLine},
      {QStringLiteral("System load"), c.load, Swatch::kLine},
      {QStringLiteral("Charger delivered"), c.charger, Swatch::kLine},
      {QStringLiteral("Match Charger cap"), c.cap, Swatch::kDashed},
      {QStringLiteral("Eco Mode on"), c.eco, Swatch::kBand},
      {QStringLiteral("Match Charger on"), c.match, Swatch::kBand},
      {QStringLiteral("Charger plugged \u25B2 / pulled \u25BC"), c.text, Swatch::kMarks},
  };
}

constexpr double kSwatchW = 26;

// Each entry's place in the legend, flowed into rows `width` wide.
std::vector<QRectF> legendPlaces(const QFontMetricsF& fm, const std::vector<LegendEntry>& entries,
                                 QPointF origin, double width) {
  std::vector<QRectF> places;
  const double h = fm.height();
  double x = 0;
  double y = 0;
  for (const LegendEntry& e : entries) {
    const double w = (e.swatch == Swatch::kMarks ? 0 : kSwatchW + 6) + fm.horizontalAdvance(e.text);
    if (x > 0 && x + w > width) {
      x = 0;
      y += h + 4;
    }
    places.emplace_back(origin.x() + x, origin.y() + y, w, h);
    x += w + 22;
  }
  return places;
}

struct Extent {
  double min = 0;
  double max = 0;
};

Extent wattsExtent(const std::vector<HistoryPoint>& points, ChartSpan span) {
  Extent e;
  for (const HistoryPoint& p : points) {
    if (!inside(p, span)) continue;
    for (const Figure* f : {&kBattery, &kLoad, &kCharger, &kCap}) {
      if (const std::optional<double> v = (*f)(p)) {
        e.min = std::min(e.min, *v);
        e.max = std::max(e.max, *v);
      }
    }
  }
  if (e.max - e.min < 1) e.max = e.min + 1;
  return e;
}

void drawSeries(QPainter& painter, const ChartGeometry& g, const std::vector<HistoryPoint>& points,
                const Figure& figure, const QPen& pen) {
  painter.setPen(pen);
  QPolygonF run;
  const auto flush = [&] {
    if (run.size() == 1) {
      // A lone figure between gaps: a short stroke so that it shows.
      const QPointF at = run.front();
      painter.drawLine(at - QPointF(2, 0), at + QPointF(2, 0));
    } else if (run.size() > 1) {
      painter.drawPolyline(run);
    }
    run.clear();
  };
  for (size_t i = 0; i < points.size(); ++i) {
    const HistoryPoint& p = points[i];
    if (i > 0 && gapBetween(points[i - 1], p)) flush();
    const std::optional<double> v = figure(p);
    if (!v) {
      flush();
      continue;
    }
    run << QPointF(g.x(static_cast<int64_t>(std::lround(middleOf(p)))), g.y(*v));
  }
  flush();
}

// The stretches where `on` held, as [start, end) in UTC seconds.
std::vector<std::pair<int64_t, int64_t>> spansWhere(const std::vector<HistoryPoint>& points,
                                                    const std::function<bool(const HistoryPoint&)>& on) {
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (size_t i = 0; i < points.size(); ++i) {
    const HistoryPoint& p = points[i];
    if (!on(p)) continue;
    const int64_t start = p.time - p.intervalS;
    if (!spans.empty() && i > 0 && on(points[i - 1]) && !gapBetween(points[i - 1], p)) {
      spans.back().second = p.time;
    } else {
      spans.emplace_back(start, p.time);
    }
  }
  return spans;
}

void drawBands(QPainter& painter, const ChartGeometry& g, const std::vector<HistoryPoint>& points,
               const ChartColours& c) {
  const std::array<std::pair<std::function<bool(const HistoryPoint&)>, QColor>, 3> kinds = {{
      {[](const HistoryPoint& p) { return p.eco && !p.match; }, c.eco},
      {[](const HistoryPoint& p) { return p.match && !p.eco; }, c.match},
      {[](const HistoryPoint& p) { return p.eco && p.match; }, c.both},
  }};
  painter.setPen(Qt::NoPen);
  for (const auto& [on, colour] : kinds) {
    painter.setBrush(colour);
    for (const auto& [start, end] : spansWhere(points, on)) {
      const double left = std::max(g.plot.left(), g.x(start));
      const double right = std::min(g.plot.right(), g.x(end));
      if (right > left) painter.drawRect(QRectF(left, g.plot.top(), right - left, g.plot.height()));
    }
  }
  painter.setBrush(Qt::NoBrush);
}

void drawMarker(QPainter& painter, QPointF tip, bool up, const QColor& colour) {
  QPolygonF triangle;
  if (up) {
    triangle << tip << tip + QPointF(-5, 8) << tip + QPointF(5, 8);
  } else {
    triangle << tip + QPointF(0, 8) << tip + QPointF(-5, 0) << tip + QPointF(5, 0);
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawPolygon(triangle);
  painter.setBrush(Qt::NoBrush);
}

void drawChargerMarks(QPainter& painter, const ChartGeometry& g,
                      const std::vector<HistoryPoint>& points, const ChartColours& c) {
  for (size_t i = 1; i < points.size(); ++i) {
    const HistoryPoint& a = points[i - 1];
    const HistoryPoint& b = points[i];
    if (a.onCharger == b.onCharger) continue;
    const double x = g.x(b.time - b.intervalS);
    if (x < g.plot.left() || x > g.plot.right()) continue;
    QPen pen(c.text, 1, Qt::DotLine);
    painter.setPen(pen);
    painter.drawLine(QPointF(x, g.plot.top() + 10), QPointF(x, g.plot.bottom()));
    drawMarker(painter, QPointF(x, g.plot.top() + 1), b.onCharger, c.text);
  }
}

void drawLegend(QPainter& painter, const QFontMetricsF& fm, const ChartGeometry& g,
                const ChartColours& c) {
  const std::vector<LegendEntry> entries = legendEntries(c);
  const std::vector<QRectF> places = legendPlaces(fm, entries, g.legend.topLeft(), g.legend.width());
  for (size_t i = 0; i < entries.size(); ++i) {
    const LegendEntry& e = entries[i];
    const QRectF r = places[i];
    const double mid = r.center().y();
    double textX = r.left() + kSwatchW + 6;
    switch (e.swatch) {
      case Swatch::kLine:
        painter.setPen(QPen(e.colour, 2.5));
        painter.drawLine(QPointF(r.left(), mid), QPointF(r.left() + kSwatchW, mid));
        break;
      case Swatch::kDashed:
        painter.setPen(QPen(e.colour, 2, Qt::DashLine));
        painter.drawLine(QPointF(r.left(), mid), QPointF(r.left() + kSwatchW, mid));
        break;
      case Swatch::kBand:
        painter.setPen(QPen(mix(e.colour, c.text, 0.3), 1));
        painter.setBrush(e.colour);
        painter.drawRect(QRectF(r.left(), r.top() + 2, kSwatchW, r.height() - 4));
        painter.setBrush(Qt::NoBrush);
        break;
      case Swatch::kMarks:
        textX = r.left();
        break;
    }
    painter.setPen(c.text);
    painter.drawText(QPointF(textX, r.top() + fm.ascent()), e.text);
  }
}

QString lastWords(ChartSpan span) {
  return QStringLiteral("Power history: the last %1, to %2")
      .arg(spanWords(span.to - span.from),
           QLocale::c().toString(local(span.to), QStringLiteral("ddd d MMM yyyy HH:mm")));
}

}  // namespace

ChartColours chartColours(const QPalette& palette) {
  ChartColours c;
  c.background = palette.color(QPalette::Base);
  c.text = palette.color(QPalette::Text);
  const bool dark = c.background.lightnessF() < 0.5;
  c.grid = mix(c.background, c.text, 0.16);
  if (dark) {
    c.battery = QColor(0x5a, 0xb0, 0xff);
    c.load = QColor(0xff, 0x70, 0x70);
    c.charger = QColor(0xc8, 0xa0, 0xff);
    c.cap = QColor(0xff, 0xb8, 0x4d);
    c.eco = mix(c.background, QColor(0x3c, 0xc0, 0x5a), 0.22);
    c.match = mix(c.background, QColor(0xff, 0xa0, 0x20), 0.22);
  } else {
    c.battery = QColor(0x1f, 0x6f, 0xc0);
    c.load = QColor(0xd0, 0x2b, 0x2b);
    c.charger = QColor(0x7b, 0x3f, 0xb8);
    c.cap = QColor(0xe0, 0x78, 0x00);
    c.eco = mix(c.background, QColor(0x3c, 0xb0, 0x50), 0.20);
    c.match = mix(c.background, QColor(0xff, 0x9a, 0x10), 0.22);
  }
  c.both = mix(c.eco, c.match, 0.5);
  return c;
}

QPalette plotPalette(bool dark) {
  QPalette p;
  const QColor base = dark ? QColor(0x1e, 0x1f, 0x22) : QColor(Qt::white);
  const QColor text = dark ? QColor(0xe4, 0xe4, 0xe4) : QColor(0x20, 0x20, 0x20);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::Window, base);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::WindowText, text);
  return p;
}

double ChartGeometry::x(int64_t time) const {
  const double range = static_cast<double>(std::max<int64_t>(1, span.to - span.from));
  return plot.left() + static_cast<double>(time - span.from) / range * plot.width();
}

double ChartGeometry::y(double watts) const {
  return plot.bottom() - (watts - minW) / (maxW - minW) * plot.height();
}

int64_t ChartGeometry::timeAt(double px) const {
  const double range = static_cast<double>(span.to - span.from);
  return span.from + std::llround((px - plot.left()) / plot.width() * range);
}

ChartGeometry chartGeometry(QSizeF size, const QFont& font, const std::vector<HistoryPoint>& points,
                            ChartSpan span) {
  const QFontMetricsF fm(font);
  ChartGeometry g;
  g.span = span;
  const Extent e = wattsExtent(points, span);
  const double step = niceStep(e.max - e.min, 6);
  g.minW = std::floor(e.min / step) * step;
  g.maxW = std::ceil(e.max / step) * step;
  if (g.maxW - g.minW < step) g.maxW = g.minW + step;

  double labelW = 0;
  for (double w = g.minW; w <= g.maxW + step / 2; w += step) {
    labelW = std::max(labelW, fm.horizontalAdvance(number(w, 1)));
  }
  const double left = kPad + fm.height() + 6 + labelW + 6;
  const double top = kPad + fm.height() + 10;
  const double right = size.width() - kPad - fm.horizontalAdvance(QStringLiteral("00:00")) / 2;
  const double legendW = size.width() - 2 * kPad;
  // The legend's height, from where its entries flow.
  const std::vector<QRectF> places =
      legendPlaces(fm, legendEntries(ChartColours{}), QPointF(0, 0), legendW);
  const double legendH = places.empty() ? 0 : places.back().bottom();
  const double bottom = size.height() - kPad - legendH - 10 - fm.height() - 4 - fm.height() - 6;
  g.plot = QRectF(QPointF(left, top), QPointF(right, std::max(top + 10, bottom)));
  g.legend = QRectF(kPad, size.height() - kPad - legendH, legendW, legendH);
  return g;
}

void paintHistoryChart(QPainter& painter, QSizeF size, const std::vector<HistoryPoint>& points,
                       ChartSpan span, const ChartColours& c) {
  const QFontMetricsF fm(painter.font());
  const ChartGeometry g = chartGeometry(size, painter.font(), points, span);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.fillRect(QRectF(QPointF(0, 0), size), c.background);

  // The title.
  painter.setPen(c.text);
  const QFont plain = painter.font();
  QFont bold = plain;
  bold.setBold(true);
  painter.setFont(bold);
  painter.drawText(QPointF(g.plot.left(), kPad + fm.ascent()), lastWords(span));
  painter.setFont(plain);

  // Bands under everything else.
  painter.save();
  painter.setClipRect(g.plot);
  drawBands(painter, g, points, c);
  painter.restore();

  // The watts' grid and labels.
  const double step = niceStep(g.maxW - g.minW, 6);
  for (double w = g.minW; w <= g.maxW + step / 2; w += step) {
    const double y = std::round(g.y(w)) + 0.5;
    const bool zero = std::abs(w) < step / 1000;
    painter.setPen(QPen(zero ? mix(c.grid, c.text, 0.5) : c.grid, 1));
    painter.drawLine(QPointF(g.plot.left(), y), QPointF(g.plot.right(), y));
    painter.setPen(c.text);
    const QString label = number(w, 1);
    painter.drawText(QPointF(g.plot.left() - 6 - fm.horizontalAdvance(label), y + fm.ascent() / 2 - 1),
                     label);
  }
  // The axis title, upright along the left edge.
  painter.save();
  painter.translate(kPad + fm.ascent(), g.plot.center().y());
  painter.rotate(-90);
  const QString wattsTitle = QStringLiteral("Power (W)");
  painter.drawText(QPointF(-fm.horizontalAdvance(wattsTitle) / 2, 0), wattsTitle);
  painter.restore();

  // The time grid and labels.
  const int64_t tStep = timeStep(span.to - span.from);
  for (const int64_t t : timeTicks(span)) {
    const double x = std::round(g.x(t)) + 0.5;
    painter.setPen(QPen(c.grid, 1));
    painter.drawLine(QPointF(x, g.plot.top()), QPointF(x, g.plot.bottom() + 4));
    painter.setPen(c.text);
    const QString label = timeLabel(t, tStep);
    painter.drawText(QPointF(x - fm.horizontalAdvance(label) / 2, g.plot.bottom() + 4 + fm.ascent()),
                     label);
  }
  const QString timeTitle =
      QStringLiteral("Local time (%1)")
          .arg(local(span.to).timeZoneAbbreviation().isEmpty()
                   ? QStringLiteral("UTC%1").arg(number(local(span.to).offsetFromUtc() / 3600.0, 1))
                   : local(span.to).timeZoneAbbreviation());
  painter.drawText(QPointF(g.plot.center().x() - fm.horizontalAdvance(timeTitle) / 2,
                           g.plot.bottom() + 4 + fm.height() + 4 + fm.ascent()),
                   timeTitle);

  // The lines, the cap and the charger's marks, clipped to the data area.
  painter.save();
  painter.setClipRect(g.plot.adjusted(-1, -1, 1, 1));
  drawSeries(painter, g, points, kLoad, QPen(c.load, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  drawSeries(painter, g, points, kCharger,
             QPen(c.charger, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  drawSeries(painter, g, points, kBattery,
             QPen(c.battery, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  drawSeries(painter, g, points, kCap, QPen(c.cap, 2, Qt::DashLine, Qt::FlatCap, Qt::RoundJoin));
  drawChargerMarks(painter, g, points, c);
  painter.restore();

  // The frame of the data area.
  painter.setPen(QPen(mix(c.grid, c.text, 0.5), 1));
  painter.drawRect(g.plot.adjusted(0.5, 0.5, -0.5, -0.5));
  if (std::none_of(points.begin(), points.end(),
                   [&](const HistoryPoint& p) { return inside(p, span); })) {
    const QString none = QStringLiteral("No power history in this span");
    painter.setPen(c.text);
    painter.drawText(g.plot, Qt::AlignCenter, none);
  }
  drawLegend(painter, fm, g, c);
  painter.restore();
}

QImage renderHistoryChart(const std::vector<HistoryPoint>& points, ChartSpan span, QSize size,
                          const ChartColours& colours) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colours.background);
  QPainter painter(&image);
  paintHistoryChart(painter, QSizeF(size), points, span, colours);
  return image;
}

std::optional<size_t> pointAt(const std::vector<HistoryPoint>& points, int64_t time) {
  const auto after = std::lower_bound(points.begin(), points.end(), time,
                                      [](const HistoryPoint& p, int64_t t) { return p.time < t; });
  if (after == points.end() || after->time - after->intervalS > time) return std::nullopt;
  return static_cast<size_t>(after - points.begin());
}

QString pointFigures(const HistoryPoint& p) {
  const auto watts = [](const std::optional<double>& v) {
    return v ? number(*v, 1) + QStringLiteral(" W") : QStringLiteral("not measured");
  };
  QStringList lines;
  lines << QLocale::c().toString(local(p.time), QStringLiteral("ddd d MMM HH:mm:ss"));
  lines << QStringLiteral("Battery flow: ") + watts(p.batteryW);
  if (p.socPct) lines << QStringLiteral("Charge: ") + number(*p.socPct, 0) + QStringLiteral(" %");
  lines << QStringLiteral("System load: ") + watts(p.loadW);
  lines << QStringLiteral("Charger: ") +
               (p.onCharger ? QStringLiteral("plugged, ") + watts(p.chargerInW)
                            : QStringLiteral("unplugged"));
  lines << QStringLiteral("Eco Mode: ") + (p.eco ? QStringLiteral("on") : QStringLiteral("off"));
  lines << QStringLiteral("Match Charger: ") +
               (p.match ? QStringLiteral("on, cap ") + watts(p.capW) : QStringLiteral("off"));
  if (!p.topApps.empty()) {
    lines << QStringLiteral("Top: ") + QString::fromStdString(p.topApps.front().name) +
                 QStringLiteral(" (") + number(p.topApps.front().joules, 1) + QStringLiteral(" J)");
  }
  return lines.join(QLatin1Char('\n'));
}

QString spanWords(int64_t seconds) {
  if (seconds % 86400 == 0) {
    const int64_t days = seconds / 86400;
    return days == 1 ? QStringLiteral("day") : QStringLiteral("%1 days").arg(days);
  }
  if (seconds % 3600 == 0) {
    const int64_t hours = seconds / 3600;
    return hours == 1 ? QStringLiteral("hour") : QStringLiteral("%1 hours").arg(hours);
  }
  return QStringLiteral("%1 minutes").arg(seconds / 60);
}

}  // namespace ww::qt
