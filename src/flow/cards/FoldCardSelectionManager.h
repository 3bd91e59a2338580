#pragma once
#include <QSet>
#include <QUrl>
#include <functional>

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

  // The flow on screen deletes the selected folders itself (it asks, moves
  // them to the Trash and keeps the history); it installs these two. The
  // first says whether a flow with a selection is on screen.
  std::function<bool()> selectionOnScreen;
  std::function<void()> deleteSelectionOnScreen;

 private:
  FoldCardSelectionManager() = default;
};
