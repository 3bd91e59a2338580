#pragma once
#include <QString>
#include <QVariantMap>
#include <type_traits>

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
  // One feature line when the switch is on, or absent and defaultEnabled.
  // (A template so that a text third argument picks the sub-feature form.)
  template <typename B, typename = std::enable_if_t<std::is_same_v<B, bool>>>
  void log(const QString& feature, const QString& message, B defaultEnabled) const {
    logFeatureLine(feature, message, defaultEnabled);
  }
  void log(const QString& feature, const QString& message) const { logFeatureLine(feature, message, true); }

  // The textual description a value line shows.
  static QString describe(const QVariant& value);

 private:
  FeatureLogManager();
  void logFeatureLine(const QString& feature, const QString& message, bool defaultEnabled) const;
  UserDefaults* m_userDefaults;
};
