#pragma once
#include <QDir>
#include <QWidget>
#include <memory>
#include <optional>

#include "../cards/CardFixtures.h"
#include "AllowBlocking.h"
#include "TestSupport.h"
#include "cards/CardImportService.h"
#include "cards/DiskMonitorService.h"
#include "cards/RangeStore.h"
#include "cards/device/RecordedDeviceSource.h"
#include "cards/views/StorageView.h"
#include "platform/UserDefaults.h"
#include "settings/LocalWorkSettingsManager.h"

// A storage page over a recorded card reader and a temporary mount tree,
// with its own defaults, store, import service and work settings.
struct StorageRig {
  // The rig's own defaults and services are made and dropped by the test,
  // which may block; the page it opens may not.
  std::optional<ScopedAllowBlockingForTesting> making{std::in_place};
  QString root = TestSupport::makeTempDir(QStringLiteral("storage"));
  QString mediaRoot = root + QStringLiteral("/media/photographer");
  QString workFolder = root + QStringLiteral("/Work");
  UserDefaults defaults{root + QStringLiteral("/defaults.plist")};
  RangeStore store{defaults};
  RecordedDeviceSource* source = new RecordedDeviceSource(QStringList{mediaRoot});
  std::unique_ptr<DiskMonitorService> monitor;
  CardImportService importService;
  std::unique_ptr<LocalWorkSettingsManager> settings;
  std::unique_ptr<StorageView> page;

  explicit StorageRig(bool withWorkFolder = true) {
    QDir().mkpath(mediaRoot);
    defaults.set(QStringLiteral("authorPrefix"), QStringLiteral("Studio"));
    if (withWorkFolder) defaults.set(QStringLiteral("localWorkFolderPath"), workFolder);
    settings = std::make_unique<LocalWorkSettingsManager>(defaults);
    monitor = std::make_unique<DiskMonitorService>(std::unique_ptr<DiskDeviceSource>(source), store);
    making.reset();
    settle();
  }
  ~StorageRig() {
    page.reset();
    making.emplace();
    monitor.reset();
  }

  StorageView& open(QSize size = {900, 560}) {
    page = std::make_unique<StorageView>(*monitor, store, importService, *settings);
    page->resize(size);
    page->show();
    settle();
    return *page;
  }

  // The card's files are in place before it mounts.
  QString mountCard(const QString& name = QStringLiteral("EOS_DIGITAL"), const QString& node = QStringLiteral("/dev/sdb1"),
                    qint64 capacity = 63864569856, qint64 available = 31932284928,
                    const std::function<void(const QString&)>& fill = [](const QString& p) {
                      CardFixtures::makeExampleCard(p, QStringLiteral("Canon EOS R6"));
                    }) {
    const QString path = mediaRoot + QLatin1Char('/') + name;
    QDir().mkpath(path);
    if (fill) fill(path);
    source->setVolumeSpace(path, {capacity, available});
    source->insert(node, CardFixtures::sdReaderRecord(node.section(QLatin1Char('/'), -1)),
                   {path, node, QStringLiteral("exfat")});
    monitor->requestRefresh();
    settle();
    return path;
  }

  void settle() {
    for (int i = 0; i < 3; ++i) {
      AllowBlocking::call([&] { monitor->waitForIdle(); });
      TestSupport::spin(20);
    }
  }

  QString base() const { return page->destinationBasePath(); }
};

// Saves a screenshot for a person to look at (not compared), only when
// QEL_SHOT_DIR names a folder.
inline void saveShot(QWidget* w, const QString& name) {
  const QString dir = qEnvironmentVariable("QEL_SHOT_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(dir);
  w->grab().save(dir + QStringLiteral("/cardscreens-") + name + QStringLiteral(".png"));
}
