// The fold-card tool sheet and its layer clean-up run.
#include <QApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <cmath>

#include "flow/views/FlowFoldToolsSheet.h"
#include "flow/FlowLayerClean.h"
#include "flow/views/FlowView.h"

void FlowView::openFoldTools() {
  if (!m_foldToolsSheet) {
    auto* sheet = new FlowFoldToolsSheet(*this, this);
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QDialog::finished, this, [this] {
      showingFoldTools = false;
      emit panelsChanged();
    });
    m_foldToolsSheet = sheet;
  }
  showingFoldTools = true;
  static_cast<FlowFoldToolsSheet*>(m_foldToolsSheet)->refresh();
  static_cast<QDialog*>(m_foldToolsSheet)->open();
  emit panelsChanged();
}

void FlowView::startLayerStructureClean() {
  if (isCleaningLayerStructure) return;
  QStringList folders;
  for (const TopicFolder& folder : std::as_const(topicFolders)) folders << folder.url.toLocalFile();
  if (folders.isEmpty()) return;
  isCleaningLayerStructure = true;
  cleanedFolderCount = 0;
  totalFoldersToCheck = int(folders.size());
  cleanStartTime = now();
  cleanElapsedSeconds = 0;
  m_cleanElapsedTimer->start();
  emit panelsChanged();

  QPointer<FlowView> self(this);
  QThreadPool::globalInstance()->start([self, folders] {
    int done = 0;
    for (const QString& folder : folders) {
      FlowLayerClean::cleanLayerStructure(folder);
      ++done;
      QMetaObject::invokeMethod(
          qApp,
          [self, done] {
            if (!self) return;
            self->cleanedFolderCount = std::max(self->cleanedFolderCount, done);
            emit self->panelsChanged();
          },
          Qt::QueuedConnection);
    }
    QMetaObject::invokeMethod(
        qApp,
        [self] {
          if (self) self->finishLayerStructureClean();
        },
        Qt::QueuedConnection);
  });
}

void FlowView::updateCleanElapsed() {
  if (!cleanStartTime || !isCleaningLayerStructure) {
    m_cleanElapsedTimer->stop();
    return;
  }
  cleanElapsedSeconds = int(std::floor(now() - *cleanStartTime));
  emit panelsChanged();
}

void FlowView::finishLayerStructureClean() {
  isCleaningLayerStructure = false;
  m_cleanElapsedTimer->stop();
  if (cleanStartTime) cleanElapsedSeconds = std::max(cleanElapsedSeconds, int(std::floor(now() - *cleanStartTime)));
  emit panelsChanged();
  reloadCurrentFolder();
}
