#pragma once

class ScopedAllowBlockingForTesting;

// Where a call may block: read or write a file or folder, its attributes, the
// Trash, the database, start a program, ask the bus or the network, wait for
// another thread. Every such primitive of ours calls Blocking::assertAllowed
// first, naming itself, so a blocking call is refused where it happens,
// whoever led there.
//
// The GUI thread refuses from the moment a QGuiApplication is made on it
// until that object goes: a window that waits for a disk stops answering (a
// program without a GUI, as the local service, refuses nowhere). Work goes
// to a Background lane and answers back instead. With QEL_STRICT_THREADS=1 a
// refused call stops the program with a message naming the call and the
// thread (the tests run so); without it, each place is logged once and the
// call goes on, so users are not hurt.
//
// A few places must block on the GUI thread all the same; each is a scope
// class below with the reason in its name. Tests have their own
// (tests/support/AllowBlocking.h).
namespace Blocking {

class StartupScope;
class QuitScope;

namespace detail {
// True while blocking is refused on this thread: one load and a branch per call.
extern thread_local constinit bool t_refused;
[[gnu::cold, gnu::noinline]] void refuse(const char* call);

// Blocking allowed on this thread while it lives. Made only by the named
// scopes below and the tests' scope.
class Allowance {
 public:
  ~Allowance() { t_refused = m_before; }
  Allowance(const Allowance&) = delete;
  Allowance& operator=(const Allowance&) = delete;

 private:
  Allowance() : m_before(t_refused) { t_refused = false; }
  bool m_before;
  friend class Blocking::StartupScope;
  friend class Blocking::QuitScope;
  friend class ::ScopedAllowBlockingForTesting;
};
}  // namespace detail

// `call` names the primitive, as the message shows it ("FileTags::readTags").
inline void assertAllowed(const char* call) {
  if (detail::t_refused) [[unlikely]]
    detail::refuse(call);
}

// Whether a blocking call made here now would be let through.
inline bool allowed() { return !detail::t_refused; }

// Launch, before the first window shows: the settings are read (with the
// host name, their default author) and the favourites database opened with
// its records, once, where every later reader finds them (a reader that came
// first on the GUI thread would wait for the disk there).
class StartupScope {
 public:
  StartupScope() = default;

 private:
  detail::Allowance m_allowance;
};

// Quit, once the windows are gone: the lanes drain, the database closes and
// the settings are written, which nobody can do after the process is gone.
class QuitScope {
 public:
  QuitScope() = default;

 private:
  detail::Allowance m_allowance;
};

}  // namespace Blocking
