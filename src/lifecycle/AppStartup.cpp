#include "lifecycle/AppStartup.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

#include "account/session/TokenStore.h"
#include "favourites/FavourManager.h"
#include "favourites/LocalDatabaseManager.h"
#include "platform/Allocator.h"
#include "platform/AtomicWrite.h"
#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/FileAccess.h"
#include "platform/HostName.h"
#include "platform/Log.h"
#include "platform/TerminationSignals.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPools.h"

namespace AppStartup {

QStringList ownFolders() {
  QStringList folders;
  // From the stores' own paths, so a folder that moves moves here too.
  for (const QString& file :
       {UserDefaults::standardPath(), TokenStore::fallbackFilePath(), LocalDatabaseManager::defaultDatabasePath()}) {
    const QString folder = QFileInfo(file).absolutePath();
    if (!folders.contains(folder)) folders << folder;
  }
  return folders;
}

namespace {
// What launch reads and cleans; dropped at quit (the next launch does it again).
QThreadPool* startupLane() {
  static QThreadPool* lane = WorkerPools::newSerialPool("StartupCleanup", WorkerPools::Queued::drop);
  return lane;
}
}  // namespace

void removeStaleTemporariesInBackground() {
  Background::post(startupLane(), [folders = ownFolders()] {
    for (const QString& folder : folders) FileAccess::removeStaleTemporaries(folder, AtomicWrite::isTemporaryName);
  });
}

void openSettings() {
  const Blocking::StartupScope startup;
  UserDefaults::standard();
  // The default author of the settings: the bus is asked once, here.
  HostName::localizedName();
}

void openFavourites() {
  const Blocking::StartupScope startup;
  LocalDatabaseManager::shared();
  // Its table made and its records read, before any screen shows a favourite.
  FavourManager::shared();
}

void tuneAllocator() { Allocator::tuneForPictures(); }

void quitOnTerminationSignals() { TerminationSignals::quitApplicationOnSignal(); }

void installQtTranslationsInBackground(std::function<void(QTranslator* installed)> done) {
  QThread* gui = QCoreApplication::instance()->thread();
  Background::run(
      startupLane(), nullptr,
      [gui]() -> QTranslator* {
        auto translator = std::make_unique<QTranslator>();
        const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder)) {
          Log::line(QStringLiteral("AppStartup - Qt 的中文翻译未找到: ") + folder);
          return nullptr;
        }
        translator->moveToThread(gui);
        return translator.release();
      },
      [done = std::move(done)](QTranslator* translator) {
        if (translator) {
          translator->setParent(QCoreApplication::instance());
          QCoreApplication::installTranslator(translator);
        }
        if (done) done(translator);
      });
}

}  // namespace AppStartup
