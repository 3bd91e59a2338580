/*
 * Shows the favourite-copy switch and target number and writes changes to shared settings. The
 * widget keeps no copy of its own: a click alters the stored value, and the change signal from the
 * user defaults brings the new value back through syncFromDefaults. Changes made elsewhere arrive
 * by the same path.
 */
#include "flow/channels/views/FavCopyTargetSelector.h"

#include <QPainter>
#include <QVBoxLayout>

#include "ui/ChromeWidgets.h"
#include "core/LabelColors.h"
#include "ui/SystemColors.h"
#include "flow/FlowViewMemoryManager.h"
#include "flow/channels/views/ChannelBarWidgets.h"
#include "ui/LabelledSwitch.h"
#include "flow/channels/FavCopyTarget.h"
#include "platform/UserDefaults.h"

namespace {

// "REP" and the slot number on an accent-outlined capsule, 28 high.
class TargetButton : public QAbstractButton {
 public:
  explicit TargetButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(QStringLiteral("工作库 Repertoire：选择目标库位置编号"));
  }
  QSize sizeHint() const override { return {68, 28}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = SystemColors::accent();
    p.setBrush(LabelColors::withOpacity(accent, isDown() ? 0.16 : 0.08));
    p.setPen(QPen(LabelColors::withOpacity(accent, 0.6), 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);

    const QFont repFont = ChromeFonts::caption2();
    const QFont numberFont = ChromeFonts::caption();
    const QString rep = QStringLiteral("REP");
    // The number is the button's text, set by syncFromDefaults.
    const QString number = text();
    const int repW = QFontMetrics(repFont).horizontalAdvance(rep);
    const int numberW = QFontMetrics(numberFont).horizontalAdvance(number);
    // Centres both texts as one group with a gap of 4. With widths 20 and 8 in a button 68 wide,
    // REP starts at 18 and the number at 42.
    double x = (width() - (repW + 4 + numberW)) / 2.0;
    p.setFont(repFont);
    p.setPen(accent);
    p.drawText(QRectF(x, 0, repW + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, rep);
    x += repW + 4;
    p.setFont(numberFont);
    p.setPen(SystemColors::label());
    p.drawText(QRectF(x, 0, numberW + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, number);
  }
};

}  // namespace

FavCopyTargetSelector::FavCopyTargetSelector(QWidget* parent)
    : QWidget(parent), m_switch(new LabelledSwitch(QStringLiteral("fav-cp"), this)), m_button(new TargetButton(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(m_switch, 0, Qt::AlignHCenter);
  layout->addWidget(m_button);

  FlowViewMemoryManager& memory = FlowViewMemoryManager::shared();
  connect(m_switch, &QAbstractButton::toggled, this, [&memory](bool on) {
    // Writes only a real difference, which avoids a needless change signal.
    if (memory.isFavCopyEnabled() != on) memory.setFavCopyEnabled(on);
  });
  // The returned place is not needed, since the label follows the stored value.
  connect(m_button, &QAbstractButton::clicked, this, [] { FavCopyTarget::cycleFavCopyTarget(); });
  // The digit keys of the flow change the target too: show every change.
  connect(&memory.userDefaults(), &UserDefaults::changed, this, [this, &memory](const QString& key) {
    if (key == memory.favCopyEnabledKey || key == memory.favCopyTargetPositionKey) syncFromDefaults();
  });
  syncFromDefaults();
}

// Raises 0 or a negative place to 1 and leaves valid values unwritten.
void FavCopyTargetSelector::normaliseStoredTarget() {
  FlowViewMemoryManager& memory = FlowViewMemoryManager::shared();
  if (memory.favCopyTargetPosition() < 1) memory.setFavCopyTargetPosition(1);
}

void FavCopyTargetSelector::syncFromDefaults() {
  FlowViewMemoryManager& memory = FlowViewMemoryManager::shared();
  // Without the blocker, setChecked would emit toggled and run the handler that writes the setting
  // while it is only being displayed.
  const QSignalBlocker block(m_switch);
  m_switch->setChecked(memory.isFavCopyEnabled());
  m_button->setText(QString::number(memory.favCopyTargetPosition()));
  m_button->update();
}
