/*
 * Shows where the flow stands and offers the step to the level above. The bar keeps no state of
 * its own: refresh asks the flow for both texts whenever its content changes, and a click goes
 * straight back to the flow. The flow is held by reference, so it must outlive the bar's use of
 * it.
 */
#include "flow/FlowTopBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "flow/FlowView.h"

FlowTopBar::FlowTopBar(FlowView& flow, QWidget* parent) : QWidget(parent), m_flow(flow) {
  setObjectName(QStringLiteral("flowTopBar"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 8, 16, 8);
  layout->setSpacing(10);
  m_up = new QPushButton(this);
  m_up->setObjectName(QStringLiteral("flowUpButton"));
  m_up->setCursor(Qt::PointingHandCursor);
  // A click leaves the keyboard focus where it was.
  m_up->setFocusPolicy(Qt::NoFocus);
  m_location = new QLabel(this);
  m_location->setObjectName(QStringLiteral("flowLocation"));
  // Without this, QLabel could take a folder name that looks like markup for rich text.
  m_location->setTextFormat(Qt::PlainText);
  m_location->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont f = m_location->font();
  f.setBold(true);
  m_location->setFont(f);
  layout->addWidget(m_up);
  layout->addWidget(m_location, 1);
  connect(m_up, &QPushButton::clicked, this, [this] { m_flow.goUpOneLevel(); });
  connect(&flow, &FlowView::contentChanged, this, &FlowTopBar::refresh);
  // Hidden only when both flags are set; either one alone leaves the bar visible.
  connect(&flow, &FlowView::chromeChanged, this,
          [this] { setVisible(!(m_flow.isItemBarCollapsed && m_flow.isTopBarHidden)); });
  // Fills the texts once, since contentChanged has not yet reached this bar.
  refresh();
}

void FlowTopBar::refresh() {
  const auto up = m_flow.upButtonTitle();
  m_up->setVisible(up.has_value());
  if (up) m_up->setText(*up);
  const QString title = m_flow.locationTitle();
  m_location->setText(title);
  m_location->setToolTip(title);
}
