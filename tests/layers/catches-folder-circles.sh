#!/usr/bin/env bash
# The layer check on small planted trees, one row each: a tree with one
# planted file (or a few) and the answer the check must give. Includes that
# point up, close a circle or reach a header private to the platform, every
# spelling of hand-started work, a null or shared pool and a view that starts
# work are refused; a clean use of each allowed form passes. The include rows
# run the include and work halves, the work rows the work half alone; one
# perl reads the halves once and runs them on every row's tree, the rows
# shared out over the cores. The typed half reads one planted tree with a
# compile command per batch: each row there is a file and the line the check
# must name (a view's body that reaches a worker, however the engine keeps
# it; a view touching a file, itself or through an engine call; a view that
# waits or runs a nested event loop), or must leave alone. A last tree shows that
# what the typed half keeps between runs never hides a changed file.
# Usage: catches-folder-circles.sh CHECK-LAYERS.SH BUILD-FOLDER
set -u
check="$1"
build="${2:-}"
scripts="$(cd "$(dirname "$check")" && pwd)"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
rows="$root/rows"
: >"$rows"

put() {  # put DIR FILE TEXT
  case "$2" in */*) [ -d "$1/${2%/*}" ] || mkdir -p "$1/${2%/*}" ;; esac
  printf '%s\n' "$3" >"$1/$2"
}
# A clean tree under every row: platform, core, state, a service and a
# subsystem, each including the one below.
printf '%s\0' BASE \
  src/platform/Background.h '#pragma once
class QThreadPool;' \
  src/platform/Background.cpp '#include "platform/Background.h"
#include <QThreadPool>
void startOn(QThreadPool* pool, std::function<void()> task, int priority) { pool->start(std::move(task), priority); }' \
  src/core/A.h '#pragma once' \
  src/state/S.h '#include "core/A.h"' \
  src/services/x/V.h '#include "state/S.h"' \
  src/analysis/p/R.h '#include "services/x/V.h"' >>"$rows"
printf '\n' >>"$rows"
rowWith() {  # rowWith both|work 0|1 MESSAGE-PART WHAT [FILE TEXT]...: one row for the driver
  printf '%s\0' ROW "$@" >>"$rows"
  printf '\n' >>"$rows"
}
row() { rowWith work "$@"; }
fullRow() { rowWith both "$@"; }

# The typed half: one tree in one unity batch (one parse), compiled with the
# flags written below. Each row: a file, a line, and the part of the finding
# the check must give there ("" where it must give none).
typed=(
  src/flow/views/SessionView.cpp 4 "through FlowSession::runInBackground/job" # a member wrapper of the engine
  src/roll/views/JobView.cpp 4 "through runJobInBackground/body" # the body takes a Job
  src/roll/views/JobView.cpp 5 "" # its done runs on the GUI thread
  src/roll/views/JobView.cpp 6 "through forEachInBackground/fn" # a template body that takes an argument
  src/roll/views/JobView.cpp 7 "" # an operation with an answer
  src/flow/views/CardsView.cpp 3 "through GridLoader::setLoader/load" # a body kept by a setter, run later on a worker
  src/flow/views/GridView.cpp 5 "through GridCells::setLoader/load" # a setter's body copied into a queued request, run by a function a worker calls
  src/flow/views/GridView.cpp 6 "through GridCells::setLoader/load" # the same setter given a function the view writes
  src/flow/views/RequestView.cpp 5 "through member services/images/ThumbQueue.h:make" # a request's body member handed to a worker
  src/flow/views/RequestView.cpp 6 "" # the request's answer
  src/flow/views/RequestView.cpp 7 "through member services/images/ThumbQueue.h:make" # the body in the request's braces
  src/browse/PreviewPane.cpp 5 "through PreviewLoads::loadAt/locate" # a preview's callable kept in a local lambda run on a lane
  src/browse/PreviewPane.cpp 7 "a view touches the file system" # ... which opens a file
  src/browse/PreviewPane.cpp 9 "" # the preview's answer, handed back through the main queue
  src/roll/views/SyncView.cpp 4 "through SyncSteps::SyncSteps/step" # a body kept by a constructor
  src/roll/views/SyncView.cpp 5 "through member roll/SyncSteps.h:m_step" # a body a view stores in an engine member
  src/roll/views/SyncView.cpp 6 "through SyncSteps::later/fn" # a local holding the body, handed on
  src/roll/views/SyncView.cpp 7 ""
  src/roll/views/SyncView.cpp 8 "" # a progress callback wrapped for the GUI thread
  src/roll/RollSync.cpp 4 "a pool started by hand" # on a pool named anything, its header from elsewhere
  src/tools/MergeFolders.cpp 4 "work started by hand" # a thread under using namespace std
  src/tools/MergeFolders.cpp 6 "work started by hand" # a QThread's subclass made
  # Views touch no file: opens, reads, writes, listings and questions about a file on disk.
  src/flow/views/FolderView.cpp 9 "QFile::open"
  src/flow/views/FolderView.cpp 10 "QIODevice::readAll"
  src/flow/views/FolderView.cpp 11 "QFile::exists"
  src/flow/views/FolderView.cpp 12 "QFile::exists"
  src/flow/views/FolderView.cpp 13 "QDir::entryList"
  src/flow/views/FolderView.cpp 14 "QDir::entryInfoList"
  src/flow/views/FolderView.cpp 15 "QDirIterator"
  src/flow/views/FolderView.cpp 16 "ifstream"
  src/flow/views/FolderView.cpp 17 "fopen"
  src/flow/views/FolderView.cpp 18 "stat"
  src/flow/views/FolderView.cpp 19 "QFileInfo::exists"
  src/flow/views/FolderView.cpp 20 "QFileInfo::exists"
  src/flow/views/FolderView.cpp 21 "QFileInfo::size"
  src/flow/views/FolderView.cpp 22 "QFileInfo::lastModified"
  src/flow/views/FolderView.cpp 23 "QFileInfo::isDir"
  src/flow/views/FolderView.cpp 24 "QDir::mkpath"
  src/flow/views/FolderView.cpp 25 "QFile::remove"
  src/flow/views/FolderView.cpp 28 "" # names and paths made from strings
  src/flow/views/FolderView.cpp 29 ""
  src/flow/views/FolderView.cpp 30 ""
  src/flow/views/FolderView.cpp 31 ""
  src/flow/views/FolderView.cpp 32 ""
  src/flow/views/PictureView.cpp 5 "QImageReader"
  src/flow/views/PictureView.cpp 6 "QImage"
  src/flow/views/PictureView.cpp 7 "QPixmap::load"
  src/flow/views/PictureView.cpp 8 "QImage::save"
  src/flow/views/PictureView.cpp 11 "" # pictures of the program's own resources
  src/flow/views/PictureView.cpp 12 ""
  src/flow/views/PictureView.cpp 13 "" # a picture made in memory
  src/flow/FolderReads.cpp 4 "" # the engine reads files (on its workers)
  src/flow/views/DiskView.cpp 11 "exists" # std::filesystem, which takes a path by reference
  src/flow/views/DiskView.cpp 12 "exists" # ... through a namespace alias
  src/flow/views/DiskView.cpp 13 "directory_iterator"
  src/flow/views/DiskView.cpp 14 "QIcon" # an icon of a file
  src/flow/views/DiskView.cpp 15 "QImageReader::imageFormat"
  src/flow/views/DiskView.cpp 16 "getxattr"
  src/flow/views/DiskView.cpp 17 "QFileSystemWatcher" # a watcher made with its paths
  src/flow/views/DiskView.cpp 18 "QMovie"
  src/flow/views/DiskView.cpp 19 "QFontDatabase::addApplicationFont"
  src/flow/views/DiskView.cpp 22 "" # the program's own resources
  src/flow/views/DiskView.cpp 23 ""
  src/flow/views/DiskView.cpp 24 ""
  src/flow/views/DiskView.cpp 25 ""
  src/flow/views/DiskView.cpp 26 "" # a watcher made empty
  src/flow/views/DiskView.cpp 27 "" # a resource path a function of the file gives
  src/flow/views/DiskView.cpp 28 "QIcon" # ... and a function that gives another path
  src/browse/FolderTree.cpp 4 "FolderNavigationUtils::hasSubfolders" # an engine call that reads the disk on the calling thread
  src/browse/FolderTree.cpp 5 "ImageSource::readProperties"
  # Views neither wait nor run nested event loops.
  src/flow/views/WaitView.cpp 10 "QEventLoop::exec"
  src/flow/views/WaitView.cpp 11 "QDialog::exec"
  src/flow/views/WaitView.cpp 12 "processEvents"
  src/flow/views/WaitView.cpp 13 "msleep"
  src/flow/views/WaitView.cpp 14 "sleep"
  src/flow/views/WaitView.cpp 15 "sleep_for"
  src/flow/views/WaitView.cpp 16 "usleep"
  src/flow/views/WaitView.cpp 17 "nanosleep"
  src/flow/views/WaitView.cpp 18 "waitForPending"
  src/flow/views/WaitView.cpp 19 "waitForDone"
  src/ui/NoticeBox.cpp 4 "QDialog::exec" # the views' kit, outside the dialogs' homes
  src/ui/ModalAlert.cpp 4 "" # the homes of the modal questions and the folder picker
  src/ui/FolderPicker.cpp 4 ""
  src/ui/FolderPicker.cpp 5 "QEventLoop::exec" # ... which run no loop of their own
  src/ui/ModalAlert.cpp 5 "QEventLoop::exec"
  src/ui/NoticeBox.cpp 6 "QMessageBox::warning" # a dialog's own question
  src/ui/ModalAlert.cpp 6 ""
  src/ui/NoticeBox.cpp 7 "QFileDialog::getExistingDirectory"
  src/ui/FolderPicker.cpp 7 ""
  src/ui/FolderPicker.cpp 8 "QMenu::exec" # a menu's own loop
  src/ui/ModalAlert.cpp 8 "QMenu::exec"
  # More ways a view's body reaches a worker.
  src/flow/views/SlotView.cpp 3 "through returned by loaderSlot#0" # stored through a static slot the engine hands out by reference
  src/flow/views/SlotView.cpp 4 "through returned by namerSlot#0" # ... which a worker calls by the slot's own name
  src/roll/views/StepView.cpp 4 "through runStep/step" # a lambda made a function pointer
  src/roll/views/StepView.cpp 5 "through runStep/step" # a function of the view's
  src/roll/views/StepView.cpp 6 "through runEach/each" # a lambda made a pointer with +
  src/roll/views/StepView.cpp 7 "through runEach/each"
  src/roll/views/StepView.cpp 8 "" # a function pointer for an answer
  src/tools/views/CopyView.cpp 4 "through runs CopyStep::run#0" # an override of an engine's step that a worker runs
  src/tools/views/CopyView.cpp 7 "through Background::Job::run" # an override of a job Background runs
  src/tools/views/CopyView.cpp 10 "" # an override of a virtual the GUI thread calls
  src/flow/views/WatchView.cpp 4 "through runs FolderWatch::found#1" # a direct connection to a signal a worker emits
  src/flow/views/WatchView.cpp 5 "through runs FolderWatch::found#1" # ... without a receiver, as direct
  src/flow/views/WatchView.cpp 6 "" # queued to the receiver's thread
  src/flow/views/WatchView.cpp 7 "" # a direct connection to a signal of the GUI thread
  src/flow/views/WatchView.cpp 13 "through runs FolderWatch::found#1" # a member of the view's, connected directly
)
# Background as the typed trees see it.
background='#pragma once
#include <functional>
#include <utility>
class QThreadPool;
class QObject;
namespace Background {
class Job {
 public:
  virtual ~Job() = default;
  virtual void run() {}
  bool cancelled() const { return false; }
};
void start(QThreadPool* pool, Job* job);
void startOn(QThreadPool* pool, std::function<void()> task, int priority = 0);
template <typename Work, typename Done>
void run(QThreadPool* pool, const QObject* context, Work work, Done done) {
  startOn(pool, [work = std::move(work), done = std::move(done)]() mutable { done(work()); });
}
template <typename Work, typename Done>
void runJob(QThreadPool* pool, const QObject* context, Work work, Done done) {
  run(pool, context, [work = std::move(work)]() mutable { return work(Job()); }, std::move(done));
}
template <typename Work>
void post(QThreadPool* pool, Work work, int priority = 0) { startOn(pool, std::function<void()>(std::move(work)), priority); }
inline void onMain(const QObject* context, std::function<void()> fn) { fn(); }
inline std::function<void(int)> progressOnMain(const QObject* context, std::function<void(int)> progress) {
  return [context, progress](int n) { onMain(context, [progress, n] { progress(n); }); };
}
}  // namespace Background'
typedTree() {
  local dir="$root/typed"
  mkdir -p "$dir/src/platform" "$dir/src/flow/views" "$dir/src/roll/views" "$dir/src/browse" "$dir/src/services/images" \
           "$dir/src/tools" "$dir/build"
  put "$dir" src/platform/Background.h "$background"
  put "$dir" src/platform/Dispatch.h '#pragma once
#include <functional>
namespace Dispatch {
void mainAsync(std::function<void()> fn);
}  // namespace Dispatch'
  put "$dir" src/flow/FlowSession.h '#pragma once
#include <functional>
class FlowSession {
 public:
  void runInBackground(std::function<void()> job);
};'
  put "$dir" src/flow/FlowSession.cpp '#include "flow/FlowSession.h"
#include "platform/Background.h"
QThreadPool* lane();
void FlowSession::runInBackground(std::function<void()> job) { Background::post(lane(), std::move(job)); }'
  put "$dir" src/flow/views/SessionView.cpp '#include "flow/FlowSession.h"
struct SessionView { FlowSession m_session; void f(); };
void SessionView::f() {
  m_session.runInBackground([] {});
}'
  put "$dir" src/roll/RollJobs.h '#pragma once
#include "platform/Background.h"
QThreadPool* rollLane();
void runJobInBackground(std::function<int(const Background::Job&)> body, std::function<void(int)> done);
void countInBackground(int n, std::function<void(int)> done);
template <typename Fn>
void forEachInBackground(Fn fn) {
  Background::post(rollLane(), [fn] { fn(1); });
}'
  put "$dir" src/roll/RollJobs.cpp '#include "roll/RollJobs.h"
void runJobInBackground(std::function<int(const Background::Job&)> body, std::function<void(int)> done) {
  Background::runJob(rollLane(), nullptr, [body](const Background::Job& job) { return body(job); }, std::move(done));
}
void countInBackground(int n, std::function<void(int)> done) {
  Background::post(rollLane(), [n, done] {
    const int counted = n * 2;
    Background::onMain(nullptr, [done, counted] { done(counted); });
  });
}'
  put "$dir" src/roll/views/JobView.cpp '#include "roll/RollJobs.h"
void show(int);
void jobView() {
  runJobInBackground([](const Background::Job& job) { return job.cancelled() ? 0 : 1; },
                     [](int n) { show(n); });
  forEachInBackground([](int n) { show(n); });
  countInBackground(3, [](int n) { show(n); });
}'
  put "$dir" src/services/images/GridLoader.h '#pragma once
#include <functional>
class QThreadPool;
class GridLoader {
 public:
  void setLoader(std::function<int(int)> load);
  void request(int id);
 private:
  std::function<int(int)> m_load;
  QThreadPool* m_lane = nullptr;
};'
  put "$dir" src/services/images/GridLoader.cpp '#include "services/images/GridLoader.h"
#include "platform/Background.h"
void GridLoader::setLoader(std::function<int(int)> load) { m_load = std::move(load); }
void GridLoader::request(int id) {
  Background::post(m_lane, [load = m_load, id] { load(id); });
}'
  put "$dir" src/flow/views/CardsView.cpp '#include "services/images/GridLoader.h"
void cardsView(GridLoader& loader) {
  loader.setLoader([](int id) { return id * 2; });
}'
  # A thumbnail queue of requests that carry their own body, and a grid
  # that keeps the body it is given and hands it over with each request.
  put "$dir" src/services/images/ThumbQueue.h '#pragma once
#include <deque>
#include <functional>
#include <string>
class ThumbQueue {
 public:
  struct Request {
    std::string path;
    std::function<int(const std::string&)> make;
  };
  using Arrival = std::function<void(int)>;
  static ThumbQueue& shared();
  void request(const Request& request, Arrival arrival);

 private:
  struct Entry {
    std::string path;
    std::function<int(const std::string&)> make;
    Arrival arrival;
  };
  static void runNext(ThumbQueue* queue);
  int produce(const std::string& path, const std::function<int(const std::string&)>& make);
  std::deque<Entry> m_waiting;
};'
  put "$dir" src/services/images/ThumbQueue.cpp '#include "services/images/ThumbQueue.h"
#include "platform/Background.h"
#include "platform/Dispatch.h"
QThreadPool* thumbLane();
void ThumbQueue::request(const Request& request, Arrival arrival) {
  Entry entry;
  entry.path = request.path;
  entry.make = request.make;
  entry.arrival = std::move(arrival);
  m_waiting.push_back(entry);
  Background::post(thumbLane(), [this] { runNext(this); });
}
void ThumbQueue::runNext(ThumbQueue* queue) {
  std::function<int(const std::string&)> make;
  make = queue->m_waiting.front().make;
  const Entry entry = queue->m_waiting.front();
  queue->m_waiting.pop_front();
  const int made = queue->produce(entry.path, make);
  Dispatch::mainAsync([arrival = entry.arrival, made] { arrival(made); });
}
int ThumbQueue::produce(const std::string& path, const std::function<int(const std::string&)>& make) {
  return make ? make(path) : 0;
}'
  put "$dir" src/services/images/GridCells.h '#pragma once
#include <functional>
#include <string>
class GridCells {
 public:
  void setLoader(std::function<int(const std::string& path)> load);
  void request(const std::string& path);

 private:
  std::function<int(const std::string&)> m_load;
};'
  put "$dir" src/services/images/GridCells.cpp '#include "services/images/GridCells.h"
#include "services/images/ThumbQueue.h"
void GridCells::setLoader(std::function<int(const std::string& path)> load) { m_load = std::move(load); }
void GridCells::request(const std::string& path) {
  ThumbQueue::Request r;
  r.path = path;
  r.make = m_load;
  ThumbQueue::shared().request(r, [](int) {});
}'
  put "$dir" src/flow/views/GridView.cpp '#include "services/images/GridCells.h"
GridCells& loader();
int cellOf(const std::string& path) { return int(path.size()); }
void gridView() {
  loader().setLoader([](const std::string& p) { return int(p.size()); });
  loader().setLoader(&cellOf);
}'
  put "$dir" src/flow/views/RequestView.cpp '#include "services/images/ThumbQueue.h"
void requestView(const std::string& path) {
  ThumbQueue::Request r;
  r.path = path;
  r.make = [](const std::string& p) { return int(p.size()); };
  ThumbQueue::shared().request(r, [](int) {});
  ThumbQueue::shared().request({path, [](const std::string& p) { return int(p.size()); }}, [](int) {});
}'
  # A preview call that finds its file with a callable it is handed, on the
  # preview lane, and answers through the main queue.
  put "$dir" src/services/images/PreviewLoads.h '#pragma once
#include <functional>
#include <string>
namespace PreviewLoads {
void loadAt(std::function<std::string()> locate, int maxPixelSize, std::function<void(const std::string&)> completion);
}  // namespace PreviewLoads'
  put "$dir" src/services/images/PreviewLoads.cpp '#include "services/images/PreviewLoads.h"
#include "platform/Background.h"
#include "platform/Dispatch.h"
QThreadPool* previewLane();
void PreviewLoads::loadAt(std::function<std::string()> locate, int maxPixelSize,
                          std::function<void(const std::string&)> completion) {
  auto deliver = [completion](const std::string& found) {
    Dispatch::mainAsync([completion, found] { completion(found); });
  };
  auto decode = [locate = std::move(locate), maxPixelSize, deliver] {
    const std::string path = locate();
    deliver(path.substr(0, maxPixelSize));
  };
  Background::post(previewLane(), std::move(decode), 1);
}'
  put "$dir" src/browse/PreviewPane.cpp '#include <QFile>
#include "services/images/PreviewLoads.h"
void show(const std::string&);
void previewPane(const QString& path) {
  PreviewLoads::loadAt([path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? path.toStdString() : std::string();
      },
      800, [](const std::string& found) { show(found); });
}'
  # Steps kept by a constructor and in members, run on a lane.
  put "$dir" src/roll/SyncSteps.h '#pragma once
#include <functional>
class SyncSteps {
 public:
  explicit SyncSteps(std::function<void()> step);
  void start();
  void later(std::function<void()> fn);
  void report(std::function<void(int)> progress);
  std::function<void()> m_step;
};'
  put "$dir" src/roll/SyncSteps.cpp '#include "roll/SyncSteps.h"
#include "platform/Background.h"
QThreadPool* syncLane();
SyncSteps::SyncSteps(std::function<void()> step) : m_step(std::move(step)) {}
void SyncSteps::start() {
  Background::post(syncLane(), [this] { m_step(); });
}
void SyncSteps::later(std::function<void()> fn) { m_step = std::move(fn); }
void SyncSteps::report(std::function<void(int)> progress) {
  auto onMain = Background::progressOnMain(nullptr, std::move(progress));
  Background::post(syncLane(), [onMain] { onMain(1); });
}'
  put "$dir" src/roll/views/SyncView.cpp '#include "roll/SyncSteps.h"
void show(int);
void syncView(SyncSteps& steps) {
  SyncSteps own([] {});
  steps.m_step = [] {};
  auto body = [] {};
  steps.later(body);
  steps.report([](int n) { show(n); });
}'
  put "$dir" src/platform/WorkerPools.h '#pragma once
#include <QThreadPool>'
  put "$dir" src/roll/RollSync.cpp '#include "platform/Background.h"
#include "platform/WorkerPools.h"
void sync(QThreadPool* exec, std::function<void()> job) {
  exec->start(job);
}'
  put "$dir" src/tools/MergeFolders.cpp '#include <QThread>
#include <thread>
using namespace std;
void merge() { thread t([] {}); t.join(); }
class Copier : public QThread {};
Copier* copier() { return new Copier; }'
  put "$dir" src/flow/views/FolderView.cpp '#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <fstream>
#include <sys/stat.h>
void folderView(const QString& path, QFile& file, QDir& dir, const QFileInfo& info) {
  file.open(QIODevice::ReadOnly);
  file.readAll();
  QFile(path).exists();
  QFile::exists(path);
  dir.entryList();
  QDir(path).entryInfoList();
  QDirIterator it(path);
  std::ifstream in(path.toStdString());
  std::fopen("/x", "r");
  struct stat st; ::stat("/x", &st);
  info.exists();
  QFileInfo::exists(path);
  QFileInfo(path).size();
  info.lastModified();
  QFileInfo(path).isDir();
  dir.mkpath(path);
  QFile::remove(path);
}
void folderNames(const QString& path, const QFileInfo& info) {
  const QString name = QFileInfo(path).fileName();
  const QString suffix = info.suffix();
  const QString inside = QDir(path).filePath(name);
  const QString home = QDir::homePath();
  const QByteArray local = QFile::encodeName(path);
}'
  put "$dir" src/flow/views/PictureView.cpp '#include <QImage>
#include <QImageReader>
#include <QPixmap>
void pictureView(const QString& path) {
  QImageReader reader(path);
  QImage picture(path);
  QPixmap().load(path);
  QImage().save(path);
}
void pictureOfResources() {
  const QImage icon(QStringLiteral(":/icons/a.png"));
  const QPixmap mark(":/icons/b.png");
  const QImage blank(16, 16, QImage::Format_ARGB32);
}'
  put "$dir" src/flow/views/DiskView.cpp '#include <QFileSystemWatcher>
#include <QFontDatabase>
#include <QIcon>
#include <QImageReader>
#include <QMovie>
#include <filesystem>
#include <sys/xattr.h>
namespace fs = std::filesystem;  QString iconOf(const QString& name); QString pathOf(const QString& name);
void diskView(const QString& path, const std::filesystem::path& p) {
  char value[8];
  std::filesystem::exists(p);
  fs::exists(p);
  fs::directory_iterator list(p);
  const QIcon icon(path);
  QImageReader::imageFormat(path);
  getxattr(p.c_str(), "user.x", value, sizeof value);
  QFileSystemWatcher watcher(QStringList{path});
  QMovie movie(path);
  QFontDatabase::addApplicationFont(path);
}
void diskOfResources() {
  const QIcon icon(QStringLiteral(":/icons/a.svg"));
  QMovie spinner(":/spinner.gif");
  QFontDatabase::addApplicationFont(":/fonts/a.ttf");
  QImageReader::imageFormat(":/icons/a.png");
  QFileSystemWatcher idle;
  const QIcon named(iconOf(QStringLiteral("a")));
  const QIcon other(pathOf(QStringLiteral("a")));
}
QString iconOf(const QString& name) { return QStringLiteral(":/icons/") + name + QStringLiteral(".svg"); }
QString pathOf(const QString& name) {
  if (name.isEmpty()) return QStringLiteral(":/icons/none.svg");
  return QStringLiteral("/usr/share/icons/") + name;
}'
  put "$dir" src/services/navigation/FolderNavigationUtils.h '#pragma once
#include <QString>
namespace FolderNavigationUtils {
bool hasSubfolders(const QString& path);
}  // namespace FolderNavigationUtils'
  put "$dir" src/platform/ImageSource.h '#pragma once
#include <QString>
class ImageSource {
 public:
  struct Properties { int orientation = 0; };
  static Properties readProperties(const QString& path);
};'
  put "$dir" src/browse/FolderTree.cpp '#include "platform/ImageSource.h"
#include "services/navigation/FolderNavigationUtils.h"
void folderTree(const QString& path) {
  FolderNavigationUtils::hasSubfolders(path);
  ImageSource::readProperties(path);
}'
  put "$dir" src/services/images/Pending.h '#pragma once
struct Pending {
  void waitForPending();
  void waitForDone();
};'
  put "$dir" src/ui/Dialogs.h '#pragma once
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>'
  put "$dir" src/flow/views/WaitView.cpp '#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QThread>
#include <thread>
#include <time.h>
#include <unistd.h>
#include "services/images/Pending.h"
void waitView(QDialog& dialog, Pending& pending, QEventLoop& loop) {
  loop.exec();
  dialog.exec();
  QCoreApplication::processEvents();
  QThread::msleep(5);
  QThread::sleep(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  usleep(10);
  timespec t{0, 10}; nanosleep(&t, nullptr);
  pending.waitForPending();
  pending.waitForDone();
}'
  local home
  for home in NoticeBox ModalAlert FolderPicker; do
    put "$dir" "src/ui/$home.cpp" "#include \"ui/Dialogs.h\"
#include <QEventLoop>
void ask$home(QDialog& box, QEventLoop& loop, QMenu& menu) {
  box.exec();
  if (false) loop.exec();
  QMessageBox::warning(nullptr, QString(), QString());
  QFileDialog::getExistingDirectory();
  menu.exec();
}"
  done
  # A slot the engine hands out by reference, run on a worker.
  put "$dir" src/services/images/Loaders.h '#pragma once
#include <functional>
std::function<int(int)>& loaderSlot();
std::function<int(int)>& namerSlot();
void loadAll();'
  put "$dir" src/services/images/Loaders.cpp '#include "services/images/Loaders.h"
#include "platform/Background.h"
QThreadPool* loadLane();
static std::function<int(int)> namer;
std::function<int(int)>& loaderSlot() {
  static std::function<int(int)> loader;
  return loader;
}
std::function<int(int)>& namerSlot() { return namer; }
void loadAll() {
  Background::post(loadLane(), [] { loaderSlot()(1); namer(2); });
}'
  put "$dir" src/flow/views/SlotView.cpp '#include "services/images/Loaders.h"
void slotView() {
  loaderSlot() = [](int n) { return n; };
  namerSlot() = [](int n) { return n + 1; };
}'
  # Steps handed over as function pointers.
  put "$dir" src/roll/RollSteps.h '#pragma once
using Step = int (*)(int);
void runStep(Step step);
void runEach(int (*each)(int));
void whenDone(void (*done)(int));'
  put "$dir" src/roll/RollSteps.cpp '#include "roll/RollSteps.h"
#include "platform/Background.h"
QThreadPool* stepLane();
void runStep(Step step) { Background::post(stepLane(), [step] { step(1); }); }
void runEach(int (*each)(int)) { Background::post(stepLane(), [each] { (*each)(2); }); }
void whenDone(void (*done)(int)) { done(3); }'
  put "$dir" src/roll/views/StepView.cpp '#include "roll/RollSteps.h"
int stepOf(int n) { return n; }
void stepView() {
  runStep([](int n) { return n; });
  runStep(stepOf);
  runEach(+[](int n) { return n; });
  runEach(&stepOf);
  whenDone([](int) {});
}'
  # Steps a worker runs through a virtual.
  put "$dir" src/services/files/CopySteps.h '#pragma once
#include <memory>
class CopyStep {
 public:
  virtual ~CopyStep() = default;
  virtual void run() = 0;
  virtual void shown() {}
};
void startStep(std::shared_ptr<CopyStep> step);'
  put "$dir" src/services/files/CopySteps.cpp '#include "services/files/CopySteps.h"
#include "platform/Background.h"
QThreadPool* copyLane();
void startStep(std::shared_ptr<CopyStep> step) { Background::post(copyLane(), [step] { step->run(); }); step->shown(); }'
  put "$dir" src/tools/views/CopyView.cpp '#include "platform/Background.h"
#include "services/files/CopySteps.h"
struct ViewStep : CopyStep {
  void run() override {}
};
struct ViewJob : Background::Job {
  void run() override {}
};
struct ShownStep : CopyStep {
  void shown() override {}
  void run() override;
};'
  # A signal a worker emits, and one the GUI thread emits.
  put "$dir" src/flow/FolderWatch.h '#pragma once
#include <QObject>
class FolderWatch : public QObject {
  Q_OBJECT
 public:
  void scan();
 Q_SIGNALS:
  void found(int count);
  void shown(int count);
};'
  put "$dir" src/flow/FolderWatch.cpp '#include "flow/FolderWatch.h"
#include "platform/Background.h"
QThreadPool* watchLane();
void FolderWatch::scan() {
  Background::post(watchLane(), [this] { Q_EMIT found(1); });
  Q_EMIT shown(2);
}'
  put "$dir" src/flow/views/WatchView.cpp '#include "flow/FolderWatch.h"
void show(int);
void watchView(FolderWatch& watch, QObject* self) {
  QObject::connect(&watch, &FolderWatch::found, self, [](int n) { show(n); }, Qt::DirectConnection);
  QObject::connect(&watch, &FolderWatch::found, [](int n) { show(n); });
  QObject::connect(&watch, &FolderWatch::found, self, [](int n) { show(n); });
  QObject::connect(&watch, &FolderWatch::shown, self, [](int n) { show(n); }, Qt::DirectConnection);
}
struct Shown : QObject {
  void onFound(int n) { show(n); }
};
void watchShown(FolderWatch& watch, Shown* shown) {
  QObject::connect(&watch, &FolderWatch::found, shown, &Shown::onFound, Qt::DirectConnection);
}'
  put "$dir" src/flow/FolderReads.cpp '#include <QFile>
#include <QString>
QByteArray readWhole(const QString& path) {
  QFile file(path); return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}'
  # The compile command, as the build compiles (a unity batch), with the Qt
  # headers the build uses (core and pictures).
  local qt file
  qt=$(perl -MJSON::PP -e 'my $d = decode_json(do { local $/; <STDIN> });
    for my $e (@$d) { my $c = $e->{command} // join(" ", @{ $e->{arguments} });
      my @f = $c =~ /(-isystem\s+\S+\/qt6(?:\/Qt(?:Core|Gui|Widgets))?|-isystem\s+\S+mkspecs\S*)(?=\s)/g; if (@f >= 5) { print join(" ", @f); last } }' <"$build/compile_commands.json")
  local unit="$dir/build/CMakeFiles/planted.dir/Unity/unity_0_cxx.cxx"
  mkdir -p "${unit%/*}"
  for file in flow/FlowSession.cpp flow/views/SessionView.cpp roll/RollJobs.cpp roll/views/JobView.cpp \
              services/images/GridLoader.cpp flow/views/CardsView.cpp services/images/ThumbQueue.cpp \
              services/images/GridCells.cpp flow/views/GridView.cpp flow/views/RequestView.cpp roll/SyncSteps.cpp \
              roll/views/SyncView.cpp services/images/PreviewLoads.cpp roll/RollSync.cpp tools/MergeFolders.cpp \
              browse/PreviewPane.cpp flow/views/FolderView.cpp flow/views/PictureView.cpp flow/FolderReads.cpp \
              flow/views/DiskView.cpp browse/FolderTree.cpp flow/views/WaitView.cpp ui/NoticeBox.cpp ui/ModalAlert.cpp \
              ui/FolderPicker.cpp services/images/Loaders.cpp flow/views/SlotView.cpp roll/RollSteps.cpp \
              roll/views/StepView.cpp services/files/CopySteps.cpp tools/views/CopyView.cpp flow/FolderWatch.cpp \
              flow/views/WatchView.cpp; do
    printf '#include "%s"\n' "$dir/src/$file" >>"$unit"
  done
  local entries="{\"directory\": \"$dir/build\", \"file\": \"$unit\", \"command\": \"c++ -std=c++20 -fPIC -I$dir/src $qt -c $unit\"}"
  printf '[%s]\n' "$entries" >"$dir/build/compile_commands.json"
  bash "$check" "$dir/src" "$dir/build" >"$dir/out" 2>&1
  local rc=$?
  for ((i = 0; i < ${#typed[@]}; i += 3)); do
    local at="${typed[i]}:${typed[i + 1]}:" part="${typed[i + 2]}"
    if [ -n "$part" ] && ! grep -F -- "$at" "$dir/out" | grep -qF -- "$part"; then
      echo "FAIL (typed): nothing at $at with \"$part\"" >>"$dir/failed"
    elif [ -z "$part" ] && grep -qF -- "$at" "$dir/out"; then
      echo "FAIL (typed): a finding at $at, where there is none" >>"$dir/failed"
    fi
  done
  [ "$rc" = 1 ] || echo "FAIL (typed): exit $rc, wanted 1" >>"$dir/failed"
  [ -e "$dir/failed" ] && sed 's/^/    /' "$dir/out" >>"$dir/failed"
}
# What the typed half found in a batch is kept in the build folder; a file
# of the batch changed since is read again: a clean view, checked, then made
# to hand work over, is refused (the typed half alone).
keptTree() {
  local dir="$root/kept"
  put "$dir" src/platform/Background.h "$background"
  put "$dir" src/flow/Runs.h '#pragma once
#include "platform/Background.h"
QThreadPool* lane();
inline void runInBackground(std::function<void()> job) { Background::post(lane(), std::move(job)); }'
  put "$dir" src/flow/views/RunsView.cpp '#include "flow/Runs.h"
void runsView() {}'
  local unit="$dir/build/CMakeFiles/planted.dir/Unity/unity_0_cxx.cxx"
  mkdir -p "${unit%/*}"
  printf '#include "%s"\n' "$dir/src/flow/views/RunsView.cpp" >"$unit"
  printf '[{"directory": "%s", "file": "%s", "command": "c++ -std=c++20 -I%s -c %s"}]\n' "$dir/build" "$unit" "$dir/src" "$unit" \
    >"$dir/build/compile_commands.json"
  # Written a while ago (what was written while the check ran is not kept).
  find "$dir" -type f -exec touch -d '-1 minute' {} +
  perl "$scripts/check-layers-types.pl" "$dir/src" "$dir/build" >"$dir/out" 2>&1 ||
    { echo "FAIL (kept): the clean view is refused"; sed 's/^/    /' "$dir/out"; } >>"$dir/failed"
  [ -n "$(ls "$dir/build/layers-cache" 2>/dev/null)" ] || echo "FAIL (kept): nothing was kept" >>"$dir/failed"
  put "$dir" src/flow/views/RunsView.cpp '#include "flow/Runs.h"
void runsView() { runInBackground([] {}); }'
  perl "$scripts/check-layers-types.pl" "$dir/src" "$dir/build" >"$dir/out" 2>&1
  grep -F "src/flow/views/RunsView.cpp:2:" "$dir/out" | grep -qF "through runInBackground/job" ||
    { echo "FAIL (kept): a view changed after a first check is not read again"; sed 's/^/    /' "$dir/out"; } >>"$dir/failed"
}
# The longest rows: started first.
if [ -n "$build" ]; then
  typedTree &
  keptTree &
else
  echo "no build folder given: the typed rows are left out"
fi

# Includes.
fullRow 0 "" "a clean tree"
fullRow 1 "a higher layer" "the state includes analysis" src/state/S.h '#include "core/A.h"
#include "analysis/p/R.h"'
fullRow 1 "a circle" "two subsystems include each other" src/flow/F.h '#include "roll/G.h"' src/roll/G.h '#include "flow/F.h"'
private='#pragma once
struct ReaderInternals {};'
fullRow 1 "private to platform/" "a view includes a platform-private header" \
  src/platform/ImageSourcePrivate.h "$private" src/flow/views/V.cpp '#include "platform/ImageSourcePrivate.h"'
fullRow 1 "private to platform/" "the engine includes a platform-private header" \
  src/platform/vision/ModelPrivate.h "$private" src/analysis/p/R.cpp '#include "platform/vision/ModelPrivate.h"'
fullRow 0 "" "the platform includes its own private header, a view the public one" \
  src/platform/ImageSourcePrivate.h "$private" src/platform/ImageSource.h '#pragma once' \
  src/platform/ImageSource.cpp '#include "platform/ImageSource.h"
#include "platform/ImageSourcePrivate.h"' src/flow/views/V.cpp '#include "platform/ImageSource.h"'

# Work started by hand, each spelling in a file that may include the pool's
# header (so only the spelling itself can give it away).
engine=src/tools/MergeFolders.cpp
head='#include <QThreadPool>
#include "platform/Background.h"'
for spelling in \
  'pool->start(job);' \
  'pool->start(runnable, 2);' \
  'pool.start(task);' \
  'pool->start(
      job);' \
  'pool()
      ->start(job);' \
  'm_pool.get()->tryStart(job);' \
  'static QThreadPool pool;' \
  'QThreadPool::globalInstance()->start([] {});' \
  'auto f = QtConcurrent::run([] { return 1; });' \
  'QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);' \
  'std::thread([] {}).detach();' \
  'std::jthread worker([] {});' \
  'auto f = std::async([] { return 1; });' \
  'auto* t = new QThread;' \
  'QThread* t = QThread::create([] {});' \
  'pthread_create(&id, nullptr, body, nullptr);' \
  'auto pool = std::make_unique<QThreadPool>();' \
  'timer.start([] {});'; do
  row 1 "work started by hand" "$spelling" "$engine" "$head
void f() {
  $spelling
}"
done
row 1 "work started by hand" "mutable QThreadPool m;" "$engine" "$head
class Lanes {
  mutable QThreadPool m;
};"
row 1 "work started by hand" "std::optional<QThreadPool>" "$engine" "$head
#include <optional>
std::optional<QThreadPool> lane;"
row 1 "work started by hand" "a subclass of QThread" "$engine" '#include <QThread>
class Worker : public QThread {
  void run() override {}
};'
row 1 "work started by hand" "a subclass of QRunnable" "$engine" '#include <QRunnable>
class Job : public QRunnable {
  void run() override {}
};'

# Qt's shared pool and a null pool.
row 1 "Qt's shared pool" "the shared pool named" src/roll/Sync.cpp 'QThreadPool* p = QThreadPool::globalInstance();'
row 1 "a null pool" "a null pool" src/roll/Sync.cpp 'void f() { Background::run(nullptr, this, work, done); }'
row 1 "a null pool" "a null pool over two lines" src/roll/Sync.cpp 'void f() {
  Background::post(
      nullptr, [] {});
}'

# Thread headers outside the files that need them.
for header in '<QThreadPool>' '<QThread>' '<QtCore/QThreadPool>' '<thread>' '<pthread.h>' '<QtConcurrent>' '<QtCore>'; do
  row 1 "includes $header" "a new file includes $header" src/roll/Sync.cpp "#include $header"
done

row 1 "includes <QtConcurrent>" "a file that may hold a pool includes <QtConcurrent>" "$engine" '#include <QtConcurrent>'

# Views start no work.
row 1 "a view starts work" "a view calls Background" src/roll/views/Panel.cpp 'void Panel::f() { Background::run(pool(), this, work, done); }'
row 1 "a view starts work" "a view holds an OwnedPool" src/roll/views/Panel.h '#include "platform/Background.h"
class Panel {
  Background::OwnedPool m_pool{1};
};'
row 1 "a view starts work" "a view names a lane" src/roll/views/Panel.cpp 'static QThreadPool* lane = WorkerPools::newSerialPool("x", WorkerPools::Queued::drop);'
loader='#pragma once
#include "platform/Background.h"
namespace FlowFolderLoader {
QThreadPool* loadWorker();
void runInBackground(std::function<void()> job);
template <typename Work, typename Done>
void runInBackground(const QObject* context, Work work, Done done) {
  Background::run(
      loadWorker(), context,
      [work = std::move(work)]() mutable { return work(); },
      std::move(done));
}
}  // namespace FlowFolderLoader'
row 1 "through FlowFolderLoader::runInBackground" "a view calls a runner that takes the work" \
  src/flow/FlowFolderLoader.h "$loader" \
  src/flow/views/FlowViewLoading.cpp '#include "flow/FlowFolderLoader.h"
void FlowView::load() {
  FlowFolderLoader::runInBackground(this, [path] { return list(path); }, [this](const QStringList& l) { show(l); });
}'
row 1 "through Board::runInBackground" "a view calls a runner of no answer" \
  src/analysis/vision/Board.cpp 'namespace Board {
void runInBackground(std::function<void()> fn) {
  static QThreadPool* pool = WorkerPools::newPool("BoardRuns", 2, WorkerPools::Queued::drop);
  Background::post(pool, std::move(fn));
}
}  // namespace Board' \
  src/analysis/views/BoardView.cpp 'void BoardView::f() {
  Board::runInBackground([this] { compose(); });
}'

# Clean uses of each allowed form.
row 0 "" "a start inside the platform layer"
row 0 "" "comments and strings are no work" "$engine" '// pool->start([] {}) in a comment is no start
/* new QThread; std::thread t; */
const char* text = "Background::run(nullptr, x) and QThreadPool::globalInstance()";
const char* raw = R"(std::thread t; pool->start([] {});)";'
row 0 "" "the engine runs work through Background on named lanes" "$engine" "$head
class QThread;
QThreadPool* pool() {
  static QThreadPool* p = WorkerPools::newSerialPool(\"merge-folders\", WorkerPools::Queued::finish);
  return p;
}
class Copier {
  Background::OwnedPool m_pool{2, \"copies\"};
  void f() {
    Background::run(pool(), context, [] { return 1; }, done);
    Background::post(m_pool.get(), [] {}, 2);
    Background::runJob(&buildPool(), context, CancelToken(), progress,
                       [](const Background::Job& job) { return job.cancelled(); }, done);
    pool()->waitForDone();
    const int cores = QThread::idealThreadCount();
    const bool here = QThread::currentThread() == thread();
    m_timer.start(100);
    m_elapsed.start();
    process.start(program, arguments);
  }
};"
row 0 "" "a view asks the engine for an operation" \
  src/flow/FlowRoots.cpp '#include "flow/FlowRoots.h"
namespace FlowRoots {
void findInBackground(const QString& path, const QObject* context, std::function<void(const Found&)> done) {
  static QThreadPool* lane = WorkerPools::newSerialPool("FlowRoots", WorkerPools::Queued::drop);
  Background::run(lane, context, [path] { return find(path); }, std::move(done));
}
}  // namespace FlowRoots' \
  src/flow/views/FlowViewLoading.cpp '#include "flow/FlowRoots.h"
void FlowView::f() {
  FlowRoots::findInBackground(path, this, [this](const FlowRoots::Found& found) { show(found); });
  Background::onMain(this, [this] { update(); });
}'

# Every row above checked by one perl: each row's tree planted, then its
# halves run in processes of their own, as many at once as there are cores.
failed=0
perl - "$scripts" "$root" "$rows" <<'DRIVER' || failed=1
use strict;
use warnings;
use File::Path qw(make_path);
my ($scripts, $root, $rowsFile) = @ARGV;
unshift @INC, $scripts;
require "$scripts/check-layers-includes.pl";
require "$scripts/check-layers-work.pl";
my %half = (includes => \&CheckLayers::Includes::check, work => \&CheckLayers::Work::check);

sub put {
  my ($dir, $file, $text) = @_;
  (my $folder = "$dir/$file") =~ s{/[^/]*$}{};
  make_path($folder) unless -d $folder;
  open(my $fh, '>', "$dir/$file") or die "$dir/$file: $!\n";
  print $fh "$text\n";
  close $fh;
}
open(my $in, '<', $rowsFile) or die;
my (@base, @rows);
for (split /\n(?=BASE\0|ROW\0)/, do { local $/; <$in> }) {
  s/\n\z//;
  my ($kind, @fields) = split /\0/, $_, -1;
  pop @fields if @fields && $fields[-1] eq '';
  if ($kind eq 'BASE') { @base = @fields; next }
  my ($how, $want, $part, $what, @files) = @fields;
  push @rows, { how => $how, want => $want, part => $part, what => $what, files => \@files, dir => "$root/" . (@rows + 1) };
}
# A row's tree planted, and the halves it asks for run on it; what they
# found is kept beside it.
sub checkRow {
  my ($row) = @_;
  my %planted = (@base, @{ $row->{files} });
  put($row->{dir}, $_, $planted{$_}) for sort keys %planted;
  my @list = map { s{^src/}{}r } sort keys %planted;
  my @found = map { $half{$_}->("$row->{dir}/src", @list) } $row->{how} eq 'both' ? qw(includes work) : qw(work);
  open(my $fh, '>', "$row->{dir}/found") or die;
  print $fh map { "$_\n" } @found;
  close $fh;
}
# The rows shared out over as many processes as there are cores.
my $cores = (`nproc 2>/dev/null` + 0) || 2;
my @workers;
for my $k (0 .. $cores - 1) {
  my $pid = fork // die "fork: $!\n";
  if ($pid == 0) {
    checkRow($rows[$_]) for grep { $_ % $cores == $k } 0 .. $#rows;
    exit 0;
  }
  push @workers, $pid;
}
my $broken = 0;
for (@workers) { waitpid($_, 0); $broken = 1 if $? }
my $failed = $broken;
print "FAIL: a worker of this test stopped (see above)\n" if $broken;
for my $row (@rows) {
  my @found = -e "$row->{dir}/found" ? split /\n/, CheckLayers::slurp("$row->{dir}/found") : ('(not checked)');
  my $rc = @found ? 1 : 0;
  next if $rc == $row->{want} && ($row->{part} eq '' || grep { index($_, $row->{part}) >= 0 } @found);
  print "FAIL ($row->{what}): exit $rc, wanted $row->{want}", ($row->{part} ne '' ? " with \"$row->{part}\"" : ''), "\n";
  print map { "    $_\n" } @found;
  $failed = 1;
}
exit $failed;
DRIVER

wait
for tree in typed kept; do
  [ -e "$root/$tree/failed" ] && { cat "$root/$tree/failed"; failed=1; }
done
[ "$failed" = 0 ] && echo "layers check catches what it should"
exit "$failed"
