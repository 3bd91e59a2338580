/*
 * Converts folder nodes to and from the JSON of the cache file and sums counts over a subtree.
 * Writing and reading both recurse through the children, and reading is all or nothing: one bad
 * node at any depth makes the whole result empty. The id and the path bytes are not part of the
 * JSON, so a decoded node has a fresh id and empty path bytes. The sums saturate instead of
 * wrapping.
 */
#include "flow/dirmap/FlowMapNode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <limits>

#include "platform/ImageFormats.h"
#include "platform/JsonInteger.h"

namespace {

const QString kName = QStringLiteral("name");
const QString kNodePathKey = QStringLiteral("path");
const QString kSubdirectoryCount = QStringLiteral("subdirectoryCount");
const QString kFileCount = QStringLiteral("fileCount");
const QString kImageCount = QStringLiteral("imageCount");
const QString kVideoCount = QStringLiteral("videoCount");
const QString kChildren = QStringLiteral("children");

// A deeper file is not a real folder tree; refusing it keeps the decoder's
// recursion bounded.
constexpr int kMaxDepth = 512;

// `out` is written only when the value is accepted, so a refused count leaves the node's default
// in place.
bool readCount(const QJsonObject& object, const QString& key, qint64& out) {
  const auto count = JsonInteger::read(object.value(key), 0, FlowMapNode::kMaxStoredCount);
  if (count) out = *count;
  return count.has_value();
}

// The root comes in at depth 0, so a node at depth 512 is still accepted and one at 513 refuses
// the whole tree. The kinds are checked before the conversions, because toString() and toArray()
// would quietly turn a wrong type into an empty value.
std::optional<FlowMapNode> decode(const QJsonObject& object, int depth) {
  if (depth > kMaxDepth) return std::nullopt;
  FlowMapNode node;
  const QJsonValue name = object.value(kName);
  const QJsonValue path = object.value(kNodePathKey);
  const QJsonValue children = object.value(kChildren);
  if (!name.isString() || !path.isString() || !children.isArray()) return std::nullopt;
  node.name = name.toString();
  node.path = path.toString();
  if (!readCount(object, kSubdirectoryCount, node.subdirectoryCount) || !readCount(object, kFileCount, node.fileCount) ||
      !readCount(object, kImageCount, node.imageCount) || !readCount(object, kVideoCount, node.videoCount))
    return std::nullopt;
  const QJsonArray array = children.toArray();
  node.children.reserve(array.size());
  for (const QJsonValue& child : array) {
    if (!child.isObject()) return std::nullopt;
    auto decoded = decode(child.toObject(), depth + 1);
    if (!decoded) return std::nullopt;
    node.children.append(std::move(*decoded));
  }
  return node;
}

}  // namespace

qint64 saturatingAdd(qint64 a, qint64 b) {
  qint64 sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // A sum overflows only when both operands have the same sign, so the sign of b alone tells which
  // end was passed.
  return b < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
}

// Walks the whole subtree on every call; nothing is kept between calls.
qint64 FlowMapNode::mediaCount() const {
  qint64 total = saturatingAdd(imageCount, videoCount);
  for (const FlowMapNode& child : children) total = saturatingAdd(total, child.mediaCount());
  return total;
}

qint64 FlowMapNode::folderCountInTree() const {
  qint64 total = 1;
  for (const FlowMapNode& child : children) total = saturatingAdd(total, child.folderCountInTree());
  return total;
}

FlowMapNode FlowMapNode::withNewIds() const {
  FlowMapNode copy = *this;
  copy.id = QUuid::createUuid();
  // Copying the node also copied the children's ids, so each child is replaced by its own renewed
  // copy, down to the leaves.
  for (FlowMapNode& child : copy.children) child = child.withNewIds();
  return copy;
}

// The order of the inserts has no effect on the output: QJsonObject keeps its keys sorted.
QJsonObject FlowMapNode::toJson() const {
  QJsonArray array;
  for (const FlowMapNode& child : children) array.append(child.toJson());
  QJsonObject object;
  object.insert(kChildren, array);
  object.insert(kFileCount, fileCount);
  object.insert(kImageCount, imageCount);
  object.insert(kName, name);
  object.insert(kNodePathKey, path);
  object.insert(kSubdirectoryCount, subdirectoryCount);
  object.insert(kVideoCount, videoCount);
  return object;
}

std::optional<FlowMapNode> FlowMapNode::fromJson(const QJsonObject& object) { return decode(object, 0); }

QByteArray FlowMapNode::toJsonData(bool indented) const {
  return QJsonDocument(toJson()).toJson(indented ? QJsonDocument::Indented : QJsonDocument::Compact);
}

std::optional<FlowMapNode> FlowMapNode::fromJsonData(const QByteArray& data) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(data, &error);
  // A top-level array is valid JSON too, hence the second test.
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  return fromJson(document.object());
}

namespace FlowMapExtensions {

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid.
const QSet<QString>& images() {
  static const QSet<QString> set(ImageFormats::dirMapImageExtensions().cbegin(),
                                 ImageFormats::dirMapImageExtensions().cend());
  return set;
}

const QSet<QString>& videos() {
  static const QSet<QString> set(ImageFormats::dirMapVideoExtensions().cbegin(),
                                 ImageFormats::dirMapVideoExtensions().cend());
  return set;
}

}  // namespace FlowMapExtensions
