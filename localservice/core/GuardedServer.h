#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "localservice/core/BodyBudget.h"
#include "localservice/core/BodySpill.h"
#include "localservice/core/Limits.h"
#include "localservice/core/Outgoing.h"
#include "localservice/core/RequestHead.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace localservice {

class DeadlineStream;
class FairWorkers;

// The HTTP server with the bounds a slow client must not get past. A worker
// only ever holds a connection whose request has arrived, and only while it
// makes the answer: each connection is admitted or refused as it is
// accepted, until its request is there (its head and its body) it waits in a
// waiting room of its own, one thread watching every waiting connection, and
// the part of an answer the client does not take at once (a large object's
// bytes straight from its file) is sent from the same room as the client
// reads, from memory (threads that only read files read it a part at a time
// ahead of the client). Idle, half-sent, dripping, stalled or slowly reading connections
// from any number of addresses hold no worker, nor do kept connections
// between their requests.
//
// Each request (head and body) must arrive within a whole-request deadline
// counted from the accept (for later ones on a kept connection, from their
// first byte), however often a byte trickles in, and with no pause longer
// than the per-read time-out; each answer must be taken within the same
// deadline and a second more for every `leastAnswerBytesPerSecond` of it,
// with no longer pause in which the client takes nothing, or its connection
// is reset. The system's send buffer is kept small, so that the rest of a
// large answer stays with the room and its deadline. An address holds at
// most a few connections that may wait that long and be kept, and all
// addresses together a bounded number; a connection beyond either cap is
// served one request only if it arrives whole within a short grace (every
// local client shares 127.0.0.1, so the app's own calls must still get
// through), the others get 429. All connections held at once are bounded
// too: beyond that one is refused as it is accepted.
//
// Requests are shared out by party: the user a request's credential proves
// it comes from, from whatever address, or the client address alone for a
// request without one. A bearer token is its own proof (`onParty`, asked in
// the room); a signed request is the signer's once a family has verified the
// signature while checking its head (`vouch`). The workers and the threads
// that write large bodies go to the parties running fewest first
// (FairWorkers.h); room for bodies is given out by a fair queue (BodyBudget.h):
// a body that does not fit waits, its head read, until room is freed for its
// party or cut from a holder over its fair share (503 with Retry-After), and
// is told 503 with Retry-After only when it could not start within its
// deadline. Bodies of at most `Limits::smallBodyBytes` (account and roll
// requests) have a small budget of their own, and one that came whole with its
// head needs none: no upload keeps them waiting.
//
// A request's line and headers are read whole, up to a cap counted as the
// bytes arrive (431 beyond it); whitespace before a header's colon, and
// framing a reader could take two ways (lengths that are not plain digits,
// two lengths, a length beside a transfer coding), are a 400 before
// anything else is read. A method the library does not route is a 405 where
// a family words one for its path. A head whose body has not come yet is first
// checked on a worker for what is refused from the head alone; only then
// does the client waiting for "100 Continue" get it, and the body is awaited
// in the room once it has room, whatever its size (a large one in an unnamed
// temporary file, made and written by the writers' threads and closed by
// threads that only close files, so the room never waits on that disk; its
// room is given back once its file is closed): a client whose body stalls holds no
// worker, and is told 408 once its time runs out; one whose bytes came but
// are not all written by then, 503. A body the temporary folder has no room
// for is a 500 that says so.
//
// Connections are kept (HTTP/1.1 keep-alive) for the next request while it
// begins within the idle time; requests on one connection are answered in
// order. A refused or failed request, or one whose body may not have been
// read to its end, closes its connection: nothing after it is read as a
// request. Every answer carries its Date.
//
// The library's reading of Range (416 for any header it cannot parse, parts
// past the end, wrong multipart totals) is kept from it: the header reaches
// the handlers only through rangeHeader().
class GuardedServer {
 public:
  explicit GuardedServer(const Limits& limits);
  ~GuardedServer();
  GuardedServer(const GuardedServer&) = delete;
  GuardedServer& operator=(const GuardedServer&) = delete;

  // The library's server underneath: its settings, the families' routes,
  // binding and listening. Its pre- and post-routing handlers are the
  // server's own (the hooks below).
  httplib::Server& library();

  // The Range header the client sent; empty when none.
  static std::string rangeHeader(const httplib::Request& req);
  // A header as the client sent it, those kept from the library (Range, and
  // Expect once answered) too: what a request signature covers. None when
  // it was not sent.
  static std::optional<std::string> sentHeader(const httplib::Request& req, const std::string& name);
  // Called by a handler: the answer's body is `length` bytes of the file `fd`
  // (taken over) from `offset`, read a part at a time off the waiting room
  // and sent from it as the client reads them; nothing of it for a HEAD or
  // an answer of another status.
  static void answerFromFile(httplib::Response& res, int fd, off_t offset, std::size_t length,
                             const std::string& contentType);
  // Called by a family while it checks a request's head, once the request
  // proved whose it is ("user:<id>", from the same reading of the credential
  // that verified it): its body's room and its turns are that party's.
  static void vouch(const std::string& party);

  // The hooks run with every request's head, before its body is read (an
  // answer made here ends the connection when a body was declared), and
  // with every answer just before it is written. A head hook returns true
  // when it answered. `onHeadCheck` answers, or lets pass, a head whose body
  // has not come yet (and may never come): it refuses only, and `onHead`
  // runs again with the whole request.
  using HeadHook = std::function<bool(const httplib::Request&, httplib::Response&)>;
  void onHead(HeadHook hook) { m_onHead = std::move(hook); }
  void onHeadCheck(HeadHook hook) { m_onHeadCheck = std::move(hook); }
  void onAnswer(std::function<void(const httplib::Request&, httplib::Response&)> hook) { m_onAnswer = std::move(hook); }
  // Words an answer the server makes itself, without the library (405, 408,
  // 429, 431, 500, 503 and a head it refuses), for a request to `path`
  // (decoded): the hook sets the body, its type and any header for
  // `res.status`, or returns false to keep the server's JSON (for 405: the
  // library's 400). A 500 says what went wrong in `res.reason`.
  void onRefusal(std::function<bool(const std::string& path, httplib::Response&)> hook) { m_onRefusal = std::move(hook); }
  // The user a bearer token in an Authorization value belongs to
  // ("user:<id>"), or empty when none; called in the waiting room for every
  // request, so it must never wait on disk work.
  void onParty(std::function<std::string(const std::string& authorization)> hook) { m_onParty = std::move(hook); }
  // Told, for the log, of a request the server failed through its own
  // fault (its disk), with what went wrong.
  void onFault(std::function<void(const std::string& what)> hook) { m_onFault = std::move(hook); }

 private:
  using Clock = ServerClock;

  // A connection between requests, while its request arrives, or while its
  // answer goes out.
  struct Waiting {
    int sock = -1;
    std::string address;
    std::string party;    // whose turn and room its request takes
    bool graced = false;  // over a cap: one request, within the grace
    int served = 0;       // requests answered on it
    Clock::time_point deadline;  // the request must be whole by then
    Clock::time_point readBy;    // and its next byte come (while sending: go) by then
    bool begun = false;          // a byte of the request has come
    std::string bytes;           // read so far: the request, perhaps more
    std::size_t head = 0;        // the head's length once it is whole
    requesthead::Framing framing;
    bool headChecked = false;  // what the head alone decides was decided
    bool continued = false;    // the client was told "100 Continue"
    bool eof = false;          // the client sends nothing more
    bool needsRoom = false;    // its head passed: room for its body is to be asked for
    bool queued = false;       // waiting for that room, not read from
    BodyBudget* pool = nullptr;    // the budget its body's room is claimed from
    BodyBudget::Claim claim = 0;   // and its claim there (0: none)
    std::shared_ptr<BodySpill> spill;  // a large body's bytes after those in `bytes`
    std::size_t spilled = 0;           // handed to it
    bool paused = false;               // not read from until the spill's writer catches up
    bool fileWait = false;             // not sent to until its answer's next part is read
    Outgoing out;              // the answer's bytes the client has not taken yet
    Clock::time_point sendBy;  // and when they must all be out
    std::size_t queuedBytes = 0;  // what the system held to send at the last look
    Clock::time_point lookAt;  // and when to look again whether the client took some
    bool closeAfter = false;   // the connection ends once they are sent
  };
  enum class Pass { head, whole };
  // How often the room looks whether a client takes the answer it is sent.
  static constexpr int kSendLookMs = 250;
  enum class Next { wait, pause, headPass, whole, refuse, drop };
  // What a budget decided for a claim, for the room.
  struct BudgetNews {
    BodyBudget::Claim claim = 0;
    int sock = -1;
    BodyBudget::News news = BodyBudget::News::granted;
  };
  // A part of an answer's file read for the room.
  struct FileRead {
    int sock = -1;
    std::uint64_t reading = 0;  // Outgoing::reading when it was asked for
    std::string part;
    bool failed = false;
  };

  class Library;
  class Workers;
  // The library hands each accepted connection here, on its accept thread.
  bool accepted(int sock);
  bool stopping() const;
  // Whether the connection may stay open after this answer; an answer that
  // ends it says so.
  void settleConnection(const httplib::Request& req, httplib::Response& res);
  bool checkHead(const httplib::Request& req, httplib::Response& res);
  // A refusal of the request of which `request` came, in the form onRefusal words it.
  std::string refusalFor(std::string_view request, const char* statusLine, const char* message, bool retryLater) const;
  std::string busyFor(std::string_view request) const;

  // Into the room: its answer's rest is sent first, then it is read from.
  void park(Waiting waiting);
  // The times a connection done sending waits for what comes next.
  void startReading(Waiting& waiting, Clock::time_point now) const;
  // Sends what the client takes now; false when the connection failed.
  bool pump(Waiting& waiting);
  // Whether the client took some of what the system holds since the last
  // look: a reader whose window opens less than a send's worth in a pause
  // still moves. Looked at often, so the bytes the client's system takes in
  // after its last read count no longer than the look's interval.
  static bool clientTook(Waiting& waiting);
  // Asks a writer of the party to write what waits in `spill`, the body of
  // the connection on `sock`; the room hears of each batch written.
  void writeSpill(const std::string& party, std::shared_ptr<BodySpill> spill, int sock);
  // Asks a reader of the party for the next part of the answer's file when
  // little of it is left in memory; the room hears when it is read.
  void readOn(Waiting& waiting);
  // A connection let in over a cap as it was accepted is let in fully when
  // the connections that held the places have ended meanwhile.
  void admitAgain(Waiting& waiting);
  void runWaitingRoom();
  // Reads what has come and says what the connection needs next; a refusal
  // is left in `answer`.
  Next advance(Waiting& w, std::string* answer);
  // Claims room for the body of a head that passed: false when it can never
  // have any (a refusal is then in `answer`). Granted at once or later, its
  // body is read from then on (startBody).
  bool askRoom(Waiting& w, std::string* answer);
  void startBody(Waiting& w);
  // Told by a budget, on the thread whose call decided it.
  void budgetNews(BodyBudget::Claim claim, int sock, BodyBudget::News news);
  void dispatch(Waiting waiting, Pass pass);
  void serve(Waiting waiting, Pass pass);
  // What the answer left to send goes with the connection into the room,
  // which then reads its next request (`keep`) or closes it.
  void handOver(Waiting waiting, DeadlineStream& stream, bool keep);
  // When the room must next look at it.
  static Clock::time_point dueOf(const Waiting& waiting);
  // Closes the connection and gives back what it held; `cut`: what the
  // system still holds to send is dropped, not sent after the close.
  void finish(Waiting& waiting, bool cut = false);
  // Lets the body go: its room is given back, once its file (if it has one)
  // is closed, so the budget bounds the temporary folder too.
  void releaseBody(Waiting& waiting);
  // Sent as it goes: a refusal is short, and a client that does not take it loses it.
  static void sendNow(int sock, const std::string& answer);
  // A file of the connection's (its answer's file) is closed by a closer:
  // a close may wait on its disk (a file system that syncs on close), and
  // the room and the workers answer everyone.
  void closeFileOffRoom(Waiting& waiting);
  // The party of a request whose head is whole in `head`.
  std::string partyOf(std::string_view head, const std::string& address) const;
  // A refusal of the request in the form its family words for it, if it does.
  std::optional<std::string> familyRefusal(std::string_view request, const char* statusLine, bool retryLater,
                                           const std::string& reason = {}) const;
  // No room for a body in the temporary folder (errno says why).
  std::string cannotKeepBody(std::string_view request) const;
  // The body kept on the server's disk could not be read back (`why`): the
  // handler's answer becomes the server's 500, and the log is told.
  void bodyNotReadBack(const httplib::Request& req, httplib::Response& res, const std::string& why) const;
  AnswerPace pace() const;

  const Limits m_limits;
  HeadHook m_onHead;
  HeadHook m_onHeadCheck;
  std::function<void(const httplib::Request&, httplib::Response&)> m_onAnswer;
  std::function<bool(const std::string&, httplib::Response&)> m_onRefusal;
  std::function<std::string(const std::string&)> m_onParty;
  std::function<void(const std::string&)> m_onFault;
  BodyBudget m_bodies;       // of bodies larger than Limits::smallBodyBytes
  BodyBudget m_smallBodies;  // of the others
  std::unique_ptr<FairWorkers> m_writers;  // of large bodies, into their spills
  // Threads that only read answers' files, shared by party like the workers:
  // the room sends what they read and never waits on a disk itself.
  std::unique_ptr<FairWorkers> m_readers;
  // Threads that only close files (spills, answers' files), taken by the
  // party closing fewest first. A party's slow closes hold up nobody's
  // requests; its bodies' room comes back as its files are closed.
  std::unique_ptr<FairWorkers> m_closers;
  std::mutex m_mutex;                 // the members below
  std::map<std::string, int> m_open;  // connections per client address
  int m_held = 0;                     // connections, all of them
  int m_full = 0;                     // connections not graced

  std::mutex m_roomMutex;  // the members below
  Workers* m_workers = nullptr;  // while the server listens
  std::vector<Waiting> m_arrivals;
  std::vector<int> m_spillsWritten;  // sockets whose spill a writer wrote to
  std::vector<BudgetNews> m_budgetNews;
  std::vector<FileRead> m_filesRead;
  std::uint64_t m_reads = 0;  // asked for so far; the room's own
  std::thread m_room;
  int m_roomWake = -1;
  bool m_roomClosing = false;

  std::unique_ptr<Library> m_library;  // last made, first gone
};

}  // namespace localservice
