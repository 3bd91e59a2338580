#pragma once
#include <filesystem>
#include <system_error>

#include <QFile>
#include <QFileInfo>
#include <QString>

// Path pieces the repertoire's file work shares.
namespace BundlePaths {

inline QString trimmedPath(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  return p;
}

// Creates the folder with its parents; an existing folder counts as success.
inline bool makeFolder(const QString& path, QString* error) {
  std::error_code ec;
  const std::filesystem::path p(QFile::encodeName(path).toStdString());
  std::filesystem::create_directories(p, ec);
  if (!ec && std::filesystem::is_directory(p, ec)) return true;
  const QString reason = ec ? QString::fromLocal8Bit(ec.message().c_str()) : QStringLiteral("Not a directory");
  if (error) *error = QStringLiteral("The folder “%1” couldn’t be created: %2").arg(QFileInfo(path).fileName(), reason);
  return false;
}

}  // namespace BundlePaths
