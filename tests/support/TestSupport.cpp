/*
 * Gives tests sandbox paths, file helpers, timed waits and log capture. The sandbox root is one
 * process-wide string, which setSandboxRoot must fill before makeTempDir builds on it. Both waits
 * pump the calling thread's events, then the GUI thread's through TestThread.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include "TestThread.h"
#include "platform/Log.h"

namespace TestSupport {

namespace {
QString& root() {
  static QString r;
  return r;
}
}  // namespace

void setSandboxRoot(const QString& path) { root() = path; }
QString sandboxRoot() { return root(); }

QString makeTempDir(const QString& hint) {
  const QString path = root() + QStringLiteral("/work/") + hint + QLatin1Char('-') +
                       QUuid::createUuid().toString(QUuid::Id128).left(12);
  QDir().mkpath(path);
  return path;
}

QByteArray readBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  // A short write counts as failure, and flush() empties Qt's buffer so that a late write error
  // shows here too.
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

bool waitUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  // The condition is tested before the clock, so one that already holds succeeds even with ms = 0.
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    TestThread::letGuiThreadRun(10);
    QThread::msleep(1);
  }
  return true;
}

void spin(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    TestThread::letGuiThreadRun(5);
    QThread::msleep(1);
  }
}

struct LogCapture::State {
  QMutex mutex;
  QStringList lines;
};

LogCapture::LogCapture() : m_state(std::make_shared<State>()) {
  // The sink shares ownership of the state instead of pointing at this object, so the state lasts
  // as long as any copy of the sink.
  auto state = m_state;
  Log::setSink([state](const QString& line) {
    QMutexLocker lock(&state->mutex);
    state->lines << line;
  });
}

LogCapture::~LogCapture() { Log::setSink({}); }

QStringList LogCapture::lines() const {
  QMutexLocker lock(&m_state->mutex);
  return m_state->lines;
}

void LogCapture::clear() {
  QMutexLocker lock(&m_state->mutex);
  m_state->lines.clear();
}

}  // namespace TestSupport
