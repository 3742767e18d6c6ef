#include "host/qt/history_plot.h"

#include <QGuiApplication>
#include <QImageWriter>
#include <QPainter>
#include <QSvgGenerator>
#include <cstdlib>
#include <memory>

#include "host/qt/history_chart.h"
#include "host/qt/run_application.h"

namespace ww::qt {
namespace {

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The application object the painter's fonts need, on the offscreen
// platform; none is made when one exists (the tests own theirs).
std::unique_ptr<QGuiApplication> offscreenApplication() {
  if (QCoreApplication::instance() != nullptr) return nullptr;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("QT_NO_GLIB", "1", 0);
  static int argc = 1;
  static char name[] = "wattwarden";
  static char* argv[] = {name, nullptr};
  auto app = std::make_unique<QGuiApplication>(argc, argv);
  pinNumericLocale();
  return app;
}

}  // namespace

bool plotHistory(host::HistoryPlot& plot) {
  const bool png = endsWith(plot.file, ".png");
  const bool svg = endsWith(plot.file, ".svg");
  if (!png && !svg) {
    plot.error = "the file's name must end in .png or .svg";
    return false;
  }
  const std::unique_ptr<QGuiApplication> app = offscreenApplication();
  const ChartColours colours = chartColours(plotPalette(plot.dark));
  const ChartSpan span{plot.from, plot.to};
  const QString file = QString::fromStdString(plot.file);
  const QSize size(plot.width, plot.height);
  if (png) {
    const QImage image = renderHistoryChart(plot.points, span, size, colours);
    QImageWriter writer(file, "png");
    if (!writer.write(image)) {
      plot.error = "cannot write " + plot.file + ": " + writer.errorString().toStdString();
      return false;
    }
    return true;
  }
  QSvgGenerator generator;
  generator.setFileName(file);
  generator.setSize(size);
  generator.setViewBox(QRect(QPoint(0, 0), size));
  generator.setTitle(QStringLiteral("WattWarden power history"));
  QPainter painter;
  if (!painter.begin(&generator)) {
    plot.error = "cannot write " + plot.file;
    return false;
  }
  paintHistoryChart(painter, QSizeF(size), plot.points, span, colours);
  if (!painter.end()) {
    plot.error = "cannot write " + plot.file;
    return false;
  }
  return true;
}

}  // namespace ww::qt
