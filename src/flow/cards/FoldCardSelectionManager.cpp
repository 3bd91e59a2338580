#include "flow/cards/FoldCardSelectionManager.h"

FoldCardSelectionManager& FoldCardSelectionManager::shared() {
  static FoldCardSelectionManager* instance = new FoldCardSelectionManager();
  return *instance;
}
