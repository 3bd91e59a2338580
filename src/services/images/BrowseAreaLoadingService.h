#pragma once
#include <QObject>
#include <QString>

class QELModeState;

// Hands a folder to the browse state: marks it loading, lists the folder,
// installs the list, selects the first image, starts reading every file's
// tags (delivered later on the main queue) and clears the loading mark.
// Main thread only.
class BrowseAreaLoadingService : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // On return imageFiles holds the folder's images, selectedImageIndex is 0
  // when there is at least one, and isLoadingImages is false.
  void loadImages(const QString& folderPath, QELModeState& state);
  // Queues the reading of the tags of the state's files into fileTags; does
  // nothing without a folder path and bookmark in the state.
  void loadFileTags(QELModeState& state);
};
