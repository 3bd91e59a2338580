#pragma once
#include <QString>
#include <optional>

#include "favourites/FavourType.h"

// Files a newly marked favourite into the repertoire bundle of the chosen
// toolbar slot: a copy of the picture in Contents/Data/<type folder>/ and a
// PNG preview (at most 400 on its long side) in Contents/Data/fav-<type folder>/.
// When only the type changed, the existing copy (by its bytes, the one of the
// picture's name first: the picture may have been renamed since, and another
// folder's picture of that name has its own copy) and the newest preview of
// the old type move to the new type's folders instead.
//
// Settings, read on every call: "QEL_FlowFavCopyEnabled" (bool),
// "QEL_FlowFavCopyTargetPosition" (slot number from 1),
// "QEL_RepertoireToolbarItems" (the slots: {"position", "filePath", ...}).
//
// Nothing here replaces an existing file: copies and previews take a "_n"
// suffix instead, and nothing is written outside the bundle's Contents/Data.
namespace FavouriteCopy {

void favouriteCopy(const QString& filePath, std::optional<FavourType> previousType,
                   std::optional<FavourType> newType);

// The written preview's path, or nothing.
std::optional<QString> renderFavouritePNG(const QString& sourcePath, const QString& dataURL,
                                          const QString& typeFolder);

void moveLatestFavouritePNG(const QString& dataURL, const QString& fromTypeFolder, const QString& toTypeFolder);

// `folder`/`fileName`, or the first free `base`_n.`ext` (n = 1...999); the
// last candidate when all are taken.
QString uniqueDestination(const QString& folder, const QString& fileName);

}  // namespace FavouriteCopy
