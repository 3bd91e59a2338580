#pragma once

// What the shell runs once its windows are gone and the event loop has ended
// (while it still ran, the quit gate held the quit, within its one bound, for
// the roll syncs' pictures in flight and the token writes): what the syncs
// left is cancelled, the background work ends before Qt tears down what it
// uses, the favourites database is closed (its log folded into "fav.db"),
// then the settings are written.
namespace AppShutdown {
void finish();
}  // namespace AppShutdown
