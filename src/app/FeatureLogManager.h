#pragma once
#include <QString>
#include <QVariantMap>

class UserDefaults;

// Switchboard of feature logs. A feature's switch is the user default
// "FeatureLog_<feature>" (a sub-feature's "FeatureLog_<feature>_<sub>").
// Switches are read afresh on every call; nothing is cached.
class FeatureLogManager {
 public:
  static FeatureLogManager& shared();

  UserDefaults& userDefaults() const { return *m_userDefaults; }

  bool isEnabled(const QString& feature) const;
  void logSection(const QString& feature, const QString& message) const;
  void beginSection(const QString& feature, const QString& message) const;
  void endSection(const QString& feature) const;
  void logSectionWithValues(const QString& feature, const QString& message, const QVariantMap& values) const;
  bool isEnabled(const QString& feature, const QString& subFeature) const;
  void log(const QString& feature, const QString& subFeature, const QString& message) const;
  void log(const QString& feature, const QString& message, bool defaultEnabled = true) const;

  // The textual description a value line shows.
  static QString describe(const QVariant& value);

 private:
  FeatureLogManager();
  UserDefaults* m_userDefaults;
};
