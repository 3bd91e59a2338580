/*
 * Takes a browse state from a chosen folder to a selected picture, and carries both over a
 * restart. Choosing writes the paths to the state at once, makes the bookmark on the listings'
 * lane and only then calls the continuation. A finished listing is handed to install, which drops
 * it unless the state still names that folder. Saving and restoring move the same fields through
 * the user defaults, and restoring checks that bookmark and folder agree.
 */
#include "services/navigation/FolderSession.h"

#include <algorithm>
#include <limits>

#include <QPointer>

#include "state/QELModeState.h"
#include "platform/Background.h"
#include "core/SettingsKeys.h"
#include "platform/Bookmark.h"
#include "platform/FolderPaths.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "services/files/FileSystemService.h"
#include "services/navigation/CurrentDirectory.h"

namespace FolderSession {

void choose(QELModeState& state, const QUrl& url, const QString& logName, const QObject* context,
            std::function<void()> then) {
  const QString prefix = logName + QStringLiteral(" - ");
  Log::line(prefix + QStringLiteral("处理文件夹选择: ") + url.toLocalFile());
  state.clearImageData(true);
  // Still on when this returns: neither this function nor bookmarkThen turns it off, so what runs
  // in `then` has to end the loading.
  state.isLoadingImages = true;
  const FolderPathTriple triple = FileSystemService().resolvePath(url);
  state.setFolderPath(triple.authorizedDirectory, triple.pathRefOfImage, triple.originalFolderPath);
  Log::line(prefix + QStringLiteral("保存原始路径: ") + triple.originalFolderPath);
  CurrentDirectory::set(state, triple.originalFolderPath);
  bookmarkThen(state, url.toLocalFile(), context, std::move(then));
}

// `then` runs whether or not the bookmark was stored: a state that went, or now names another
// folder, only skips the storing.
void bookmarkThen(QELModeState& state, const QString& folder, const QObject* context, std::function<void()> then) {
  QPointer<QELModeState> guard(&state);
  QPointer<const QObject> waiting(context);
  // A QPointer is null both for a context never given and for one destroyed since. This flag tells
  // them apart: without a context `then` runs regardless, with one it runs only while that object
  // lives.
  const bool guarded = context != nullptr;
  Background::run(
      FileSystemService::listingLane(), &state, [folder] { return FileSystemService().createBookmark(folder); },
      [guard, folder, waiting, guarded, then = std::move(then)](const std::optional<QByteArray>& bookmark) {
        // Another folder chosen meanwhile keeps its own bookmark.
        if (guard && isSameFolder(guard->originalFolderPath.get(), folder)) guard->setFolderBookmarkData(bookmark);
        // Queued behind the setter's change.
        if (then)
          Background::onMain(nullptr, [waiting, guarded, then] {
            if (!guarded || waiting) then();
          });
      });
}

// With no folder shown the answer is false, so a late result never lands on a state without a
// folder.
bool isSameFolder(const std::optional<QString>& shown, const QString& listed) {
  return shown && FolderPaths::same(*shown, listed);
}

std::optional<Selection> install(QELModeState& state, const QString& path, const QStringList& names,
                                 std::optional<int> resume) {
  if (!isSameFolder(state.originalFolderPath.get(), path)) return std::nullopt;
  // Read before the names are replaced, so a click made while listing is still known afterwards.
  const std::optional<int> made = state.selectedImageIndex.get();
  state.setImageFiles(names);
  if (names.isEmpty()) return Selection::none;
  const auto names_ = int(names.size());
  // The click comes before the resume position, and each must fit the new list. With 3 names, a
  // click at 5 and a resume of 2, the 5 is refused and 2 is kept; with neither usable, the first
  // picture is selected.
  for (const std::optional<int>& wanted : {made, resume})
    if (wanted && *wanted >= 0 && *wanted < names_) {
      state.selectedImageIndex = *wanted;
      return Selection::kept;
    }
  state.selectedImageIndex = 0;
  return Selection::first;
}

namespace {
// Caps the upper end only; callers rule out negatives first. A stored 3000000000 becomes
// 2147483647 instead of wrapping in the cast.
int clampedToInt(qlonglong value) { return int(std::min<qlonglong>(value, std::numeric_limits<int>::max())); }
}  // namespace

void saveState(const QELModeState& state, bool withProfessionalStyle) {
  UserDefaults& defaults = UserDefaults::standard();
  if (const auto& folder = state.originalFolderPath.get()) {
    defaults.set(QLatin1String(SettingsKeys::originalFolderPath), *folder);
    // An unset value removes its key, so a folder is never stored beside the paths of an earlier
    // one.
    const auto setOrRemove = [&defaults](const QString& key, const std::optional<QString>& value) {
      if (value)
        defaults.set(key, *value);
      else
        defaults.remove(key);
    };
    setOrRemove(QLatin1String(SettingsKeys::authorizedDirectory), state.authorizedDirectory.get());
    setOrRemove(QLatin1String(SettingsKeys::pathRefOfImage), state.pathRefOfImage.get());
  }
  // Without a bookmark the stored one stays, perhaps another folder's; restoreState compares the
  // two.
  if (const auto& bookmark = state.folderBookmarkData.get())
    defaults.set(QLatin1String(SettingsKeys::folderBookmarkData), *bookmark);
  if (const auto index = state.selectedImageIndex.get())
    defaults.set(QLatin1String(SettingsKeys::selectedImageIndex), qlonglong(*index));
  if (withProfessionalStyle)
    defaults.set(QLatin1String(SettingsKeys::professionalModeStyle),
                 qlonglong(state.professionalModeStyle.get() == ProfessionalModeStyle::style2 ? 2 : 1));
  defaults.set(QLatin1String(SettingsKeys::imagesPerRow), qlonglong(state.imagesPerRow.get()));
}

void restoreState(QELModeState& state) {
  UserDefaults& d = UserDefaults::standard();
  const auto optionalString = [&d](const QString& key) {
    // Asks for the key first, so a missing value stays unset rather than becoming an empty string.
    return d.contains(key) ? std::optional<QString>(d.string(key)) : std::nullopt;
  };
  const QString folderKey = QLatin1String(SettingsKeys::originalFolderPath);
  if (d.contains(folderKey)) {
    state.originalFolderPath = d.string(folderKey);
    state.authorizedDirectory = optionalString(QLatin1String(SettingsKeys::authorizedDirectory));
    state.pathRefOfImage = optionalString(QLatin1String(SettingsKeys::pathRefOfImage));
  }
  const QString bookmarkKey = QLatin1String(SettingsKeys::folderBookmarkData);
  if (d.contains(bookmarkKey)) {
    const QByteArray bookmark = d.data(bookmarkKey);
    const auto made = Bookmark::recordedPath(bookmark);
    const auto& shown = state.originalFolderPath.get();
    // An unreadable bookmark counts as a mismatch. With no folder restored or already set there is
    // nothing to compare, and the bookmark is taken as it is.
    if (shown && (!made || !FolderPaths::same(*made, *shown))) {
      // Written by someone else (a script changed one key): the header shows
      // the folder path, so that folder is the one listed and labelled, and
      // the other folder's bookmark goes.
      Log::line(QStringLiteral("FolderSession - ⚠️ 设置中的文件夹书签指向另一个文件夹（%1），使用显示的文件夹: %2")
                    .arg(made.value_or(QStringLiteral("无法读取")), *shown));
      d.remove(bookmarkKey);
    } else {
      state.folderBookmarkData = bookmark;
    }
  }
  const qlonglong index = d.integer(QLatin1String(SettingsKeys::selectedImageIndex));
  // Not checked against a listing, as none exists yet; install does that.
  if (index >= 0) state.selectedImageIndex = clampedToInt(index);
  if (const auto style = professionalModeStyleFromRaw(d.integer(QLatin1String(SettingsKeys::professionalModeStyle))))
    state.professionalModeStyle = *style;
  const qlonglong perRow = d.integer(QLatin1String(SettingsKeys::imagesPerRow));
  // Zero or less leaves the state's present value.
  if (perRow >= 1) state.imagesPerRow = clampedToInt(perRow);
}

}  // namespace FolderSession
