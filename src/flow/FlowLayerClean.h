#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "platform/Background.h"

// The fold-card layer clean-up: a folder whose only visible content is one
// sub-folder (and no picture) gets that sub-folder's entries and loses the
// then empty sub-folder; deepest folders first, chains collapse one layer at
// a time. A few known files ("主页" PNG pages) get a "_" prefix on the way so
// they never count as pictures. Hidden entries are not looked at, but they
// keep a sub-folder from being removed: nothing is ever deleted with content.
// Plain file-system work for a background thread; lines go to the log.
namespace FlowLayerClean {

enum class ExcludedFileStrategy { rename, remove };

// What happens to a file of this name ("_" already in front is ignored), in
// any letter case; nothing for ordinary files.
std::optional<ExcludedFileStrategy> excludedFileStrategy(const QString& fileName);

// Cleans the tree below `folder` and `folder` itself.
void cleanLayerStructure(const QString& folder);

// Cleans each folder in turn on a worker; `progress` gets (folders done,
// all) after each one and `done` comes at the end, both on the GUI thread
// while `context` lives. The clean itself always runs to the end.
void cleanInBackground(const QStringList& folders, const QObject* context, Background::Progress progress,
                       std::function<void()> done);

}  // namespace FlowLayerClean
