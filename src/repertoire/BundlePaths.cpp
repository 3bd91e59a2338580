/*
 * Builds and checks the folder paths of a bundle. realDataFolder() descends one level at a time
 * through realSubfolder(), which accepts a single plain name and returns a path only once a
 * directory is seen there.
 */
#include "repertoire/BundlePaths.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/Blocking.h"
#include "platform/FileAccess.h"

namespace BundlePaths {

// "/a/b//" becomes "/a/b", while a lone "/" stays, since cutting it would leave no path.
QString trimmedPath(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  return p;
}

bool makeFolder(const QString& path, QString* error) {
  Blocking::assertAllowed("BundlePaths::makeFolder");
  std::error_code ec;
  const std::filesystem::path p(QFile::encodeName(path).toStdString());
  std::filesystem::create_directories(p, ec);
  if (!ec && std::filesystem::is_directory(p, ec)) return true;
  // If something other than a folder stands there and no error code was given, ENOTDIR supplies
  // the reason.
  if (error) *error = FileAccess::makeFolderRefusal(path, ec ? ec.value() : ENOTDIR);
  return false;
}

// A slash or ".." would lead out of the parent folder, and a null character would end the path
// early in system calls.
bool isPlainName(const QString& name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

std::optional<QString> realSubfolder(const QString& parent, const QString& name, bool create, QString* error) {
  Blocking::assertAllowed("BundlePaths::realSubfolder");
  if (!isPlainName(name)) {
    if (error) *error = QStringLiteral("“%1” is not a valid folder name").arg(name);
    return std::nullopt;
  }
  const QString path = parent + QLatin1Char('/') + name;
  switch (FileAccess::kindOf(path)) {
    case FileAccess::Kind::directory:
      return path;
    case FileAccess::Kind::missing:
      // mkdir() makes one level only, so the parent must exist. The kind is read again so that
      // success rests on what is there now.
      if (create && QDir(parent).mkdir(name) && FileAccess::kindOf(path) == FileAccess::Kind::directory) return path;
      if (error)
        *error = create ? QStringLiteral("The folder “%1” couldn’t be created in “%2”.").arg(name, parent)
                        : QStringLiteral("The folder “%1” doesn’t exist.").arg(path);
      return std::nullopt;
    default:
      if (error) *error = QStringLiteral("“%1” is not a folder.").arg(path);
      return std::nullopt;
  }
}

std::optional<QString> realDataFolder(const QString& bundlePath) {
  // Looking never creates anything, and a missing folder is an ordinary answer here, so no error
  // text is asked for.
  const auto contents = realSubfolder(trimmedPath(bundlePath), QStringLiteral("Contents"), false, nullptr);
  if (!contents) return std::nullopt;
  return realSubfolder(*contents, QStringLiteral("Data"), false, nullptr);
}

}  // namespace BundlePaths
