// The stored hotkey table (JSON).
#include "FuzzSupport.h"
#include "hotkeys/HotkeyManager.h"

// The full default table, and an empty object as the smallest input.
QList<QByteArray> fuzz::seeds() { return {HotkeyManager::encode(HotkeyManager::defaultTable()), "{}"}; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUpOnce();
  const auto map = HotkeyManager::decode(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
  if (!map) return 0;
  // The results are dropped: each decoded hotkey only has to pass through without a crash.
  for (const Hotkey& h : *map) HotkeyManager::normalizedHotkey(h);
  fuzz::check(HotkeyManager::decode(HotkeyManager::encode(*map)).has_value(), "a decoded table does not decode again");
  return 0;
}
