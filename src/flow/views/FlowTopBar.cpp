/*
 * Builds a row of flat buttons and keeps their texts and visibility in step with the flow's model.
 * Clicks go out to the session or the flow view and change nothing here directly; the outcome
 * comes back through the model observers, which run refresh(). Whether the whole bar shows is
 * decided apart from that, by an observer of its own on the two collapse flags.
 */
#include "flow/views/FlowTopBar.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "ui/ChromeWidgets.h"
#include "flow/views/FlowView.h"

namespace {
QPushButton* plainButton(const QString& name, QWidget* parent) {
  auto* b = new QPushButton(parent);
  b->setObjectName(name);
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  // Clicking a button must not take the keyboard focus, or the flow would stop getting its keys
  // after each click.
  b->setFocusPolicy(Qt::NoFocus);
  b->setFont(ChromeFonts::caption2());
  return b;
}
}  // namespace

FlowTopBar::FlowTopBar(FlowView& flow, QWidget* parent) : QWidget(parent), m_flow(flow), m_session(flow.session()), m_model(flow.model()) {
  setObjectName(QStringLiteral("flowTopBar"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 8, 12, 4);
  layout->setSpacing(8);
  m_back = plainButton(QStringLiteral("flowBackToMapButton"), this);
  m_back->setText(QStringLiteral("‹ 返回地图"));
  m_back->setStyleSheet(QStringLiteral("QPushButton { border: none; color: palette(highlight); }"));
  m_up = plainButton(QStringLiteral("flowUpButton"), this);
  m_up->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 4px; }"));
  m_tools = plainButton(QStringLiteral("flowFoldToolsButton"), this);
  m_tools->setText(QStringLiteral("🧰 卡片整理"));
  m_tools->setToolTip(QStringLiteral("卡片整理工具"));
  m_tools->setStyleSheet(QStringLiteral("QPushButton { border: none; color: palette(mid); }"));
  m_mode = plainButton(QStringLiteral("flowModeBadge"), this);
  m_mode->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 4px; padding: 2px 6px;"
                                       " color: palette(highlight); background: rgba(0,122,255,31); }"));
  m_location = plainButton(QStringLiteral("flowLocation"), this);
  m_location->setStyleSheet(QStringLiteral("QPushButton { border: none; color: palette(mid); text-align: right; }"));
  layout->addWidget(m_back);
  layout->addWidget(m_up);
  layout->addStretch(1);
  layout->addWidget(m_tools);
  layout->addWidget(m_mode);
  layout->addWidget(m_location);
  connect(m_back, &QPushButton::clicked, this, [this] { m_session.returnToFlowMap(); });
  connect(m_up, &QPushButton::clicked, this, [this] { m_session.goUpOneLevel(); });
  connect(m_tools, &QPushButton::clicked, this, [this] { m_flow.openFoldTools(); });
  connect(m_mode, &QPushButton::clicked, this, [this] { m_session.toggleFlowMapMode(); });
  connect(m_location, &QPushButton::clicked, this, [this] { m_flow.openCurrentFolderInFinder(); });
  using F = FlowModel::Field;
  // Both flags are needed to hide the bar: with the item bar collapsed but isTopBarHidden false,
  // it still shows.
  m_model.observe(this, {F::isItemBarCollapsed, F::isTopBarHidden},
                  [this] { setVisible(!(m_model.isItemBarCollapsed && m_model.isTopBarHidden)); });
  m_model.observe(this,
                  {F::enteredFromFlowMap, F::isFlowMapMode, F::homePath, F::resolvedURL, F::currentFolderURL,
                   F::isFavourChannelActive, F::topicFolders},
                  [this] { refresh(); });
  // Gives the buttons their first texts and visibility without waiting for a model change.
  refresh();
}

void FlowTopBar::refresh() {
  // Back and up share the leading end, and back wins: a flow entered from the map hides the up
  // button even when the session offers a title for it.
  const bool back = m_model.enteredFromFlowMap && !m_model.isFlowMapMode;
  const auto up = m_session.upButtonTitle();
  m_back->setVisible(back);
  m_up->setVisible(!back && up.has_value());
  // A button reads "&" in its text as a shortcut marker, and a folder name may contain one.
  // Without a title the hidden button simply keeps its old text.
  if (up) m_up->setText(mnemonicFree(*up));
  m_tools->setVisible(!m_model.isFlowMapMode && !m_model.isFavourChannelActive && !m_model.topicFolders->isEmpty());
  m_mode->setVisible(m_session.offersFlowMapSwitch());
  m_mode->setText(m_session.flowModeBadge());
  const QString title = m_session.locationTitle();
  m_location->setText(mnemonicFree(title) + QStringLiteral("  ↗"));
  // Tooltips know no shortcut markers, so this one takes the title unchanged.
  m_location->setToolTip(title);
}
