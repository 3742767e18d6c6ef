// The "Power History…" window: the chart of the last hour, 6 hours, day or
// week (buttons choose), a tooltip with the figures at the pointer, and
// below it the applications by energy over the span shown. It reads the
// history file each time a span is chosen or the window is opened.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "history/history_point.h"
#include "host/qt/history_chart.h"

class QButtonGroup;
class QLabel;
class QPushButton;
class QTableWidget;

namespace ww::qt {

// Where the window's figures come from.
struct HistorySource {
  // The wall clock, UTC seconds; nothing when it cannot be read.
  std::function<std::optional<int64_t>()> now;
  // The points from `since` on, oldest first; nothing with the reason.
  std::function<std::optional<std::vector<HistoryPoint>>(int64_t since, std::string& error)> read;
};

// The chart, drawn in the widget's palette.
class HistoryChartView : public QWidget {
 public:
  explicit HistoryChartView(QWidget* parent = nullptr);
  void setHistory(std::vector<HistoryPoint> points, ChartSpan span);
  // The tooltip's text at `pos`: empty outside the data or in a gap.
  QString figuresAt(QPoint pos) const;
  QSize sizeHint() const override { return {900, 420}; }
  QSize minimumSizeHint() const override { return {560, 300}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  std::vector<HistoryPoint> points_;
  ChartSpan span_;
};

// Each application's energy over the points inside `span`, heaviest first.
std::vector<AppEnergy> energyByApplication(const std::vector<HistoryPoint>& points, ChartSpan span);

class HistoryWindow : public QWidget {
 public:
  static constexpr int64_t kSpans[] = {3600, 6 * 3600, 86400, 7 * 86400};

  explicit HistoryWindow(HistorySource source, QWidget* parent = nullptr);
  // Shows the last `seconds` (one of kSpans), read afresh.
  void showSpan(int64_t seconds);
  // Reads the span shown again (the window is opened once more).
  void reload() { showSpan(span_); }
  int64_t span() const { return span_; }

  HistoryChartView* chart() const { return chart_; }
  QTableWidget* table() const { return table_; }
  QLabel* note() const { return note_; }
  QPushButton* spanButton(size_t index) const { return buttons_.at(index); }

 private:
  HistorySource source_;
  int64_t span_ = kSpans[0];
  HistoryChartView* chart_ = nullptr;
  QTableWidget* table_ = nullptr;
  QLabel* note_ = nullptr;
  QButtonGroup* group_ = nullptr;
  std::vector<QPushButton*> buttons_;
};

}  // namespace ww::qt
