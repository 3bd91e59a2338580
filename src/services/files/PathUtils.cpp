/*
 * Probes the home folder, copies paths and asks the file manager to show folders or files. The
 * calls that open or show something end in a log line on success, or in one shared report that
 * logs the failure and calls the handler the shell has set.
 */
#include "services/files/PathUtils.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>

#include "platform/Background.h"
#include "platform/Log.h"
#include "platform/Workspace.h"
#include "services/files/FileSystemService.h"
#include "services/files/PermissionManager.h"

namespace PathUtils {

// Shares the lane of the folder listings, so the answer can wait behind them.
void checkFolderAccess(const QObject* context, std::function<void(bool accessible)> done) {
  Background::run(FileSystemService::listingLane(), context, [] { return PermissionManager::homeFolderAccessible(); },
                  std::move(done));
}

void copyPathToPasteboard(const QString& path) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(path);
  Log::line(QStringLiteral("PathUtils - 已复制路径到剪贴板: ") + path);
}

namespace {
// Holds an empty function until one is set, which is why the report tests it before calling.
std::function<void(const QString&)>& pathUtilsUnavailableHandler() {
  static std::function<void(const QString&)> handler;
  return handler;
}
}  // namespace

void setFileManagerUnavailableHandler(std::function<void(const QString& path)> handler) {
  pathUtilsUnavailableHandler() = std::move(handler);
}

void reportFileManagerUnavailable(const QString& path) {
  Log::line(QStringLiteral("PathUtils - 没有文件管理器响应: ") + path);
  if (pathUtilsUnavailableHandler()) pathUtilsUnavailableHandler()(path);
}

bool openInFinder(const QString& path) {
  if (!Workspace::openPath(path)) {
    reportFileManagerUnavailable(path);
    return false;
  }
  Log::line(QStringLiteral("PathUtils - 已在访达中打开路径: ") + path);
  return true;
}

void revealPaths(const QStringList& paths) {
  // Must come first: the failure branch below reads paths.first(), which an empty list does not
  // have.
  if (paths.isEmpty()) return;
  Workspace::revealInFileManager(paths, nullptr, [paths](bool shown) {
    if (!shown)
      reportFileManagerUnavailable(paths.first());
    else
      Log::line(QStringLiteral("PathUtils - 已在Finder中打开并选中文件: ") + paths.join(QStringLiteral(", ")));
  });
}

void revealInFinder(const QString& folderPath, const QString& fileName) {
  revealPaths({QDir(folderPath).filePath(fileName)});
}

void showFolder(const QString& path, const QObject* context, std::function<void(bool shown)> done) {
  // With `done` the outcome belongs to the caller, so neither the log line nor the shared report
  // below runs.
  if (done) {
    Workspace::showFolder(path, context, std::move(done));
    return;
  }
  Workspace::showFolder(path, nullptr, [path](bool shown) {
    if (!shown)
      reportFileManagerUnavailable(path);
    else
      Log::line(QStringLiteral("PathUtils - 已在访达中打开路径: ") + path);
  });
}

}  // namespace PathUtils
