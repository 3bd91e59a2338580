#pragma once
// User-default keys read by more than one subsystem, in one place.
namespace SettingsKeys {

// The flow's switch and repertoire slot for copying a new favourite
// (written by the flow's channel bar, read by the favourite copy).
inline constexpr char favCopyEnabled[] = "QEL_FlowFavCopyEnabled";
inline constexpr char favCopyTargetPosition[] = "QEL_FlowFavCopyTargetPosition";

}  // namespace SettingsKeys
