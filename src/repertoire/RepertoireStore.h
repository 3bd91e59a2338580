#pragma once
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QObject;
class UserDefaults;
class NotificationCenter;

// One listed repertoire, as the list screen shows it.
struct RepertoireInfo {
  QString path;
  QString category;
  QString createdDate;
  QString displayName;
  bool operator==(const RepertoireInfo&) const = default;
};

// One slot of the left toolbar.
struct RepertoireToolbarItem {
  qint64 position = 0;
  QString filePath;
  QString fileName;
  bool operator==(const RepertoireToolbarItem&) const = default;
};

// The two stored repertoire lists, "QEL_Repertoires" and
// "QEL_RepertoireToolbarItems": arrays of string-to-string dictionaries,
// read whole and written whole on every operation (no cached copy), so every
// screen that shares the defaults sees the same state. Elements that are no
// such dictionary are skipped (and logged) rather than emptying the list.
class RepertoireStore {
 public:
  using Entry = QMap<QString, QString>;

  static const QString kRepertoiresKey;        // "QEL_Repertoires"
  static const QString kToolbarItemsKey;       // "QEL_RepertoireToolbarItems"
  static const QString kToolbarDidUpdate;      // "QEL_RepertoireToolbarDidUpdate"
  static const QString kDidCreate;             // "QEL_RepertoireDidCreate"
  static const QString kOpenRepertoireItem;    // "QEL_OpenRepertoireItem"

  // Defaults to the standard user defaults and the default notification center.
  RepertoireStore();
  RepertoireStore(UserDefaults& defaults, NotificationCenter& center);

  // Raw lists by the reading rule: valid elements in stored order.
  QList<Entry> repertoireEntries() const;
  QList<Entry> toolbarEntries() const;
  // Whole-list writes; the slot write posts "QEL_RepertoireToolbarDidUpdate".
  void storeRepertoireEntries(const QList<Entry>& entries);
  void storeToolbarEntries(const QList<Entry>& entries);

  // Entries holding "path", "category" and "createdDate", newest first
  // (unparsable dates last, stored order kept among equals).
  QList<RepertoireInfo> repertoires() const;
  // Slots with an integer "position", "filePath" and "fileName", ascending.
  QList<RepertoireToolbarItem> toolbarItems() const;

  // --- file row operations ---
  int toolbarItemCount() const;
  // Position of the first slot whose "filePath" is `filePath`.
  std::optional<qint64> toolbarPosition(const QString& filePath) const;
  // Pins the bundle to slot `position` (from 1), replacing that slot's holder.
  void addToToolbar(const QString& filePath, const QString& fileName, qint64 position);
  // Removes every slot of the bundle and renumbers; always writes and posts.
  void removeFromToolbar(const QString& filePath, const QString& originalPath);
  // Forgets the repertoire (list and slots); the bundle on disk stays.
  void removeRepertoire(const QString& filePath, const QString& originalPath);
  // Points the first list entry at `originalPath` to `newPath`, and every
  // slot of that bundle with it. False (nothing written or posted) when no
  // entry has `originalPath`. Posts "QEL_RepertoireDidCreate" on success.
  bool reassociate(const QString& filePath, const QString& originalPath, const QString& newPath);
  // After the bundle was moved on disk: the first list entry and every slot
  // of the bundle follow it. Always posts "QEL_RepertoireDidCreate".
  void rename(const QString& filePath, const QString& originalPath, const QString& newPath,
              const QString& newName);
  // Moves the bundle to `newPath` on a worker, never onto an existing entry.
  // Once it has moved, the stored lists follow (rename, on the standard
  // store) on the GUI thread, whatever became of the screen that asked;
  // `done` first gets the move's error (null on success) while `context` lives.
  static void renameBundleAsync(const QString& filePath, const QString& originalPath, const QString& newPath,
                                const QString& newName, const QObject* context,
                                std::function<void(const QString& error)> done);

  // --- adding ---
  // Appends {"path", "category", "createdDate"} without a uniqueness check and
  // without posting; the valid stored entries are kept.
  void appendRepertoire(const QString& path, const QString& category,
                        const QDateTime& now = QDateTime::currentDateTimeUtc());
  // Adds bundles from disk: skips invalid bundles and listed paths; the
  // category is taken from the name. Stores and posts once; returns the count added.
  int addExistingBundles(const QStringList& paths, const QDateTime& now = QDateTime::currentDateTimeUtc());
  // The same with the bundle check already made (`isBundle`: one answer per
  // path, read off the GUI thread): what was added and what was skipped.
  struct AddedBundles {
    int added = 0;
    int skipped = 0;  // not a bundle, or listed already (a path given twice: once)
  };
  AddedBundles addCheckedBundles(const QStringList& paths, const QList<bool>& isBundle,
                                 const QDateTime& now = QDateTime::currentDateTimeUtc());

  void postDidCreate();
  void postOpenRepertoireItem(const QString& filePath, const QString& fileName);

  // --- helpers ---
  // Last path component with every ".kelvra" and ".zelmar" deleted.
  static QString displayName(const QString& path);
  // The display name up to the first "_" (the whole name without one).
  static QString categoryOf(const QString& nameOrPath);
  // "2025-03-01T08:05:09Z".
  static QString isoDate(const QDateTime& when);
  // Units of 1024; below 1024 "1K"; two decimals below 10, one from 10 on.
  static QString formatFileSize(qint64 bytes);
  // Plain decimal integer with an optional sign, nothing else.
  static std::optional<qint64> parsePosition(const QString& text);

 private:
  QList<Entry> readList(const QString& key) const;
  static void renumber(QList<Entry>& items);

  UserDefaults& m_defaults;
  NotificationCenter& m_center;
};
