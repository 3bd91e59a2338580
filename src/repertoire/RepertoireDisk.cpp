/*
 * Answers questions about paths by posting small closures to the repertoire's worker lanes:
 * opening a bundle goes to the serial opens lane, the other questions to the reads lane. The
 * closures hold copies of their arguments, since the caller may have returned before they run.
 * Adding bundles takes two steps, a check on a worker and then the store update in its reply. The
 * test for taken paths goes through a replaceable probe guarded by a mutex.
 */
#include "repertoire/RepertoireDisk.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <filesystem>
#include <system_error>

#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/FolderListing.h"
#include "repertoire/KelvraBundleManager.h"
#include "repertoire/RepertoireLanes.h"

namespace RepertoireDisk {

qint64 bundleSize(const QString& path) {
  Blocking::assertAllowed("RepertoireDisk::bundleSize");
  using FolderListing::Kind;
  qint64 total = 0;
  for (const FolderListing::Entry& entry : FolderListing::list(path, FolderListing::visible()).entries) {
    const QString child = path + QLatin1Char('/') + entry.name;
    // `target` looks through a link and `kind` does not, so a linked file is added while a linked
    // folder fails both tests. That also keeps a link back to a parent folder from recursing
    // without end.
    if (entry.target == Kind::file)
      total += QFileInfo(child).size();
    else if (entry.kind == Kind::folder)
      total += bundleSize(child);
  }
  return total;
}

void checkBundle(const QString& path, bool measure, const QObject* context,
                 std::function<void(const BundleCheck&)> done) {
  Background::run(
      RepertoireLanes::reads(), context,
      [path, measure] {
        BundleCheck c;
        c.exists = !path.isEmpty() && QFileInfo::exists(path);
        // `bytes` stays 0 for a missing bundle as well as for an unmeasured one, so it means
        // something only together with `exists`.
        if (c.exists && measure) c.bytes = bundleSize(path);
        return c;
      },
      std::move(done));
}

void whichAreBundles(const QStringList& paths, const QObject* context, std::function<void(const QList<bool>&)> done) {
  Background::run(
      RepertoireLanes::reads(), context,
      [paths] {
        QList<bool> bundles;
        // One answer per path, at the same index: addCheckedBundles is handed both lists side by
        // side.
        for (const QString& p : paths) bundles.append(KelvraBundleManager().isBundle(p));
        return bundles;
      },
      std::move(done));
}

void addExistingBundles(const QStringList& paths, const QObject* context,
                        std::function<void(const RepertoireStore::AddedBundles&)> done) {
  const Background::Delivery answer(context);
  // The check gets no context, because its reply does the registering and must not be dropped with
  // the screen. `answer` guards only the call to `done`.
  whichAreBundles(paths, nullptr, [paths, answer, done = std::move(done)](const QList<bool>& bundles) {
    const RepertoireStore::AddedBundles added = RepertoireStore().addCheckedBundles(paths, bundles);
    if (done && answer.alive()) done(added);
  });
}

void readForOpening(const QString& bundlePath, const QObject* context, std::function<void(const OpenedBundle&)> done) {
  Background::run(
      RepertoireLanes::opens(), context,
      [bundlePath] {
        KelvraBundleManager& manager = KelvraBundleManager::shared();
        OpenedBundle opened;
        opened.isBundle = manager.isBundle(bundlePath);
        // Each read depends on the one before, so a manifest that is set implies metadata that is
        // set.
        if (opened.isBundle) opened.metadata = manager.readMetadata(bundlePath);
        if (opened.metadata) opened.manifest = manager.readManifest(bundlePath);
        return opened;
      },
      std::move(done));
}

void isFolder(const QString& folder, const QObject* context, std::function<void(bool)> done) {
  Background::run(RepertoireLanes::reads(), context, [folder] { return QFileInfo(folder).isDir(); }, std::move(done));
}

bool somethingAt(const QString& path) {
  Blocking::assertAllowed("RepertoireDisk::somethingAt");
  std::error_code ec;
  // symlink_status does not follow the link, so a dangling one is still found. A failed lookup
  // such as a denied folder yields a type other than not_found and therefore counts as taken; `ec`
  // only keeps the call from throwing.
  const auto status = std::filesystem::symlink_status(std::filesystem::path(QFile::encodeName(path).toStdString()), ec);
  return status.type() != std::filesystem::file_type::not_found;
}

namespace {
QMutex g_probeMutex;
// Hold g_probeMutex while using the returned reference.
ExistenceProbe& existenceProbe() {
  static ExistenceProbe probe;
  return probe;
}
}  // namespace

void setExistenceProbeForTesting(ExistenceProbe probe) {
  const QMutexLocker lock(&g_probeMutex);
  existenceProbe() = std::move(probe);
}

void anyTaken(const QStringList& paths, const QObject* context, std::function<void(bool)> done) {
  ExistenceProbe probe;
  {
    // The probe is copied under the lock and called without it, so a slow probe blocks no one and
    // a later replacement does not affect this query.
    const QMutexLocker lock(&g_probeMutex);
    probe = existenceProbe();
  }
  Background::run(
      RepertoireLanes::reads(), context,
      [paths, probe = std::move(probe)] {
        for (const QString& path : paths)
          if (probe ? probe(path) : somethingAt(path)) return true;
        return false;
      },
      std::move(done));
}

}  // namespace RepertoireDisk
