#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

class PendingNotices;

// The application's settings store: one XML property list,
// $XDG_CONFIG_HOME/QEL/defaults.plist. Values keep their exact type
// (bool, integer, real, string, data, date, array, dict); keys are used
// verbatim. A change takes effect in memory at once; the file is written by
// one writer thread per store, atomically, right after the first change and
// then at most every kSaveInterval ms while changes keep coming (a held arrow
// key must not wait on the disk). flush() writes what is pending and waits:
// the shell calls it at quit, and opening a second store on the same file
// flushes the first, so a reader in this process always sees the latest.
//
// Stored QVariant types: bool, qlonglong, double, QString, QByteArray,
// QDateTime, QVariantList, QVariantMap (other integer types are stored as
// qlonglong, float as double). Thread-safe.
//
// A file whose markup is whole keeps every value that can be read: an entry
// whose value cannot (an integer beyond 64 bits, a NUL in a string) is left
// out alone, its key back at its default. Only a file that cannot be parsed
// at all is set aside as damaged.
//
// Other programs (another copy of this application, a script) may change
// the file between two saves, or during one: a save reads the file under a
// lock every copy of this application takes (FileLock), writes the keys
// changed here onto what it holds now, and writes only over the file it read
// (WriteBack); one saved meanwhile is read again and merged, so their keys
// stay, on disk and here. A file they left that cannot be read whole is set
// aside first, as at opening, and told.
//
// A file that exists but cannot be read (no permission), or is damaged and
// cannot be set aside, is never written over: every save of the run fails
// with that reason, and flush() says so each time it is asked.
//
// A store given `notices` also tells the person what they would otherwise
// lose without a word: a damaged file set aside (or kept, and nothing saved
// this run), the keys whose values could not be used (left out of the file,
// or of a type a typed reading cannot take), and a failed write, once per
// failing streak. The standard store tells the application's PendingNotices.
class UserDefaults : public QObject {
  Q_OBJECT
 public:
  static UserDefaults& standard();
  static QString standardPath();
  // A setting a deployment may override: the environment variable when set, else the key in the
  // standard defaults (both trimmed).
  static QString environmentOr(const char* variable, const QString& key);

  static constexpr int kSaveInterval = 250;

  explicit UserDefaults(const QString& filePath, QObject* parent = nullptr, PendingNotices* notices = nullptr);
  ~UserDefaults() override;

  // Writes the pending changes now and waits for the write. False when the
  // file could not be written (the reason in `why`).
  bool flush(QString* why = nullptr);

  bool contains(const QString& key) const;
  QVariant object(const QString& key) const;  // invalid when absent
  void set(const QString& key, const QVariant& value);
  void remove(const QString& key);
  QStringList keys() const;

  // Readings with the conversions settings code expects: a present value of
  // another type is converted where it sensibly can be, else the zero value
  // (the key's default), and the key is named in the notice of values that
  // could not be used.
  bool boolValue(const QString& key) const;
  qlonglong integer(const QString& key) const;
  double doubleValue(const QString& key) const;
  QString string(const QString& key) const;  // null when absent or not text/number
  QByteArray data(const QString& key) const;
  QVariantList array(const QString& key) const;
  QVariantMap dictionary(const QString& key) const;

  QString filePath() const { return m_path; }
  // What the start calls a settings file it could not read; a save refused
  // for that reason is told under the same title.
  static QString unreadableTitle();
  // Saves are refused because the file could not be read: it is tried again
  // at each save, and once readable the saves go on over what it holds.
  bool readRefused() const;
  // Drops the in-memory values and reads the file again.
  void reload();

  // Plist coding, shared with other property-list users (bookmarks, bundles).
  // Reading (XML or binary) treats any malformed node, a NUL inside a string
  // or key, and absurd nesting or counts as damage: `ok` false, null result.
  // Given `unreadableKeys`, a dictionary whose markup is whole loses only the
  // entries holding a value that cannot be read (an integer out of range, a
  // number, date or base64 that is not one, a NUL in a string): each such
  // top-level key is left out and named there; the rest is read as it stands.
  static QVariant fromPlistData(const QByteArray& bytes, bool* ok = nullptr, QStringList* unreadableKeys = nullptr);
  // Valid XML 1.0 only: a carriage return in a key or string goes as "&#13;"
  // (kept by every reader), and the characters XML cannot carry at all
  // (other C0 controls, U+FFFE, U+FFFF), and kXmlEscape itself, as
  // kXmlEscape and six hex digits of the code point, which this reader
  // turns back; other readers show that one value changed, not a broken file.
  static QByteArray toXmlPlist(const QVariant& value);
  static constexpr char32_t kXmlEscape = 0xF0000;  // a private-use character
  static QByteArray toBinaryPlist(const QVariant& value);
  static QVariant normalized(const QVariant& value);

 signals:
  void changed(const QString& key);
  // A change could not be saved (full disk, read-only folder): the file keeps
  // its last good contents. Emitted once until a save succeeds again, from
  // the writer thread (connect with a receiver to get it on its thread).
  void saveFailed(const QString& reason);

 private:
  class Writer;
  void load();
  void changedValues(const QString& key);  // hands the new values to the writer
  // Sets the file aside as damaged; its new name, empty when it stayed.
  QString setAside(const QString& why);
  // Writes the values as they are now; the failure to report, if any.
  QString saveNow(bool* ok);
  // Reads the file refused at load again: true when it can be read now and
  // saves go on; else the refusal says the reason of now.
  bool retryRefusedRead();
  // Names `keys` (once each) in the notice of values that could not be used.
  void reportUnusable(const QStringList& keys, const QString& why) const;

  QString m_path;
  PendingNotices* m_notices;
  mutable QMutex m_mutex;
  QVariantMap m_values;
  QSet<QString> m_changed;  // keys set or removed here since the last save
  QByteArray m_onDisk;      // the file's bytes as last read or written here
  bool m_saveDisabled = false;
  QString m_saveDisabledWhy;  // why, in the words every refused save gives
  bool m_readRefused = false;  // saves are off because the file could not be read
  bool m_saveFailing = false;
  mutable QStringList m_unusableKeys;  // told so far, with their lines
  mutable QStringList m_unusableLines;
  Writer* m_writer;
};
