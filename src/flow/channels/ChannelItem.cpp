/*
 * Converts a channel to and from its JSON object and defines its equality and hash. Reading is
 * strict: fromJson takes the required keys first, then the optional ones, and stops at the first
 * problem, so the error text names that one. The small readers share one pattern, returning false
 * through fail with the reason set.
 */
#include "flow/channels/ChannelItem.h"

#include <QJsonValue>
#include <QRegularExpression>

namespace {

const QString kId = QStringLiteral("id");
const QString kTitle = QStringLiteral("title");
const QString kIcon = QStringLiteral("icon");
const QString kType = QStringLiteral("type");
const QString kChannelItemPath = QStringLiteral("path");
const QString kBookmarkData = QStringLiteral("bookmarkData");

// Always returns false, so a reader can report and leave in one statement; a caller that wants no
// reason passes null.
bool fail(QString* error, const QString& text) {
  if (error) *error = text;
  return false;
}

bool readString(const QJsonObject& object, const QString& key, QString& out, QString* error) {
  const QJsonValue value = object.value(key);
  if (value.isUndefined()) return fail(error, QStringLiteral("missing \"%1\"").arg(key));
  if (!value.isString()) return fail(error, QStringLiteral("\"%1\" is not a string").arg(key));
  out = value.toString();
  return true;
}

// An optional key: absent or null is no value; anything else must be a string.
bool readOptionalString(const QJsonObject& object, const QString& key, std::optional<QString>& out, QString* error) {
  const QJsonValue value = object.value(key);
  // Leaves `out` untouched, so in fromJson the field stays empty.
  if (value.isUndefined() || value.isNull()) return true;
  if (!value.isString()) return fail(error, QStringLiteral("\"%1\" is not a string").arg(key));
  out = value.toString();
  return true;
}

// Only the canonical hyphenated form, in either case, names a channel.
bool isUuidText(const QString& text) {
  // Checked before QUuid parses the text, because QUuid also accepts forms such as one in braces.
  static const QRegularExpression pattern(
      QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
  return pattern.match(text).hasMatch();
}

}  // namespace

bool ChannelItem::operator==(const ChannelItem& other) const {
  return id == other.id && title == other.title && icon == other.icon && path == other.path;
}

// Equal channels have equal ids and so equal hashes, as QSet and QHash require. A renamed channel
// keeps its hash but no longer compares equal to its old copy.
size_t qHash(const ChannelItem& channel, size_t seed) noexcept { return qHash(channel.id, seed); }

QString ChannelItem::typeRawValue(ChannelType) { return QStringLiteral("custom"); }

// Gives nothing for an unknown name, which makes fromJson refuse the record.
std::optional<ChannelItem::ChannelType> ChannelItem::typeFromRawValue(const QString& raw) {
  if (raw == QLatin1String("custom")) return ChannelType::custom;
  return std::nullopt;
}

QJsonObject ChannelItem::toJson() const {
  QJsonObject object;
  // QUuid writes lower-case letters, so they are raised here for the stored form.
  object.insert(kId, id.toString(QUuid::WithoutBraces).toUpper());
  object.insert(kTitle, title);
  object.insert(kIcon, icon);
  object.insert(kType, typeRawValue(type));
  // A missing value leaves its key out instead of storing null; readOptionalString accepts both.
  if (path) object.insert(kChannelItemPath, *path);
  if (bookmarkData) object.insert(kBookmarkData, QString::fromLatin1(bookmarkData->toBase64()));
  return object;
}

std::optional<ChannelItem> ChannelItem::fromJson(const QJsonObject& object, QString* error) {
  ChannelItem item;
  QString idText, typeText;
  if (!readString(object, kId, idText, error)) return std::nullopt;
  if (!isUuidText(idText)) {
    fail(error, QStringLiteral("\"id\" is not a UUID"));
    return std::nullopt;
  }
  item.id = QUuid::fromString(idText);
  if (!readString(object, kTitle, item.title, error) || !readString(object, kIcon, item.icon, error) ||
      !readString(object, kType, typeText, error))
    return std::nullopt;
  const auto type = typeFromRawValue(typeText);
  if (!type) {
    fail(error, QStringLiteral("unknown \"type\" ") + typeText);
    return std::nullopt;
  }
  item.type = *type;
  if (!readOptionalString(object, kChannelItemPath, item.path, error)) return std::nullopt;
  std::optional<QString> encoded;
  if (!readOptionalString(object, kBookmarkData, encoded, error)) return std::nullopt;
  if (encoded) {
    // The strict option refuses a text with any invalid character, where the default would skip it
    // and return altered bytes.
    const auto decoded = QByteArray::fromBase64Encoding(encoded->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
      fail(error, QStringLiteral("\"bookmarkData\" is not Base64"));
      return std::nullopt;
    }
    item.bookmarkData = *decoded;
  }
  return item;
}

const QStringList& channelIconPalette() {
  // Each keycap is a digit, a variation selector and the enclosing keycap mark: three code points
  // that form one grapheme cluster, so it counts as a single emoji.
  static const QStringList palette = {
      QStringLiteral("📕"), QStringLiteral("📘"), QStringLiteral("📓"), QStringLiteral("📗"),
      QStringLiteral("📙"), QStringLiteral("📚"), QStringLiteral("1\uFE0F\u20E3"), QStringLiteral("2\uFE0F\u20E3"),
      QStringLiteral("3\uFE0F\u20E3"), QStringLiteral("4\uFE0F\u20E3"), QStringLiteral("5\uFE0F\u20E3"),
      QStringLiteral("6\uFE0F\u20E3"),
  };
  return palette;
}
