#pragma once
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "repertoire/KelvraBundleManager.h"
#include "repertoire/RepertoireStore.h"

// Disk questions the repertoire screens ask: each runs on a worker and
// answers on the GUI thread, dropped once `context` (the screen) is gone.
namespace RepertoireDisk {

struct BundleCheck {
  bool exists = false;
  qint64 bytes = 0;  // every file below the bundle, when measured
};

// Sum of the file sizes below `path`, hidden items and their contents left out.
// A link to a file counts as that file; a link to a folder is not entered.
qint64 bundleSize(const QString& path);

// Whether the bundle is there and, when `measure`, how big it is.
void checkBundle(const QString& path, bool measure, const QObject* context,
                 std::function<void(const BundleCheck&)> done);

// For each path, whether it is a repertoire bundle.
void whichAreBundles(const QStringList& paths, const QObject* context, std::function<void(const QList<bool>&)> done);

// The list's add button: which of `paths` are bundles (on a worker), then
// the new ones registered and "QEL_RepertoireDidCreate" posted on the GUI
// thread (RepertoireStore::addCheckedBundles), even when the screen went
// meanwhile; `done` gets the counts while `context` lives.
void addExistingBundles(const QStringList& paths, const QObject* context,
                        std::function<void(const RepertoireStore::AddedBundles&)> done);

// What opening a bundle shows: whether it is one, then its metadata and,
// once that was read, its manifest.
struct OpenedBundle {
  bool isBundle = false;
  std::optional<KelvraBundleManager::BundleMetadata> metadata;
  std::optional<KelvraBundleManager::BundleManifest> manifest;
};
// Bundles asked one after another are answered in that order.
void readForOpening(const QString& bundlePath, const QObject* context, std::function<void(const OpenedBundle&)> done);

// Whether `folder` is a folder now.
void isFolder(const QString& folder, const QObject* context, std::function<void(bool)> done);

// Anything at all at the path, a dangling link included: a move would
// replace it. A path that cannot be looked at counts as taken.
bool somethingAt(const QString& path);
// Whether any of `paths` is taken (somethingAt), asked on a worker.
void anyTaken(const QStringList& paths, const QObject* context, std::function<void(bool)> done);
// Tests: what anyTaken asks instead of the disk, on its worker (to hold an
// answer back); empty restores the disk.
using ExistenceProbe = std::function<bool(const QString& path)>;
void setExistenceProbeForTesting(ExistenceProbe probe);

}  // namespace RepertoireDisk
