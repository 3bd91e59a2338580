#pragma once
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <functional>

// Readable failure messages for Qt texts.
#include <ostream>
#include <QVariant>
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) {
  *os << "[";
  for (int i = 0; i < l.size(); ++i) *os << (i ? ", \"" : "\"") << l[i].toStdString() << '"';
  *os << "]";
}
inline void PrintTo(const QVariant& v, std::ostream* os) {
  *os << v.typeName() << "(" << v.toString().toStdString() << ")";
}

// Everything a test program touches lives under this temporary folder:
// HOME and the XDG folders point into it before the first test runs.
namespace TestSupport {
QString sandboxRoot();
// A fresh, empty folder under the sandbox for one test.
QString makeTempDir(const QString& hint = QStringLiteral("t"));

// A file's bytes (empty when it cannot be read), and a whole file written.
QByteArray readBytes(const QString& path);
bool writeBytes(const QString& path, const QByteArray& bytes);

// Runs the event loop until `done()` is true or `ms` have passed (on the
// tests' thread, the GUI thread's in turn: TestThread.h).
bool waitUntil(const std::function<bool()>& done, int ms = 5000);
// Runs queued main-thread blocks for `ms` milliseconds.
void spin(int ms);

// Collects the log lines written while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  QStringList lines() const;
  bool contains(const QString& line) const { return lines().contains(line); }
  int count(const QString& line) const { return int(lines().count(line)); }
  void clear();

 private:
  struct State;
  std::shared_ptr<State> m_state;
};
}  // namespace TestSupport
