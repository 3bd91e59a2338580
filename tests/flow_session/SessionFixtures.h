#pragma once
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QStringList>
#include <QUuid>

#include "FlowTestState.h"
#include "TestSupport.h"
#include "flow/FlowFolderLoader.h"
#include "flow/FlowSession.h"
#include "flow/channels/ChannelItem.h"
#include "lifecycle/AppStartup.h"
#include "platform/Background.h"
#include "platform/Bookmark.h"
#include "platform/UserDefaults.h"

// The flow without a screen: real folders, the session's own lanes.
namespace SessionFixtures {

inline void pictures(const QString& folder, int count, const QString& prefix = QStringLiteral("IMG_")) {
  QDir().mkpath(folder);
  for (int i = 1; i <= count; ++i) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    image.save(folder + QStringLiteral("/%1%2.jpg").arg(prefix).arg(i, 4, 10, QChar('0')));
  }
}

inline QStringList names(const QList<ImageItem>& items) {
  QStringList result;
  for (const ImageItem& i : items) result << i.url.fileName();
  return result;
}

inline QStringList folderNames(const QList<TopicFolder>& folders) {
  QStringList result;
  for (const TopicFolder& f : folders) result << f.url.fileName();
  return result;
}

using FlowTestState::forgetFlowDefaults;

// What the application opens at launch, in its own named wait, before the
// first window: the favourites database a folder load reads on this thread.
inline void openAtLaunch() { AppStartup::openFavourites(); }

using FlowTestState::channelFor;

// Folder loads and flow streams answer on the GUI thread: waits until the
// newest load is shown.
inline bool loaded(const FlowSession& session, int ms = 30000) {
  return TestSupport::waitUntil([&] { return !session.isLoadingFolder(); }, ms);
}

// Waits until everything queued on the folder-load lane so far has answered
// (the lane runs in order; answers come back in order).
inline bool laneDrained(int ms = 30000) {
  QObject context;
  bool done = false;
  Background::run(FlowFolderLoader::loadWorker(), &context, [] { return true; }, [&done](bool) { done = true; });
  return TestSupport::waitUntil([&] { return done; }, ms);
}

inline QString shown(const FlowSession& session) {
  const FlowModel& m = session.model();
  return m.currentFolderURL->has_value() ? m.currentFolderURL.get()->toLocalFile() : session.rootURL().toLocalFile();
}

}  // namespace SessionFixtures
