#include "browse/common/ProfessionalToolbar.h"

#include <QHBoxLayout>
#include <QPainter>

#include "state/QELModeState.h"
#include "browse/common/ModeSwitcherView.h"
#include "browse/common/ProfessionalStyle.h"
#include "browse/common/ToolbarComponents.h"
#include "platform/Log.h"

ProfessionalToolbar::ProfessionalToolbar(QELModeState& state, Binding<bool> isFullScreen,
                                         std::function<void(const QUrl&)> onFolderSelect,
                                         std::function<void()> onCopyPath, std::function<void()> onOpenPath,
                                         const QString& logPrefix, QWidget* parent)
    : QWidget(parent),
      m_state(state),
      m_isFullScreen(std::move(isFullScreen)),
      m_onFolderSelect(std::move(onFolderSelect)),
      m_folderLog(state, logPrefix) {
  auto* layout = ToolbarComponents::barLayout(this);
  const ToolbarComponents::FolderChooser chooser = ToolbarComponents::folderChooser(state, m_onFolderSelect, this);
  m_folderButton = chooser.button;
  m_prompts = chooser.prompts;
  layout->addWidget(m_folderButton);

  m_pathButtons = new QWidget(this);
  auto* pathLayout = new QHBoxLayout(m_pathButtons);
  pathLayout->setContentsMargins(0, 0, 0, 0);
  pathLayout->setSpacing(8);
  const ButtonColors& colors = ToolbarComponents::darkButtonColors();
  m_copyButton = ToolbarComponents::copyPathButton(colors, m_pathButtons);
  m_openButton = ToolbarComponents::openPathButton(colors, m_pathButtons);
  m_openButton->setToolTip(QStringLiteral("在文件管理器中显示"));
  connect(m_copyButton, &QAbstractButton::clicked, this, [onCopyPath] {
    if (onCopyPath) onCopyPath();
  });
  connect(m_openButton, &QAbstractButton::clicked, this, [onOpenPath] {
    if (onOpenPath) onOpenPath();
  });
  pathLayout->addWidget(m_copyButton);
  pathLayout->addWidget(m_openButton);
  layout->addWidget(m_pathButtons);
  layout->addStretch(1);
  // The page's collapsed mode switcher sits over this end of the bar.
  layout->addSpacing(ModeSwitcherView::reservedTrailingWidth());

  ToolbarComponents::followState(this, state, m_folderLog, {}, [this] { m_refreshLater.request(); });
  refresh();
}

bool ProfessionalToolbar::showsPathButtons() const { return !m_pathButtons->isHidden(); }

void ProfessionalToolbar::refresh() {
  ToolbarComponents::updateFolderButton(m_folderButton, m_state, ToolbarComponents::darkButtonColors());
  const auto& folder = m_state.originalFolderPath.get();
  m_pathButtons->setVisible(folder.has_value());
  if (folder) m_copyButton->setToolTip(QStringLiteral("复制路径: ") + *folder);
  update();
}

void ProfessionalToolbar::paintEvent(QPaintEvent*) {
  const ProfessionalColors& c = ProfessionalStyles::colors(m_state.professionalModeStyle);
  QPainter p(this);
  p.fillRect(rect(), c.background);
  ProfessionalStyles::paintEdge(p, rect(), ProfessionalStyles::Edge::bottom, c.divider);
}
