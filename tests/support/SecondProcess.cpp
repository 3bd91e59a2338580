/*
 * Runs one test of this same program in a child process and judges it by its exit and its printed
 * summary. The constructor passes the test's name and arguments through two environment variables,
 * and childArguments reads them back in the child. passed waits for the end and collects the
 * output.
 */
#include "SecondProcess.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcessEnvironment>

namespace TestSupport {

namespace {

// The test a child program is to run, and its arguments (one a line).
constexpr const char* kChildTest = "QEL_TEST_SECOND_PROCESS";
constexpr const char* kChildArguments = "QEL_TEST_SECOND_PROCESS_ARGS";

QString runningTestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!info) return QString();
  return QString::fromUtf8(info->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(info->name());
}

}  // namespace

SecondProcess::SecondProcess(const QString& test, const QStringList& arguments)
    : m_process(std::make_unique<QProcess>()) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Sharding, repeats and report files are the parent run's.
  for (const QString& name : env.keys())
    if (name.startsWith(QLatin1String("GTEST_"))) env.remove(name);
  env.insert(QString::fromLatin1(kChildTest), test);
  // Joined by newlines, so an argument must not contain one, and an empty list comes back as one
  // empty string.
  env.insert(QString::fromLatin1(kChildArguments), arguments.join(QLatin1Char('\n')));
  m_process->setProcessEnvironment(env);
  m_process->setProcessChannelMode(QProcess::MergedChannels);
  m_process->start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--gtest_filter=") + test, QStringLiteral("--gtest_color=no")});
}

SecondProcess::~SecondProcess() {
  if (m_process->state() == QProcess::NotRunning) return;
  m_process->kill();
  m_process->waitForFinished(10000);
}

bool SecondProcess::passed(int ms) {
  const bool ended = m_process->waitForFinished(ms);
  m_output += m_process->readAll();
  if (!ended) {
    // Added to the output so that a failure message shows it was a timeout.
    m_output += "\n(still running after " + QByteArray::number(ms) + " ms: killed)";
    m_process->kill();
    m_process->waitForFinished(10000);
    return false;
  }
  // A clean exit is not enough: a filter that matches nothing, or a test that skips itself, also
  // exits with 0 but reports 0 tests passed.
  return m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0 &&
         m_output.contains("[  PASSED  ] 1 test");
}

std::optional<QStringList> childArguments() {
  // The empty name is ruled out first, because outside a test it would equal an unset variable.
  if (runningTestName().isEmpty() || qEnvironmentVariable(kChildTest) != runningTestName()) return std::nullopt;
  return qEnvironmentVariable(kChildArguments).split(QLatin1Char('\n'));
}

}  // namespace TestSupport
