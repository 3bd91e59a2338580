// The calls are taken over by defining them in the program itself (or in a
// preloaded library): its symbols come before the C library's and Qt's for
// every caller. Each passes on to the next definition (dlsym RTLD_NEXT).
#undef _FORTIFY_SOURCE
#include "GuiThreadRule.h"

#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <linux/futex.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

// Tests only: the frames of the program's own code (fixtures, checks, its
// waits) lie outside the application's libraries, which interpose.cmake's
// linker script gathers between these two symbols. Absent in a program not
// linked so (the application with the library preloaded): every frame of the
// program is then the application's.
extern "C" {
extern const char qel_app_text_start[] __attribute__((weak));
extern const char qel_app_text_end[] __attribute__((weak));
// A test program's held folder (support/HeldFiles.h), when linked.
void qel_heldFilesObserve(const char* call, const char* path) __attribute__((weak));
}

namespace {

// ---- What a call is -------------------------------------------------------

enum Kind : unsigned {
  kFile = 1,      // a file or folder, by path or by a descriptor of one
  kProcess = 2,   // starting a program
  kSleep = 4,     // sleeping
  kWait = 8,      // waiting for another thread or process
  kPoll = 16,     // waiting for descriptors
  kLoop = 32,     // running a nested event loop
  kLock = 64,     // taking a lock that another thread holds across a blocking call
  kLookup = 128,  // looking a host's name up (files, then the network)
};

// ---- Where a call comes from, and what is let through ---------------------

struct Allowed {
  unsigned kinds;
  const char* library;  // a frame in a library whose file name starts so
  const char* symbol;   // or a frame whose (mangled) name holds this
  const char* why;
  bool askedByQt = false;  // holds only for what Qt asked for, not our code (askedByQt below)
};
constexpr bool kAsked = true;

// Every call on a refusing thread that goes through, and why. A frame is
// looked at only between the call and the first frame of the program's own
// code: what the application's code calls into is judged by what it asked
// for, not by what lies further up the stack.
const Allowed kAllowed[] = {
    {kPoll, "libglib-2.0.so", nullptr,
     "the event loop's own wait for events (Qt's dispatcher on GLib), in a loop Qt or an exec() runs; a loop run "
     "inside another is refused where it starts (QEventLoop::exec)",
     kAsked},
    {kPoll, nullptr, "QEventDispatcherUNIX13processEvents", "the same, on Qt's dispatcher without GLib", kAsked},
    {kLoop, nullptr, "QCoreApplication4exec", "the application's own loop", kAsked},
    {kLoop, nullptr, "QDialog4exec",
     "Qt's modal loops a view may run by their exec() (a question, the folder picker, a drag): which of them a "
     "view runs is the layer check's",
     kAsked},
    {kLoop, nullptr, "QDragManager4drag", "the same: a drag", kAsked},
    {kLoop, nullptr, "QMenu4exec", "the same: a menu", kAsked},
    {kFile, nullptr, "QFactoryLoader", "Qt's plugins, found and loaded where Qt first needs them"},
    {kFile, nullptr, "QLibraryPrivate", "the same"},
    {kFile, "libfontconfig.so", nullptr, "fonts: Qt's font database reads the fonts and their caches on the GUI thread"},
    {kFile, "libfreetype.so", nullptr, "the same"},
    {kFile, nullptr, "QFontDatabase", "the same"},
    {kFile, nullptr, "QIconLoader", "the icon theme, looked up by Qt when an icon is first drawn"},
    {kFile, nullptr, "QIconTheme", "the same"},
    // Measured with strace -T on a loaded 8-core machine: one stat of
    // /etc/localtime per call, 14 us median, 1.3 ms at the 99th percentile
    // (2,000 calls); the zone's file (a few KB) read once, 22 us. Both lie on
    // the system's own disk, never a card or a network share.
    {kFile, nullptr, "QTzTimeZone", "the time zone's rules, read once by Qt"},
    {kFile, nullptr, "9QTimeZone14systemTimeZone",
     "the system's time zone: Qt looks at /etc/localtime each time it is asked for it, to follow a change"},
    {kFile, nullptr, "9QTimeZone16systemTimeZoneId", "the same"},
    {kFile, "libqtposition_", nullptr,
     "Qt's position plugin reads the last position it kept (a small file of the user's) as the source is made"},
    // Measured as above: once a process, OpenSSL's configuration (12 KB, 1 ms
    // to open and read) and a look into /etc/ssl/certs (its folder opened and
    // one certificate's stat, 0.3 ms); the certificates themselves are read
    // by the connection's own thread. The system's own disk, never a card.
    {kFile, "libqopensslbackend.so", nullptr,
     "Qt's TLS backend: OpenSSL's configuration and the system's certificates, read once as the first request is "
     "made"},
    {kFile, "libcrypto.so", nullptr, "the same"},
    {kFile, "libssl.so", nullptr, "the same"},
    {kFile, nullptr, "QFileDialog",
     "the folder picker: Qt's file dialog reads the folders it shows (the one file dialog a view opens, "
     "ui/FolderPicker.cpp)"},
    {kFile | kWait, nullptr, "QFileSystemModel",
     "the same, as the dialog's list follows the folder shown; its reading thread is joined as the dialog goes"},
    {kFile, "libxkbcommon.so", nullptr, "the display: the keyboard map, read when the window system is joined"},
    {kFile, "libX11.so", nullptr, "the display: its connection and locale tables"},
    {kFile, "libxcb", nullptr, "the same"},
    {kPoll | kWait, "libxcb", nullptr,
     "the display's connection: a request the X server has not taken yet, or a round trip Qt makes (a window "
     "made, a property set), waits for the server"},
    {kLock, "libxcb", nullptr,
     "the same connection's own lock, held by Qt's thread that reads the display while it waits for the server: "
     "a round trip of the GUI thread (the keyboard map read again when another keyboard types) takes it"},
    {kFile, "libXcursor.so", nullptr, "the display: cursor themes"},
    {kFile, "libQt6XcbQpa.so", nullptr, "the display's platform plugin"},
    {kFile, "libEGL", nullptr, "the display's graphics drivers"},
    {kFile, "libGL", nullptr, "the same"},
    {kFile, "libdrm", nullptr, "the same"},
    // Qt's painting, scaling and conversions of an image split the image
    // onto Qt's shared pool and wait for its parts (no work of ours goes to
    // that pool); the waits' own frames are Qt's private functions, so the
    // public function asked for is what lets them through.
    {kWait, nullptr, "_ZN8QPainter", "Qt's painting of an image in parts on its own pool, waited for as it paints"},
    {kWait, nullptr, "_ZN18QRasterPaintEngine", "the same"},
    {kWait, nullptr, "_ZN6QImage", "the same: an image scaled, converted or transformed in parts"},
    {kWait, nullptr, "_ZNK6QImage", "the same"},
    {kWait, nullptr, "_ZN10QImageData", "the same: an image converted in place"},
    {kWait, nullptr, "_ZN7QPixmap", "the same: a picture scaled or converted for the screen"},
    {kWait, nullptr, "_ZNK7QPixmap", "the same"},
    {kLock, nullptr, "12QImageReader",
     "Qt's image formats have one list, whose lock a worker's decode holds while Qt looks at its file; the GUI "
     "thread takes it to draw the program's own pictures (a style's icons from resources)"},
    {kLock, nullptr, "12QFontPrivate",
     "Qt's fonts have one cache, whose lock a worker drawing text (an exported board, a report) holds while Qt "
     "reads a font file; the GUI thread takes it to lay out text"},
    {kLock, nullptr, "13QFontDatabase", "the same"},
    {kWait, nullptr, "QDBusConnection10sessionBus",
     "Qt's bus connection, made once where Qt first needs it (accessibility, the theme): it waits for Qt's own bus "
     "thread to start"},
    {kWait, nullptr, "QDBusConnection9systemBus", "the same"},
    {kFile | kSleep, nullptr, "5QTest", "a test's wait for a window (QTest): it stands for the application's loop"},
};

// The main program's executable segment, and the application's libraries in it.
struct Program {
  uintptr_t begin = 0, end = 0;
};
int findProgram(dl_phdr_info* info, size_t, void* data) {
  auto* program = static_cast<Program*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
    const uintptr_t from = info->dlpi_addr + ph.p_vaddr;
    if (!program->begin || from < program->begin) program->begin = from;
    if (from + ph.p_memsz > program->end) program->end = from + ph.p_memsz;
  }
  return 1;  // the first object is the program
}
const Program& program() {
  static const Program p = [] {
    Program found;
    dl_iterate_phdr(findProgram, &found);
    return found;
  }();
  return p;
}
bool inProgram(uintptr_t at) { return at >= program().begin && at < program().end; }
bool testsOwnCode(uintptr_t at) {
  if (!&qel_app_text_start || !&qel_app_text_end) return false;
  return at < uintptr_t(qel_app_text_start) || at >= uintptr_t(qel_app_text_end);
}

// A frame's library and symbol. Looked up once per address: the main loop's
// wait is judged at every turn. Only the refusing thread walks frames.
struct Frame {
  uintptr_t at = 0;
  const char* file = nullptr;
  const char* symbol = nullptr;
};
Frame frameAt(uintptr_t at) {
  static Frame cache[1024];
  Frame& slot = cache[(at >> 4) % 1024];
  if (slot.at == at) return slot;
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(at), &info)) info = Dl_info{};
  slot = Frame{at, info.dli_fname, info.dli_sname};
  return slot;
}

bool named(const Frame& f, const char* symbol) { return f.symbol && std::strstr(f.symbol, symbol); }

bool matches(const Allowed& a, const Frame& f) {
  if (a.library && f.file) {
    const char* base = std::strrchr(f.file, '/');
    base = base ? base + 1 : f.file;
    if (std::strncmp(base, a.library, std::strlen(a.library)) == 0) return true;
  }
  return a.symbol && named(f, a.symbol);
}

// What the application's code may call itself that runs a loop: the
// application's own loop and a loop's exec() (a dialog's, a menu's, a drag's:
// which of them a view runs is the layer check's). Anything else of Qt's that
// runs a loop or waits for events when our code calls it (a message box's
// static question, processEvents(WaitForMoreEvents)) is refused.
const char* const kAskers[] = {"4execEv", "5QMenu4exec", "5QDrag4exec"};
// Qt handing an event to its receiver: below it, Qt's own handlers ask.
constexpr const char kDelivery[] = "16QCoreApplication15notifyInternal2";

// Our stand-in for QEventLoop::exec (below) is a frame of the program
// between a loop's exec() and Qt's loop: passed over, as Qt's own frame.
constexpr const char kLoopStandIn[] = "_ZN10QEventLoop4execE6QFlagsINS_17ProcessEventsFlagEE";

// For an entry that holds only for what Qt asked: going up from frame `from`,
// Qt delivers an event before any frame of the application's, or the first
// such frame called one of kAskers itself. The test's own code may ask.
bool askedByQt(void* const* frames, int from, int last) {
  for (int i = from + 1; i < last; ++i) {
    const uintptr_t at = uintptr_t(frames[i]) - 1;
    if (inProgram(at) && !named(frameAt(at), kLoopStandIn)) {
      if (testsOwnCode(at)) return true;
      const Frame called = frameAt(uintptr_t(frames[i - 1]) - 1);
      return std::any_of(std::begin(kAskers), std::end(kAskers), [&](const char* a) { return named(called, a); });
    }
    if (named(frameAt(at), kDelivery)) return true;
  }
  return true;  // the asker lies beyond the frames walked: Qt's own, deep in its dispatch
}

// Whether what led to a call lets it through: the test's own code, or a frame
// of kAllowed before the first frame of the application's code. `caller` is
// the return address into whoever called the interposed function.
bool letThrough(unsigned kind, void* caller) {
  void* frames[128];
  const int depth = ::backtrace(frames, 128);
  int first = 0;
  while (first < depth && frames[first] != caller) ++first;
  int last = depth;
  if (first == depth) {  // not found in the walk: the caller alone is judged
    frames[0] = caller;
    first = 0;
    last = 1;
  }
  for (int i = first; i < last; ++i) {
    // A return address points past its call: one byte back is inside it.
    const uintptr_t at = uintptr_t(frames[i]) - 1;
    if (inProgram(at)) return testsOwnCode(at);
    const Frame frame = frameAt(at);
    if (!frame.file) continue;
    for (const Allowed& a : kAllowed)
      if ((a.kinds & kind) && matches(a, frame)) return !a.askedByQt || askedByQt(frames, i, last);
  }
  return false;
}

// ---- The attached rule ------------------------------------------------------

using RefusedFn = bool (*)();
using RefuseFn = void (*)(const char*);
std::atomic<RefusedFn> g_refused{nullptr};
std::atomic<RefuseFn> g_refuse{nullptr};

// Inside the rule's own work (a refusal's message, its backtrace): calls pass.
thread_local int t_inside = 0;
struct Inside {
  Inside() { ++t_inside; }
  ~Inside() { --t_inside; }
};

bool refusing() {
  if (t_inside) return false;
  const RefusedFn refused = g_refused.load(std::memory_order_acquire);
  return refused && refused();
}

// Refuses `what` unless its callers let it through: with strict threads the
// program stops; otherwise the platform logs the place once and the call goes on.
void refuse(unsigned kind, void* caller, const char* format, ...) __attribute__((format(printf, 3, 4)));
void refuse(unsigned kind, void* caller, const char* format, ...) {
  Inside inside;
  if (letThrough(kind, caller)) return;
  char what[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(what, sizeof what, format, args);
  va_end(args);
  if (const RefuseFn f = g_refuse.load(std::memory_order_acquire)) f(what);
}

// ---- Threads inside a blocking call, for the lock rule ---------------------

struct Slot {
  std::atomic<pid_t> tid{0};
  std::atomic<int> inCall{0};      // inside a call that may wait, a lock's included
  std::atomic<int> blocking{0};    // inside one that blocks (a lock's wait is not)
  std::atomic<unsigned> calls{0};  // the blocking calls begun
  std::atomic<const char*> last{nullptr};  // the blocking call it is in or made last, to name it
};
constexpr int kSlots = 512;
Slot g_slots[kSlots];

struct SlotOwner {
  Slot* slot = nullptr;
  ~SlotOwner() {
    if (slot) slot->tid.store(0, std::memory_order_release);
  }
};
thread_local SlotOwner t_slot;

Slot* mySlot() {
  if (t_slot.slot) return t_slot.slot;
  const pid_t me = ::gettid();  // not syscall(): that is ours
  for (Slot& s : g_slots) {
    pid_t free = 0;
    if (s.tid.compare_exchange_strong(free, -1)) {
      // Counted from nothing: a wait that saw it free sees every call since.
      s.inCall.store(0);
      s.blocking.store(0);
      s.calls.store(0);
      s.tid.store(me, std::memory_order_release);
      return t_slot.slot = &s;
    }
  }
  return nullptr;
}

Slot* slotOf(pid_t tid) {
  if (tid <= 0) return nullptr;
  for (Slot& s : g_slots)
    if (s.tid.load(std::memory_order_acquire) == tid) return &s;
  return nullptr;
}

// Marks this thread inside a call that may block while it lives. A wait for
// another thread (a lock, a condition, a futex: `lock`) is no blocking call
// of its holder's: a condition's wait lets its lock go, and a pool's worker
// waiting for work takes the pool's lock the moment it wakes.
struct InCall {
  Slot* slot;
  bool lock;
  explicit InCall(bool lockWait = false, const char* what = __builtin_FUNCTION())
      : slot(t_inside ? nullptr : mySlot()), lock(lockWait) {
    if (!slot) return;
    if (!lock) {
      slot->last.store(what, std::memory_order_relaxed);
      slot->calls.fetch_add(1, std::memory_order_relaxed);
      slot->blocking.fetch_add(1, std::memory_order_release);
    }
    slot->inCall.fetch_add(1, std::memory_order_release);
  }
  ~InCall() {
    if (!slot) return;
    slot->inCall.fetch_sub(1, std::memory_order_release);
    if (!lock) slot->blocking.fetch_sub(1, std::memory_order_release);
  }
};

// A thread's slot as a wait begins, to tell later whether it blocked since.
struct Seen {
  Slot* slot = nullptr;
  pid_t tid = 0;  // 0: the slot was free, its thread had made no call yet
  int blocking = 0;
  unsigned calls = 0;
};
Seen see(Slot* s) {
  Seen seen;
  if (!s) return seen;
  seen.slot = s;
  seen.tid = s->tid.load(std::memory_order_acquire);
  if (seen.tid <= 0) {
    seen.tid = 0;
    return seen;
  }
  seen.blocking = s->blocking.load(std::memory_order_acquire);
  seen.calls = s->calls.load(std::memory_order_acquire);
  return seen;
}
// The GUI thread's wait for a lock: what every thread was doing as it began,
// and the verdict of the thread that let the lock go (it judges itself, alive).
Seen g_before[kSlots];
std::atomic<const void*> g_guiWaitsFor{nullptr};
std::atomic<pid_t> g_heldAcross{0};
std::atomic<const char*> g_heldAcrossCall{nullptr};

void beginLockWait(const void* lock) {
  for (int i = 0; i < kSlots; ++i) {
    g_before[i] = see(&g_slots[i]);
    g_before[i].slot = &g_slots[i];
  }
  g_heldAcross.store(0);
  g_guiWaitsFor.store(lock, std::memory_order_release);
}

// The locks this thread took through pthread_mutex_lock, with its count of
// blocking calls as it took each: what it did before it held one is not
// held against it (another thread may take a lock the GUI thread waits for).
struct Held {
  const void* lock;
  unsigned calls;
};
thread_local Held t_held[16];
thread_local int t_heldCount = 0;

void took(const void* lock) {
  Slot* mine = mySlot();
  if (mine && t_heldCount < 16) t_held[t_heldCount++] = {lock, mine->calls.load(std::memory_order_relaxed)};
}

// A condition's wait let `lock` go and took it again.
void retook(const void* lock) {
  Slot* mine = mySlot();
  for (int i = t_heldCount - 1; mine && i >= 0; --i)
    if (t_held[i].lock == lock) return void(t_held[i].calls = mine->calls.load(std::memory_order_relaxed));
}

// When this thread took `lock`, if it was recorded; the record goes.
bool tookAt(const void* lock, unsigned& calls) {
  for (int i = t_heldCount - 1; i >= 0; --i) {
    if (t_held[i].lock != lock) continue;
    calls = t_held[i].calls;
    for (int j = i; j + 1 < t_heldCount; ++j) t_held[j] = t_held[j + 1];
    --t_heldCount;
    return true;
  }
  return false;
}

// The thread letting `lock` go first while the GUI thread waits for it (the
// one that held it as the wait began): whether it blocked while it held it.
// Without a record of when it took the lock (a QMutex), a blocking call it
// was inside as the wait began or began since counts.
void lettingGo(const void* lock) {
  unsigned heldSince = 0;
  const bool recorded = tookAt(lock, heldSince);
  const void* waitedFor = lock;
  if (!g_guiWaitsFor.compare_exchange_strong(waitedFor, nullptr, std::memory_order_acq_rel)) return;
  Slot* mine = mySlot();
  if (!mine) return;
  const Seen& before = g_before[mine - g_slots];
  const pid_t tid = mine->tid.load(std::memory_order_acquire);
  if (before.tid && tid != before.tid) return;
  const unsigned now = mine->calls.load(std::memory_order_acquire);
  // A call counted before the wait began and still running then is one the
  // GUI thread waits for; with a record, only if the lock was taken before it.
  const bool blocked = recorded ? now != std::max(heldSince, before.calls) || (before.blocking > 0 && heldSince < before.calls)
                                : now != before.calls || before.blocking > 0;
  if (blocked) {
    const char* call = mine->last.load(std::memory_order_relaxed);
    g_heldAcrossCall.store(call ? call : "?", std::memory_order_relaxed);
    g_heldAcross.store(tid);
  }
}

// After the wait: the thread that held the lock across a blocking call, or 0.
pid_t endLockWait() {
  g_guiWaitsFor.store(nullptr, std::memory_order_release);
  return g_heldAcross.exchange(0);
}
// The holder's blocking call as it let the lock go (the one it was in or made last).
const char* heldAcrossCall() { return g_heldAcrossCall.load(std::memory_order_relaxed); }

// ---- The next definition of each call -------------------------------------

template <typename F>
F next(std::atomic<void*>& slot, const char* name) {
  void* f = slot.load(std::memory_order_acquire);
  if (!f) {
    f = ::dlsym(RTLD_NEXT, name);
    if (!f) {
      std::fprintf(stderr, "GuiThreadRule: no next %s\n", name);
      std::abort();
    }
    slot.store(f, std::memory_order_release);
  }
  return reinterpret_cast<F>(f);
}

#define QEL_NEXT(type, name)                     \
  static std::atomic<void*> qel_next_##name;     \
  const auto real = next<type>(qel_next_##name, #name)
#define QEL_NEXT_MANGLED(type, name, mangled)    \
  static std::atomic<void*> qel_next_##name;     \
  const auto real = next<type>(qel_next_##name, mangled)

mode_t modeOf(int flags, va_list args) {
#ifdef __O_TMPFILE
  const bool needsMode = (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE;
#else
  const bool needsMode = flags & O_CREAT;
#endif
  return needsMode ? mode_t(va_arg(args, int)) : 0;
}

#define QEL_CALLER __builtin_return_address(0)

const char* shown(const char* path) { return path ? path : "(null)"; }

// A path call: refused on a refusing thread, tracked on every thread.
void pathCall(void* caller, const char* name, const char* path) {
  if (qel_heldFilesObserve) qel_heldFilesObserve(name, path);
  if (refusing()) refuse(kFile, caller, "%s(\"%s\")", name, shown(path));
}

// A descriptor call: only files, folders and disks count. The standard
// streams are the program's log; sockets, pipes and event descriptors are
// waited on only through poll, refused there.
void fdCall(void* caller, const char* name, int fd) {
  if (fd <= 2 || !refusing()) return;
  struct stat st {};
  {
    Inside inside;
    if (::fstat(fd, &st) != 0) return;
  }
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode)) refuse(kFile, caller, "%s(descriptor %d)", name, fd);
}

void processCall(void* caller, const char* name, const char* what) {
  if (refusing()) refuse(kProcess, caller, "%s(\"%s\")", name, shown(what));
}

void sleepCall(void* caller, const char* name) {
  if (refusing()) refuse(kSleep, caller, "%s", name);
}

void waitCall(void* caller, const char* name) {
  if (refusing()) refuse(kWait, caller, "%s", name);
}

void pollCall(void* caller, const char* name, bool waits) {
  if (waits && refusing()) refuse(kPoll, caller, "%s", name);
}

bool waits(const timespec* t) { return !t || t->tv_sec || t->tv_nsec; }

void lookupCall(void* caller, const char* name, const char* host) {
  if (refusing()) refuse(kLookup, caller, "%s(\"%s\")", name, shown(host));
}

// Whether a futex wait is a QMutex's, made inside Qt's own lock (Qt's calls
// to it within its library do not come through the definition below).
bool isLockWait(void* caller) {
  Inside inside;
  Dl_info info{};
  return ::dladdr(caller, &info) && info.dli_sname && std::strstr(info.dli_sname, "11QBasicMutex12lockInternal");
}

}  // namespace

bool GuiThreadRule::attached() { return g_refused.load() != nullptr; }

bool GuiThreadRule::inACall(pid_t tid) {
  const Slot* s = slotOf(tid);
  return s && s->inCall.load(std::memory_order_acquire) > 0;
}

extern "C" {

// Called by the platform's Blocking when it marks the GUI thread.
__attribute__((visibility("default"))) void qel_strict_attach(RefusedFn refused, RefuseFn refuse) {
  g_refuse.store(refuse, std::memory_order_release);
  g_refused.store(refused, std::memory_order_release);
}

// ---- Files by path ----------------------------------------------------------

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  pathCall(QEL_CALLER, "open", path);
  InCall inCall;
  QEL_NEXT(int (*)(const char*, int, ...), open);
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  pathCall(QEL_CALLER, "open64", path);
  InCall inCall;
  QEL_NEXT(int (*)(const char*, int, ...), open64);
  return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  pathCall(QEL_CALLER, "openat", path);
  InCall inCall;
  QEL_NEXT(int (*)(int, const char*, int, ...), openat);
  return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  pathCall(QEL_CALLER, "openat64", path);
  InCall inCall;
  QEL_NEXT(int (*)(int, const char*, int, ...), openat64);
  return real(dir, path, flags, mode);
}

int __open_2(const char* path, int flags) {
  pathCall(QEL_CALLER, "open", path);
  InCall inCall;
  QEL_NEXT(int (*)(const char*, int), __open_2);
  return real(path, flags);
}

int __open64_2(const char* path, int flags) {
  pathCall(QEL_CALLER, "open64", path);
  InCall inCall;
  QEL_NEXT(int (*)(const char*, int), __open64_2);
  return real(path, flags);
}

int __openat_2(int dir, const char* path, int flags) {
  pathCall(QEL_CALLER, "openat", path);
  InCall inCall;
  QEL_NEXT(int (*)(int, const char*, int), __openat_2);
  return real(dir, path, flags);
}

int __openat64_2(int dir, const char* path, int flags) {
  pathCall(QEL_CALLER, "openat64", path);
  InCall inCall;
  QEL_NEXT(int (*)(int, const char*, int), __openat64_2);
  return real(dir, path, flags);
}

int creat(const char* path, mode_t mode) {
  pathCall(QEL_CALLER, "creat", path);
  InCall inCall;
  QEL_NEXT(int (*)(const char*, mode_t), creat);
  return real(path, mode);
}

FILE* fopen(const char* path, const char* mode) {
  pathCall(QEL_CALLER, "fopen", path);
  InCall inCall;
  QEL_NEXT(FILE* (*)(const char*, const char*), fopen);
  return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  pathCall(QEL_CALLER, "fopen64", path);
  InCall inCall;
  QEL_NEXT(FILE* (*)(const char*, const char*), fopen64);
  return real(path, mode);
}

// One path argument, then the rest passed on as they are.
#define QEL_PATH_CALL(ret, name, params, args, path) \
  ret name params noexcept {                         \
    pathCall(QEL_CALLER, #name, path);                           \
    InCall inCall;                                   \
    QEL_NEXT(ret(*) params, name);                   \
    return real args;                                \
  }

QEL_PATH_CALL(int, stat, (const char* path, struct stat* buf), (path, buf), path)
QEL_PATH_CALL(int, stat64, (const char* path, struct stat64* buf), (path, buf), path)
QEL_PATH_CALL(int, lstat, (const char* path, struct stat* buf), (path, buf), path)
QEL_PATH_CALL(int, lstat64, (const char* path, struct stat64* buf), (path, buf), path)
QEL_PATH_CALL(int, fstatat, (int dir, const char* path, struct stat* buf, int flags), (dir, path, buf, flags), path)
QEL_PATH_CALL(int, fstatat64, (int dir, const char* path, struct stat64* buf, int flags), (dir, path, buf, flags),
              path)
QEL_PATH_CALL(int, statx, (int dir, const char* path, int flags, unsigned int mask, struct statx* buf),
              (dir, path, flags, mask, buf), path)
QEL_PATH_CALL(int, access, (const char* path, int mode), (path, mode), path)
QEL_PATH_CALL(int, faccessat, (int dir, const char* path, int mode, int flags), (dir, path, mode, flags), path)
QEL_PATH_CALL(int, mkdir, (const char* path, mode_t mode), (path, mode), path)
QEL_PATH_CALL(int, mkdirat, (int dir, const char* path, mode_t mode), (dir, path, mode), path)
QEL_PATH_CALL(int, rmdir, (const char* path), (path), path)
QEL_PATH_CALL(int, unlink, (const char* path), (path), path)
QEL_PATH_CALL(int, unlinkat, (int dir, const char* path, int flags), (dir, path, flags), path)
QEL_PATH_CALL(int, rename, (const char* from, const char* to), (from, to), from)
QEL_PATH_CALL(int, renameat, (int fromDir, const char* from, int toDir, const char* to), (fromDir, from, toDir, to),
              from)
QEL_PATH_CALL(int, renameat2, (int fromDir, const char* from, int toDir, const char* to, unsigned int flags),
              (fromDir, from, toDir, to, flags), from)
QEL_PATH_CALL(int, link, (const char* from, const char* to), (from, to), from)
QEL_PATH_CALL(int, linkat, (int fromDir, const char* from, int toDir, const char* to, int flags),
              (fromDir, from, toDir, to, flags), from)
QEL_PATH_CALL(int, symlink, (const char* target, const char* path), (target, path), path)
QEL_PATH_CALL(int, symlinkat, (const char* target, int dir, const char* path), (target, dir, path), path)
QEL_PATH_CALL(ssize_t, readlink, (const char* path, char* buf, size_t size), (path, buf, size), path)
QEL_PATH_CALL(ssize_t, readlinkat, (int dir, const char* path, char* buf, size_t size), (dir, path, buf, size), path)
QEL_PATH_CALL(int, truncate, (const char* path, off_t size), (path, size), path)
QEL_PATH_CALL(int, chmod, (const char* path, mode_t mode), (path, mode), path)
QEL_PATH_CALL(int, fchmodat, (int dir, const char* path, mode_t mode, int flags), (dir, path, mode, flags), path)
QEL_PATH_CALL(int, utimensat, (int dir, const char* path, const struct timespec times[2], int flags),
              (dir, path, times, flags), path)
QEL_PATH_CALL(ssize_t, getxattr, (const char* path, const char* name, void* value, size_t size),
              (path, name, value, size), path)
QEL_PATH_CALL(ssize_t, lgetxattr, (const char* path, const char* name, void* value, size_t size),
              (path, name, value, size), path)
QEL_PATH_CALL(int, setxattr, (const char* path, const char* name, const void* value, size_t size, int flags),
              (path, name, value, size, flags), path)
QEL_PATH_CALL(int, lsetxattr, (const char* path, const char* name, const void* value, size_t size, int flags),
              (path, name, value, size, flags), path)
QEL_PATH_CALL(ssize_t, listxattr, (const char* path, char* list, size_t size), (path, list, size), path)
QEL_PATH_CALL(ssize_t, llistxattr, (const char* path, char* list, size_t size), (path, list, size), path)
QEL_PATH_CALL(int, removexattr, (const char* path, const char* name), (path, name), path)
QEL_PATH_CALL(int, lremovexattr, (const char* path, const char* name), (path, name), path)
QEL_PATH_CALL(int, statfs, (const char* path, struct statfs* buf), (path, buf), path)
QEL_PATH_CALL(int, statvfs, (const char* path, struct statvfs* buf), (path, buf), path)
QEL_PATH_CALL(int, statvfs64, (const char* path, struct statvfs64* buf), (path, buf), path)
QEL_PATH_CALL(char*, realpath, (const char* path, char* resolved), (path, resolved), path)

DIR* opendir(const char* path) {
  pathCall(QEL_CALLER, "opendir", path);
  InCall inCall;
  QEL_NEXT(DIR* (*)(const char*), opendir);
  return real(path);
}

// ---- Files by descriptor ------------------------------------------------------

// Not counted as a call that may block (InCall): a descriptor may be a
// pipe or an event a lock's holder writes to wake another thread.
#define QEL_FD_CALL(ret, name, params, args, fd) \
  ret name params {                              \
    fdCall(QEL_CALLER, #name, fd);               \
    QEL_NEXT(ret(*) params, name);               \
    return real args;                            \
  }

QEL_FD_CALL(ssize_t, read, (int fd, void* buf, size_t size), (fd, buf, size), fd)
QEL_FD_CALL(ssize_t, pread, (int fd, void* buf, size_t size, off_t at), (fd, buf, size, at), fd)
QEL_FD_CALL(ssize_t, pread64, (int fd, void* buf, size_t size, off64_t at), (fd, buf, size, at), fd)
QEL_FD_CALL(ssize_t, readv, (int fd, const struct iovec* iov, int count), (fd, iov, count), fd)
QEL_FD_CALL(ssize_t, write, (int fd, const void* buf, size_t size), (fd, buf, size), fd)
QEL_FD_CALL(ssize_t, pwrite, (int fd, const void* buf, size_t size, off_t at), (fd, buf, size, at), fd)
QEL_FD_CALL(ssize_t, pwrite64, (int fd, const void* buf, size_t size, off64_t at), (fd, buf, size, at), fd)
QEL_FD_CALL(ssize_t, writev, (int fd, const struct iovec* iov, int count), (fd, iov, count), fd)
QEL_FD_CALL(int, fsync, (int fd), (fd), fd)
QEL_FD_CALL(int, fdatasync, (int fd), (fd), fd)
QEL_FD_CALL(int, ftruncate, (int fd, off_t size), (fd, size), fd)
QEL_FD_CALL(ssize_t, fgetxattr, (int fd, const char* name, void* value, size_t size), (fd, name, value, size), fd)
QEL_FD_CALL(int, fsetxattr, (int fd, const char* name, const void* value, size_t size, int flags),
            (fd, name, value, size, flags), fd)
QEL_FD_CALL(ssize_t, flistxattr, (int fd, char* list, size_t size), (fd, list, size), fd)
QEL_FD_CALL(ssize_t, copy_file_range, (int in, off64_t* inAt, int out, off64_t* outAt, size_t size, unsigned flags),
            (in, inAt, out, outAt, size, flags), in)
QEL_FD_CALL(DIR*, fdopendir, (int fd), (fd), fd)

// ---- Programs -----------------------------------------------------------------

pid_t fork() {
  processCall(QEL_CALLER, "fork", "");
  QEL_NEXT(pid_t (*)(), fork);
  return real();
}

int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
  va_list args;
  va_start(args, arg);
  void* parentTid = va_arg(args, void*);
  void* tls = va_arg(args, void*);
  void* childTid = va_arg(args, void*);
  va_end(args);
  // Threads are made through the C library's own clone, not this one.
  processCall(QEL_CALLER, "clone", "");
  QEL_NEXT(int (*)(int (*)(void*), void*, int, void*, ...), clone);
  return real(fn, stack, flags, arg, parentTid, tls, childTid);
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attrs, char* const argv[], char* const envp[]) {
  processCall(QEL_CALLER, "posix_spawn", path);
  QEL_NEXT(int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const*,
                   char* const*),
           posix_spawn);
  return real(pid, path, actions, attrs, argv, envp);
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attrs, char* const argv[], char* const envp[]) {
  processCall(QEL_CALLER, "posix_spawnp", file);
  QEL_NEXT(int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const*,
                   char* const*),
           posix_spawnp);
  return real(pid, file, actions, attrs, argv, envp);
}

int system(const char* command) {
  processCall(QEL_CALLER, "system", command);
  InCall inCall;
  QEL_NEXT(int (*)(const char*), system);
  return real(command);
}

FILE* popen(const char* command, const char* mode) {
  processCall(QEL_CALLER, "popen", command);
  QEL_NEXT(FILE* (*)(const char*, const char*), popen);
  return real(command, mode);
}

// ---- Sleeping -------------------------------------------------------------------

int nanosleep(const struct timespec* duration, struct timespec* left) {
  if (waits(duration)) sleepCall(QEL_CALLER, "nanosleep");
  InCall inCall;
  QEL_NEXT(int (*)(const struct timespec*, struct timespec*), nanosleep);
  return real(duration, left);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* duration, struct timespec* left) {
  if (waits(duration)) sleepCall(QEL_CALLER, "clock_nanosleep");
  InCall inCall;
  QEL_NEXT(int (*)(clockid_t, int, const struct timespec*, struct timespec*), clock_nanosleep);
  return real(clock, flags, duration, left);
}

int usleep(useconds_t micros) {
  if (micros) sleepCall(QEL_CALLER, "usleep");
  InCall inCall;
  QEL_NEXT(int (*)(useconds_t), usleep);
  return real(micros);
}

unsigned int sleep(unsigned int seconds) {
  if (seconds) sleepCall(QEL_CALLER, "sleep");
  InCall inCall;
  QEL_NEXT(unsigned int (*)(unsigned int), sleep);
  return real(seconds);
}

// ---- Waiting for processes and threads ----------------------------------------

pid_t waitpid(pid_t pid, int* status, int options) {
  if (!(options & WNOHANG)) waitCall(QEL_CALLER, "waitpid");
  InCall inCall;
  QEL_NEXT(pid_t (*)(pid_t, int*, int), waitpid);
  return real(pid, status, options);
}

pid_t wait4(pid_t pid, int* status, int options, struct rusage* usage) {
  if (!(options & WNOHANG)) waitCall(QEL_CALLER, "wait4");
  InCall inCall;
  QEL_NEXT(pid_t (*)(pid_t, int*, int, struct rusage*), wait4);
  return real(pid, status, options, usage);
}

int waitid(idtype_t type, id_t id, siginfo_t* info, int options) {
  if (!(options & WNOHANG)) waitCall(QEL_CALLER, "waitid");
  InCall inCall;
  QEL_NEXT(int (*)(idtype_t, id_t, siginfo_t*, int), waitid);
  return real(type, id, info, options);
}

pid_t wait(int* status) {
  waitCall(QEL_CALLER, "wait");
  InCall inCall;
  QEL_NEXT(pid_t (*)(int*), wait);
  return real(status);
}

// A thread already finished is joined without a wait.
int pthread_join(pthread_t thread, void** result) {
  if (refusing()) {
    QEL_NEXT(int (*)(pthread_t, void**), pthread_tryjoin_np);
    if (real(thread, result) == 0) return 0;
    waitCall(QEL_CALLER, "pthread_join");
  }
  InCall inCall;
  QEL_NEXT(int (*)(pthread_t, void**), pthread_join);
  return real(thread, result);
}

int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
  waitCall(QEL_CALLER, "pthread_cond_wait");
  InCall inCall(true);
  QEL_NEXT(int (*)(pthread_cond_t*, pthread_mutex_t*), pthread_cond_wait);
  const int result = real(cond, mutex);
  retook(mutex);
  return result;
}

int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* until) {
  waitCall(QEL_CALLER, "pthread_cond_timedwait");
  InCall inCall(true);
  QEL_NEXT(int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*), pthread_cond_timedwait);
  const int result = real(cond, mutex, until);
  retook(mutex);
  return result;
}

int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                           const struct timespec* until) {
  waitCall(QEL_CALLER, "pthread_cond_clockwait");
  InCall inCall(true);
  QEL_NEXT(int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*), pthread_cond_clockwait);
  const int result = real(cond, mutex, clock, until);
  retook(mutex);
  return result;
}

// A semaphore that can be taken at once is not a wait.
int sem_wait(sem_t* sem) {
  if (refusing()) {
    QEL_NEXT(int (*)(sem_t*), sem_trywait);
    if (real(sem) == 0) return 0;
    waitCall(QEL_CALLER, "sem_wait");
  }
  InCall inCall;
  QEL_NEXT(int (*)(sem_t*), sem_wait);
  return real(sem);
}

int sem_timedwait(sem_t* sem, const struct timespec* until) {
  if (refusing()) {
    QEL_NEXT(int (*)(sem_t*), sem_trywait);
    if (real(sem) == 0) return 0;
    waitCall(QEL_CALLER, "sem_timedwait");
  }
  InCall inCall;
  QEL_NEXT(int (*)(sem_t*, const struct timespec*), sem_timedwait);
  return real(sem, until);
}

// Whether system call `number` takes six arguments. The sixth is read only
// then: on x86-64 it lies in the caller's frame, which holds it only when the
// caller passed it (renameat2 takes five); the first five come from registers
// saved in our own frame, whatever the caller passed.
static bool takesSix(long number) {
  switch (number) {
    case SYS_mmap:
    case SYS_futex:
#ifdef SYS_sendto
    case SYS_sendto:
    case SYS_recvfrom:
#endif
    case SYS_mbind:
    case SYS_move_pages:
    case SYS_pselect6:
    case SYS_splice:
    case SYS_epoll_pwait:
    case SYS_process_vm_readv:
    case SYS_process_vm_writev:
    case SYS_copy_file_range:
    case SYS_preadv2:
    case SYS_pwritev2:
#ifdef SYS_io_pgetevents
    case SYS_io_pgetevents:
#endif
#ifdef SYS_io_uring_enter
    case SYS_io_uring_enter:
#endif
#ifdef SYS_epoll_pwait2
    case SYS_epoll_pwait2:
#endif
#ifdef SYS_futex_wait
    case SYS_futex_wait:
#endif
#ifdef SYS_setxattrat
    case SYS_setxattrat:
    case SYS_getxattrat:
#endif
      return true;
    default:
      return false;
  }
}

// std::future, std::latch and atomic waits of the standard library wait on a
// futex; Qt's own locks are judged where they are taken (below).
long syscall(long number, ...) {
  va_list args;
  va_start(args, number);
  long a[6] = {};
  const int count = takesSix(number) ? 6 : 5;
  for (int i = 0; i < count; ++i) a[i] = va_arg(args, long);
  va_end(args);
  QEL_NEXT(long (*)(long, ...), syscall);
  if (number != SYS_futex || t_inside) return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
  const void* word = reinterpret_cast<const void*>(a[0]);
  const int op = int(a[1]) & FUTEX_CMD_MASK;
  if (op == FUTEX_WAKE || op == FUTEX_WAKE_BITSET || op == FUTEX_UNLOCK_PI) {
    lettingGo(word);  // a lock let go while another thread waits for it
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
  }
  if (op != FUTEX_WAIT && op != FUTEX_WAIT_BITSET && op != FUTEX_LOCK_PI && op != FUTEX_WAIT_REQUEUE_PI)
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
  void* const caller = QEL_CALLER;
  // A QMutex Qt itself takes, found held: judged as a lock, by its holder. The
  // threads are seen at once, before the lookup below (it takes the dynamic
  // loader's lock), and only while the word is still what Qt found: a lock let
  // go since may have been taken by a thread after a blocking call of its own,
  // which it did not hold the lock across.
  bool judged = false;
  if (refusing()) {
    beginLockWait(word);
    judged = (op == FUTEX_WAIT || op == FUTEX_WAIT_BITSET) &&
             __atomic_load_n(static_cast<const int*>(word), __ATOMIC_ACQUIRE) == int(a[2]);
    if (!judged) endLockWait();
  }
  if (!isLockWait(caller)) {
    if (judged) endLockWait();
    waitCall(caller, "a futex wait");
    InCall inCall(true);
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
  }
  if (!judged) {
    InCall inCall(true);
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
  }
  long result;
  {
    InCall inCall(true);
    result = real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
  }
  if (const pid_t holder = endLockWait())
    refuse(kLock, caller, "QMutex::lock (held by thread %d across a blocking call: %s)", int(holder), heldAcrossCall());
  return result;
}

// ---- Host names --------------------------------------------------------------------

// A name is looked up in files and then over the network, for as long as the
// resolver waits. A numeric address is only read.
int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** found) {
  if (!hints || !(hints->ai_flags & AI_NUMERICHOST) || (service && !(hints->ai_flags & AI_NUMERICSERV)))
    lookupCall(QEL_CALLER, "getaddrinfo", node);
  InCall inCall;
  QEL_NEXT(int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**), getaddrinfo);
  return real(node, service, hints, found);
}

int getnameinfo(const struct sockaddr* address, socklen_t length, char* host, socklen_t hostLength, char* service,
                socklen_t serviceLength, int flags) {
  if ((host && !(flags & NI_NUMERICHOST)) || (service && !(flags & NI_NUMERICSERV)))
    lookupCall(QEL_CALLER, "getnameinfo", "");
  InCall inCall;
  QEL_NEXT(int (*)(const struct sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int), getnameinfo);
  return real(address, length, host, hostLength, service, serviceLength, flags);
}

struct hostent* gethostbyname(const char* name) {
  lookupCall(QEL_CALLER, "gethostbyname", name);
  InCall inCall;
  QEL_NEXT(struct hostent* (*)(const char*), gethostbyname);
  return real(name);
}

struct hostent* gethostbyname2(const char* name, int family) {
  lookupCall(QEL_CALLER, "gethostbyname2", name);
  InCall inCall;
  QEL_NEXT(struct hostent* (*)(const char*, int), gethostbyname2);
  return real(name, family);
}

int gethostbyname_r(const char* name, struct hostent* entry, char* buffer, size_t length, struct hostent** found,
                    int* error) {
  lookupCall(QEL_CALLER, "gethostbyname_r", name);
  InCall inCall;
  QEL_NEXT(int (*)(const char*, struct hostent*, char*, size_t, struct hostent**, int*), gethostbyname_r);
  return real(name, entry, buffer, length, found, error);
}

int gethostbyname2_r(const char* name, int family, struct hostent* entry, char* buffer, size_t length,
                     struct hostent** found, int* error) {
  lookupCall(QEL_CALLER, "gethostbyname2_r", name);
  InCall inCall;
  QEL_NEXT(int (*)(const char*, int, struct hostent*, char*, size_t, struct hostent**, int*), gethostbyname2_r);
  return real(name, family, entry, buffer, length, found, error);
}

// ---- Polling ----------------------------------------------------------------------

int poll(struct pollfd* fds, nfds_t count, int timeout) {
  pollCall(QEL_CALLER, "poll", timeout != 0);
  InCall inCall;
  QEL_NEXT(int (*)(struct pollfd*, nfds_t, int), poll);
  return real(fds, count, timeout);
}

int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask) {
  pollCall(QEL_CALLER, "ppoll", waits(timeout));
  InCall inCall;
  QEL_NEXT(int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*), ppoll);
  return real(fds, count, timeout, mask);
}

int select(int count, fd_set* reads, fd_set* writes, fd_set* errors, struct timeval* timeout) {
  pollCall(QEL_CALLER, "select", !timeout || timeout->tv_sec || timeout->tv_usec);
  InCall inCall;
  QEL_NEXT(int (*)(int, fd_set*, fd_set*, fd_set*, struct timeval*), select);
  return real(count, reads, writes, errors, timeout);
}

int epoll_wait(int epfd, struct epoll_event* events, int max, int timeout) {
  pollCall(QEL_CALLER, "epoll_wait", timeout != 0);
  InCall inCall;
  QEL_NEXT(int (*)(int, struct epoll_event*, int, int), epoll_wait);
  return real(epfd, events, max, timeout);
}

// ---- Locks -------------------------------------------------------------------------

// A lock another thread holds: the GUI thread waits for whatever the holder
// does meanwhile. Refused when the holder is inside a blocking call as the wait
// starts or makes one before it ends (a lock held across a disk call). A
// QMutex's wait is judged so at its futex (syscall, above).
int pthread_mutex_lock(pthread_mutex_t* mutex) {
  QEL_NEXT(int (*)(pthread_mutex_t*), pthread_mutex_lock);
  if (t_inside) return real(mutex);
  if (::pthread_mutex_trylock(mutex) == 0) {
    took(mutex);
    return 0;
  }
  if (!refusing()) {
    int result;
    {
      InCall inCall(true);
      result = real(mutex);
    }
    if (result == 0) took(mutex);
    return result;
  }
  beginLockWait(mutex);
  int result;
  {
    InCall inCall(true);
    result = real(mutex);
  }
  if (result == 0) took(mutex);
  if (const pid_t holder = endLockWait())
    refuse(kLock, QEL_CALLER, "pthread_mutex_lock (held by thread %d across a blocking call: %s)", int(holder),
           heldAcrossCall());
  return result;
}

int pthread_mutex_unlock(pthread_mutex_t* mutex) {
  if (!t_inside) lettingGo(mutex);
  QEL_NEXT(int (*)(pthread_mutex_t*), pthread_mutex_unlock);
  return real(mutex);
}

}  // extern "C"

// ---- Qt's own waits ------------------------------------------------------------------
//
// Defined under Qt's names: Qt's libraries and ours call these.

extern "C" {

// QEventLoop::exec(ProcessEventsFlags): a loop inside the one running.
int qel_strict_eventLoopExec(void* self, int flags) __asm__("_ZN10QEventLoop4execE6QFlagsINS_17ProcessEventsFlagEE");
int qel_strict_eventLoopExec(void* self, int flags) {
  if (refusing()) refuse(kLoop, QEL_CALLER, "QEventLoop::exec");
  QEL_NEXT_MANGLED(int (*)(void*, int), eventLoopExec, "_ZN10QEventLoop4execE6QFlagsINS_17ProcessEventsFlagEE");
  return real(self, flags);
}

// QSemaphore::acquire(int): one that can be taken at once is not a wait.
void qel_strict_semaphoreAcquire(void* self, int n) __asm__("_ZN10QSemaphore7acquireEi");
void qel_strict_semaphoreAcquire(void* self, int n) {
  if (refusing()) {
    static std::atomic<void*> tryAcquireSlot;
    const auto tryAcquire = next<bool (*)(void*, int)>(tryAcquireSlot, "_ZN10QSemaphore10tryAcquireEi");
    if (tryAcquire(self, n)) return;
    waitCall(QEL_CALLER, "QSemaphore::acquire");
  }
  InCall inCall;
  QEL_NEXT_MANGLED(void (*)(void*, int), semaphoreAcquire, "_ZN10QSemaphore7acquireEi");
  real(self, n);
}

}  // extern "C"
