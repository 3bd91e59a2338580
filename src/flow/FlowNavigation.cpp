/*
 * Works out titles and the way up purely from path text, without asking the disk. Paths go through
 * standardizedPath before they are compared, so a trailing "/" or a ".." makes no difference;
 * symbolic links are not resolved.
 */
#include "flow/FlowNavigation.h"

#include <QDir>
#include <QFileInfo>

namespace FlowNavigation {

QString standardizedPath(const QString& path) {
  if (path.isEmpty()) return path;
  QString clean = QDir::cleanPath(path);
  return clean;
}

bool isUnder(const QString& path, const QString& root) {
  const QString p = standardizedPath(path), r = standardizedPath(root);
  if (p == r) return true;
  // Root "/" needs its own case: adding a slash would give "//", which no cleaned path starts
  // with.
  if (r == QLatin1String("/")) return p.startsWith(QLatin1Char('/'));
  return p.startsWith(r + QLatin1Char('/'));
}

static QString parentOf(const QString& path) {
  const QString clean = standardizedPath(path);
  const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
  // "/a/b" gives "/a"; "/a", "/" itself and a name without a slash all give "/".
  if (slash <= 0) return QStringLiteral("/");
  return clean.left(slash);
}

static QString lastComponent(const QString& path) { return QFileInfo(standardizedPath(path)).fileName(); }

QString locationTitle(const QString& base, const QString& rootPath, const std::optional<QString>& currentFolder) {
  if (!currentFolder) return base;
  const QString root = standardizedPath(rootPath), current = standardizedPath(*currentFolder);
  QString rest;
  if (isUnder(current, root)) {
    rest = current.mid(root.size());
    // Below "/a" the rest of "/a/b/c" is "/b/c" and loses its slash; below "/" it has none to
    // lose.
    if (rest.startsWith(QLatin1Char('/'))) rest.remove(0, 1);
  } else {
    rest = lastComponent(current);
  }
  return base + QStringLiteral(" ➡️ ") + rest;
}

std::optional<QString> upButtonTitle(const QString& rootPath, const std::optional<QString>& currentFolder) {
  if (!currentFolder) return std::nullopt;
  const QString parent = parentOf(*currentFolder);
  if (parent == standardizedPath(rootPath)) return QStringLiteral("⬆️ HOME");
  return QStringLiteral("⬆️ ") + lastComponent(parent);
}

std::optional<QString> parentTarget(const QString& rootPath, const QString& currentFolder) {
  const QString root = standardizedPath(rootPath), parent = parentOf(currentFolder);
  // With root "/a", "/a/b/c" gives "/a/b", while "/a/b" and the outside "/x/y" give nothing.
  if (isUnder(parent, root) && parent != root) return parent;
  return std::nullopt;
}

}  // namespace FlowNavigation
