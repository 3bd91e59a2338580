#pragma once

// What the shell runs once its windows are gone and the event loop has ended
// (the roll syncs had their bounded wait for the picture in flight while it
// still ran): what they left is cancelled, the background work ends before
// Qt tears down what it uses, the favourites database is closed (its log
// folded into "fav.db"), then the settings are written.
namespace AppShutdown {
void finish();
}  // namespace AppShutdown
