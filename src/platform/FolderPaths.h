#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

// When two path texts name the same folder: separators doubled or trailing
// and "." components do not count, and canonically equivalent Unicode
// spellings are equal (names arrive decomposed from some file systems).
// Letter case counts, ".." is not resolved (through a link it leads
// elsewhere than the text says) and nothing is asked of the file system.
namespace FolderPaths {

// The form compared: equal forms name the same folder. Empty for an empty path.
QString comparable(const QString& path);

// An empty path names no folder, not even the same one as another empty path.
bool same(const QString& a, const QString& b);

// The path of `name` inside `folder` ("/" and a name below it is "/name").
inline QString fileIn(const QString& folder, const QString& name) {
  return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// A path given as bytes (the command line) as text, or nothing when the
// bytes are not a name the text can give back (not valid UTF-8).
std::optional<QString> fromBytes(const QByteArray& bytes);

}  // namespace FolderPaths
