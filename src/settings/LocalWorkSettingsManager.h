#pragma once
#include <QDate>
#include <QString>
#include <functional>
#include <optional>

#include "platform/Observable.h"

class UserDefaults;

// Where the photographer's imports go and how a shoot is named: the local
// work folder, an author prefix and a date pattern ("YY", "MM", "DD").
// Loaded from the user defaults and saved again the moment a value changes,
// so a change made by the settings page reaches every reader of the shared
// instance. Main thread only.
class LocalWorkSettingsManager : public Observable {
  Q_OBJECT
 public:
  enum Field { LocalWorkFolderPathField, AuthorPrefixField, TimeFormatField, FolderCheckField };
  static constexpr const char* localWorkFolderPathKey = "localWorkFolderPath";
  static constexpr const char* authorPrefixKey = "authorPrefix";
  static constexpr const char* timeFormatKey = "timeFormat";
  static constexpr const char* defaultTimeFormat = "YY_MMDD";
  // What the settings page lets one type into each name field: together they
  // stay well inside a folder name's 255 bytes (four per character at most).
  static constexpr int maxNameLength = 32;

  static LocalWorkSettingsManager& shared();
  explicit LocalWorkSettingsManager(UserDefaults& defaults, QObject* parent = nullptr);

  // Read them here; change them through the setters, which save.
  Published<QString> localWorkFolderPath{this, LocalWorkFolderPathField};
  Published<QString> authorPrefix{this, AuthorPrefixField};
  Published<QString> timeFormat{this, TimeFormatField, QString::fromLatin1(defaultTimeFormat)};

  // What was found of the work folder shown: an import there needs to write
  // into it, and the choice must be on disk to outlast the run. Checked off
  // the GUI thread each time the folder is set or loaded.
  struct FolderCheck {
    QString folder;   // the folder it was made for
    bool done = false;
    QString problem;  // empty: writable and saved
    bool operator==(const FolderCheck&) const = default;
  };
  Published<FolderCheck> folderCheck{this, FolderCheckField};

  void setLocalWorkFolderPath(const QString& path);
  // A save that did not happen: the title it is told under (the start's own
  // when the file could not be read) and why, with the file.
  struct SaveFailure {
    QString title;
    QString text;
  };
  // Writes the settings to disk on a worker; `done` gets, on the GUI thread
  // (dropped once `context` is gone), why they could not be, none when they were.
  void saveAsync(const QObject* context, std::function<void(const std::optional<SaveFailure>& failure)> done);
  // Why an import could not write into `folder`, empty when it can. Reads the disk.
  static QString folderWriteProblem(const QString& folder);
  // The prefix and the pattern end up in a folder name: "." and ".." are
  // refused (false, nothing changes); a "/" is kept here and replaced in
  // the names (namingPrefix).
  bool setAuthorPrefix(const QString& prefix);
  bool setTimeFormat(const QString& format);
  // Why a prefix or pattern would be refused or changed in names, or is
  // longer than the page takes; empty when it is used as typed.
  static QString nameProblem(const QString& text);

  // The computer's name, else "Unknown": the author prefix when none is stored.
  static QString hostDefault();

  void loadSettings();
  // authorPrefix + "_" + timeFormat with today's date filled in; one folder
  // name ("/" replaced by "_").
  QString namingPrefix() const;
  QString namingPrefix(const QDate& date) const;
  // The work folder joined with namingPrefix(), or the prefix alone.
  QString fullNamingPath() const;
  QString fullNamingPath(const QDate& date) const;
  // Prints the settings summary and returns it; changes nothing.
  QString applySettings() const;

 private:
  void store(const char* key, const QString& value);
  void checkFolder();
  static QString saveFailureText(const QString& path, const QString& why);
  quint64 m_checks = 0;
  UserDefaults& m_defaults;
};
