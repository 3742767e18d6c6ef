#include "host/qt/tray_menu.h"

#include <QActionGroup>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <cmath>

namespace ww::qt {
namespace {

constexpr int kSliderSteps = 1000;
constexpr int kLevels = 10;  // the submenu offers 0 %, 10 %, ... 100 %

// Ctrl plus a letter, typed while the menu is open.
class KeyEquivalentFilter : public QObject {
 public:
  explicit KeyEquivalentFilter(TrayMenu& menu) : menu_(menu) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const auto mods = key->modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::ControlModifier || key->key() < Qt::Key_A || key->key() > Qt::Key_Z) {
      return false;
    }
    return menu_.keyEquivalent(static_cast<char>('a' + (key->key() - Qt::Key_A)));
  }

 private:
  TrayMenu& menu_;
};

int sliderPosition(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * kSliderSteps));
}

}  // namespace

QString menuText(const std::string& title) {
  QString text = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
  text.replace(QLatin1Char('&'), QLatin1String("&&"));
  text.replace(QLatin1Char('\t'), QLatin1Char(' '));
  return text;
}

TrayMenu::TrayMenu(const std::vector<MenuEntry>& entries, Slider& slider, TextLabel& label,
                   BrightnessStyle style, std::function<void(const MenuAction&)> perform)
    : menu_(std::make_unique<QMenu>()),
      slider_(slider),
      label_(label),
      style_(style),
      perform_(std::move(perform)),
      keyFilter_(std::make_unique<KeyEquivalentFilter>(*this)) {
  menu_->setToolTipsVisible(true);
  menu_->installEventFilter(keyFilter_.get());
  rows_.reserve(entries.size());
  for (const MenuEntry& entry : entries) {
    switch (entry.kind) {
      case MenuEntry::Kind::kSeparator: menu_->addSeparator(); break;
      case MenuEntry::Kind::kBrightnessRow: addBrightnessRow(); break;
      case MenuEntry::Kind::kItem: addItem(*entry.item); break;
      case MenuEntry::Kind::kSubmenu: addSubmenu(*entry.item, entry.children, entry.exclusive); break;
    }
  }
  sync();
}

TrayMenu::~TrayMenu() {
  if (menu_) menu_->removeEventFilter(keyFilter_.get());
}

void TrayMenu::addItem(MenuItem& item) {
  QAction* action = menu_->addAction(QString());
  if (!item.keyEquivalent.empty()) {
    action->setShortcut(QKeySequence(QStringLiteral("Ctrl+") +
                                     QString::fromStdString(item.keyEquivalent).toUpper()));
    // The menu's key filter handles it; no window-wide shortcut competes.
    action->setShortcutContext(Qt::WidgetShortcut);
  }
  action->setCheckable(item.checkable);
  if (hasAction(item.action)) {
    QObject::connect(action, &QAction::triggered, menu_.get(),
                     [this, chosen = item.action] { perform_(chosen); });
  }
  rows_.push_back({&item, action, std::nullopt});
}

void TrayMenu::addSubmenu(MenuItem& title, std::span<MenuItem> children, bool exclusive) {
  QMenu* sub = menu_->addMenu(QString());
  // The title's text, state and tooltip are synced like any item's.
  rows_.push_back({&title, sub->menuAction(), std::nullopt});
  // One choice checked at a time, unless each item is a switch of its own.
  QActionGroup* group = exclusive ? new QActionGroup(sub) : nullptr;
  for (MenuItem& child : children) {
    QAction* action = sub->addAction(QString());
    action->setCheckable(child.checkable);
    if (child.checkable && group != nullptr) group->addAction(action);
    // The item's action is read when it is picked: the model may rename it.
    QObject::connect(action, &QAction::triggered, menu_.get(), [this, item = &child] {
      if (hasAction(item->action)) perform_(item->action);
    });
    rows_.push_back({&child, action, std::nullopt});
  }
}

void TrayMenu::addBrightnessRow() {
  if (style_ == BrightnessStyle::kLevelsSubmenu) {
    levels_ = menu_->addMenu(QString());
    auto* group = new QActionGroup(levels_);  // one level checked at a time
    for (int i = 0; i <= kLevels; ++i) {
      QAction* level = levels_->addAction(QString::number(i * 100 / kLevels) + QStringLiteral(" %"));
      level->setCheckable(true);
      group->addAction(level);
      levelActions_.push_back(level);
      QObject::connect(level, &QAction::triggered, menu_.get(), [this, i] {
        slider_.value = static_cast<double>(i) / kLevels;
        if (hasAction(slider_.action)) perform_(slider_.action);
      });
    }
    return;
  }
  auto* row = new QWidget;
  row->setFixedSize(420, 46);
  auto* layout = new QVBoxLayout(row);
  layout->setContentsMargins(14, 5, 14, 4);
  layout->setSpacing(4);
  brightLabel_ = new QLabel(row);
  brightLabel_->setForegroundRole(QPalette::PlaceholderText);  // the secondary text colour
  brightSlider_ = new QSlider(Qt::Horizontal, row);
  brightSlider_->setRange(0, kSliderSteps);
  brightSlider_->setTracking(slider_.continuous);
  layout->addWidget(brightLabel_);
  layout->addWidget(brightSlider_);
  QObject::connect(brightSlider_, &QSlider::valueChanged, menu_.get(), [this](int position) {
    slider_.value = static_cast<double>(position) / kSliderSteps;
    if (hasAction(slider_.action)) perform_(slider_.action);
  });
  auto* action = new QWidgetAction(menu_.get());
  action->setDefaultWidget(row);
  menu_->addAction(action);
}

void TrayMenu::sync() {
  // Runs after every tick: compares, and copies or sets only what changed.
  for (Row& row : rows_) {
    const MenuItem& now = *row.item;
    const bool fresh = !row.shown;
    // From a value: Clang decides whether a nested struct with member
    // initialisers is default-constructible before the class is complete.
    Shown& shown = fresh ? row.shown.emplace(Shown{}) : *row.shown;
    QAction& action = *row.action;
    const std::string& title = now.attributedTitle ? *now.attributedTitle : now.title;
    if (fresh || title != shown.title) {
      shown.title = title;
      action.setText(menuText(title));
    }
    // The top-consumer rows line up in the system's fixed-width font.
    const bool fixedFont = now.monospaced || now.attributedTitle.has_value();
    if (fixedFont != shown.fixedFont) {
      shown.fixedFont = fixedFont;
      action.setFont(fixedFont ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont());
    }
    if (fresh || now.enabled != shown.enabled) {
      shown.enabled = now.enabled;
      action.setEnabled(now.enabled);
    }
    if (fresh || now.hidden != shown.hidden) {
      shown.hidden = now.hidden;
      action.setVisible(!now.hidden);
    }
    if (fresh || now.checked != shown.checked) {
      shown.checked = now.checked;
      action.setChecked(now.checked);
    }
    if (fresh || now.tooltip != shown.tooltip) {
      shown.tooltip = now.tooltip;
      action.setToolTip(QString::fromStdString(now.tooltip));
    }
  }
  syncBrightness();
}

void TrayMenu::syncBrightness() {
  if (brightLabel_ == nullptr && levels_ == nullptr) return;  // no brightness control
  if (label_.text != shownLabel_) {
    shownLabel_ = label_.text;
    const QString text = menuText(label_.text);
    if (brightLabel_ != nullptr) brightLabel_->setText(text);
    if (levels_ != nullptr) levels_->setTitle(text);
  }
  const int position = sliderPosition(slider_.value);
  if (brightSlider_ != nullptr && brightSlider_->value() != position) {
    const QSignalBlocker quiet(brightSlider_);
    brightSlider_->setValue(position);
  }
  if (!levelActions_.empty()) {
    const auto level = static_cast<size_t>((position * kLevels + kSliderSteps / 2) / kSliderSteps);
    if (level < levelActions_.size() && !levelActions_[level]->isChecked()) {
      levelActions_[level]->setChecked(true);
    }
  }
}

bool TrayMenu::keyEquivalent(char key) {
  for (const Row& row : rows_) {
    const MenuItem& item = *row.item;
    if (item.keyEquivalent.size() == 1 && item.keyEquivalent[0] == key && item.enabled &&
        !item.hidden && hasAction(item.action)) {
      menu_->close();
      perform_(item.action);
      return true;
    }
  }
  return false;
}

}  // namespace ww::qt
