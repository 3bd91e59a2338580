#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// Where a channel's folder or the HOME folder really is. Bookmarks are made,
// resolved and checked here, on a worker: a folder on a slow or sleeping disk
// must not hold the GUI thread on a click.
namespace FlowRoots {

struct Found {
  std::optional<QString> root;      // the readable folder found
  std::optional<QByteArray> fresh;  // a bookmark made from the given path, when that path still is a folder
};

// With a path: a fresh bookmark of it, resolved; else (or when that fails) the
// stored bookmark, resolved. The root is the first of them that is readable.
Found find(const QString& path, const std::optional<QByteArray>& bookmark);
// find on a worker; `done` on the GUI thread while `context` lives.
void findInBackground(const QString& path, const std::optional<QByteArray>& bookmark, const QObject* context,
                      std::function<void(const Found&)> done);

}  // namespace FlowRoots
