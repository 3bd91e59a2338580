#pragma once
#include <QByteArray>
#include <QDate>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "platform/BackgroundAnswers.h"

class QELModeState;

// Copies every listed image that carries a tag into a new folder beside the
// browsed one, named <folder>_<tag>_<MMdd>. Holds no state.
class TagCopyService {
 public:
  // Files copied so far out of the matching ones: called on the worker
  // before and after each file.
  using Progress = Background::Progress;
  // The file about to be copied, called on the worker just before the
  // progress that starts it, so a display can show the name beside the count.
  using FileStarted = std::function<void(const QString& fileName)>;
  // Called exactly once: on the caller's thread when no file carries the tag,
  // else on the worker (which also finds the folder and makes the target).
  // The message is the target folder's path on success.
  using Completion = std::function<void(bool success, const QString& message)>;

  void copyTaggedFiles(const QString& folderPath, const std::optional<QByteArray>& bookmarkData, const QString& tag,
                       const QStringList& imageFiles, const QMap<QString, QStringList>& fileTags, Progress progress,
                       FileStarted fileStarted, Completion completion) const;

  // Reads the browse state's folder, bookmark, list and tags once (GUI
  // thread). Starts nothing and returns false while no folder is open.
  bool copyTaggedFiles(const QELModeState& state, const QString& tag, Progress progress, FileStarted fileStarted,
                       Completion completion) const;

  static QString targetFolderName(const QString& folderPath, const QString& tag, const QDate& day);

  // The worker: the folder found (its bookmark), the target made, then
  // copyFiles.
  static void copyBesideFolder(const QString& folderPath, const std::optional<QByteArray>& bookmarkData,
                               const QString& tag, const QStringList& names, Progress progress,
                               FileStarted fileStarted, int total, Completion completion);
  // The worker: one file after the other.
  void copyFiles(const QStringList& names, const QString& sourceFolder, const QString& targetFolder,
                 Progress progress, FileStarted fileStarted, int total, Completion completion) const;
};
