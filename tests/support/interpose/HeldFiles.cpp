// The file calls reach it from the rule's interposer (GuiThreadRule.cpp),
// which takes over the C library's calls in every test program.
#include "HeldFiles.h"

#include <pthread.h>

#include <QFile>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct HeldFilesWatch {
  std::atomic<bool> active{false};
  std::mutex mutex;
  std::condition_variable cond;
  std::string folder;
  pthread_t gui{};
  unsigned long epoch = 0;     // the fixture now alive (or last alive)
  unsigned long released = 0;  // the last epoch let through
  int waiting = 0;
  std::vector<std::string> guiPaths;
};

HeldFilesWatch& heldFilesWatch() {
  static HeldFilesWatch* w = new HeldFilesWatch;  // never destroyed: calls may come during exit
  return *w;
}

bool inside(const std::string& folder, const char* path) {
  const size_t n = folder.size();
  return std::strncmp(path, folder.c_str(), n) == 0 && (path[n] == '\0' || path[n] == '/');
}

void observe(const char* path) {
  HeldFilesWatch& w = heldFilesWatch();
  if (!path || !w.active.load(std::memory_order_acquire)) return;
  std::unique_lock<std::mutex> lock(w.mutex);
  if (!inside(w.folder, path)) return;
  if (pthread_equal(pthread_self(), w.gui)) {
    w.guiPaths.emplace_back(path);  // also after release: the answer's own work counts too
    return;
  }
  if (w.released == w.epoch) return;
  const unsigned long epoch = w.epoch;
  ++w.waiting;
  w.cond.notify_all();
  w.cond.wait(lock, [&] { return w.released >= epoch; });
  --w.waiting;
}

}  // namespace

namespace TestSupport {

HeldFiles::HeldFiles(const QString& folder) {
  HeldFilesWatch& w = heldFilesWatch();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.folder = QFile::encodeName(folder).toStdString();
  while (w.folder.size() > 1 && w.folder.back() == '/') w.folder.pop_back();
  w.gui = pthread_self();
  w.guiPaths.clear();
  ++w.epoch;
  w.active.store(true, std::memory_order_release);
}

HeldFiles::~HeldFiles() {
  release();
  heldFilesWatch().active.store(false, std::memory_order_release);
}

int HeldFiles::waiting() const {
  HeldFilesWatch& w = heldFilesWatch();
  std::lock_guard<std::mutex> lock(w.mutex);
  return w.waiting;
}

void HeldFiles::release() {
  HeldFilesWatch& w = heldFilesWatch();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.released = w.epoch;
  w.cond.notify_all();
}

QStringList HeldFiles::guiThreadPaths() const {
  HeldFilesWatch& w = heldFilesWatch();
  std::lock_guard<std::mutex> lock(w.mutex);
  QStringList paths;
  for (const std::string& p : w.guiPaths) paths << QFile::decodeName(p.c_str());
  return paths;
}

}  // namespace TestSupport

extern "C" {

// The calls a held folder holds, as the interposer names them.
void qel_heldFilesObserve(const char* call, const char* path) {
  static const char* const held[] = {"open",    "open64",    "openat", "openat64", "stat",      "stat64",
                                     "lstat",   "lstat64",   "fstatat", "fstatat64", "statx",   "access",
                                     "faccessat", "mkdir",   "mkdirat", "opendir"};
  if (!heldFilesWatch().active.load(std::memory_order_acquire)) return;
  for (const char* name : held)
    if (std::strcmp(call, name) == 0) return observe(path);
}

}  // extern "C"
