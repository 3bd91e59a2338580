#pragma once
#include <sys/stat.h>

#include <QFile>
#include <QString>

#include "platform/Blocking.h"

// Path pieces the folder tools share.
namespace ToolPaths {

// Anything at the path, a dangling link included, makes the name taken.
inline bool taken(const QString& path) {
  Blocking::assertAllowed("ToolPaths::taken");
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

inline QString join(const QString& folder, const QString& name) {
  return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The extension after the last dot; none for "notes", "name." or ".profile".
inline QString extensionOf(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot <= 0 || dot == name.size() - 1) return {};
  return name.mid(dot + 1);
}

}  // namespace ToolPaths
