#include "ui/WindowManagementService.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLocale>
#include <QWidget>
#include <cmath>

#include "core/FeatureLogManager.h"
#include "app/state/QELModeState.h"
#include "services/files/PermissionManager.h"
#include "platform/Log.h"
#include "platform/Workspace.h"

namespace {
// Shortest decimal form of a double, always with a fraction ("1200.0", "700.5").
QString decimal(double v) {
  QString s = QString::number(v, 'f', QLocale::FloatingPointShortest);
  if (std::isfinite(v) && !s.contains(QLatin1Char('.'))) s += QStringLiteral(".0");
  return s;
}
}  // namespace

namespace WindowManagementService {

void toggleFullScreen() {
  QWidget* key = QApplication::activeWindow();
  if (!key) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && w->isActiveWindow()) {
        key = w;
        break;
      }
    }
  }
  if (!key) {
    Log::line(QStringLiteral("WindowManagementService - 无法找到当前窗口"));
    return;
  }
  toggleFullScreen(key);
}

void toggleFullScreen(QWidget* window) {
  QWidget* key = window ? window->window() : nullptr;
  if (!key) {
    Log::line(QStringLiteral("WindowManagementService - 无法找到当前窗口"));
    return;
  }
  const bool wasFull = key->isFullScreen();
  if (wasFull)
    key->showNormal();
  else
    key->showFullScreen();
  Log::line(wasFull ? QStringLiteral("WindowManagementService - 退出全屏模式")
                    : QStringLiteral("WindowManagementService - 进入全屏模式"));
}

void updateLayout(const QSizeF& geometry, QELModeState& state) {
  const double w = geometry.width();
  const double b = w - 500.0;
  if (std::abs(w - state.windowWidth) <= 10 && std::abs(b - state.availableBrowseWidth) <= 10) return;
  state.windowWidth = w;
  state.availableBrowseWidth = std::max(b, 200.0);
  FeatureLogManager::shared().log(QStringLiteral("WINDOW-MANAGEMENT"),
                                  QStringLiteral("窗口大小更新: 总宽度=%1, 浏览区域宽度=%2, 每行图像数=%3")
                                      .arg(decimal(w), decimal(b))
                                      .arg(state.effectiveImagesPerRow()));
}

}  // namespace WindowManagementService

namespace PathUtils {

bool checkFolderAccess() { return PermissionManager::homeFolderAccessible(); }

void copyPathToPasteboard(const QString& path) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(path);
  Log::line(QStringLiteral("PathUtils - 已复制路径到剪贴板: ") + path);
}

namespace {
std::function<void(const QString&)>& unavailableHandler() {
  static std::function<void(const QString&)> handler;
  return handler;
}
}  // namespace

void setFileManagerUnavailableHandler(std::function<void(const QString& path)> handler) {
  unavailableHandler() = std::move(handler);
}

void reportFileManagerUnavailable(const QString& path) {
  Log::line(QStringLiteral("PathUtils - 没有文件管理器响应: ") + path);
  if (unavailableHandler()) unavailableHandler()(path);
}

bool openInFinder(const QString& path) {
  if (!Workspace::openPath(path)) {
    reportFileManagerUnavailable(path);
    return false;
  }
  Log::line(QStringLiteral("PathUtils - 已在访达中打开路径: ") + path);
  return true;
}

bool revealInFinder(const QString& folderPath, const QString& fileName) {
  const QString path = QDir(folderPath).filePath(fileName);
  if (!Workspace::revealInFileManager({path})) {
    reportFileManagerUnavailable(path);
    return false;
  }
  Log::line(QStringLiteral("PathUtils - 已在Finder中打开并选中文件: ") + path);
  return true;
}

}  // namespace PathUtils

QString ScrollResult::name(ScrollDirection d) {
  switch (d) {
    case ScrollDirection::up:
      return QStringLiteral("up");
    case ScrollDirection::down:
      return QStringLiteral("down");
    case ScrollDirection::none:
      break;
  }
  return QStringLiteral("none");
}

QString ScrollResult::name(ScrollDistance d) {
  switch (d) {
    case ScrollDistance::oneRow:
      return QStringLiteral("oneRow");
    case ScrollDistance::toTop:
      return QStringLiteral("toTop");
    case ScrollDistance::toBottom:
      return QStringLiteral("toBottom");
    case ScrollDistance::toCenter:
      break;
  }
  return QStringLiteral("toCenter");
}
