#pragma once

// What the shell runs once its windows are gone: the roll syncs settle the
// picture they have in flight (a bounded wait), the background work ends
// before Qt tears down what it uses, the favourites database is closed (its
// log folded into "fav.db"), then the settings are written.
namespace AppShutdown {
void finish();
}  // namespace AppShutdown
