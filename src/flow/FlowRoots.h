#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// Where a channel's folder or the HOME folder really is, and whether a
// remembered folder still is there. Bookmarks are made, resolved and checked,
// and the root's scoped access started, here, on a worker: a folder on a slow
// or sleeping disk must not hold the GUI thread on a click.
namespace FlowRoots {

struct Found {
  std::optional<QString> root;      // the readable folder found
  std::optional<QByteArray> fresh;  // a bookmark made from the given path, when that path still is a folder
  bool accessing = false;           // the root's access was started: whoever takes it stops it
};

// With a path: a fresh bookmark of it, resolved; else (or when that fails) the
// stored bookmark, resolved. The root is the first of them that is readable;
// its access is started (Bookmark::startAccessing).
Found find(const QString& path, const std::optional<QByteArray>& bookmark);
// find on a worker; `done` on the GUI thread while `context` lives (else the
// access started is stopped again).
void findInBackground(const QString& path, const std::optional<QByteArray>& bookmark, const QObject* context,
                      std::function<void(const Found&)> done);
// The first of `paths` (remembered folders) that still exists, empty ones
// skipped, looked up on the same worker; `done` as above.
void firstExistingInBackground(const QStringList& paths, const QObject* context,
                               std::function<void(const std::optional<QString>&)> done);

// Makes `path` the HOME folder: the path is saved at once and the old
// folder's bookmark goes with it; the new bookmark is made on the worker and
// saved once made, while `path` is still the HOME (none when it cannot be
// made). `done` gets it on the GUI thread while `context` lives.
void chooseHome(const QString& path, const QObject* context,
                std::function<void(const std::optional<QByteArray>&)> done);

}  // namespace FlowRoots
