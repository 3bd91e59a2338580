#include "flow/dirmap/FlowMapGenerator.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <set>
#include <utility>

#include "platform/Log.h"

namespace FlowMapGenerator {

const char* const kCacheFileName = ".kelvra_channel_dir.json";

namespace {

using FolderKey = std::pair<dev_t, ino_t>;

struct Scan {
  QCollator collator;
  std::set<FolderKey> ancestors;  // folders on the current descent

  Scan() { collator.setCaseSensitivity(Qt::CaseInsensitive); }
};

QString extensionOf(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot <= 0 || dot == name.size() - 1) return {};
  return name.mid(dot + 1).toLower();
}

QString joinPath(const QString& folder, const QString& name) {
  return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString lastComponent(const QString& path) {
  if (path == QLatin1String("/")) return path;
  return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

FlowMapNode scanFolder(Scan& scan, const QString& path) {
  FlowMapNode node;
  node.name = lastComponent(path);
  node.path = path;

  const QByteArray encoded = QFile::encodeName(path);
  DIR* dir = ::opendir(encoded.constData());
  if (!dir) return node;
  const int dirFd = ::dirfd(dir);
  QStringList folders;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;  // hidden, and "." and ".."
    bool isFolder = false;
    if (entry->d_type == DT_DIR) {
      isFolder = true;
    } else if (entry->d_type != DT_REG) {
      // Links (followed), and file systems that do not tell the type.
      struct stat st {};
      if (::fstatat(dirFd, entry->d_name, &st, 0) != 0) continue;  // dangling link: counts nowhere
      isFolder = S_ISDIR(st.st_mode);
    }
    const QString name = QFile::decodeName(entry->d_name);
    if (isFolder) {
      folders.append(name);
      continue;
    }
    ++node.fileCount;
    const QString extension = extensionOf(name);
    if (extension.isEmpty()) continue;
    if (FlowMapExtensions::images().contains(extension))
      ++node.imageCount;
    else if (FlowMapExtensions::videos().contains(extension))
      ++node.videoCount;
  }
  ::closedir(dir);

  std::stable_sort(folders.begin(), folders.end(),
                   [&scan](const QString& a, const QString& b) { return scan.collator.compare(a, b) < 0; });
  node.subdirectoryCount = folders.size();
  node.children.reserve(folders.size());
  for (const QString& name : std::as_const(folders)) {
    const QString childPath = joinPath(path, name);
    struct stat st {};
    const bool known = ::stat(QFile::encodeName(childPath).constData(), &st) == 0;
    const FolderKey key{st.st_dev, st.st_ino};
    if (known && scan.ancestors.count(key)) {
      // Reached again below itself: listed, not entered.
      FlowMapNode loop;
      loop.name = name;
      loop.path = childPath;
      node.children.append(std::move(loop));
      continue;
    }
    if (known) scan.ancestors.insert(key);
    node.children.append(scanFolder(scan, childPath));
    if (known) scan.ancestors.erase(key);
  }
  return node;
}

QString normalisedRoot(const QString& path) {
  QString clean = QDir::cleanPath(path);
  return clean.isEmpty() ? path : clean;
}

bool isFolder(const QString& path) {
  struct stat st {};
  return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

QString cacheFilePath(const QString& rootPath) { return joinPath(rootPath, QString::fromLatin1(kCacheFileName)); }

FlowMapNode buildNodeAt(const QString& folderPath) {
  Scan scan;
  const QString root = normalisedRoot(folderPath);
  struct stat st {};
  if (::stat(QFile::encodeName(root).constData(), &st) == 0) scan.ancestors.insert({st.st_dev, st.st_ino});
  return scanFolder(scan, root);
}

std::optional<FlowMapNode> buildNode(const QString& path) {
  if (!isFolder(path)) return std::nullopt;
  return buildNodeAt(path);
}

bool writeCache(const QString& rootPath, const FlowMapNode& tree, bool indented, QString* error) {
  QSaveFile file(cacheFilePath(rootPath));
  if (!file.open(QIODevice::WriteOnly)) {
    if (error) *error = file.errorString();
    return false;
  }
  const QByteArray data = tree.toJsonData(indented);
  if (file.write(data) != data.size() || !file.commit()) {
    if (error) *error = file.errorString();
    file.cancelWriting();
    return false;
  }
  return true;
}

std::optional<QString> generateAndSave(const QString& rootPath) {
  if (!isFolder(rootPath)) return std::nullopt;
  const QString root = normalisedRoot(rootPath);
  const FlowMapNode tree = buildNodeAt(root);
  QString error;
  if (!writeCache(root, tree, true, &error)) {
    Log::line(QStringLiteral("⚠️ FlowMapGenerator 生成失败: ") + error);
    return std::nullopt;
  }
  return cacheFilePath(root);
}

std::optional<FlowMapNode> readCacheFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return FlowMapNode::fromJsonData(file.readAll());
}

std::optional<FlowMapNode> readCache(const QString& rootPath) { return readCacheFile(cacheFilePath(rootPath)); }

}  // namespace FlowMapGenerator
