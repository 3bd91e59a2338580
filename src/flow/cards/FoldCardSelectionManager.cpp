#include "flow/cards/FoldCardSelectionManager.h"

FoldCardSelectionManager& FoldCardSelectionManager::shared() {
  static FoldCardSelectionManager* instance = new FoldCardSelectionManager();
  return *instance;
}

void FoldCardSelectionManager::toggleSelectionMode() {
  isSelectionMode = !isSelectionMode.get();
  if (!isSelectionMode) selectedFolders = QSet<QUrl>();
}
