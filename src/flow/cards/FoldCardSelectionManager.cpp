/*
 * Holds the one shared selection of folder cards, changed by toggling the mode or a single folder.
 */
#include "flow/cards/FoldCardSelectionManager.h"

FoldCardSelectionManager& FoldCardSelectionManager::shared() {
  // Created on first use and never deleted, so no destructor runs at exit.
  static FoldCardSelectionManager* instance = new FoldCardSelectionManager();
  return *instance;
}

void FoldCardSelectionManager::toggleSelectionMode() {
  isSelectionMode = !isSelectionMode.get();
  if (!isSelectionMode) selectedFolders = QSet<QUrl>();
}

void FoldCardSelectionManager::toggleSelection(const QUrl& folder) {
  selectedFolders.modify([&folder](QSet<QUrl>& set) {
    // remove() returns false when the folder was not in the set, and only then is it added.
    if (!set.remove(folder)) set.insert(folder);
  });
}
