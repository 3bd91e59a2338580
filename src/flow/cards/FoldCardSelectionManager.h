#pragma once
#include <QSet>
#include <QUrl>

#include "platform/Observable.h"

// Selection state of the flow browser's folder cards: while selection mode
// is on, the folders the user picked.
class FoldCardSelectionManager : public Observable {
  Q_OBJECT
 public:
  enum class Field { isSelectionMode = 1, selectedFolders };

  static FoldCardSelectionManager& shared();

  Published<bool> isSelectionMode{this, int(Field::isSelectionMode), false};
  Published<QSet<QUrl>> selectedFolders{this, int(Field::selectedFolders)};

  // Leaving selection mode forgets the selection.
  void toggleSelectionMode();
  // Adds the folder, or removes it when it was selected; the mode stays.
  void toggleSelection(const QUrl& folder);

 private:
  FoldCardSelectionManager() = default;
};
