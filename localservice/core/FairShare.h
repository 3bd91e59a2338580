#pragma once
#include <cstddef>

namespace localservice {

// How the server shares its threads (the workers, the threads that write
// bodies) between parties. A party is the user a request's credential proves
// it comes from, from whatever address, or a client address for requests
// without one. Room for bodies is shared otherwise, by a queue
// (BodyBudget.h): a thread is held for a moment, a body's room for as long as
// its client takes to send it.
//
// A party may run more jobs at once only while it holds at most a third of
// the threads that stay idle once it runs one more; a party that runs none
// may take any idle thread, and a freed thread takes the next job of the
// party running fewest. So a party never waits behind one party's many jobs.
inline bool withinShare(std::size_t ownAfter, std::size_t freeAfter) { return ownAfter <= freeAfter / 3; }

}  // namespace localservice
