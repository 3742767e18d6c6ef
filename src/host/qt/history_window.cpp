#include "host/qt/history_window.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

namespace ww::qt {
namespace {

constexpr const char* kSpanTitles[] = {"1 h", "6 h", "1 day", "1 week"};

}  // namespace

HistoryChartView::HistoryChartView(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void HistoryChartView::setHistory(std::vector<HistoryPoint> points, ChartSpan span) {
  points_ = std::move(points);
  span_ = span;
  update();
}

QString HistoryChartView::figuresAt(QPoint pos) const {
  const ChartGeometry g = chartGeometry(QSizeF(size()), font(), points_, span_);
  if (!g.plot.contains(QPointF(pos))) return {};
  const std::optional<size_t> at = pointAt(points_, g.timeAt(pos.x()));
  return at ? pointFigures(points_[*at]) : QString();
}

void HistoryChartView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  paintHistoryChart(painter, QSizeF(size()), points_, span_, chartColours(palette()));
}

bool HistoryChartView::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString text = figuresAt(help->pos());
    if (text.isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(help->globalPos(), text, this);
    }
    return true;
  }
  return QWidget::event(event);
}

std::vector<AppEnergy> energyByApplication(const std::vector<HistoryPoint>& points, ChartSpan span) {
  std::map<std::string, double> joules;
  for (const HistoryPoint& p : points) {
    if (p.time <= span.from || p.time > span.to) continue;
    for (const AppEnergy& app : p.topApps) joules[app.name] += app.joules;
  }
  std::vector<AppEnergy> out;
  out.reserve(joules.size());
  for (const auto& [name, j] : joules) out.push_back({name, j});
  std::stable_sort(out.begin(), out.end(),
                   [](const AppEnergy& a, const AppEnergy& b) { return a.joules > b.joules; });
  return out;
}

HistoryWindow::HistoryWindow(HistorySource source, QWidget* parent)
    : QWidget(parent), source_(std::move(source)) {
  setWindowTitle(QStringLiteral("WattWarden \u2014 Power History"));
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  group_ = new QButtonGroup(this);
  group_->setExclusive(true);
  for (size_t i = 0; i < std::size(kSpans); ++i) {
    auto* button = new QPushButton(QString::fromUtf8(kSpanTitles[i]), this);
    button->setCheckable(true);
    group_->addButton(button, static_cast<int>(i));
    bar->addWidget(button);
    buttons_.push_back(button);
    QObject::connect(button, &QPushButton::clicked, this, [this, i] { showSpan(kSpans[i]); });
  }
  bar->addStretch(1);
  note_ = new QLabel(this);
  bar->addWidget(note_);
  layout->addLayout(bar);
  chart_ = new HistoryChartView(this);
  layout->addWidget(chart_, 3);
  table_ = new QTableWidget(0, 3, this);
  table_->setHorizontalHeaderLabels(
      {QStringLiteral("Application"), QStringLiteral("Energy (Wh)"), QStringLiteral("Share")});
  table_->horizontalHeaderItem(1)->setToolTip(
      QStringLiteral("Over the span shown, from each point's five heaviest applications"));
  table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  table_->verticalHeader()->setVisible(false);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  layout->addWidget(table_, 1);
  resize(960, 680);
}

void HistoryWindow::showSpan(int64_t seconds) {
  span_ = seconds;
  for (size_t i = 0; i < std::size(kSpans); ++i) buttons_[i]->setChecked(kSpans[i] == seconds);
  const int64_t now = source_.now ? source_.now().value_or(0) : 0;
  const ChartSpan span{now - seconds, now};
  std::string error;
  std::optional<std::vector<HistoryPoint>> points =
      source_.read ? source_.read(span.from, error) : std::nullopt;
  if (!points) {
    note_->setText(QStringLiteral("The history cannot be read: ") + QString::fromStdString(error));
    points.emplace();
  } else {
    note_->setText(points->empty() ? QStringLiteral("No power history in this span yet")
                                   : QString());
  }
  const std::vector<AppEnergy> apps = energyByApplication(*points, span);
  double total = 0;
  for (const AppEnergy& a : apps) total += a.joules;
  table_->setRowCount(static_cast<int>(apps.size()));
  for (size_t row = 0; row < apps.size(); ++row) {
    const AppEnergy& a = apps[row];
    const int r = static_cast<int>(row);
    table_->setItem(r, 0, new QTableWidgetItem(QString::fromStdString(a.name)));
    auto* wh = new QTableWidgetItem(QString::number(a.joules / 3600.0, 'f', 2));
    wh->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    table_->setItem(r, 1, wh);
    auto* share = new QTableWidgetItem(
        QString::number(total > 0 ? 100.0 * a.joules / total : 0.0, 'f', 0) + QStringLiteral(" %"));
    share->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    table_->setItem(r, 2, share);
  }
  chart_->setHistory(std::move(*points), span);
}

}  // namespace ww::qt
