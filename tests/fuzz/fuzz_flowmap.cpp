// The directory map's cache file (".kelvra_channel_dir.json" in a channel's folder).
#include "FuzzSupport.h"
#include "flow/dirmap/FlowMapNode.h"

// A tree with one child, written with both values of the writer's flag, and the child alone as a
// map without subfolders.
QList<QByteArray> fuzz::seeds() {
  FlowMapNode root;
  root.name = QStringLiteral("Shoots");
  root.path = QStringLiteral("/photos/Shoots");
  root.subdirectoryCount = 1;
  root.fileCount = 3;
  root.imageCount = 2;
  FlowMapNode child;
  child.name = QStringLiteral("roll01");
  child.path = QStringLiteral("/photos/Shoots/roll01");
  child.imageCount = 120;
  child.videoCount = 2;
  root.children = {child};
  return {root.toJsonData(true), root.toJsonData(false), child.toJsonData(false)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUpOnce();
  const auto node = FlowMapNode::fromJsonData(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
  if (node) {
    // The counts come from the file, so the sum over the tree has to stay at zero or above
    // whatever numbers it holds.
    fuzz::check(node->mediaCount() >= 0, "a read map sums to a negative media count");
    // The node itself counts, so even a map without children must give 1.
    fuzz::check(node->folderCountInTree() >= 1, "a read map counts no folder");
    fuzz::check(FlowMapNode::fromJsonData(node->toJsonData(false)).has_value(), "a read map does not read back");
  }
  return 0;
}
