#pragma once
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "cards/CardFileKinds.h"
#include "platform/BackgroundAnswers.h"
#include "platform/CancelToken.h"
#include "platform/Observable.h"

namespace Background {
class OwnedPool;
}

// Imports a card's new pictures and videos into a numbered roll folder
// ("roll%02d") under a destination base folder: "JPG" for JPEGs, one folder
// per RAW and video kind named after the first such file's extension.
// A card file counts as imported when a file of the same name (any case)
// and size lies in any roll and has the card file's modification time (a
// copy keeps it) or, failing that, its contents. Copies never replace a
// file, never follow links on the card, keep modification times and user.*
// attributes, get the user's usual permissions (not the card's), and appear
// under their final name only when complete.
class CardImportService : public Observable {
  Q_OBJECT
 public:
  enum Field { ImportProgressField, ImportStatusField };

  // A folder or file of the card that could not be read, and why.
  struct ReadProblem {
    QString path;
    QString reason;
    bool nameNotUtf8 = false;  // there, but no path reaches a name that is not UTF-8
  };

  struct NewFileInfo {
    QStringList jpgFiles;
    QStringList rawFiles;
    QStringList videoFiles;
    qint64 totalSize = 0;
    int alreadyImported = 0;    // the same file is in a roll: left on the card
    int sameNameDifferent = 0;  // a roll holds the name for another picture: imported under a new name
    QList<ReadProblem> unreadable;
    // Pictures and camera files the import does not take, by upper-cased
    // extension: they stay on the card.
    QMap<QString, int> otherKinds;
    // The roll numbers under the destination base when it was read, ascending.
    QList<int> rolls;
    int count() const { return int(jpgFiles.size() + rawFiles.size() + videoFiles.size()); }
    bool isEmpty() const { return count() == 0; }
    int otherKindCount() const {
      int n = 0;
      for (int c : otherKinds) n += c;
      return n;
    }
  };

  struct Filtered {
    QStringList newFiles;
    int alreadyImported = 0;
    int sameNameDifferent = 0;
  };

  // What a walk of the card found.
  struct CardScan {
    QStringList files;  // JPG, RAW and video files, in walk order
    QList<ReadProblem> unreadable;
    QMap<QString, int> otherKinds;
  };

  // Lists a folder's entries (hidden ones included); none, with the reason
  // in `error`, when it cannot be read.
  using FolderLister = std::function<std::optional<QStringList>(const QString& folder, QString* error)>;

  // Filling an existing roll adds files beside its own; a new roll must not
  // exist yet when the copy starts.
  enum class RollChoice { existing, newRoll };

  // Files copied so far out of all the import's files.
  using Progress = Background::Progress;
  // What the import is doing, for a one-line status; comes right after the
  // progress step it describes.
  using StatusChanged = std::function<void(const QString& status)>;
  using Completion = std::function<void(bool ok, const QString& error)>;
  // Where a running import stands, for a live view: reported on the main
  // thread when a file starts and a few times a second while it copies.
  struct ImportDetail {
    int filesDone = 0;
    int filesTotal = 0;
    qint64 bytesDone = 0;
    qint64 bytesTotal = 0;
    QString currentFile;  // the name being copied; empty once all are done
  };
  using DetailProgress = std::function<void(const ImportDetail&)>;

  static inline const QString noNewFilesMessage = QStringLiteral("没有发现新文件需要导入");
  static inline const QString cancelledMessage = QStringLiteral("导入已取消");
  static inline const QString allRollsTakenMessage =
      QStringLiteral("roll01 到 roll99 都已存在，无法新建 roll，请选择已有的 roll 或更换本地工作文件夹");

  static CardImportService& shared();
  explicit CardImportService(QObject* parent = nullptr);
  ~CardImportService() override;

  // Written by the storage page while it shows an import.
  Published<double> importProgress{this, ImportProgressField, 0.0};
  Published<QString> importStatus{this, ImportStatusField, QString()};

  // A folder of a roll that an import fills, and how many files it gets.
  struct TypeFolder {
    CardFileKinds::Kind kind = CardFileKinds::Kind::none;
    QString path;
    int count = 0;
  };
  // The folders these files go to in `rollFolder`, in the order JPG, RAW,
  // video; an empty list makes none.
  static QList<TypeFolder> typeFolders(const QString& rollFolder, const QStringList& jpgFiles,
                                       const QStringList& rawFiles, const QStringList& videoFiles);

  static QList<int> availableRolls(const QString& destinationBase);
  // availableRolls on a worker; `done` gets them on the GUI thread unless
  // `context` is gone by then.
  static void readRollsAsync(const QString& destinationBase, const QObject* context,
                             std::function<void(const QList<int>&)> done);
  // The smallest number 1..99 not in `taken`; none when every one is taken.
  static std::optional<int> nextRollNumber(const QList<int>& taken);
  static QString rollFolderPath(const QString& destinationBase, int rollNumber);
  // Every entry, hidden ones included, in name order; a folder that cannot be
  // read (an I/O error part way included) gives none, and why in `error`.
  static std::optional<QStringList> listFolder(const QString& folder, QString* error);
  // Walks the whole card (links neither taken nor followed); folders and
  // files that cannot be read are reported in `unreadable`.
  static CardScan scanCard(const QString& sourcePath, const FolderLister& lister = {});
  static QStringList scanCardFiles(const QString& sourcePath);
  // Also removes the temporary files that copies killed half-way left in the rolls.
  static QStringList existingRollFilePaths(const QString& destinationBase);
  static Filtered filterNewFiles(const QStringList& cardPaths, const QStringList& existingPaths);
  static qint64 totalSize(const QStringList& paths);
  static NewFileInfo scanNewFiles(const QString& sourcePath, const QString& destinationBase,
                                  const FolderLister& lister = {});
  // The same on a worker, through this service's folder lister; `done` gets
  // the scan on the GUI thread unless `context` is gone by then.
  void scanNewFilesAsync(const QString& sourcePath, const QString& destinationBase, const QObject* context,
                         std::function<void(const NewFileInfo&)> done) const;
  static QString uniqueDestinationPath(const QString& folder, const QString& fileName);
  static QString formatFileSize(qint64 bytes);

  // Copies on the service's worker, one file at a time. `progress` and then
  // `status` run on the main thread, together, after every file and once
  // more with all files done and "导入完成", or `partialStatus()` when
  // parts of the card were not taken (`problems`); `completion` runs
  // on the main thread last, with the first error's text (`cancelledMessage`
  // after cancelImport()).
  void importFiles(const QString& destinationBase, int rollNumber, RollChoice choice, const QStringList& jpgFiles,
                   const QStringList& rawFiles, const QStringList& videoFiles, Progress progress,
                   StatusChanged status, Completion completion, DetailProgress detail = {},
                   const QList<ReadProblem>& problems = {});
  // The share of a progress step shown as `importProgress`: an import with
  // no files is complete at its one step.
  static double progressFraction(int handled, int total);
  static QString partialStatus(const QList<ReadProblem>& problems);
  // The error of an import the card left mid-way: what is in the roll
  // whole, and what stays on the card.
  static QString cardRemovedMessage(const QString& rollName, int imported, int remaining);
  // The error of an import stopped by a file that could not be copied (a
  // full disk): which file and why, what is in the roll whole, and what was
  // not imported.
  static QString copyFailedMessage(const QString& fileName, const QString& reason, const QString& rollName,
                                   int imported, int remaining);
  // Stops the imports started so far: the file being copied is dropped (its
  // temporary copy removed), files already complete stay in the roll, and
  // folders this import made that are still empty are removed.
  void cancelImport();

  // Reads of card files go through this when set (tests: a card pulled mid-copy).
  void setSourceReader(std::function<ssize_t(int, void*, size_t)> reader) { m_reader = std::move(reader); }
  // Listings of card folders go through this when set (tests: a folder that gives an I/O error).
  void setFolderLister(FolderLister lister) { m_lister = std::move(lister); }
  const FolderLister& folderLister() const { return m_lister; }

 private:
  std::unique_ptr<Background::OwnedPool> m_pool;  // one import at a time
  std::function<ssize_t(int, void*, size_t)> m_reader;
  FolderLister m_lister;
  CancelToken m_cancel;
};
