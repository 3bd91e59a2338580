#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <optional>

// One folder of the directory map with its direct counts and its sub-folders.
// All counts are the folder's own, never totals of the subtree.
struct FlowMapNode {
  QUuid id = QUuid::createUuid();  // for drawing only; never stored
  QString name;
  QString path;
  // The path's bytes as the scan reached them (not stored): a name that is
  // not valid UTF-8 makes `path` name nothing, these still name the folder.
  QByteArray pathBytes;
  qint64 subdirectoryCount = 0;
  qint64 fileCount = 0;
  qint64 imageCount = 0;
  qint64 videoCount = 0;
  QList<FlowMapNode> children;

  // The largest count a cache file may give; anything above (or below 0) is
  // no real folder and makes the file unreadable.
  static constexpr qint64 kMaxStoredCount = qint64(1) << 40;

  // Images and videos of the whole subtree; sums stop at the largest qint64.
  qint64 mediaCount() const;
  qint64 folderCountInTree() const;  // this folder and all below

  // A copy with new ids throughout.
  FlowMapNode withNewIds() const;

  QJsonObject toJson() const;
  // Every node needs all seven keys with values of the right type (counts
  // whole numbers from 0 to kMaxStoredCount); extra keys are ignored.
  // Nothing when any node is bad.
  static std::optional<FlowMapNode> fromJson(const QJsonObject& object);

  // The cache file's content: indented with sorted keys, or compact.
  QByteArray toJsonData(bool indented) const;
  static std::optional<FlowMapNode> fromJsonData(const QByteArray& data);
};

// a + b, held at the largest qint64 instead of wrapping (counts are >= 0).
qint64 saturatingAdd(qint64 a, qint64 b);

// The extensions the map counts, compared in lower case: the map's lists of
// platform/ImageFormats.h (dirMapImageExtensions, dirMapVideoExtensions).
namespace FlowMapExtensions {
const QSet<QString>& images();  // 28 entries
const QSet<QString>& videos();  // 12 entries
}  // namespace FlowMapExtensions
