// The stored custom channels (an array of channel records in the settings).
#include "FuzzSupport.h"
#include "flow/channels/ChannelItem.h"

#include <QJsonArray>
#include <QJsonDocument>

// Both records go into one array: the first has a path and bookmark data, the second leaves them
// at their defaults.
QList<QByteArray> fuzz::seeds() {
  ChannelItem a;
  a.id = QUuid::fromString(QStringLiteral("{6F9619FF-8B86-D011-B42D-00CF4FC964FF}"));
  a.title = QStringLiteral("婚礼");
  a.icon = QStringLiteral("📕");
  a.path = QStringLiteral("/photos/wedding");
  a.bookmarkData = QByteArray("bplist00");
  ChannelItem b;
  b.id = QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-000000000001}"));
  b.title = QStringLiteral("Street");
  b.icon = QStringLiteral("folder.fill");
  return {QJsonDocument(QJsonArray{a.toJson(), b.toJson()}).toJson(QJsonDocument::Compact)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUpOnce();
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
  // Empty when the input is no JSON array, and then nothing is checked. An element that is not an
  // object arrives at fromJson as an empty one.
  for (const QJsonValue& v : doc.array()) {
    QString why;
    const auto channel = ChannelItem::fromJson(v.toObject(), &why);
    fuzz::check(channel || !why.isEmpty(), "a refused channel gave no reason");
    // Asks only that the written form is accepted again; the two channels are not compared.
    if (channel) fuzz::check(ChannelItem::fromJson(channel->toJson()).has_value(), "a read channel does not read back");
  }
  return 0;
}
