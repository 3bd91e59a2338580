/*
 * Turns SIGTERM and SIGINT into a normal quit: the handler writes one byte to a socket pair, and a
 * notifier on the application's event loop reads it, logs and quits.
 */
#include "platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Log.h"

namespace {
int g_pipe[2] = {-1, -1};

// Only async-signal-safe work here: one byte into the pipe.
void onSignal(int sig) {
  const char byte = char(sig);
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
}
}  // namespace

namespace TerminationSignals {

void quitApplicationOnSignal() {
  // A second call finds the descriptor set and installs nothing.
  if (g_pipe[0] >= 0 || !QCoreApplication::instance()) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(), [] {
    char byte = 0;
    // The socket is non-blocking, so the loop ends once it is drained; signals waiting together
    // give one quit.
    while (::read(g_pipe[0], &byte, 1) == 1) {
    }
    Log::line(QStringLiteral("QEL - 收到结束信号，正在退出"));
    QCoreApplication::quit();
  });
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

}  // namespace TerminationSignals
