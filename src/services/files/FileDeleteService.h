#pragma once
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>
#include <utility>

// Moves one file of the browsed folder to the Trash and brings exactly that
// item back on request. Holds no state; both calls are synchronous.
class FileDeleteService {
 public:
  // (success, the item's URL in the Trash); on failure `error` gets why.
  std::pair<bool, std::optional<QUrl>> deleteFile(const QString& fileName, const QString& folderPath,
                                                  const std::optional<QByteArray>& bookmarkData,
                                                  QString* error = nullptr) const;

  // Moves the trashed item back to the folder; never replaces a file there.
  // On failure `error` gets why, for the user.
  bool restoreFile(const QString& folderPath, const QString& fileName, const std::optional<QByteArray>& bookmarkData,
                   const std::optional<QUrl>& trashFileURL, QString* error = nullptr) const;

  // A name that stays one entry of the folder: no "/", not "." or "..".
  static bool isPlainFileName(const QString& name);

 private:
  bool restoreUsingSavedTrashPath(const QString& fileName, const QString& targetFilePath,
                                  const std::optional<QUrl>& trashFileURL, QString* error) const;
};
