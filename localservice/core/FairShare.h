#pragma once
#include <cstddef>

namespace localservice {

// How the server shares what it holds for its clients (the workers, the
// threads that write bodies, the bodies' byte budget) between parties. A
// party is the user a request's credential belongs to, from whatever
// address, or a client address for requests without a known credential.
//
// A party may hold at most a third of what stays free once it holds more.
// Alone it may so hold a quarter of all; each further party finds at most
// three quarters of what the one before found; and a party that holds
// nothing is let in, before any holder grows, as long as a quarter of what
// is free covers what it asks. However many parties hold something, the
// room never runs out for the next: every take leaves three times the
// taker's holding free, so parties that hold little take little from it.
inline bool withinShare(std::size_t ownAfter, std::size_t freeAfter) { return ownAfter <= freeAfter / 3; }

}  // namespace localservice
