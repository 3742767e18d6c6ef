#include "host/history_plot.h"

#include "host/tray_module.h"

namespace ww::host {

std::optional<std::string> plotHistoryFile(const ChartFile& chart) {
  std::string why;
  const std::optional<TrayModule> module = TrayModule::load(why);
  if (!module) return "the tray module, which draws the chart, cannot be loaded (" + why + ")";
  HistoryPlot plot{.points = chart.points, .from = chart.from, .to = chart.to, .file = chart.file,
                   .dark = chart.dark, .width = 1200, .height = 600, .error = {}};
  if (!module->entry().plotHistory(plot)) return plot.error;
  return std::nullopt;
}

}  // namespace ww::host
