#pragma once
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <functional>

class QELModeState;

class QWidget;

// Full screen of the key window and the widths that decide images per row.
namespace WindowManagementService {
void toggleFullScreen();
// The top-level window of `window`, for callers that know their window (at
// launch no window may be active yet).
void toggleFullScreen(QWidget* window);
void updateLayout(const QSizeF& geometry, QELModeState& state);
}  // namespace WindowManagementService

// Folder access probe, path to the clipboard, folder and file in the file manager.
namespace PathUtils {
bool checkFolderAccess();
void copyPathToPasteboard(const QString& path);
// False when no file manager answered; the user has then been told.
bool openInFinder(const QString& path);
bool revealInFinder(const QString& folderPath, const QString& fileName);
// The shell shows the user that nothing opened the path; until it sets one,
// the failure is only logged.
void setFileManagerUnavailableHandler(std::function<void(const QString& path)> handler);
void reportFileManagerUnavailable(const QString& path);
}  // namespace PathUtils

// A browse area's scroll decision.
struct ScrollResult {
  enum class ScrollDirection { up, down, none };
  enum class ScrollDistance { oneRow, toTop, toBottom, toCenter };
  bool shouldScroll = false;
  ScrollDirection direction = ScrollDirection::none;
  ScrollDistance distance = ScrollDistance::oneRow;
  QPointF anchor;  // unit point inside the visible area, (0,0) top-left

  static QString name(ScrollDirection d);
  static QString name(ScrollDistance d);
};
