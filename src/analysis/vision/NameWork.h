#pragma once
#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/Background.h"

class QThreadPool;

// Name grouping of a folder's files and its undo: files whose names start
// alike (first three characters, length within 2, same extension) and, with
// a Vision index, are alike people or not people by their MARK label, are
// renamed "_G<n>_<name>"; the clean-up takes that tag off again. Renames
// never replace a file. Holds no state.
class EDIT1_NAMEWORK {
 public:
  struct FileInfo {
    QString fileName;
    QString prefix;          // first three characters of nameWithoutExt
    int nameLength = 0;      // characters (grapheme clusters) of nameWithoutExt
    QString fileExtension;   // lower-cased; empty without one
    QString nameWithoutExt;
    std::optional<QString> markTag;
  };

  struct GroupResult {
    int groupIndex = 0;  // 1-based
    std::vector<FileInfo> files;
    QString groupPrefix;  // "1".."9", or zero-filled to the digits of the group count
  };

  // The steps of a grouping run, each told before its progress: the steps
  // before the renames count files but handle none yet; the renames count
  // each file renamed, skipped or failed.
  enum class Stage { listed, filtered, labelled, grouped, renaming };
  using StageReached = std::function<void(Stage)>;

  struct RenameOutcome {
    int renamed = 0;
    std::optional<QString> errorMessage;
    // Nothing was there to rename (no file, no tagged name): no failure.
    bool nothingToDo = false;
  };
  struct GroupOutcome {
    std::vector<GroupResult> groups;
    int renamed = 0;
    std::optional<QString> errorMessage;
  };

  // A run's failures for its message: `lead`, then the first
  // kListedFailures of them and how many more (each is in the log already),
  // so a message for thousands stays a few lines high.
  static constexpr int kListedFailures = 10;
  static QString failureSummary(const QString& lead, const QStringList& failures);

  // "^_G\d+_" at the start of a name.
  static bool hasGroupTag(const QString& name);
  // The name without that tag (the name itself when it has none).
  static QString withoutGroupTag(const QString& name);

  // The folder's visible files (links to files included, folders left out),
  // in listing order; empty on any failure (logged). With `undecodable`,
  // names that are not valid UTF-8 (no path built from their text reaches
  // the file) go there instead, as decoded text.
  static QStringList withFolderAccess(const QString& folderPath, const std::optional<QByteArray>& bookmark,
                                      QStringList* undecodable = nullptr);

  // A whole grouping run, blocking the calling thread; steps and progress
  // come on that thread.
  static GroupOutcome groupFiles(const QString& folderPath, const std::optional<QByteArray>& bookmark,
                                 const Background::Progress& progress = {}, const StageReached& stage = {});
  // The same in the background; steps, progress and the result on the GUI
  // thread, in the order made (dropped once `context` is gone, when given).
  static void groupFilesAsync(const QString& folderPath, const std::optional<QByteArray>& bookmark,
                              Background::Progress progress, StageReached stage,
                              std::function<void(const GroupOutcome&)> completion, const QObject* context = nullptr);

  static QMap<QString, QString> loadMarkLabels(const QString& folderPath, const QStringList& fileNames);
  static FileInfo makeFileInfo(const QString& fileName, const std::optional<QString>& markTag = std::nullopt);
  // Code-point order after canonical normalisation.
  static bool fileNameLess(const QString& a, const QString& b);
  static std::vector<GroupResult> buildGroups(const std::vector<FileInfo>& sorted);
  static QString formatGroupNumber(int number, int total);
  // `unreachable`: names that are not valid UTF-8; each fails with that reason.
  static RenameOutcome renameGroupedFiles(const std::vector<GroupResult>& groups, const QString& folderPath,
                                          const std::optional<QByteArray>& bookmark,
                                          const Background::Progress& progress, const QStringList& unreachable = {});

  // The clean-up: blocking, and in the background with the result on the GUI thread.
  static RenameOutcome cleanGroupPrefixes(const QString& folderPath, const std::optional<QByteArray>& bookmark);
  static void cleanGroupPrefixesAsync(const QString& folderPath, const std::optional<QByteArray>& bookmark,
                                      std::function<void(const RenameOutcome&)> completion,
                                      const QObject* context = nullptr);
  static RenameOutcome removeGroupPrefixes(const QStringList& names, const QString& folderPath,
                                           const std::optional<QByteArray>& bookmark,
                                           const QStringList& unreachable = {});
  // The renames' one worker: a grouping and a clean-up of one folder never
  // rename side by side.
  static QThreadPool* renameLane();
};
