#pragma once
#include <memory>
#include <vector>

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

}  // namespace StateModel
