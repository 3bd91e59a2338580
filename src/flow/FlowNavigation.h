#pragma once
#include <QString>
#include <QUrl>
#include <optional>

// Where the flow stands below its root, and the way up.
namespace FlowNavigation {

// The path of the standardised file URL: "." and ".." resolved, no trailing "/".
QString standardizedPath(const QString& path);
// `path` is `root` or lies below it, compared by whole path components
// ("/a/Photos2" is not under "/a/Photos").
bool isUnder(const QString& path, const QString& root);

// base, or base + " ➡️ " + the part below the root (the last name when the
// folder lies outside it).
QString locationTitle(const QString& base, const QString& rootPath, const std::optional<QString>& currentFolder);
// "⬆️ HOME" when the parent is the root, "⬆️ " + the parent's name
// otherwise; nothing at the root.
std::optional<QString> upButtonTitle(const QString& rootPath, const std::optional<QString>& currentFolder);
// The folder going up shows: the parent while it lies under the root and is
// not the root itself; nothing means the root.
std::optional<QString> parentTarget(const QString& rootPath, const QString& currentFolder);

}  // namespace FlowNavigation
