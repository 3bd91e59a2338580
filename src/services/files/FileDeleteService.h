#pragma once
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>
#include <utility>

#include "platform/Trash.h"

// Moves one file of the browsed folder to the Trash and brings exactly that
// item back on request. Holds no state; both calls are synchronous.
class FileDeleteService {
 public:
  // (success, the item's URL in the Trash); on failure `error` gets why.
  // `moved` gets what a restore checks the item against.
  std::pair<bool, std::optional<QUrl>> deleteFile(const QString& fileName, const QString& folderPath,
                                                  const std::optional<QByteArray>& bookmarkData,
                                                  QString* error = nullptr, Trash::Moved* moved = nullptr) const;

  // Moves the trashed item back to the folder; never replaces a file there,
  // and never takes what another program put in the Trash under the item's
  // name: the item must still be `moved` (without one, an item that came
  // from the folder). On failure `error` gets why, for the user, and `gone`
  // says the item is no longer in the Trash, so no later try can succeed.
  // An item another program already put back (the file in its place with the
  // size and time it went with) counts as restored, with `alreadyBack` set.
  bool restoreFile(const QString& folderPath, const QString& fileName, const std::optional<QByteArray>& bookmarkData,
                   const std::optional<QUrl>& trashFileURL, QString* error = nullptr,
                   const std::optional<Trash::Moved>& moved = std::nullopt, bool* gone = nullptr,
                   bool* alreadyBack = nullptr) const;

  // A name that stays one entry of the folder: no "/", not "." or "..".
  static bool isPlainFileName(const QString& name);

 private:
  bool restoreUsingSavedTrashPath(const QString& fileName, const QString& targetFilePath,
                                  const std::optional<QUrl>& trashFileURL, const std::optional<Trash::Moved>& moved,
                                  QString* error, bool* gone) const;
};
