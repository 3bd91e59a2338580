#pragma once
#include <QDate>
#include <QString>

#include "platform/Observable.h"

class UserDefaults;

// Where the photographer's imports go and how a shoot is named: the local
// work folder, an author prefix and a date pattern ("YY", "MM", "DD").
// Loaded from the user defaults and kept in step with them, so a change
// made by the settings page reaches every reader of the shared instance.
class LocalWorkSettingsManager : public Observable {
  Q_OBJECT
 public:
  enum Field { LocalWorkFolderPathField, AuthorPrefixField, TimeFormatField };
  static constexpr const char* localWorkFolderPathKey = "localWorkFolderPath";
  static constexpr const char* authorPrefixKey = "authorPrefix";
  static constexpr const char* timeFormatKey = "timeFormat";

  static LocalWorkSettingsManager& shared();
  explicit LocalWorkSettingsManager(UserDefaults& defaults, QObject* parent = nullptr);

  Published<QString> localWorkFolderPath{this, LocalWorkFolderPathField};
  Published<QString> authorPrefix{this, AuthorPrefixField};
  Published<QString> timeFormat{this, TimeFormatField, QStringLiteral("YY_MMDD")};

  void loadSettings();
  // authorPrefix + "_" + timeFormat with today's date filled in.
  QString namingPrefix() const;
  QString namingPrefix(const QDate& date) const;

 private:
  UserDefaults& m_defaults;
};
