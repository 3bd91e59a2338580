#pragma once
#include <QList>

#include "flow/FlowRecords.h"

class FavourManager;

// What the favourites channel shows: every row marked as a favourite, newest
// change first, each found under its stored path or else its standardised
// one; rows whose file is gone under both are only counted.
struct FavouriteChannelContent {
  QList<ImageItem> items;
  int missingFileCount = 0;
};

FavouriteChannelContent loadFavouriteChannel(FavourManager& manager);
