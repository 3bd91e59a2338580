#pragma once
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

class QELModeState;
class QObject;

// One browse tab's folder, the same in every mode: how a chosen folder
// enters the state, how a listing is installed (the selection rule), and
// how the browse position is saved and read back. The load that lists and
// installs is FolderLoad's. Main thread only.
namespace FolderSession {

// A folder the user chose: the image data goes, the folder's paths are set,
// then its bookmark is made on a worker and set (bookmarkThen). `logName`
// begins the log lines ("QELMode1View - 处理文件夹选择: ..."). `then` runs on
// the main queue once every change has landed (the caller saves and loads
// there), unless `context` is gone.
void choose(QELModeState& state, const QUrl& url, const QString& logName, const QObject* context,
            std::function<void()> then);

// The bookmark of `folder`, made on the listing lane (it asks the disk) and
// set while the state still shows that folder; then `then` on the main queue,
// after the setter's change, unless `context` is gone.
void bookmarkThen(QELModeState& state, const QString& folder, const QObject* context, std::function<void()> then);

// Whether `shown` (the state's folder now) is still `listed`, by
// FolderPaths::same (a path typed or restored may be decomposed).
bool isSameFolder(const std::optional<QString>& shown, const QString& listed);

enum class Selection { none, kept, first };

// Installs the names of `path`. The selection rule: a selection made while
// the folder was listing, else `resume`, is kept when it names a file;
// otherwise the first file is selected; an empty folder selects nothing.
// Returns what became of the selection; nothing when the state shows
// another folder now (the listing is stale and dropped).
std::optional<Selection> install(QELModeState& state, const QString& path, const QStringList& names,
                                 std::optional<int> resume = std::nullopt);

// The browse position under the keys every mode reads at start
// ("QEL_OriginalFolderPath", "QEL_SelectedImageIndex", ...); the
// professional modes add their style. The one place these keys are written.
void saveState(const QELModeState& state, bool withProfessionalStyle);
// The saved position back into the state: the folder's paths and bookmark,
// the selection, the professional style and the images per row, each only
// when stored and valid.
void restoreState(QELModeState& state);

}  // namespace FolderSession
