#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

// A user-defined shortcut to a folder of the flow browser.
struct ChannelItem {
  enum class ChannelType { custom };

  QUuid id;
  QString title;
  QString icon;  // one emoji, or a symbol name such as "folder.fill"
  ChannelType type = ChannelType::custom;
  std::optional<QString> path;
  std::optional<QByteArray> bookmarkData;

  // Compares id, title, icon and path; type and bookmark take no part.
  bool operator==(const ChannelItem& other) const;
  bool operator!=(const ChannelItem& other) const { return !(*this == other); }

  // {"id": upper-case UUID, "title", "icon", "type": "custom", "path"?, "bookmarkData"?: base64}
  QJsonObject toJson() const;
  // Nothing when a required key is missing, a value has the wrong type or
  // "type" is not "custom"; `error` then says why. Unknown keys are ignored.
  static std::optional<ChannelItem> fromJson(const QJsonObject& object, QString* error = nullptr);

  static QString typeRawValue(ChannelType type);
  static std::optional<ChannelType> typeFromRawValue(const QString& raw);
};

// Hashing uses the id alone.
size_t qHash(const ChannelItem& channel, size_t seed = 0) noexcept;

// The twelve icons a user can give a channel: six books, then the keycaps 1 to 6.
const QStringList& channelIconPalette();
