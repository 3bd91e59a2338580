#include "flow/dirmap/FlowMapGenerator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <deque>
#include <set>
#include <utility>
#include <vector>

#include "platform/AtomicWrite.h"
#include "platform/Blocking.h"
#include "platform/FolderListing.h"
#include "platform/FolderPaths.h"
#include "platform/Log.h"
#include "platform/WorkerPools.h"

namespace FlowMapGenerator {

const char* const kCacheFileName = ".kelvra_channel_dir.json";

namespace {

using FolderKey = std::pair<dev_t, ino_t>;

// A cache file of the largest map is a few megabytes; anything far larger is
// no map of ours and is not read into memory.
constexpr qint64 kMaxCacheBytes = 64 * 1024 * 1024;

std::atomic<int> g_folderLimit{kDefaultFolderLimit};

struct SubFolder {
  QString name;
  QByteArray rawName;
  bool viaLink = false;
};

struct Scan {
  QCollator collator;
  std::set<FolderKey> entered;  // every folder entered so far, by device and inode
  // Children waiting to be entered, as child indexes from the scan's root:
  // level by level, so a tree cut at the limit still shows its upper levels
  // whole; links only when no real folder waits, so a folder is entered under
  // its own name when the tree holds it.
  std::deque<std::vector<int>> folders;
  std::deque<std::vector<int>> links;
  qint64 made = 1;  // nodes, the root included
  qint64 limit = kDefaultFolderLimit;
  bool truncated = false;
  bool stopped = false;  // the application quits: the result is dropped

  Scan() { collator.setCaseSensitivity(Qt::CaseInsensitive); }
  bool cut() const { return truncated || stopped; }
};

QString mapExtensionOf(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot <= 0 || dot == name.size() - 1) return {};
  return name.mid(dot + 1).toLower();
}

QString lastComponent(const QString& path) {
  if (path == QLatin1String("/")) return path;
  return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Counts the folder's files into `node` and returns its sub-folders, sorted.
// Links are followed; one that leads nowhere counts nowhere.
QList<SubFolder> listFolder(Scan& scan, FlowMapNode& node) {
  using FolderListing::Kind;
  // By the bytes: a folder whose name is not UTF-8 is counted as it is.
  const FolderListing::Listing listing = FolderListing::listBytes(node.pathBytes, FolderListing::visible());
  QList<SubFolder> folders;
  for (const FolderListing::Entry& entry : listing.entries) {
    if (entry.target == Kind::link) continue;
    if (entry.target == Kind::folder) {
      folders.append({entry.name, entry.rawName, entry.kind == Kind::link});
      continue;
    }
    ++node.fileCount;
    const QString extension = mapExtensionOf(entry.name);
    if (extension.isEmpty()) continue;
    if (FlowMapExtensions::images().contains(extension))
      ++node.imageCount;
    else if (FlowMapExtensions::videos().contains(extension))
      ++node.videoCount;
  }
  std::stable_sort(folders.begin(), folders.end(), [&scan](const SubFolder& a, const SubFolder& b) {
    return scan.collator.compare(a.name, b.name) < 0;
  });
  return folders;
}

// Marks the folder at `path` as entered; false when it was entered before or
// cannot be reached.
bool firstVisit(Scan& scan, const QByteArray& path) {
  Blocking::assertAllowed("FlowMapGenerator: a folder visited");
  struct stat st {};
  return ::stat(path.constData(), &st) == 0 && scan.entered.insert({st.st_dev, st.st_ino}).second;
}

// Lists `node`'s folder and queues its sub-folders.
void enter(Scan& scan, FlowMapNode& node, const std::vector<int>& at) {
  const QList<SubFolder> folders = listFolder(scan, node);
  node.subdirectoryCount = folders.size();
  node.children.reserve(folders.size());
  std::vector<int> childAt = at;
  childAt.push_back(0);
  for (const SubFolder& folder : folders) {
    if (scan.made >= scan.limit) {
      scan.truncated = true;
      return;
    }
    ++scan.made;
    FlowMapNode child;
    child.name = folder.name;
    child.path = FolderPaths::fileIn(node.path, folder.name);
    child.pathBytes = node.pathBytes.endsWith('/') ? node.pathBytes + folder.rawName : node.pathBytes + '/' + folder.rawName;
    node.children.append(std::move(child));
    childAt.back() = int(node.children.size()) - 1;
    (folder.viaLink ? scan.links : scan.folders).push_back(childAt);
  }
}

FlowMapNode scanTree(const QString& path, bool* truncated) {
  Scan scan;
  scan.limit = std::max(1, g_folderLimit.load());
  FlowMapNode root;
  root.name = lastComponent(path);
  root.path = path;
  root.pathBytes = QFile::encodeName(path);
  firstVisit(scan, root.pathBytes);
  enter(scan, root, {});
  while (!scan.cut()) {
    std::deque<std::vector<int>>& queue = scan.folders.empty() ? scan.links : scan.folders;
    if (queue.empty()) break;
    if (WorkerPools::isShuttingDown()) {
      scan.stopped = true;
      break;
    }
    const std::vector<int> at = std::move(queue.front());
    queue.pop_front();
    FlowMapNode* node = &root;
    for (const int index : at) node = &node->children[index];
    if (firstVisit(scan, node->pathBytes)) enter(scan, *node, at);
  }
  if (truncated) *truncated = scan.truncated;
  return root;
}

QString normalisedRoot(const QString& path) {
  QString clean = QDir::cleanPath(path);
  return clean.isEmpty() ? path : clean;
}

bool isFolder(const QString& path) {
  Blocking::assertAllowed("FlowMapGenerator: a folder looked at");
  struct stat st {};
  return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

QString cacheFilePath(const QString& rootPath) { return FolderPaths::fileIn(rootPath, QString::fromLatin1(kCacheFileName)); }

int folderLimit() { return g_folderLimit.load(); }
void setFolderLimit(int folders) { g_folderLimit = folders > 0 ? folders : kDefaultFolderLimit; }

FlowMapNode buildNodeAt(const QString& folderPath, bool* truncated) {
  return scanTree(normalisedRoot(folderPath), truncated);
}

std::optional<FlowMapNode> buildNode(const QString& path, bool* truncated) {
  if (!isFolder(path)) return std::nullopt;
  return buildNodeAt(path, truncated);
}

bool writeCache(const QString& rootPath, const FlowMapNode& tree, bool indented, QString* error) {
  return AtomicWrite::write(cacheFilePath(rootPath), tree.toJsonData(indented), error);
}

std::optional<QString> generateAndSave(const QString& rootPath, Outcome* outcome) {
  if (!isFolder(rootPath)) return std::nullopt;
  const QString root = normalisedRoot(rootPath);
  bool truncated = false;
  FlowMapNode tree = buildNodeAt(root, &truncated);
  if (WorkerPools::isShuttingDown()) return std::nullopt;  // cut short: never written
  if (truncated) {
    // A cut tree in the file would be taken for the whole folder on every
    // later visit.
    if (outcome) {
      outcome->truncated = true;
      outcome->partialTree = std::move(tree);
    }
    return std::nullopt;
  }
  QString error;
  if (!writeCache(root, tree, true, &error)) {
    Log::line(QStringLiteral("⚠️ FlowMapGenerator 生成失败: ") + error);
    if (outcome) {
      outcome->writeError = error;
      outcome->partialTree = std::move(tree);  // still shown, with the reason
    }
    return std::nullopt;
  }
  return cacheFilePath(root);
}

std::optional<FlowMapNode> readCacheFile(const QString& path) {
  Blocking::assertAllowed("FlowMapGenerator::readCacheFile");
  // No link, no device or pipe (which would block the open), nothing huge.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxCacheBytes) {
    ::close(fd);
    return std::nullopt;
  }
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return std::nullopt;
  }
  const QByteArray data = file.read(kMaxCacheBytes + 1);
  if (data.size() > kMaxCacheBytes) return std::nullopt;
  return FlowMapNode::fromJsonData(data);
}

std::optional<FlowMapNode> readCache(const QString& rootPath) { return readCacheFile(cacheFilePath(rootPath)); }

}  // namespace FlowMapGenerator
