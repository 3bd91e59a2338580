/*
 * Builds repertoire toolbar entries and writes them to the shared defaults, and brings the flow's
 * test-state helpers into one namespace for the tests.
 */
#pragma once
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "../flow/FlowFixtures.h"
#include "FlowTestState.h"
#include "TestSupport.h"
#include "flow/channels/ChannelItem.h"
#include "flow/channels/ChannelStore.h"
#include "platform/Bookmark.h"
#include "platform/UserDefaults.h"

namespace Flow2 {

using FlowTestState::forgetFlowDefaults;

// A repertoire toolbar item as the repertoire screens store it.
inline QVariantMap toolbarItem(const QString& position, const QString& name = QString()) {
  // Without a name the file keys are left out altogether, giving a position with no file.
  QVariantMap item{{"position", position}};
  if (!name.isEmpty()) {
    item.insert("filePath", "/repertoires/" + name + ".kelvra");
    item.insert("fileName", name);
  }
  return item;
}

// Replaces the whole stored list.
inline void setToolbar(const QVariantList& items) {
  UserDefaults::standard().set("QEL_RepertoireToolbarItems", items);
}

using FlowTestState::channelFor;

}  // namespace Flow2
