/*
 * Stacks a progress bar, a notice and the painted folder tree, and keeps them in step with the
 * FlowMapState it creates. The first show queues one load, and each changed signal then runs
 * sync(), which copies progress, notice and, when its revision has moved, the tree into the
 * widgets. Input goes the other way, from the rows view to the host's callbacks or, for a refresh,
 * to the state.
 */
#include "flow/dirmap/views/FlowMapView.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/ChromeWidgets.h"
#include "ui/SystemColors.h"
#include "flow/dirmap/views/FlowMapRowsView.h"
#include "flow/dirmap/FlowMapState.h"

FlowMapView::FlowMapView(const QString& rootPath, std::function<void(const QString&)> onSelectDirectory,
                         std::function<void(const QString&)> onOpenDirectory,
                         Binding<std::optional<QString>> selectedPath, QWidget* parent)
    : QWidget(parent), m_state(new FlowMapState(rootPath, this)), m_selectedPath(std::move(selectedPath)) {
  FlowMapRowsView::Callbacks callbacks;
  callbacks.onSelectDirectory = [this, onSelectDirectory](const QString& path) {
    if (onSelectDirectory) onSelectDirectory(path);
    // Read back after the host has run, so the highlight follows what the host's state now says
    // and not merely what was clicked.
    refreshSelection();
  };
  callbacks.onOpenDirectory = std::move(onOpenDirectory);
  callbacks.onRefreshNode = [this](const QString& path) { m_state->refreshNode(path); };
  m_rows = new FlowMapRowsView(std::move(callbacks), this);
  m_rows->setPlaceholderText(QStringLiteral("正在生成目录地图…"));

  m_progressGroup = new QWidget(this);
  auto* group = new QVBoxLayout(m_progressGroup);
  group->setContentsMargins(16 + 4, 8 + 4, 16 + 4, 0);
  group->setSpacing(4);
  m_progressBar = new QProgressBar(m_progressGroup);
  m_progressBar->setRange(0, 1000);
  m_progressBar->setTextVisible(false);
  m_progressBar->setFixedHeight(6);
  m_progressLabel = new QLabel(m_progressGroup);
  m_progressLabel->setFont(ChromeFonts::caption2());
  QPalette palette = m_progressLabel->palette();
  palette.setColor(QPalette::WindowText, SystemColors::secondaryLabel());
  m_progressLabel->setPalette(palette);
  group->addWidget(m_progressBar);
  group->addWidget(m_progressLabel);
  m_progressGroup->hide();

  // Why the map is incomplete or not saved; paths in it are plain text.
  m_notice = new QLabel(this);
  m_notice->setObjectName(QStringLiteral("mapNotice"));
  m_notice->setTextFormat(Qt::PlainText);
  m_notice->setWordWrap(true);
  m_notice->setFont(ChromeFonts::caption2());
  m_notice->setContentsMargins(16 + 4, 8, 16 + 4, 0);
  // Shares the palette made for the progress label, so both texts have the secondary colour.
  m_notice->setPalette(palette);
  m_notice->hide();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(m_progressGroup);
  layout->addWidget(m_notice);
  // Only the rows stretch, so they take up the space whenever the progress group or the notice is
  // hidden.
  layout->addWidget(m_rows, 1);

  // sync() is not run here, so until the first signal the rows view has no tree and shows its
  // placeholder.
  connect(m_state, &FlowMapState::changed, this, &FlowMapView::sync);
  refreshSelection();
}

QString FlowMapView::progressText() const {
  return QStringLiteral("扫描目录树… ") + QString::number(m_state->elapsedSeconds()) + QStringLiteral("s");
}

// isHidden() looks at the label's own flag, so the text is returned even while the whole panel is
// off screen.
QString FlowMapView::noticeText() const { return m_notice->isHidden() ? QString() : m_notice->text(); }

void FlowMapView::refreshSelection() { m_rows->setSelectedPath(m_selectedPath.get()); }

void FlowMapView::sync() {
  const bool generating = m_state->isGenerating();
  m_progressGroup->setVisible(generating);
  // The bar counts in thousandths: 0.4567 becomes 457, and values outside 0 to 1 are clamped to
  // its ends.
  m_progressBar->setValue(int(std::round(std::clamp(m_state->progress(), 0.0, 1.0) * 1000)));
  m_progressLabel->setText(progressText());
  m_notice->setText(m_state->notice());
  m_notice->setVisible(!m_state->notice().isEmpty());
  // setTree() lays out the whole tree again, so a signal that brings only progress must not reach
  // it. The shown revision starts at 0, so a tree counts as new once the state's revision differs
  // from that.
  if (m_state->treeRevision() != m_shownRevision) {
    m_shownRevision = m_state->treeRevision();
    m_rows->setTree(m_state->rootNode());
  }
}

void FlowMapView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // One load per panel: hiding and showing it again does not start another.
  if (m_loadRequested) return;
  m_loadRequested = true;
  // After the first paint, so the placeholder shows while the cache is read.
  QPointer<FlowMapView> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->m_state->loadOrGenerate();
  });
}

void FlowMapView::hideEvent(QHideEvent* event) {
  m_state->stopTimer();
  QWidget::hideEvent(event);
}
