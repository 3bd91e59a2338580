// The fold-card tool sheet and its layer clean-up run.
#include <QApplication>
#include <QTimer>
#include <cmath>

#include "flow/views/FlowFoldToolsSheet.h"
#include "flow/FlowLayerClean.h"
#include "flow/views/FlowView.h"

// The sheet is built on the first call and kept in m_foldToolsSheet; as a child of this view it is
// deleted with it. Later calls reuse it, which is why refresh() runs before each open().
void FlowView::openFoldTools() {
  if (!m_foldToolsSheet) {
    auto* sheet = new FlowFoldToolsSheet(*this, this);
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QDialog::finished, this, [this] {
      m_model.showingFoldTools = false;
    });
    m_foldToolsSheet = sheet;
  }
  m_model.showingFoldTools = true;
  static_cast<FlowFoldToolsSheet*>(m_foldToolsSheet)->refresh();
  static_cast<QDialog*>(m_foldToolsSheet)->open();
}

// A second call during a run does nothing, and with no topic folders the model stays untouched.
// The counters are reset before the background work starts, so its reports meet a clean state.
void FlowView::startLayerStructureClean() {
  if (m_model.isCleaningLayerStructure) return;
  QStringList folders;
  for (const TopicFolder& folder : m_model.topicFolders.get()) folders << folder.url.toLocalFile();
  if (folders.isEmpty()) return;
  m_model.isCleaningLayerStructure = true;
  m_model.cleanedFolderCount = 0;
  m_model.totalFoldersToCheck = int(folders.size());
  m_model.cleanStartTime = now();
  m_model.cleanElapsedSeconds = 0;
  m_cleanElapsedTimer->start();

  FlowLayerClean::cleanInBackground(
      folders, this,
      [this](int cleaned, int) { m_model.cleanedFolderCount = std::max(m_model.cleanedFolderCount.get(), cleaned); },
      [this] { finishLayerStructureClean(); });
}

// Timer tick. It shows whole seconds, so 12.9 s reads as 12, and stops the timer itself once no
// run is active.
void FlowView::updateCleanElapsed() {
  if (!m_model.cleanStartTime->has_value() || !m_model.isCleaningLayerStructure) {
    m_cleanElapsedTimer->stop();
    return;
  }
  m_model.cleanElapsedSeconds = int(std::floor(now() - *m_model.cleanStartTime.get()));
}

void FlowView::finishLayerStructureClean() {
  m_model.isCleaningLayerStructure = false;
  m_cleanElapsedTimer->stop();
  // The larger value wins, so the final time never falls below the last one shown.
  if (m_model.cleanStartTime->has_value())
    m_model.cleanElapsedSeconds =
        std::max(m_model.cleanElapsedSeconds.get(), int(std::floor(now() - *m_model.cleanStartTime.get())));
  reloadCurrentFolder();
}
