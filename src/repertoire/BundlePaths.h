#pragma once
#include <optional>

#include <QString>

// Path pieces the repertoire's file work shares.
namespace BundlePaths {

QString trimmedPath(const QString& path);

// Creates the folder with its parents; an existing folder counts as success.
bool makeFolder(const QString& path, QString* error);

// A name that is safe as one path component.
bool isPlainName(const QString& name);

// `parent`/`name` as a real folder, never through a symbolic link (made when
// missing and `create` is set), so nothing read or written below it lies
// outside the bundle. Nothing, with the reason in `error`, otherwise.
std::optional<QString> realSubfolder(const QString& parent, const QString& name, bool create, QString* error);

// The bundle's "Contents/Data" when both are real folders; never made.
std::optional<QString> realDataFolder(const QString& bundlePath);

}  // namespace BundlePaths
