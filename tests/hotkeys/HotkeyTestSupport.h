/*
 * Puts folders of real files on disk and into a QELModeState, so that hotkey tests can dispatch
 * actions and compare names, contents and tags afterwards. The files hold the text from contentOf
 * instead of image data, which lets read() tell which file now lies at a path.
 */
#pragma once
#include <QDir>
#include <QFile>
#include <QUrl>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "state/QELModeState.h"
#include "hotkeys/HotkeyDispatcher.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/Bookmark.h"
#include "platform/UserDefaults.h"
#include "services/files/TagOperationService.h"

namespace HotkeyTest {

inline QStringList names(int n, const QString& ext = QStringLiteral("JPG")) {
  QStringList out;
  for (int i = 0; i < n; ++i) out << QStringLiteral("IMG_%1.%2").arg(i).arg(ext);
  return out;
}

inline QByteArray contentOf(const QString& name) { return "picture " + name.toUtf8(); }

// A file that cannot be opened gives an empty array; contentOf is never empty, so the two cannot
// be confused.
inline QByteArray read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A folder of real files, shown in the browse state with `selected` picked.
inline QString openFolder(QELModeState& state, int count, std::optional<int> selected, const QString& hint = "shoot") {
  const QString dir = TestSupport::makeTempDir(hint);
  const QStringList files = names(count);
  for (const QString& name : files) {
    QFile f(QDir(dir).filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write(contentOf(name));
  }
  state.setImageFiles(files);
  state.originalFolderPath = dir;
  state.folderBookmarkData = AllowBlocking::call([&] { return Bookmark::create(dir); });
  // Set after the file list, so the index has its list in place.
  state.selectedImageIndex = selected;
  return dir;
}

inline QStringList tagsOf(const QString& path) {
  return AllowBlocking::call([&] { return TagOperationService::shared().readSystemTags(path); });
}

inline void setTags(const QString& dir, const QString& name, const QStringList& tags) {
  const ScopedAllowBlockingForTesting writing;
  TagOperationService::shared().setSystemTags(QUrl::fromLocalFile(QDir(dir).filePath(name)), QUrl::fromLocalFile(dir),
                                              tags);
}

// A dispatcher on a fresh table with the default bindings.
struct Fixture {
  // The comma expression removes the stored bindings before manager is built on the same defaults.
  // dispatcher takes manager, so manager must stay declared first.
  Fixture() : manager((UserDefaults::standard().remove(QStringLiteral("HotkeyManager_Hotkeys")), UserDefaults::standard())),
              dispatcher(manager) {}
  HotkeyManager manager;
  HotkeyDispatcher dispatcher;
};

}  // namespace HotkeyTest
