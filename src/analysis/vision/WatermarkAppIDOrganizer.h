#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/Background.h"

// Copies the pictures of a read folder into one folder per watermark App ID,
// "<parent>/_XHS/XHS_<App ID>/<file>", from the watermark text file of a
// reading. The pictures stay where they are; an earlier copy of the same
// name is replaced, the old copy going to the Trash.
class WatermarkAppIDOrganizer {
 public:
  // File name → texts, in the file's order; a later entry of the same name
  // replaces the earlier one in place.
  using TextResults = std::vector<std::pair<QString, QStringList>>;

  // Nothing when the file cannot be read, is not JSON, or has no "results"
  // array of objects; elements without a string "fileName" and a string
  // array "recognizedTexts" are skipped.
  static std::optional<TextResults> loadTextResults(const QString& path);

  // The first run of 5 to 20 ASCII letters, digits and "_" (longer runs cut
  // in pieces of 20) that holds at least one letter, case kept, looking at
  // each trimmed text in turn ("ID: abc12345 2024" → abc12345).
  static std::optional<QString> extractAppID(const QStringList& texts);

  // Copies made of all, each step told with the file it is at (just before
  // the progress, in the same hand-over).
  using FileReached = std::function<void(const QString& fileName)>;
  using Completion = std::function<void(bool success, const std::optional<QString>& outputPath,
                                        const std::optional<QString>& message)>;

  // Runs on the calling (background) thread; progress and the one completion
  // are delivered on the GUI thread (dropped once `context` is gone, when
  // given). Only plain names of regular files in the analysed folder are
  // copied; another file at a copy's place is replaced (moved to the Trash
  // first, never deleted), and one that is already there (same bytes)
  // counts as copied.
  void organizeByAppID(const QString& textFilePath, const QString& folderPath,
                       const std::optional<QByteArray>& bookmark, Background::Progress progress,
                       FileReached fileReached, Completion completion, const QObject* context = nullptr) const;
};
