// The calls are taken over by defining them in the test program itself: the
// program's own symbols come first for its code, the engine's and Qt's
// libraries alike. Each passes on to the C library's own (dlsym RTLD_NEXT).
#undef _FORTIFY_SOURCE
#include "HeldFiles.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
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

// The C library's own function of that name.
template <typename F>
F next(std::atomic<void*>& slot, const char* name) {
  void* f = slot.load(std::memory_order_acquire);
  if (!f) {
    f = dlsym(RTLD_NEXT, name);
    if (!f) std::abort();
    slot.store(f, std::memory_order_release);
  }
  return reinterpret_cast<F>(f);
}

#define QEL_NEXT(type, name)             \
  static std::atomic<void*> slot_##name; \
  const auto real = next<type>(slot_##name, #name)

mode_t modeOf(int flags, va_list args) {
#ifdef __O_TMPFILE
  const bool needsMode = (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE;
#else
  const bool needsMode = flags & O_CREAT;
#endif
  return needsMode ? mode_t(va_arg(args, int)) : 0;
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

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  observe(path);
  QEL_NEXT(int (*)(const char*, int, ...), open);
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  observe(path);
  QEL_NEXT(int (*)(const char*, int, ...), open64);
  return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  observe(path);
  QEL_NEXT(int (*)(int, const char*, int, ...), openat);
  return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  observe(path);
  QEL_NEXT(int (*)(int, const char*, int, ...), openat64);
  return real(dir, path, flags, mode);
}

int stat(const char* path, struct stat* buf) noexcept {
  observe(path);
  QEL_NEXT(int (*)(const char*, struct stat*), stat);
  return real(path, buf);
}

int stat64(const char* path, struct stat64* buf) noexcept {
  observe(path);
  QEL_NEXT(int (*)(const char*, struct stat64*), stat64);
  return real(path, buf);
}

int lstat(const char* path, struct stat* buf) noexcept {
  observe(path);
  QEL_NEXT(int (*)(const char*, struct stat*), lstat);
  return real(path, buf);
}

int lstat64(const char* path, struct stat64* buf) noexcept {
  observe(path);
  QEL_NEXT(int (*)(const char*, struct stat64*), lstat64);
  return real(path, buf);
}

int fstatat(int dir, const char* path, struct stat* buf, int flags) noexcept {
  observe(path);
  QEL_NEXT(int (*)(int, const char*, struct stat*, int), fstatat);
  return real(dir, path, buf, flags);
}

int fstatat64(int dir, const char* path, struct stat64* buf, int flags) noexcept {
  observe(path);
  QEL_NEXT(int (*)(int, const char*, struct stat64*, int), fstatat64);
  return real(dir, path, buf, flags);
}

int statx(int dir, const char* path, int flags, unsigned int mask, struct statx* buf) noexcept {
  observe(path);
  QEL_NEXT(int (*)(int, const char*, int, unsigned int, struct statx*), statx);
  return real(dir, path, flags, mask, buf);
}

int access(const char* path, int mode) noexcept {
  observe(path);
  QEL_NEXT(int (*)(const char*, int), access);
  return real(path, mode);
}

int faccessat(int dir, const char* path, int mode, int flags) noexcept {
  observe(path);
  QEL_NEXT(int (*)(int, const char*, int, int), faccessat);
  return real(dir, path, mode, flags);
}

int mkdir(const char* path, mode_t mode) noexcept {
  observe(path);
  QEL_NEXT(int (*)(const char*, mode_t), mkdir);
  return real(path, mode);
}

int mkdirat(int dir, const char* path, mode_t mode) noexcept {
  observe(path);
  QEL_NEXT(int (*)(int, const char*, mode_t), mkdirat);
  return real(dir, path, mode);
}

DIR* opendir(const char* path) {
  observe(path);
  QEL_NEXT(DIR* (*)(const char*), opendir);
  return real(path);
}

}  // extern "C"
