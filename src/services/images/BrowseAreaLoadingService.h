#pragma once
#include <QObject>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "platform/CancelToken.h"

class QELModeState;

// Hands a folder to the browse state: marks it loading, lists the folder off
// the main thread, installs the list, selects the first image, starts reading
// every file's tags (delivered later on the main queue) and clears the
// loading mark. Main thread only.
class BrowseAreaLoadingService : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // Marks the state loading and lists the folder on a worker; back on the
  // main queue imageFiles holds the folder's images, selectedImageIndex is 0
  // when there is at least one, the tags' read is queued, isLoadingImages is
  // false and `done(true)` runs. A listing that arrives after another folder
  // was chosen, once the state is gone, or once `superseded` is cancelled (a
  // newer load of the same folder), is dropped and `done(false)` runs.
  void loadImages(const QString& folderPath, QELModeState& state, std::function<void(bool installed)> done = {},
                  CancelToken superseded = {});
  // Lists the folder's images (FileSystemService::loadImageFiles) on a
  // worker, so a large card never stalls the window; `done` runs on the main
  // queue with the names, unless `context` is gone first. The caller checks
  // that the folder is still the one shown.
  static void listFolderAsync(const QString& folderPath, const std::optional<QByteArray>& bookmarkData,
                              const QObject* context, std::function<void(const QStringList& names)> done);
  // Queues the reading of the tags of the state's files into fileTags; does
  // nothing without a folder path and bookmark in the state.
  void loadFileTags(QELModeState& state);
};
