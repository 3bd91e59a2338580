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

// The folder's node with its whole subtree. Hidden entries (leading dot) are
// skipped; links are followed, dangling ones count nowhere. A folder reached
// again below itself (a link cycle, by device and inode) is not entered a
// second time: it stays as an empty child. A folder that cannot be listed
// gives an empty node. Never fails.
FlowMapNode buildNodeAt(const QString& folderPath);

// buildNodeAt() when `path` names a folder; nothing for a file or nothing.
std::optional<FlowMapNode> buildNode(const QString& path);

// Scans `rootPath`, writes the cache file (indented, sorted keys) atomically
// and returns its path; nothing when the root is no folder or the write
// failed (logged).
std::optional<QString> generateAndSave(const QString& rootPath);

// Writes `tree` as the cache file of `rootPath`, atomically. `error` says why not.
bool writeCache(const QString& rootPath, const FlowMapNode& tree, bool indented, QString* error = nullptr);
// Reads the cache file of `rootPath`; nothing when missing or undecodable.
std::optional<FlowMapNode> readCache(const QString& rootPath);
std::optional<FlowMapNode> readCacheFile(const QString& cacheFilePath);

}  // namespace FlowMapGenerator
