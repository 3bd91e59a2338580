#pragma once
#include <cstddef>

namespace localservice {

// What a run may hold at once: a client cannot make the server keep large
// bodies, and slow clients cannot take every worker. The one list of the
// service's bounds and their defaults; the server and the router read theirs
// from it.
struct Limits {
  std::size_t bodyBytes = 64 * 1024;  // per endpoint unless a family names its own
  int workers = 64;
  int readTimeoutMs = 5000;  // per pause; a body that stalls longer is answered 408
  // The whole request, headers and body, however often a byte trickles in.
  int requestDeadlineMs = 10000;
  // Connections one client address may keep waiting for their requests;
  // beyond them only a request that arrives whole within a second is
  // served, the others get 429. No waiting connection holds a worker.
  int connectionsPerAddress = 16;
  // The same for all addresses together; and the connections held at once
  // in any state, beyond which a new one is refused as it is accepted.
  int connections = 1024;
  int openConnections = 16384;
  // Bodies being received at once, by their declared length, shared by a
  // fair queue (BodyBudget.h): a body that does not fit waits, its head
  // read, and is told 503 with Retry-After only when it could not start
  // within the request deadline; a holder beyond its fair share may have its
  // body cut with 503 and Retry-After to make room for one within its share.
  std::size_t bodiesInFlightBytes = 256 * 1024 * 1024;
  // Bodies of at most this (account and roll requests) are shared the same
  // way in a small budget of their own, so no upload keeps them waiting; one
  // that came whole with its head (less than `headBytes`) needs no room.
  std::size_t smallBodyBytes = 64 * 1024;
  std::size_t smallBodiesInFlightBytes = 16 * 1024 * 1024;
  // Bodies up to this size wait for their bytes in memory, larger ones in a
  // temporary file, written off the waiting room's thread; either way before
  // a worker takes their request.
  std::size_t waitedBodyBytes = 64 * 1024;
  // Threads that write those files, shared by party like the workers.
  int bodyWriters = 16;
  // An answer must be taken within the request deadline and a second more
  // for every this many bytes of it, with no pause longer than the per-read
  // time-out; it is sent as the client reads, without holding a worker.
  std::size_t leastAnswerBytesPerSecond = 32 * 1024;
  // A kept connection whose next request does not begin within this is
  // closed; after this many requests a connection is closed all the same.
  int keepAliveIdleMs = 3000;
  int requestsPerConnection = 100;
  // A request's line and headers together; 431 beyond.
  std::size_t headBytes = 32 * 1024;
  std::size_t recordedRequests = 256;
  std::size_t recordedBodyBytes = 4096;
  std::size_t recordedHeaderBytes = 4096;
};

}  // namespace localservice
