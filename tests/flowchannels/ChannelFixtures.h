/*
 * Plays the owner of the channel list for the tests of the channel bar's model and view. The
 * bindings lead to this object's own fields and the callbacks capture its address, so the code
 * under test changes the list and selection here and leaves a record to read back. The host must
 * therefore stay in place and outlive whatever was built on it.
 */
#pragma once
#include <QDir>
#include <QList>
#include <QPointF>
#include <QString>
#include <optional>

#include "TestSupport.h"
#include "flow/channels/ChannelBarModel.h"
#include "flow/channels/ChannelItem.h"
#include "platform/UserDefaults.h"

// The flow browser's side of the channel bar: the list and the selection it
// owns, and a record of every callback.
struct ChannelHost {
  QList<ChannelItem> channels;
  std::optional<ChannelItem> selected;
  QList<ChannelItem> selections;
  QList<QPair<ChannelItem, QPointF>> emojiRequests;
  int favourites = 0;
  int collapses = 0;
  QList<int> digits;
  bool takeDigits = true;

  Binding<std::optional<ChannelItem>> selectedBinding() { return Binding<std::optional<ChannelItem>>::to(selected); }
  Binding<QList<ChannelItem>> channelsBinding() { return Binding<QList<ChannelItem>>::to(channels); }
  ChannelBarCallbacks callbacks() {
    ChannelBarCallbacks c;
    c.onChannelSelected = [this](const ChannelItem& ch) { selections.append(ch); };
    c.onShowEmojiSelection = [this](const ChannelItem& ch, const QPointF& p) { emojiRequests.append({ch, p}); };
    c.onFavourChannelSelected = [this] { ++favourites; };
    c.onToggleCollapse = [this] { ++collapses; };
    // The flag is read when callbacks() runs, so changing it later does not affect a model already
    // built. When it is false the callback stays empty.
    if (takeDigits) c.onDigitKeyPressed = [this](int d) { digits.append(d); };
    return c;
  }

  // Channels for folders that exist, named CH-0 ... with the given titles.
  void addChannels(const QStringList& titles) {
    for (const QString& title : titles) {
      ChannelItem c;
      c.id = QUuid::createUuid();
      c.title = title;
      c.icon = QStringLiteral("folder.fill");
      const QString folder = TestSupport::makeTempDir("ch");
      // bookmarkData stays unset here; a channel gets one when the model adds or repoints it.
      c.path = folder;
      channels.append(c);
    }
  }
  QStringList titles() const {
    QStringList out;
    for (const ChannelItem& c : channels) out << c.title;
    return out;
  }
};

