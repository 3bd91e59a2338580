#pragma once
// The flow's remembered state for tests, shared by the screen tests and the
// session tests that run without widgets.
#include <QString>
#include <QUuid>

#include "AllowBlocking.h"
#include "flow/channels/ChannelItem.h"
#include "platform/Bookmark.h"
#include "platform/UserDefaults.h"

namespace FlowTestState {

// Every remembered value of the flow, gone: each test starts as a first launch.
inline void forgetFlowDefaults() {
  UserDefaults& d = UserDefaults::standard();
  for (const char* key :
       {"QEL_RepertoireToolbarItems", "QEL_FlowFavCopyTargetPosition", "QEL_FlowFavCopyEnabled", "QEL_CustomChannels",
        "QEL_HomeDirectoryPath", "QEL_HomeDirectoryBookmark", "FlowView_SelectedChannelId",
        "FlowView_CurrentFolderPath", "FlowView_ChannelPositions", "FlowRepertoireSwitch_ScrollPosition",
        "FlowRepertoireSwitch_VisibleCount", "FlowRepertoireSwitch_CurrentFolderPath",
        "FlowRepertoireSwitch_SelectedChannelId", "FeatureLog_flow-repertoire"})
    d.remove(QString::fromLatin1(key));
}

// A channel over an existing folder, with its bookmark (not yet stored).
inline ChannelItem channelFor(const QString& folder, const QString& title) {
  ChannelItem c;
  c.id = QUuid::createUuid();
  c.title = title;
  c.icon = QStringLiteral("📕");
  c.path = folder;
  ScopedAllowBlockingForTesting fixture;
  c.bookmarkData = Bookmark::create(folder);
  return c;
}

}  // namespace FlowTestState
