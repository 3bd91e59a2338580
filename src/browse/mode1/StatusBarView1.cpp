/*
 * Shows the state's folder, selection and image count in one bar and hides the path group while
 * there is no folder. State changes arrive as field numbers; the three fields shown here request a
 * coalesced refresh, which reads the values current when it runs. The tag row is given the state
 * itself and is not touched by refresh(). Copying and opening are left to the callbacks passed in.
 */
#include "browse/mode1/StatusBarView1.h"

#include <QHBoxLayout>
#include <QPainter>

#include "state/QELModeState.h"
#include "ui/ChromeWidgets.h"
#include "browse/common/StatusBarComponents.h"

namespace {
using F = QELModeState::Field;
}

StatusBarView1::StatusBarView1(QELModeState& state, std::function<void()> onCopyPath,
                               std::function<void()> onOpenPath, QWidget* parent)
    : QWidget(parent), m_state(state) {
  const StatusBarTextColors& colors = StatusBarComponents::lightTextColors();
  auto* layout = StatusBarComponents::barLayout(this);

  m_pathGroup = new QWidget(this);
  auto* pathLayout = new QHBoxLayout(m_pathGroup);
  pathLayout->setContentsMargins(0, 0, 0, 0);
  pathLayout->setSpacing(4);
  pathLayout->addWidget(
      new SymbolLabel(QStringLiteral("folder"), QFontMetrics(ChromeFonts::caption()).height(), colors.secondary, m_pathGroup));
  m_path = new ElidedLabel(m_pathGroup);
  m_path->setFont(ChromeFonts::caption());
  m_path->setColor(colors.primary);
  // Cutting in the middle keeps both the start of the path and the folder's own name readable.
  m_path->setElideMode(Qt::ElideMiddle);
  pathLayout->addWidget(m_path, 1);
  pathLayout->addWidget(StatusBarComponents::pathActionButtons(std::move(onCopyPath), std::move(onOpenPath), colors,
                                                               m_pathGroup));
  layout->addWidget(m_pathGroup, 0);
  layout->addStretch(1);

  m_selected = new StatusBarSelectedFileLabel(colors, this);
  layout->addWidget(m_selected);
  m_count = new StatusBarImageCountLabel(colors, this);
  layout->addWidget(m_count);
  // This stretch and the one after the path group share the spare width equally, which keeps the
  // two middle labels apart from both ends.
  layout->addStretch(1);

  m_tags = new StatusBarTagCountRow(state, StatusBarTagStyle::light(), this);
  layout->addWidget(m_tags);

  connect(&state, &Observable::changed, this, [this](int field) {
    switch (F(field)) {
      case F::originalFolderPath:
      case F::selectedImageIndex:
      case F::imageFiles:
        break;
      default:
        return;
    }
    m_refreshLater.request();
  });
  // The signal reports later changes only, so the first contents are filled in here.
  refresh();
}

void StatusBarView1::refresh() {
  const auto& folder = m_state.originalFolderPath.get();
  // Without a folder the label keeps its last text, so pathText() means something only while
  // showsPathGroup() is true.
  m_pathGroup->setVisible(folder.has_value());
  if (folder) m_path->setText(*folder);
  StatusBarComponents::showSelection(m_selected, m_count, m_state);
}

// isHidden() tells what was decided for the group even while the window is off screen, when
// isVisible() would be false.
bool StatusBarView1::showsPathGroup() const { return !m_pathGroup->isHidden(); }
bool StatusBarView1::showsSelectedFileGroup() const { return !m_selected->isHidden(); }
bool StatusBarView1::showsImageCountGroup() const { return !m_count->isHidden(); }
QString StatusBarView1::pathText() const { return m_path->text(); }

void StatusBarView1::paintEvent(QPaintEvent*) {
  // A translucent fill stands for the blurred material of the bar.
  const StatusBarChromeColors& chrome = StatusBarComponents::lightChromeColors();
  QPainter p(this);
  p.fillRect(rect(), chrome.background);
  p.fillRect(QRect(0, 0, width(), 1), chrome.divider);
}
