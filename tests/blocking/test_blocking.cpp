// Blocking calls refused where they happen: each kind of blocking call made
// on the GUI thread stops a strict program with a message naming the call and
// the thread, goes on with one line per place when not strict, and passes on
// a worker; the tests' scope lets it through while it lives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "favourites/FavourManager.h"
#include "favourites/LocalDatabaseManager.h"
#include "platform/Blocking.h"
#include "platform/FileTags.h"
#include "platform/FolderListing.h"
#include "platform/ImageSource.h"
#include "platform/Trash.h"

namespace {

// What each call needs, made where blocking is allowed.
struct Shoot {
  Shoot() {
    ScopedAllowBlockingForTesting setUp;
    folder = TestSupport::makeTempDir(QStringLiteral("shoot"));
    picture = folder + QStringLiteral("/IMG_0001.JPG");
    QImage(8, 8, QImage::Format_RGB32).save(picture, "JPEG");
    database = std::make_unique<LocalDatabaseManager>(folder + QStringLiteral("/fav.db"));
    favourites = std::make_unique<FavourManager>(*database);
  }
  ~Shoot() {
    ScopedAllowBlockingForTesting tearDown;
    favourites.reset();
    database.reset();
  }
  QString folder;
  QString picture;
  std::unique_ptr<LocalDatabaseManager> database;
  std::unique_ptr<FavourManager> favourites;
};

struct Call {
  const char* what;    // as a person would say it
  const char* named;   // what the refusal names
  std::function<bool(Shoot&)> run;  // true when the call did its work
};

const Call kCalls[] = {
    {"a label read", "FileTags::readTags",
     [](Shoot& s) {
       QStringList labels;
       return FileTags::readTags(s.picture, labels);
     }},
    {"a folder listing", "FolderListing::list",
     [](Shoot& s) { return FolderListing::list(s.folder).names().contains(QStringLiteral("IMG_0001.JPG")); }},
    {"a picture's properties", "ImageSource::ImageSource",
     [](Shoot& s) { return ImageSource::readProperties(s.picture).pixelWidth == 8; }},
    {"a Trash move", "Trash::moveToTrash", [](Shoot& s) { return Trash::moveToTrash(s.picture).has_value(); }},
    {"a tag write", "FileTags::addTag", [](Shoot& s) { return FileTags::addTag(s.picture, QStringLiteral("红色")); }},
    {"a favourite write", "FavourManager::writeRow",
     [](Shoot& s) { return s.favourites->saveFavour(s.picture, QStringLiteral("IMG_0001.JPG"), true, std::nullopt); }},
};

// Ends a death test's child with `code` as it stands: the application and
// the settings' exit handler are left alone.
[[noreturn]] void leave(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

class Refused : public ::testing::TestWithParam<Call> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace

TEST_P(Refused, OnTheGuiThreadAStrictProgramStopsNamingTheCallAndTheThread) {
  const Call& call = GetParam();
  qputenv("QEL_STRICT_THREADS", "1");
  EXPECT_DEATH(
      {
        Shoot shoot;
        call.run(shoot);
      },
      QStringLiteral("Blocking: %1[^\n]* would block the GUI thread").arg(QString::fromUtf8(call.named)).toStdString())
      << call.what;
}

TEST_P(Refused, OnTheGuiThreadWithoutStrictItGoesOnAndSaysSo) {
  const Call& call = GetParam();
  EXPECT_EXIT(
      {
        qunsetenv("QEL_STRICT_THREADS");
        Shoot shoot;
        leave(call.run(shoot) ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), std::string("Blocking: ") + call.named + " would block the GUI thread")
      << call.what;
}

TEST_P(Refused, OnAWorkerItGoesThrough) {
  const Call& call = GetParam();
  Shoot shoot;
  bool done = false;
  std::thread worker([&] { done = call.run(shoot); });
  worker.join();
  EXPECT_TRUE(done) << call.what;
  EXPECT_FALSE(Blocking::allowed()) << "the GUI thread still refuses";
}

INSTANTIATE_TEST_SUITE_P(EachKindOfCall, Refused, ::testing::ValuesIn(kCalls),
                         [](const ::testing::TestParamInfo<Call>& info) {
                           QString name = QString::fromUtf8(info.param.what);
                           name.remove(QRegularExpression(QStringLiteral("[^A-Za-z]")));
                           return name.toStdString();
                         });

TEST(Refused, WithoutStrictEachPlaceIsToldOnce) {
  const auto twiceHereOnceThere = [] {
    qunsetenv("QEL_STRICT_THREADS");
    Shoot shoot;
    for (int i = 0; i < 2; ++i) FolderListing::list(shoot.folder);
    FolderListing::list(shoot.folder);
    leave(0);
  };
  EXPECT_EXIT(twiceHereOnceThere(), ::testing::ExitedWithCode(0), ::testing::Truly([](const std::string& err) {
                const std::string line = "Blocking: FolderListing::list would block";
                size_t count = 0;
                for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++count;
                return count == 2;
              }));
}

TEST(AllowingScope, LetsTheGuiThreadBlockWhileItLivesAndRefusesAgainAfter) {
  EXPECT_FALSE(Blocking::allowed());
  {
    ScopedAllowBlockingForTesting allow;
    EXPECT_TRUE(Blocking::allowed());
    {
      ScopedAllowBlockingForTesting nested;
      EXPECT_TRUE(Blocking::allowed());
    }
    EXPECT_TRUE(Blocking::allowed()) << "an inner scope gives back what the outer one allowed";
    Shoot shoot;
    EXPECT_TRUE(FolderListing::list(shoot.folder).names().contains(QStringLiteral("IMG_0001.JPG")));
  }
  EXPECT_FALSE(Blocking::allowed());
  std::thread worker([] { EXPECT_TRUE(Blocking::allowed()) << "a worker was never refused"; });
  worker.join();
}

// Below our own primitives: a small application (qel-gui-thread-probe) makes
// one blocking call of a kind on its GUI thread, inside its running loop,
// under the test builds' interposer of the C library's calls. Each stops it,
// naming the call the kernel would have waited in; the same call on a worker
// goes through, and so does the engine's own work with nothing planted.
namespace {

struct Kind {
  const char* name;     // as the probe knows it
  const char* refused;  // what the refusal names; nullptr: it goes through
  bool onAWorkerToo;    // a call a worker may make as well
};

const Kind kKinds[] = {
    {"nothing", nullptr, true},
    {"QFile read", "open64\\(\"[^\"]*/IMG_0001.JPG\"\\)", true},
    {"QFile write", "open64\\(\"[^\"]*/written\"\\)", true},
    {"QDir::entryList", "opendir\\(", true},
    {"QFileInfo::exists", "access\\(", true},
    {"QDir::mkpath", "mkdir\\(", true},
    {"QFile::rename", "statx\\(", true},
    {"QImage from a path", "open64\\(", true},
    {"std::ifstream", "fopen64\\(", true},
    {"::open", "open\\(", true},
    {"::read", "pread\\(descriptor", true},
    {"::stat", "stat\\(", true},
    {"::getxattr", "getxattr\\(", true},
    {"::fsync", "fsync\\(descriptor", true},
    {"SQLite", "l?stat64\\(", true},
    {"QProcess::execute", "statx\\(", true},
    {"a wait on a network reply", "QEventLoop::exec", true},
    {"a socket's wait", "ppoll", true},
    {"a nested QEventLoop::exec", "QEventLoop::exec", true},
    {"std::this_thread::sleep_for", "nanosleep", true},
    {"QThread::msleep", "nanosleep", true},
    {"QThreadPool::waitForDone", "pthread_cond_wait", true},
    {"QFuture::waitForFinished", "pthread_cond_wait", true},
    {"QSemaphore::acquire", "QSemaphore::acquire", true},
    {"a condition variable wait", "pthread_cond_wait", true},
    {"std::thread::join", "pthread_join", true},
    {"QThread::wait", "pthread_cond_wait", true},
    {"std::future::wait", "a futex wait", true},
    {"a QMutex held across a disk call",
     "QMutex::lock \\(held by thread [0-9]+ across a blocking call: [a-z0-9_]*open[a-z0-9_]*\\)", true},
    {"a std::mutex held across a disk call",
     "pthread_mutex_lock \\(held by thread [0-9]+ across a blocking call: [a-z0-9_]*open[a-z0-9_]*\\)", true},
    // A loop or a wait for events our code asks of Qt, but for a loop's own
    // exec() (which one a view runs is the layer check's).
    {"QMessageBox::information", "QEventLoop::exec", false},
    {"a message box's exec()", nullptr, false},
    {"processEvents(WaitForMoreEvents)", "p?poll", false},
    {"QHostInfo::fromName", "getaddrinfo\\(\"localhost\"\\)", true},
    {"::getaddrinfo", "getaddrinfo\\(\"localhost\"\\)", true},
    {"::getaddrinfo, a numeric address", nullptr, true},
    // The engine's calls the GUI thread makes, and a view's observer of their
    // answer that reads a file: refused however it was reached.
    {"HotkeyDispatcher::dispatch", "access\\(", false},
    {"HotkeyDispatcher::dispatch, nothing planted", nullptr, false},
    {"WindowSession::setSelectedTab", "access\\(", false},
    {"WindowSession::setSelectedTab, nothing planted", nullptr, false},
    {"WindowSession::setSelectedTab, a lookup planted", "getaddrinfo\\(\"localhost\"\\)", false},
    {"WindowSession::setSelectedTab, a wait for events planted", "p?poll", false},
    {"BrowseSession::move", "access\\(", false},
    {"BrowseSession::move, nothing planted", nullptr, false},
    {"FlowSession::loadDirectory", "access\\(", false},
    {"FlowSession::loadDirectory, nothing planted", nullptr, false},
    {"RollSyncState::start", "access\\(", false},
    {"RollSyncState::start, nothing planted", nullptr, false},
};

void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

struct ProbeRun {
  int code = -1;
  bool crashed = false;
  QString err;
};

ProbeRun probe(const char* kind, bool worker) {
  QStringList args{QString::fromUtf8(kind), TestSupport::makeTempDir(QStringLiteral("probe"))};
  if (worker) args << QStringLiteral("worker");
  QProcess p;
  p.setProcessChannelMode(QProcess::SeparateChannels);
  p.start(QStringLiteral(QEL_GUI_THREAD_PROBE), args);
  ProbeRun run;
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    run.err = QStringLiteral("did not finish");
    return run;
  }
  run.code = p.exitCode();
  run.crashed = p.exitStatus() == QProcess::CrashExit;
  run.err = QString::fromUtf8(p.readAllStandardError());
  return run;
}

class BelowOurPrimitives : public ::testing::TestWithParam<Kind> {};

}  // namespace

TEST_P(BelowOurPrimitives, OnTheGuiThreadTheProgramStopsNamingTheCall) {
  const Kind& kind = GetParam();
  const ProbeRun run = probe(kind.name, false);
  if (!kind.refused) {
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("Blocking:"))) << run.err.toStdString();
    return;
  }
  EXPECT_TRUE(run.crashed) << "exit " << run.code << ": " << run.err.toStdString();
  const QRegularExpression named(QStringLiteral("Blocking: %1[^\n]* would block the GUI thread")
                                     .arg(QString::fromUtf8(kind.refused)));
  EXPECT_TRUE(named.match(run.err).hasMatch()) << run.err.toStdString();
}

TEST_P(BelowOurPrimitives, OnAWorkerItGoesThrough) {
  const Kind& kind = GetParam();
  if (!kind.onAWorkerToo) GTEST_SKIP() << "a call of the GUI thread alone (a window, its loop, the engine's sessions)";
  const ProbeRun run = probe(kind.name, true);
  EXPECT_EQ(run.code, 0) << run.err.toStdString();
  EXPECT_FALSE(run.crashed) << run.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(EachKind, BelowOurPrimitives, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           QString name = QString::fromUtf8(info.param.name);
                           name.remove(QRegularExpression(QStringLiteral("[^A-Za-z]")));
                           return name.toStdString();
                         });

// Every kind the probe knows is in the table above.
TEST(BelowOurPrimitives, TheTableHoldsEveryKindOfTheProbe) {
  QProcess p;
  p.start(QStringLiteral(QEL_GUI_THREAD_PROBE), {QStringLiteral("--list")});
  ASSERT_TRUE(p.waitForFinished(60000));
  QStringList known;
  for (const Kind& k : kKinds) known << QString::fromUtf8(k.name);
  const QStringList listed = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  EXPECT_EQ(listed, known);
}
