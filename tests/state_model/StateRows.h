#pragma once
#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "AllowBlocking.h"
#include "StateWorld.h"

namespace StateModel {

// Every store's row, in the order they run their checks: the pictures and
// their labels (our operations on files and another program's), the
// favourites, the settings, and the faults that befall them all.
std::vector<std::unique_ptr<StoreRow>> makeRows();

// The pictures and their labels (PicturesRow.cpp).
std::unique_ptr<StoreRow> makePicturesRow();
// The favourites and their copies (FavouritesRow.cpp).
std::unique_ptr<StoreRow> makeFavouritesRow();
// The stores that follow a moved picture by its name (FollowingRows.cpp).
std::unique_ptr<StoreRow> makeVisionIndexRow();
std::unique_ptr<StoreRow> makeRollBindingRow();

// A refusal must say why.
void toldOrFound(bool done, const QString& why, const QString& what, Findings& found);
// With room on every disk and the card in, a write of ours that nothing else
// stands in the way of is done: no fault outlives its cause.
void doneWithRoom(World& w, bool done, const QString& why, const QString& what, Findings& found);

// Another program saves at `path` at the last moment before our next write
// there (the writers' test hook, on the writing thread), once, while this
// lives; `save` acts with plain file calls and says whether it saved.
class SaveBetween {
 public:
  SaveBetween(const QString& path, std::function<bool()> save);
  ~SaveBetween();
  SaveBetween(const SaveBetween&) = delete;
  SaveBetween& operator=(const SaveBetween&) = delete;
  bool saved() const { return m_saved; }

 private:
  std::atomic<bool> m_tried{false};
  std::atomic<bool> m_saved{false};
};

// Another program's save of `bytes` at `path`: written aside and renamed
// over it, or (`inPlace`) written into the file it is. False when the disk
// refused it (nothing changed then).
bool otherSave(const QString& path, const QByteArray& bytes, bool inPlace);

}  // namespace StateModel
