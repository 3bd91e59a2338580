#pragma once
#include <QList>

#include "flow/channels/ChannelItem.h"

// The stored channel list: a JSON array under the user default
// "QEL_CustomChannels", in chip order, replaced as a whole on every save.
namespace ChannelStore {

extern const char* const kCustomChannelsKey;  // "QEL_CustomChannels"
extern const char* const kLegacyChannelsKey;  // "QEL_BaseDirChannels"

// The stored channels. Records that do not decode are skipped (and logged)
// one by one, so one damaged record never costs the others.
QList<ChannelItem> loadCustomChannels();

// The one writer of the list, shared by the channel bar and the flow browser.
void saveCustomChannels(const QList<ChannelItem>& channels);

// Deletes the obsolete list of an older release; runs once per process.
void removeLegacyBaseDirChannels();
// Lets the next load check the obsolete key again (tests).
void resetLegacyRemovalForTesting();

}  // namespace ChannelStore

// The names the rest of the flow calls.
inline QList<ChannelItem> loadCustomChannels() { return ChannelStore::loadCustomChannels(); }
