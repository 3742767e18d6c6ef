#include "host/qt/mode_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPixmap>

namespace ww::qt {
namespace {

// Shapes in a 64 x 64 box.
QPainterPath bolt() {
  QPainterPath p;
  p.moveTo(38, 2);
  p.lineTo(12, 37);
  p.lineTo(29, 37);
  p.lineTo(22, 62);
  p.lineTo(52, 25);
  p.lineTo(35, 25);
  p.lineTo(43, 2);
  p.closeSubpath();
  return p;
}

QPainterPath leaf() {
  QPainterPath p;
  p.moveTo(10, 56);
  p.cubicTo(4, 28, 24, 6, 58, 6);
  p.cubicTo(60, 38, 40, 60, 10, 56);
  p.closeSubpath();
  return p;
}

QPainterPath leafVein() {
  QPainterPath p;
  p.moveTo(8, 60);
  p.cubicTo(22, 44, 34, 30, 46, 18);
  return p;
}

QPainterPath gauge() {
  QPainterPath arc;
  arc.arcMoveTo(6, 14, 52, 52, 180);
  arc.arcTo(6, 14, 52, 52, 180, -180);
  QPainterPathStroker stroker;
  stroker.setWidth(9);
  stroker.setCapStyle(Qt::RoundCap);
  QPainterPath shape = stroker.createStroke(arc);
  QPainterPath needle;
  needle.moveTo(32, 40);
  needle.lineTo(32, 16);
  stroker.setWidth(6);
  shape = shape.united(stroker.createStroke(needle));
  QPainterPath hub;
  hub.addEllipse(QPointF(32, 40), 7, 7);
  return shape.united(hub);
}

QPixmap draw(std::string_view symbol, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 64.0, size / 64.0);
  const QPen outline(QColor(0x1a, 0x1a, 0x1a), 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  if (symbol == "leaf.fill") {
    painter.setPen(outline);
    painter.setBrush(QColor(0x43, 0xa0, 0x47));
    painter.drawPath(leaf());
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(leafVein());
  } else if (symbol == "gauge.with.dots.needle.bottom.50percent") {
    painter.setPen(outline);
    painter.setBrush(QColor(0x29, 0xb6, 0xf6));
    painter.drawPath(gauge());
  } else {
    painter.setPen(outline);
    painter.setBrush(QColor(0xff, 0xc1, 0x07));
    painter.drawPath(bolt());
  }
  return pixmap;
}

}  // namespace

QIcon modeIcon(std::string_view symbol) {
  QIcon icon;
  for (const int size : {16, 22, 24, 32, 48, 64, 128}) icon.addPixmap(draw(symbol, size));
  return icon;
}

}  // namespace ww::qt
