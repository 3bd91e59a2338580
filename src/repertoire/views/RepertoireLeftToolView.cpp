/*
 * Keeps a column of buttons in step with the stored toolbar slots. Each show subscribes to the
 * store's update notification and reloads, and each hide unsubscribes, so changes made while
 * hidden are picked up on the next show. A reload replaces m_items and rebuilds all slot buttons
 * from it. Clicks go out through the two public callbacks, and nothing is written back to the
 * store here.
 */
#include "repertoire/views/RepertoireLeftToolView.h"

#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "repertoire/views/RepertoireButton.h"
#include "ui/Icons.h"
#include "ui/SystemColors.h"

// The items passed in are shown only until the first showEvent(), which replaces them with the
// store's list.
RepertoireLeftToolView::RepertoireLeftToolView(QList<RepertoireToolbarItem> toolbarItems, QWidget* parent)
    : QWidget(parent), m_items(std::move(toolbarItems)) {
  setObjectName(QStringLiteral("repertoireLeftToolView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 12, 8, 0);
  layout->setSpacing(12);
  layout->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

  m_newButton = new QToolButton(this);
  m_newButton->setObjectName(QStringLiteral("newRepertoireButton"));
  m_newButton->setToolTip(QStringLiteral("新建 Repertoire"));
  m_newButton->setFixedSize(32, 32);
  m_newButton->setAutoRaise(true);
  m_newButton->setIcon(Icons::tinted(QStringLiteral("plus.circle.fill"), SystemColors::accent()));
  m_newButton->setIconSize(QSize(16, 16));
  QColor tint = SystemColors::accent();
  tint.setAlphaF(0.1);
  // HexArgb keeps the alpha of 0.1; the default name() would drop it and paint the solid accent
  // colour.
  m_newButton->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 6px; background: %1; }")
                                 .arg(tint.name(QColor::HexArgb)));
  connect(m_newButton, &QToolButton::clicked, this, [this] {
    // Tested at click time, so the callback may be set after construction or left unset.
    if (onNewRepertoire) onNewRepertoire();
  });
  layout->addWidget(m_newButton, 0, Qt::AlignHCenter);

  m_buttonLayout = new QVBoxLayout;
  m_buttonLayout->setContentsMargins(0, 0, 0, 0);
  m_buttonLayout->setSpacing(12);
  layout->addLayout(m_buttonLayout);
  layout->addStretch(1);
  rebuildButtons();
}

RepertoireLeftToolView::~RepertoireLeftToolView() { NotificationCenter::defaultCenter().removeObservers(this); }

void RepertoireLeftToolView::loadToolbarItems() {
  // The store's reading: a malformed element is skipped, the valid slots stay.
  m_items = RepertoireStore().toolbarItems();
  rebuildButtons();
}

void RepertoireLeftToolView::rebuildButtons() {
  // Deferred deletion: the button whose own menu removed its slot is still running.
  for (RepertoireButton* b : std::as_const(m_buttons)) {
    m_buttonLayout->removeWidget(b);
    b->hide();
    b->deleteLater();
  }
  m_buttons.clear();
  for (const RepertoireToolbarItem& item : std::as_const(m_items)) {
    // The item is captured by value because m_items can be replaced while an old button still
    // awaits deletion. The callback takes the path first, the button the name first.
    auto* button = new RepertoireButton(item.position, item.fileName, item.filePath, [this, item] {
      if (onToolbarButtonClick) onToolbarButtonClick(item.filePath, item.fileName);
    });
    m_buttonLayout->addWidget(button, 0, Qt::AlignHCenter);
    m_buttons.append(button);
  }
}

void RepertoireLeftToolView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Zero means not subscribed, so two shows without a hide between them do not register twice.
  if (m_observer == 0)
    m_observer = NotificationCenter::defaultCenter().addObserver(RepertoireStore::kToolbarDidUpdate, this,
                                                                 [this](const Notification&) { loadToolbarItems(); });
  loadToolbarItems();
}

void RepertoireLeftToolView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (m_observer != 0) NotificationCenter::defaultCenter().removeObserver(m_observer);
  m_observer = 0;
}
