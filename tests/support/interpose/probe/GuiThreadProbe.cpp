// A small application for the GUI thread's rule: `qel-gui-thread-probe KIND
// FOLDER [worker]` makes one blocking call of a kind on its GUI thread (or on
// a worker), from inside its running event loop, then quits with 0. Under the
// test builds' rule with QEL_STRICT_THREADS=1 a refused call stops it first,
// naming the call; `--list` prints the kinds. Everything in this program counts
// as the application's code. tests/blocking runs it kind by kind.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QApplication>
#include <QFuture>
#include <QHostInfo>
#include <QImage>
#include <QMessageBox>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPromise>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <thread>

#include "GuiThreadRule.h"
#include "flow/FlowSession.h"
#include "hotkeys/HotkeyDispatcher.h"
#include "hotkeys/HotkeyManager.h"
#include "lifecycle/AppStartup.h"
#include "roll/session/RollSyncState.h"
#include "services/navigation/BrowseSession.h"
#include "services/navigation/WindowSession.h"
#include "state/QELModeState.h"

namespace {

// What the calls need, made before the application exists.
struct Shoot {
  QString folder;
  QString picture;
  QString fifo;  // a "disk" whose read lasts until it is written
  int pictureFd = -1;
  QTcpServer* server = nullptr;
  std::atomic<pid_t> planter{0};  // the thread making the call
  std::atomic<bool> told{true};   // an engine call's answer arrived (see tell)
};

// Runs `release` once the planting thread is inside a call that may block;
// the thread it gives is joined once that call returned.
[[nodiscard]] std::thread whenInACall(Shoot& s, std::function<void()> release) {
  return std::thread([&s, release = std::move(release)] {
    while (!s.planter.load() || !GuiThreadRule::inACall(s.planter.load())) std::this_thread::yield();
    release();
  });
}

// A lock taken by a helper that holds it across a disk call (a FIFO opened
// for reading waits for its writer), which this thread then takes.
template <typename Lock>
void lockHeldAcrossADiskCall(Shoot& s, Lock& lock) {
  std::atomic<bool> held{false};
  std::thread holder([&] {
    std::unique_lock<Lock> hold(lock);
    held = true;
    const int fd = ::open(QFile::encodeName(s.fifo).constData(), O_RDONLY);
    if (fd >= 0) ::close(fd);
  });
  while (!held) std::this_thread::yield();
  std::thread writer = whenInACall(s, [&s] {
    const int fd = ::open(QFile::encodeName(s.fifo).constData(), O_WRONLY);
    if (fd >= 0) ::close(fd);
  });
  { std::lock_guard<Lock> take(lock); }
  holder.join();
  writer.join();
}

// What a view's observer of an engine answer does there.
using Plant = void (*)(Shoot&);
void readsAFile(Shoot& s) { (void)QFileInfo::exists(s.picture); }
void looksAHostUp(Shoot&) { (void)QHostInfo::fromName(QStringLiteral("localhost")); }
// Waits until a timer fires: events already posted are answered without a wait.
void waitsForEvents(Shoot&) {
  bool fired = false;
  QTimer::singleShot(10, [&fired] { fired = true; });
  while (!fired) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// An engine object's answer, observed as a view would; `plant`: what the
// observer does there. The program quits once it was told.
template <typename Object, typename Signal>
void tell(Shoot& s, Object* object, Signal signal, Plant plant) {
  s.told = false;
  QObject::connect(object, signal, object, [&s, plant] {
    if (plant) plant(s);
    s.told = true;
  });
}
template <typename Object, typename Signal>
void tell(Shoot& s, Object* object, Signal signal, bool planted) {
  tell(s, object, signal, planted ? &readsAFile : Plant(nullptr));
}

// Answers events until the engine's answer was told (at most 10 s), without
// waiting for them: a wait of its own would be refused here.
void waitUntilTold(Shoot& s) {
  QDeadlineTimer deadline(10000);
  while (!s.told && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::yield();
  }
  if (!s.told) {
    std::fprintf(stderr, "the engine never answered\n");
    std::_Exit(3);
  }
}

// The windows' memory of tab and mode, kept in this object.
struct Places : WindowSession::Memory {
  AppMode restoreAppMode() override { return AppMode{}; }
  NavigationItem restoreSelectedTab() override { return NavigationItem::console; }
  void saveAppMode(AppMode) override {}
  void saveSelectedTab(NavigationItem) override {}
  void flowEntered() override {}
};

void dispatchNext(Shoot& s, bool planted) {
  QELModeState state;
  state.imageFiles = QStringList{QStringLiteral("IMG_0001.JPG"), QStringLiteral("IMG_0002.JPG")};
  state.availableBrowseWidth = 32 + 3 * 128;
  BrowseSession session(state);
  session.select(0);
  tell(s, &state, &Observable::changed, planted);
  HotkeyDispatcher dispatcher(HotkeyManager::shared());
  dispatcher.dispatch(HotkeyAction::navigateNext, session);
  waitUntilTold(s);
}

template <typename Planted>
void selectTab(Shoot& s, Planted planted) {
  Places places;
  WindowSession session(places);
  tell(s, &session, &WindowSession::selectedTabChanged, planted);
  session.setSelectedTab(NavigationItem::home);
  waitUntilTold(s);
}

void loadFlow(Shoot& s, bool planted) {
  FlowSession session;
  tell(s, &session, &FlowSession::contentChanged, planted);
  session.loadDirectory(QUrl::fromLocalFile(s.folder));
  waitUntilTold(s);
}

void startSync(Shoot& s, bool planted) {
  RollSyncState state;
  tell(s, &state, &Observable::changed, planted);
  state.start(s.folder);
  waitUntilTold(s);
}

void browseMove(Shoot& s, bool planted) {
  QELModeState state;
  state.imageFiles = QStringList{QStringLiteral("IMG_0001.JPG"), QStringLiteral("IMG_0002.JPG")};
  state.availableBrowseWidth = 32 + 3 * 128;
  BrowseSession session(state);
  session.select(0);
  tell(s, &state, &Observable::changed, planted);
  session.move(BrowseSession::Move::next);
  waitUntilTold(s);
}

struct Kind {
  const char* name;
  std::function<void(Shoot&)> call;
  bool widgets = false;  // needs a QApplication
};

// Closes the modal box a call opens, so that one let through ends.
void closeTheBoxSoon() {
  QTimer::singleShot(20, [] {
    if (QWidget* box = QApplication::activeModalWidget()) box->close();
  });
}

const Kind kKinds[] = {
    {"nothing", [](Shoot&) {}},
    {"QFile read",
     [](Shoot& s) {
       QFile f(s.picture);
       if (f.open(QIODevice::ReadOnly)) f.readAll();
     }},
    {"QFile write",
     [](Shoot& s) {
       QFile f(s.folder + QStringLiteral("/written"));
       if (f.open(QIODevice::WriteOnly)) f.write("x");
     }},
    {"QDir::entryList", [](Shoot& s) { (void)QDir(s.folder).entryList(); }},
    {"QFileInfo::exists", [](Shoot& s) { (void)QFileInfo::exists(s.picture); }},
    {"QDir::mkpath", [](Shoot& s) { QDir().mkpath(s.folder + QStringLiteral("/made/inside")); }},
    {"QFile::rename", [](Shoot& s) { QFile::rename(s.picture, s.folder + QStringLiteral("/renamed")); }},
    {"QImage from a path", [](Shoot& s) { (void)QImage(s.picture); }},
    {"std::ifstream",
     [](Shoot& s) {
       std::ifstream in(QFile::encodeName(s.picture).toStdString());
       (void)in.get();
     }},
    {"::open",
     [](Shoot& s) {
       const int fd = ::open(QFile::encodeName(s.picture).constData(), O_RDONLY);
       if (fd >= 0) ::close(fd);
     }},
    {"::read",
     [](Shoot& s) {
       char byte;
       (void)::pread(s.pictureFd, &byte, 1, 0);
       (void)::read(s.pictureFd, &byte, 1);
     }},
    {"::stat",
     [](Shoot& s) {
       struct stat st {};
       (void)::stat(QFile::encodeName(s.picture).constData(), &st);
     }},
    {"::getxattr",
     [](Shoot& s) {
       char value[64];
       (void)::getxattr(QFile::encodeName(s.picture).constData(), "user.xdg.tags", value, sizeof value);
     }},
    {"::fsync", [](Shoot& s) { (void)::fsync(s.pictureFd); }},
    {"SQLite",
     [](Shoot& s) {
       sqlite3* db = nullptr;
       sqlite3_open(QFile::encodeName(s.folder + QStringLiteral("/probe.db")).constData(), &db);
       sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS t(x)", nullptr, nullptr, nullptr);
       sqlite3_close(db);
     }},
    {"QProcess::execute", [](Shoot&) { QProcess::execute(QStringLiteral("true"), {}); }},
    {"a wait on a network reply",
     [](Shoot& s) {
       QNetworkAccessManager network;
       QNetworkReply* reply = network.get(QNetworkRequest(
           QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(s.server->serverPort()))));
       reply->setParent(&network);
       QEventLoop loop;
       QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
       QTimer::singleShot(100, &loop, &QEventLoop::quit);
       loop.exec();
     }},
    {"a socket's wait",
     [](Shoot& s) {
       QTcpSocket socket;
       socket.connectToHost(QStringLiteral("127.0.0.1"), s.server->serverPort());
       socket.waitForConnected(1000);
       socket.waitForReadyRead(50);
     }},
    {"a nested QEventLoop::exec",
     [](Shoot&) {
       QEventLoop loop;
       QTimer::singleShot(10, &loop, &QEventLoop::quit);
       loop.exec();
     }},
    {"std::this_thread::sleep_for", [](Shoot&) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }},
    {"QThread::msleep", [](Shoot&) { QThread::msleep(5); }},
    {"QThreadPool::waitForDone",
     [](Shoot& s) {
       QThreadPool pool;
       std::atomic<bool> released{false};
       pool.start([&released] {
         while (!released) std::this_thread::yield();
       });
       std::thread releaser = whenInACall(s, [&released] { released = true; });
       pool.waitForDone();
       releaser.join();
     }},
    {"QFuture::waitForFinished",
     [](Shoot& s) {
       QPromise<int> promise;
       QFuture<int> future = promise.future();
       promise.start();
       std::thread releaser = whenInACall(s, [&promise] { promise.finish(); });
       future.waitForFinished();
       releaser.join();
     }},
    {"QSemaphore::acquire",
     [](Shoot& s) {
       QSemaphore semaphore;
       std::thread releaser = whenInACall(s, [&semaphore] { semaphore.release(); });
       semaphore.acquire();
       releaser.join();
     }},
    {"a condition variable wait",
     [](Shoot& s) {
       std::mutex mutex;
       std::condition_variable cond;
       bool ready = false;
       std::thread releaser = whenInACall(s, [&] {
         std::lock_guard<std::mutex> lock(mutex);
         ready = true;
         cond.notify_all();
       });
       {
         std::unique_lock<std::mutex> lock(mutex);
         cond.wait(lock, [&] { return ready; });
       }
       releaser.join();
     }},
    {"std::thread::join",
     [](Shoot& s) {
       std::atomic<bool> released{false};
       std::thread thread([&released] {
         while (!released) std::this_thread::yield();
       });
       std::thread releaser = whenInACall(s, [&released] { released = true; });
       thread.join();
       releaser.join();
     }},
    {"QThread::wait",
     [](Shoot& s) {
       std::atomic<bool> released{false};
       QThread* thread = QThread::create([&released] {
         while (!released) std::this_thread::yield();
       });
       thread->start();
       std::thread releaser = whenInACall(s, [&released] { released = true; });
       thread->wait();
       releaser.join();
       delete thread;
     }},
    {"std::future::wait",
     [](Shoot& s) {
       std::promise<int> promise;
       std::future<int> future = promise.get_future();
       std::thread releaser = whenInACall(s, [&promise] { promise.set_value(1); });
       future.wait();
       releaser.join();
     }},
    {"a QMutex held across a disk call",
     [](Shoot& s) {
       QMutex mutex;
       lockHeldAcrossADiskCall(s, mutex);
     }},
    {"a std::mutex held across a disk call",
     [](Shoot& s) {
       std::mutex mutex;
       lockHeldAcrossADiskCall(s, mutex);
     }},
    {"QMessageBox::information",
     [](Shoot&) {
       closeTheBoxSoon();
       QMessageBox::information(nullptr, QStringLiteral("QEL"), QStringLiteral("probe"));
     },
     true},
    {"a message box's exec()",
     [](Shoot&) {
       QMessageBox box;
       box.setText(QStringLiteral("probe"));
       closeTheBoxSoon();
       box.exec();
     },
     true},
    {"processEvents(WaitForMoreEvents)", [](Shoot& s) { waitsForEvents(s); }},
    {"QHostInfo::fromName", [](Shoot& s) { looksAHostUp(s); }},
    {"::getaddrinfo",
     [](Shoot&) {
       addrinfo* found = nullptr;
       if (::getaddrinfo("localhost", nullptr, nullptr, &found) == 0) ::freeaddrinfo(found);
     }},
    {"::getaddrinfo, a numeric address",
     [](Shoot&) {
       addrinfo hints{};
       hints.ai_flags = AI_NUMERICHOST;
       addrinfo* found = nullptr;
       if (::getaddrinfo("127.0.0.1", nullptr, &hints, &found) == 0) ::freeaddrinfo(found);
     }},
    // The engine's own calls on the GUI thread: whatever they reach that
    // blocks (here a view's observer reading a file) is refused there; with
    // nothing planted they go through.
    {"HotkeyDispatcher::dispatch", [](Shoot& s) { dispatchNext(s, true); }},
    {"HotkeyDispatcher::dispatch, nothing planted", [](Shoot& s) { dispatchNext(s, false); }},
    {"WindowSession::setSelectedTab", [](Shoot& s) { selectTab(s, true); }},
    {"WindowSession::setSelectedTab, nothing planted", [](Shoot& s) { selectTab(s, false); }},
    {"WindowSession::setSelectedTab, a lookup planted", [](Shoot& s) { selectTab(s, &looksAHostUp); }},
    {"WindowSession::setSelectedTab, a wait for events planted", [](Shoot& s) { selectTab(s, &waitsForEvents); }},
    {"BrowseSession::move", [](Shoot& s) { browseMove(s, true); }},
    {"BrowseSession::move, nothing planted", [](Shoot& s) { browseMove(s, false); }},
    {"FlowSession::loadDirectory", [](Shoot& s) { loadFlow(s, true); }},
    {"FlowSession::loadDirectory, nothing planted", [](Shoot& s) { loadFlow(s, false); }},
    {"RollSyncState::start", [](Shoot& s) { startSync(s, true); }},
    {"RollSyncState::start, nothing planted", [](Shoot& s) { startSync(s, false); }},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const Kind& k : kKinds) std::printf("%s\n", k.name);
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s KIND FOLDER [worker] | --list\n", argv[0]);
    return 2;
  }
  const Kind* kind = nullptr;
  for (const Kind& k : kKinds)
    if (std::strcmp(k.name, argv[1]) == 0) kind = &k;
  if (!kind) {
    std::fprintf(stderr, "no kind \"%s\"\n", argv[1]);
    return 2;
  }
  const bool onWorker = argc > 3 && std::strcmp(argv[3], "worker") == 0;

  Shoot shoot;
  shoot.folder = QString::fromLocal8Bit(argv[2]);
  shoot.picture = shoot.folder + QStringLiteral("/IMG_0001.JPG");
  shoot.fifo = shoot.folder + QStringLiteral("/disk");
  QImage(8, 8, QImage::Format_RGB32).save(shoot.picture, "JPEG");
  ::mkfifo(QFile::encodeName(shoot.fifo).constData(), 0600);
  shoot.pictureFd = ::open(QFile::encodeName(shoot.picture).constData(), O_RDWR);

  std::unique_ptr<QGuiApplication> application;
  if (kind->widgets)
    application = std::make_unique<QApplication>(argc, argv);
  else
    application = std::make_unique<QGuiApplication>(argc, argv);
  QGuiApplication& app = *application;
  // As the application at launch: the settings and favourites read before the first window.
  AppStartup::openSettings();
  AppStartup::openFavourites();
  QTcpServer server;
  server.listen(QHostAddress::LocalHost);
  shoot.server = &server;
  QTimer::singleShot(0, &app, [&] {
    if (onWorker) {
      // The GUI thread waits for nothing: it answers events until the worker is done.
      std::atomic<bool> done{false};
      std::thread([&] {
        shoot.planter = ::gettid();
        kind->call(shoot);
        done = true;
      }).detach();
      while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    } else {
      shoot.planter = ::gettid();
      kind->call(shoot);
    }
    QCoreApplication::exit(0);
  });
  return app.exec();
}
