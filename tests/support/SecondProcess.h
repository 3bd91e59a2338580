#pragma once
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace TestSupport {

// This test program started again as another program beside the test (a
// second copy of the application, as another user would start one): it runs
// the one test `test`, whose body acts only when childArguments() gives it
// the arguments (run alone, the same test skips). Its sandbox lies inside
// this one's; paths to share go in the arguments.
class SecondProcess {
 public:
  SecondProcess(const QString& test, const QStringList& arguments);
  ~SecondProcess();
  SecondProcess(const SecondProcess&) = delete;
  SecondProcess& operator=(const SecondProcess&) = delete;

  // Waits for it to end, at most `ms`: true when its test passed. What it
  // printed is in output() either way.
  bool passed(int ms = 240000);
  QByteArray output() const { return m_output; }
  QProcess& process() { return *m_process; }

 private:
  std::unique_ptr<QProcess> m_process;
  QByteArray m_output;
};

// In a program a SecondProcess started for the test now running: the
// arguments it was given; nullopt anywhere else.
std::optional<QStringList> childArguments();

}  // namespace TestSupport
