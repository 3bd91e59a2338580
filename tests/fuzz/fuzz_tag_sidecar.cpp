// A folder's label sidecar (".qel-tags.json") on a card without user
// attributes: read through FileTags as a label key does, damaged ones set
// aside and salvaged. What the salvage gives back of a whole document is
// that document; what it carries into a new sidecar is what it read.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "CardWithoutXattrs.h"
#include "FuzzSupport.h"
#include "platform/FileTags.h"

namespace {

// The labels a whole, well-formed sidecar holds, or none when it is not one.
std::optional<QHash<QString, QStringList>> tagSidecarWhole(const QByteArray& bytes) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  QHash<QString, QStringList> out;
  const QJsonObject map = doc.object();
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (!it.value().isArray()) return std::nullopt;
    QStringList tags;
    for (const QJsonValue& v : it.value().toArray()) {
      if (!v.isString()) return std::nullopt;
      if (!v.toString().isEmpty()) tags << v.toString();
    }
    out.insert(it.key(), tags);
  }
  return out;
}

}  // namespace

QList<QByteArray> fuzz::seeds() {
  return {
      R"({"IMG_0001.jpg": ["红色", "黄色"], "IMG_0002.jpg": ["橙色"]})",
      "{\n    \"IMG_0001.jpg\": [\n        \"红色\"\n    ],\n    \"IMG_0002.jpg\": [\n        \"绿",
      R"({"a\"b.jpg": ["x\\y", ""], "IMG_0001.jpg": []})",
      R"({"IMG_0001.jpg": ["\u7ea2\u8272"], "IMG_0003.jpg": ["蓝色"],)",
      R"(["IMG_0001.jpg"])",
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUpOnce();
  static TestSupport::CardWithoutXattrs card;
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

  const QHash<QString, QStringList> salvaged = FileTags::salvageSidecar(bytes);
  if (const auto whole = tagSidecarWhole(bytes); whole && !QJsonDocument::fromJson(bytes).object().isEmpty()) {
    // Qt keeps the last of repeated keys, the salvage too.
    fuzz::check(salvaged == *whole, "the salvage of a whole sidecar differs from it");
  }

  const QString folder = QDir::homePath() + QStringLiteral("/card");
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
  const QString picture = folder + QStringLiteral("/IMG_0001.jpg");
  {
    QFile f(picture);
    fuzz::check(f.open(QIODevice::WriteOnly), "cannot make the picture");
    QFile s(folder + QLatin1Char('/') + QLatin1String(FileTags::kSidecarName));
    fuzz::check(s.open(QIODevice::WriteOnly) && s.write(bytes) == bytes.size(), "cannot write the sidecar");
  }
  QStringList tags;
  fuzz::check(FileTags::readTags(picture, tags), "a sidecar that is there could not be read");
  for (const QString& tag : tags) fuzz::check(!tag.isEmpty(), "an empty label was read");
  if (QJsonDocument::fromJson(bytes).isNull())
    fuzz::check(tags == salvaged.value(QStringLiteral("IMG_0001.jpg")), "a damaged sidecar gave other labels than its salvage");

  // A write goes on from what was read and keeps the other files' labels.
  fuzz::check(FileTags::writeTags(picture, {QStringLiteral("红色")}), "a label could not be written");
  QStringList again;
  fuzz::check(FileTags::readTags(picture, again) && again == QStringList{QStringLiteral("红色")},
              "the written label did not come back");
  return 0;
}
