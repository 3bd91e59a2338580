/*
 * Builds a card with one switch row per entry of kRows and keeps the switches in step with the
 * stored settings. A click goes to BrowseModeSettings or Mode11Preferences, whose changed signal
 * leads to refresh(), which sets the switches from the stored values. The handlers listen to
 * clicked, which setChecked() does not emit, so refreshing never writes back. The delete log
 * switch stands outside this loop: its click writes straight to the user defaults, and its state
 * is read again each time the page is shown.
 */
#include "settings/views/BrowseModeSettingsView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/FeatureLogManager.h"
#include "platform/UserDefaults.h"
#include "settings/BrowseModeSettings.h"
#include "settings/Mode11Preferences.h"
#include "settings/views/SettingsCard.h"
#include "ui/ChromeWidgets.h"
#include "ui/Icons.h"
#include "ui/LabelledSwitch.h"
#include "ui/SystemColors.h"

namespace {

// Used in two forms: with "FeatureLog_" in front as the key the click writes, and bare when
// FeatureLogManager is asked for the state. A change here touches both.
constexpr char kCurateDeleteFeature[] = "BRIMTESSA_CURATE_DELETE";

// Plain pointers to literals, so the table needs no clean-up. The subtitle holds Chinese text and
// must be read as UTF-8; the symbol name is plain ASCII.
struct ModeRow {
  AppMode mode;
  const char* symbol;
  const char* subtitle;
};
// The order here is the order on the page. The creative entry must stay: its row creates m_vision
// and m_curateLog, which refresh() and showEvent() use without a null check.
const ModeRow kRows[] = {
    {AppMode::classic, "rectangle.stack", "标准模式1"},
    {AppMode::corvant, "square.grid.2x2", "专业模式2"},
    {AppMode::corvantRoll, "rectangle.grid.2x2", "专业模式3"},
    {AppMode::waterfallTamblor, "rectangle.grid.3x2", "瀑布流布局4"},
    {AppMode::creative, "paintbrush.fill", "创作模式11"},
};

// The mode's symbol on an accent-tinted rounded square.
class ModeBadge : public QWidget {
 public:
  ModeBadge(const QString& symbol, QWidget* parent) : QWidget(parent), m_symbol(symbol) { setFixedSize(40, 40); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    QColor tint = SystemColors::accent();
    tint.setAlphaF(0.10f);
    p.fillPath(path, tint);
    // The 18 pixel symbol is centred in the 40 pixel badge: (40 - 18) / 2 = 11 on each side. The
    // device pixel ratio is passed along so the symbol can be drawn for the screen's scale.
    p.drawPixmap(QPointF(11, 11), Icons::pixmap(m_symbol, 18, SystemColors::accent(), devicePixelRatioF()));
  }

 private:
  QString m_symbol;
};

// A switch with its note below, indented under the creative mode's row.
QWidget* noteSwitch(LabelledSwitch* toggle, const QString& note, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  // 56 is the badge's 40 plus the row's spacing of 16, so the switch and its note line up with the
  // mode's title. Change one and the others must follow.
  column->setContentsMargins(56, 0, 0, 0);
  column->setSpacing(4);
  // The switch arrives without a parent; from here the box owns it and deletes it.
  toggle->setParent(box);
  toggle->setFont(ChromeFonts::body());
  column->addWidget(toggle, 0, Qt::AlignLeft);
  QLabel* text = SettingsText::label(note, ChromeFonts::caption(), box, true);
  text->setWordWrap(true);
  column->addWidget(text);
  return box;
}

}  // namespace

BrowseModeSettingsView::BrowseModeSettingsView(QWidget* parent)
    : BrowseModeSettingsView(nullptr, Mode11Preferences::shared(), parent) {}

// A null settings pointer makes the page create its own set as a child, released with the page. A
// set passed in keeps its owner, and it and the preferences must outlive the page, which holds
// only a pointer and a reference.
BrowseModeSettingsView::BrowseModeSettingsView(BrowseModeSettings* settings, Mode11Preferences& preferences,
                                               QWidget* parent)
    : QWidget(parent), m_settings(settings), m_preferences(preferences) {
  // The page owns its set, loaded afresh each time the page is made.
  if (!m_settings) m_settings = new BrowseModeSettings(UserDefaults::standard(), this);

  auto* column = SettingsText::scrollingPage(this);
  QWidget* content = column->parentWidget();
  column->setContentsMargins(40, 0, 40, 20);
  column->setSpacing(24);
  column->addWidget(SettingsText::header(QStringLiteral("浏览模式"), QStringLiteral("管理可用的浏览模式"), content));

  auto* card = new SettingsCard(content);
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(20, 20, 20, 20);
  rows->setSpacing(16);
  for (const ModeRow& r : kRows) {
    auto* entry = new QWidget(card);
    auto* entryColumn = new QVBoxLayout(entry);
    entryColumn->setContentsMargins(0, 4, 0, 4);
    entryColumn->setSpacing(12);
    auto* row = new QWidget(entry);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 8, 0, 8);
    line->setSpacing(16);
    line->addWidget(new ModeBadge(QLatin1String(r.symbol), row));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    texts->addWidget(SettingsText::label(AppModes::title(r.mode), ChromeFonts::headline(), row));
    texts->addWidget(SettingsText::label(QString::fromUtf8(r.subtitle), ChromeFonts::caption(), row, true));
    line->addLayout(texts, 1);
    auto* toggle = new LabelledSwitch(QString(), row);
    // The switch has no text of its own, so the mode's title is given to screen readers by this
    // name.
    toggle->setAccessibleName(AppModes::title(r.mode));
    // A copy, so the handler holds the mode by value and not the loop's reference.
    const AppMode mode = r.mode;
    connect(toggle, &QAbstractButton::clicked, this, [this, mode](bool on) { m_settings->setEnabled(mode, on); });
    line->addWidget(toggle);
    m_switches.append({mode, toggle});
    entryColumn->addWidget(row);
    // Both members are set in this branch alone, so they are filled before the first refresh() at
    // the end of the constructor.
    if (mode == AppMode::creative) {
      m_vision = new LabelledSwitch(QStringLiteral("Vision 标签日志（VISION_INDEX）"));
      connect(m_vision, &QAbstractButton::clicked, this,
              [this](bool on) { m_preferences.setIsVisionIndexEnabled(on); });
      entryColumn->addWidget(noteSwitch(
          m_vision, QStringLiteral("开启后，在创作模式11点选图片时，程序日志（标准输出）会记录对应的 Vision 标签（默认开启）。"), entry));
      m_curateLog = new LabelledSwitch(QStringLiteral("ROLL 归档与删除日志（BRIMTESSA_CURATE_DELETE）"));
      connect(m_curateLog, &QAbstractButton::clicked, this, [](bool on) {
        // Goes to the standard defaults even when the page was given other settings and
        // preferences. Neither connected object takes part, so this click does not lead to
        // refresh().
        UserDefaults::standard().set(QStringLiteral("FeatureLog_") + QLatin1String(kCurateDeleteFeature), on);
      });
      entryColumn->addWidget(noteSwitch(
          m_curateLog, QStringLiteral("开启后，在执行 ROLL 归档和删除操作时，程序日志（标准输出）会记录对应的特性日志（默认开启）。"), entry));
    }
    rows->addWidget(entry);
  }
  column->addWidget(card);
  column->addStretch(1);

  // The changed field is ignored: refresh() is cheap enough to set the whole page again.
  connect(m_settings, &Observable::changed, this, [this](int) { refresh(); });
  connect(&m_preferences, &Observable::changed, this, [this](int) { refresh(); });
  refresh();
}

// Returns null for a mode that has no row in kRows, so callers must be ready for that.
QAbstractButton* BrowseModeSettingsView::modeSwitch(AppMode mode) const {
  for (const auto& [m, toggle] : m_switches)
    if (m == mode) return toggle;
  return nullptr;
}

QAbstractButton* BrowseModeSettingsView::visionIndexSwitch() const { return m_vision; }
QAbstractButton* BrowseModeSettingsView::curateDeleteLogSwitch() const { return m_curateLog; }

// Leaves m_curateLog alone, as its value belongs to neither of the two observed objects;
// showEvent() sets it.
void BrowseModeSettingsView::refresh() {
  for (const auto& [mode, toggle] : m_switches) toggle->setChecked(m_settings->enabledModes->contains(mode));
  m_vision->setChecked(m_preferences.isVisionIndexEnabled);
}

void BrowseModeSettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The stored switch may have been changed elsewhere since the last showing.
  m_curateLog->setChecked(FeatureLogManager::shared().isEnabled(QLatin1String(kCurateDeleteFeature)));
}
