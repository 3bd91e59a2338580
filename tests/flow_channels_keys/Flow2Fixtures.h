#pragma once
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "../flow/FlowFixtures.h"
#include "TestSupport.h"
#include "flow/channels/ChannelItem.h"
#include "flow/channels/ChannelStore.h"
#include "platform/Bookmark.h"
#include "platform/UserDefaults.h"

namespace Flow2 {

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

// A repertoire toolbar item as the repertoire screens store it.
inline QVariantMap toolbarItem(const QString& position, const QString& name = QString()) {
  QVariantMap item{{"position", position}};
  if (!name.isEmpty()) {
    item.insert("filePath", "/repertoires/" + name + ".kelvra");
    item.insert("fileName", name);
  }
  return item;
}

inline void setToolbar(const QVariantList& items) {
  UserDefaults::standard().set("QEL_RepertoireToolbarItems", items);
}

// A channel over an existing folder, with its bookmark, stored in the list.
inline ChannelItem channelFor(const QString& folder, const QString& title) {
  ChannelItem c;
  c.id = QUuid::createUuid();
  c.title = title;
  c.icon = QStringLiteral("📕");
  c.path = folder;
  c.bookmarkData = Bookmark::create(folder);
  return c;
}

}  // namespace Flow2
