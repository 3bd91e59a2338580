#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

#include "platform/ReferenceDate.h"
#include "platform/TrashRecord.h"

// A colour label of one file.
struct ImageAnnotation {
  // Order is the order of the keys 1 to 6.
  enum class Color { red, yellow, orange, green, blue, purple };

  Color color = Color::red;
  QDateTime timestamp;

  static QString rawValue(Color c);
  static std::optional<Color> colorFromRaw(const QString& raw);
  static QList<Color> allColors();
  // The Finder tag name of a colour ("红色" ...).
  static QString tagName(Color c);
  // The colour a tag names, read as tagColor reads it ("红色", "Red", "red"
  // ...); none for grey and every other tag.
  static std::optional<Color> colorOfTag(const QString& tag);
  // The colour's one-character name in log lines ("红" ...): the tag name's first character.
  static QString shortName(Color c);

  // {"color": raw text, "timestamp": seconds since 2001-01-01}
  QJsonObject toJson() const;
  static std::optional<ImageAnnotation> fromJson(const QJsonObject& obj);
  // Path -> annotation as one JSON object (the window's kept labels); none
  // when any entry does not decode.
  static QByteArray encodeMap(const QMap<QString, ImageAnnotation>& annotations);
  static std::optional<QMap<QString, ImageAnnotation>> decodeMap(const QByteArray& data);

  bool operator==(const ImageAnnotation&) const = default;
};

// One entry of the delete history.
struct DeletedFileInfo {
  QString fileName;
  int originalIndex = 0;
  QString folderPath;
  std::optional<QByteArray> folderBookmarkData;
  QDateTime deletedAt;
  std::optional<QUrl> trashFileURL;
  std::optional<QStringList> originalTags;
  // The item as it went into the Trash: a restore takes nothing else.
  std::optional<Trash::Moved> trashedItem;

  // History entries match on name and index only.
  bool matches(const DeletedFileInfo& other) const {
    return fileName == other.fileName && originalIndex == other.originalIndex;
  }
};

enum class NavigationDirection { next, previous };

enum class ProfessionalModeStyle { style1 = 1, style2 = 2 };
std::optional<ProfessionalModeStyle> professionalModeStyleFromRaw(qlonglong raw);

inline double toReferenceSeconds(const QDateTime& t) { return ReferenceDate::toSeconds(t); }
inline QDateTime fromReferenceSeconds(double seconds) { return ReferenceDate::fromSeconds(seconds); }
