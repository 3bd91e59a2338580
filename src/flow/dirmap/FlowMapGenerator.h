#pragma once
#include <QString>
#include <optional>

#include "flow/dirmap/FlowMapNode.h"

// Builds the directory map of a folder and keeps it in the cache file
// ".kelvra_channel_dir.json" inside that folder. Stateless; every call runs
// on the caller's thread (the map runs them in the background).
namespace FlowMapGenerator {

extern const char* const kCacheFileName;  // ".kelvra_channel_dir.json"
QString cacheFilePath(const QString& rootPath);

// The most folders one scan puts in the map (the root and every listed
// sub-folder count). The scan goes level by level, so a larger tree is cut in
// its deepest levels; it is shown as far as it got and never written to the
// cache file.
constexpr int kDefaultFolderLimit = 20000;
int folderLimit();
void setFolderLimit(int folders);  // <= 0: the default again

// The folder's node with its whole subtree. Hidden entries (leading dot) are
// skipped; links are followed, dangling ones count nowhere. Every folder (by
// device and inode) is entered once per scan: real sub-folders first, then
// the links, so a link to a folder that is mapped elsewhere, or to one of its
// own ancestors, stays as an empty child. A folder that cannot be listed
// gives an empty node. `truncated` tells whether the folder limit cut the
// scan. Never fails.
FlowMapNode buildNodeAt(const QString& folderPath, bool* truncated = nullptr);

// buildNodeAt() when `path` names a folder; nothing for a file or nothing.
std::optional<FlowMapNode> buildNode(const QString& path, bool* truncated = nullptr);

// What a generation ran into, for the map to say.
struct Outcome {
  bool truncated = false;                  // the folder limit cut the scan: nothing was written
  std::optional<FlowMapNode> partialTree;  // the tree scanned but not written (cut, or the write failed)
  QString writeError;                      // why the cache file could not be written
};

// Scans `rootPath`, writes the cache file (indented, sorted keys) atomically
// and returns its path; nothing when the root is no folder, the scan was cut
// (by the folder limit, or by the application quitting) or the write failed
// (logged).
std::optional<QString> generateAndSave(const QString& rootPath, Outcome* outcome = nullptr);

// Writes `tree` as the cache file of `rootPath`, atomically. `error` says why not.
bool writeCache(const QString& rootPath, const FlowMapNode& tree, bool indented, QString* error = nullptr);
// Reads the cache file of `rootPath`; nothing when missing, undecodable, or
// not a plain file (a link is not followed).
std::optional<FlowMapNode> readCache(const QString& rootPath);
std::optional<FlowMapNode> readCacheFile(const QString& cacheFilePath);

}  // namespace FlowMapGenerator
