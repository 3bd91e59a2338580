/*
 * Gives benchmark programs a sandboxed environment, a timed wait on the event loop, and figures
 * about time and memory. The memory and CPU readings parse the kernel's text files under
 * /proc/self afresh on each call, so they keep no state between calls. The environment setup
 * changes the whole process and has to come before Qt reads those variables.
 */
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QFile>
#include <QProcess>
#include <unistd.h>

#include <algorithm>

namespace BenchSupport {

void usePrivateHome(const QTemporaryDir& sandbox) {
  for (const char* sub : {"home", "config", "data", "cache", "runtime"}) QDir().mkpath(sandbox.path() + '/' + sub);
  // The XDG specification wants the runtime folder accessible to its owner alone, mode 0700.
  QFile::setPermissions(sandbox.path() + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  qputenv("XDG_RUNTIME_DIR", (sandbox.path() + "/runtime").toUtf8());
  qputenv("HOME", (sandbox.path() + "/home").toUtf8());
  qputenv("XDG_CONFIG_HOME", (sandbox.path() + "/config").toUtf8());
  qputenv("XDG_DATA_HOME", (sandbox.path() + "/data").toUtf8());
  qputenv("XDG_CACHE_HOME", (sandbox.path() + "/cache").toUtf8());
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

bool spinUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  // Sleeps between events instead of spinning a core beside the work being
  // timed; the 1 ms tick wakes the loop for conditions that are only time.
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.start(1);
  while (!done()) {
    // Checked only after `done` has failed, so a condition met late still returns true.
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

double medianOf(QList<double> values) {
  if (values.isEmpty()) return 0;
  std::sort(values.begin(), values.end());
  // An even count gives the upper middle value, not a mean: 1, 2, 3, 4 has index 2 and yields 3.
  return values[values.size() / 2];
}

double statusMegabytes(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  // The colon makes the whole field name match, not just a prefix of a longer one.
  const QByteArray key = QByteArray(field) + ':';
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(key.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
  return 0;
}

QHash<QString, double> threadCpuSeconds() {
  QHash<QString, double> seconds;
  const double tick = double(::sysconf(_SC_CLK_TCK));
  const QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
    // A thread can end between the listing and this open; it is then left out.
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = stat.readAll();
    // pid (comm) state ...: the name may hold spaces, the fields after it do not.
    const int open = line.indexOf('('), close = line.lastIndexOf(')');
    if (open < 0 || close < open) continue;
    // Skipping ") " makes fields[0] the state, the third field of the stat line, so fields[11] and
    // fields[12] are the 14th and 15th, user and system time in clock ticks. With 100 ticks a
    // second, 150 and 50 add 2.0 seconds.
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 13) continue;
    const QString name = QString::fromUtf8(line.mid(open + 1, close - open - 1));
    seconds[name] += (fields[11].toDouble() + fields[12].toDouble()) / tick;
  }
  return seconds;
}

double djpegQuarterMs(const QString& file) {
  QElapsedTimer t;
  t.start();
  QProcess::execute(QStringLiteral("djpeg"), {QStringLiteral("-scale"), QStringLiteral("1/4"), QStringLiteral("-outfile"),
                                              QStringLiteral("/dev/null"), file});
  return t.nsecsElapsed() / 1e6;
}

}  // namespace BenchSupport

void BenchSupport::markTrace(const char* name) {
  const QByteArray path = QByteArray("/qel-bench-mark-") + name;
  (void)::access(path.constData(), F_OK);
}
