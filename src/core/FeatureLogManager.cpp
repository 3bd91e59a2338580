/*
 * Decides from the stored user defaults whether a feature's lines are written, and formats those
 * that are. Each logging call builds a key from the prefix and the feature name, and a stored
 * value overrides the built-in default. Section calls frame their text with start and end markers,
 * and value sections pass each value through describe(). Nothing is remembered between calls, so
 * beginSection and endSection are paired only by the caller.
 */
#include "core/FeatureLogManager.h"

#include <algorithm>

#include "core/SettingsKeys.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace {
// Features that stay quiet until a switch is stored for them; any feature not listed is on by
// default.
const QStringList kDefaultOffFeatures = {QStringLiteral("BRIMTESSA-COS-IMAGE"), QStringLiteral("BRIMTESSA_QUOTA")};
const QStringList kDefaultOffSubFeatures = {QStringLiteral("BRIMTESSA-COS-IMAGE_SIZE")};
const QString kFeatureLogPrefix = QLatin1String(SettingsKeys::featureLogPrefix);
}  // namespace

FeatureLogManager& FeatureLogManager::shared() {
  static FeatureLogManager instance;
  return instance;
}

FeatureLogManager::FeatureLogManager() : m_userDefaults(&UserDefaults::standard()) {}

bool FeatureLogManager::isEnabled(const QString& feature) const {
  const QString key = kFeatureLogPrefix + feature;
  // contains() is asked first so that a stored false can be told from no stored value, which falls
  // through to the default.
  if (m_userDefaults->contains(key)) return m_userDefaults->boolValue(key);
  return !kDefaultOffFeatures.contains(feature);
}

// The most specific answer wins: the stored sub-feature switch, then the default-off list, then
// the feature's own switch. With nothing stored for "BRIMTESSA-COS-IMAGE_SIZE", SIZE stays off
// even when its feature is switched on; a stored true for it logs even when the feature is off.
bool FeatureLogManager::isEnabled(const QString& feature, const QString& subFeature) const {
  const QString combined = feature + QLatin1Char('_') + subFeature;
  const QString key = kFeatureLogPrefix + combined;
  if (m_userDefaults->contains(key)) return m_userDefaults->boolValue(key);
  if (kDefaultOffSubFeatures.contains(combined)) return false;
  return isEnabled(feature);
}

// The fallback here is the caller's defaultEnabled, not kDefaultOffFeatures, so a listed feature
// with no stored switch still logs when the caller passes true.
void FeatureLogManager::logFeatureLine(const QString& feature, const QString& message, bool defaultEnabled) const {
  const QString key = kFeatureLogPrefix + feature;
  const bool on = m_userDefaults->contains(key) ? m_userDefaults->boolValue(key) : defaultEnabled;
  if (on) Log::line(QLatin1Char('[') + feature + QStringLiteral("] ") + message);
}

void FeatureLogManager::log(const QString& feature, const QString& subFeature, const QString& message) const {
  if (isEnabled(feature, subFeature)) Log::line(QStringLiteral("  [") + subFeature + QStringLiteral("] ") + message);
}

void FeatureLogManager::logSection(const QString& feature, const QString& message) const {
  if (!isEnabled(feature)) return;
  Log::line(QStringLiteral("=== FEATURE: ") + feature + QStringLiteral(" ==="));
  Log::line(message);
  Log::line(QStringLiteral("=== END FEATURE: ") + feature + QStringLiteral(" ==="));
}

void FeatureLogManager::beginSection(const QString& feature, const QString& message) const {
  if (!isEnabled(feature)) return;
  Log::line(QStringLiteral("=== FEATURE: ") + feature + QStringLiteral(" ==="));
  Log::line(QStringLiteral("✅ ") + message);
}

// Tests the switch again rather than relying on beginSection, so a feature that is off prints
// neither marker.
void FeatureLogManager::endSection(const QString& feature) const {
  if (!isEnabled(feature)) return;
  Log::line(QStringLiteral("=== END FEATURE: ") + feature + QStringLiteral(" ==="));
}

void FeatureLogManager::logSectionWithValues(const QString& feature, const QString& message,
                                             const QVariantMap& values) const {
  if (!isEnabled(feature)) return;
  Log::line(QStringLiteral("=== FEATURE: ") + feature + QStringLiteral(" ==="));
  Log::line(QStringLiteral("✅ ") + message);
  // QVariantMap iterates in ascending key order.
  for (auto it = values.cbegin(); it != values.cend(); ++it)
    Log::line(QStringLiteral("   ") + it.key() + QStringLiteral(": ") + describe(it.value()));
  Log::line(QStringLiteral("=== END FEATURE: ") + feature + QStringLiteral(" ==="));
}

// Recurses through lists and maps, so nested values come out on one line.
QString FeatureLogManager::describe(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Bool:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
      QStringList parts;
      for (const QVariant& v : value.toList()) {
        // Strings get quotes only as list elements: the list a, 1, true becomes ["a", 1, true],
        // while a string on its own or as a map value stays bare.
        parts << (v.typeId() == QMetaType::QString ? QLatin1Char('"') + v.toString() + QLatin1Char('"') : describe(v));
      }
      return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case QMetaType::QVariantMap: {
      QStringList parts;
      const QVariantMap m = value.toMap();
      for (auto it = m.cbegin(); it != m.cend(); ++it)
        parts << QLatin1Char('"') + it.key() + QStringLiteral("\": ") + describe(it.value());
      return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    // An invalid, empty QVariant has this type.
    case QMetaType::UnknownType:
      return QStringLiteral("nil");
    default:
      // Types that QVariant can't convert to text come out as an empty string.
      return value.toString();
  }
}
