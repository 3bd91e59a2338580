#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "state/ModeRecords.h"

class QELModeState;

// The culling operations every browse mode and the hotkey dispatcher share:
// the selection write (BrowseSession decides where a move lands), the colour-label toggle and reading every file's tags into
// the state. Called on the main thread. Where callers differ (when the state is
// written, what a failed bookmark means, which log lines), the difference is
// a parameter, so each operation exists once.
namespace Culling {

// When a state write happens: at once (the caller already runs on the main
// queue) or queued on the main queue behind earlier blocks.
enum class When { now, queued };

// MARK: selection

// Selects `index` and records `direction` (nothing for a click).
void select(QELModeState& state, int index, std::optional<NavigationDirection> direction, When when);

// MARK: colour labels

// What a label toggle does when the folder's bookmark no longer resolves:
// give up, or carry on with the folder path in the state.
enum class OnBookmarkFailure { giveUp, useFolderPath };

struct LabelOptions {
  OnBookmarkFailure onBookmarkFailure = OnBookmarkFailure::useFolderPath;
  // Put before "更新文件 <name> 的标签: [...]" (e.g. "HotkeyDispatcher - ").
  QString tagLogPrefix;
  // When set, the step-by-step trace ("=== 系统标签操作调试 ===" ...) is
  // written, ending with "<traceCaller> - 标注图像: <name> - <colour>".
  std::optional<QString> traceCaller;
};

// Called on the main queue with the text to show the user when the file
// refused the change (file, tag and the system's reason); nothing when
// written or when there was nothing to label.
using LabelDone = std::function<void(std::optional<QString> error)>;
// Called on the main queue, once, when the write has waited about a second
// for another copy of QEL writing the folder's labels: the text to show
// until `done` runs.
using LabelWaiting = std::function<void(const QString& message)>;
inline constexpr int kLabelWaitNoticeMs = 1000;

// Toggles the colour's tag on the selected file: added when absent (the
// annotation records colour and time), removed when present (the annotation
// goes); then the file's entry in fileTags is refreshed. The selection is
// taken now; the tags are read and written on one label worker, press after
// press, and the state is updated on the main queue before `done` runs.
void toggleLabel(QELModeState& state, ImageAnnotation::Color color, const LabelOptions& options,
                 LabelDone done = {}, LabelWaiting waiting = {});
// Waits until every label write queued so far has run on the worker; their
// state updates are then queued on the main queue (tests, and callers that
// must see the files written).
void waitForLabelWrites();
// Reads the file's tags now and writes its fileTags entry on the main queue
// (removed when it has none), logging the new tags after `logPrefix`.
void refreshFileTags(QELModeState& state, const QString& fileName, const QString& logPrefix);

// MARK: reading every file's tags

// How the files are reached: by the folder path in the state (tags
// remembered in memory stand in for unreadable ones), or through the folder's
// bookmark in its scoped access (nothing is read without a bookmark or when
// it no longer resolves).
enum class TagFolder { folderPath, bookmark };

struct TagReadOptions {
  TagFolder folder = TagFolder::folderPath;
  // queued: read on a worker, applied on the main queue unless the state
  // shows another folder or list by then; now: read and applied at once.
  When when = When::queued;
  // When given, a queued read is dropped if this object is gone first.
  const QObject* context = nullptr;
  // When set: "<doneLogCaller> - 文件标签读取完成，共 N 个文件有标签".
  std::optional<QString> doneLogCaller;
};

// Replaces fileTags with the tags of every file in imageFiles (files without
// tags have no entry). Nothing happens without a folder path.
void readAllTags(QELModeState& state, const TagReadOptions& options);

}  // namespace Culling
