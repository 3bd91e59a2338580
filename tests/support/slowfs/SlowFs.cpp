// A passthrough file system whose writes each take a set time, and whose
// closes (a flush, as a file system that syncs on close makes them) and reads
// take others: a slow disk under the folder the tests point the local
// service's temporary files or objects at. A READ_DELAY_MS below 0 makes
// every read fail (EIO), as a failing disk's, past the kernel's cache.
//   qel-test-slowfs BACKING MOUNTPOINT WRITE_DELAY_MS [FLUSH_DELAY_MS [READ_DELAY_MS]]
// Runs in the foreground until it is stopped (SIGTERM), then unmounts.
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

const char* g_backing = nullptr;
long g_delayMs = 0;
long g_flushDelayMs = 0;
long g_readDelayMs = 0;

int backed(const char* path, char out[PATH_MAX]) {
  return snprintf(out, PATH_MAX, "%s%s", g_backing, path) < PATH_MAX ? 0 : -ENAMETOOLONG;
}

void* slowInit(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  (void)conn;
  // A file unlinked while open (a body's spill file) is still written through its handle.
  cfg->hard_remove = 1;
  cfg->nullpath_ok = 1;
  cfg->use_ino = 1;
  return nullptr;
}

int slowGetattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  if (fi) return fstat(int(fi->fh), st) == 0 ? 0 : -errno;
  char p[PATH_MAX];
  if (backed(path, p)) return -ENAMETOOLONG;
  return lstat(p, st) == 0 ? 0 : -errno;
}

int slowAccess(const char* path, int mask) {
  char p[PATH_MAX];
  if (backed(path, p)) return -ENAMETOOLONG;
  return access(p, mask) == 0 ? 0 : -errno;
}

int slowCreate(const char* path, mode_t mode, struct fuse_file_info* fi) {
  char p[PATH_MAX];
  if (backed(path, p)) return -ENAMETOOLONG;
  const int fd = open(p, fi->flags, mode);
  if (fd < 0) return -errno;
  fi->fh = uint64_t(fd);
  fi->direct_io = g_readDelayMs < 0;
  return 0;
}

int slowOpen(const char* path, struct fuse_file_info* fi) {
  char p[PATH_MAX];
  if (backed(path, p)) return -ENAMETOOLONG;
  const int fd = open(p, fi->flags);
  if (fd < 0) return -errno;
  fi->fh = uint64_t(fd);
  fi->direct_io = g_readDelayMs < 0;
  return 0;
}

int slowRead(const char* path, char* buf, size_t size, off_t at, struct fuse_file_info* fi) {
  (void)path;
  if (g_readDelayMs < 0) return -EIO;
  std::this_thread::sleep_for(std::chrono::milliseconds(g_readDelayMs));
  const ssize_t n = pread(int(fi->fh), buf, size, at);
  return n < 0 ? -errno : int(n);
}

int slowWrite(const char* path, const char* buf, size_t size, off_t at, struct fuse_file_info* fi) {
  (void)path;
  std::this_thread::sleep_for(std::chrono::milliseconds(g_delayMs));
  const ssize_t n = pwrite(int(fi->fh), buf, size, at);
  return n < 0 ? -errno : int(n);
}

int slowTruncate(const char* path, off_t size, struct fuse_file_info* fi) {
  if (fi) return ftruncate(int(fi->fh), size) == 0 ? 0 : -errno;
  char p[PATH_MAX];
  if (backed(path, p)) return -ENAMETOOLONG;
  return truncate(p, size) == 0 ? 0 : -errno;
}

int slowUnlink(const char* path) {
  char p[PATH_MAX];
  if (backed(path, p)) return -ENAMETOOLONG;
  return unlink(p) == 0 ? 0 : -errno;
}

int slowFlush(const char* path, struct fuse_file_info* fi) {
  (void)path;
  (void)fi;
  std::this_thread::sleep_for(std::chrono::milliseconds(g_flushDelayMs));
  return 0;
}

int slowRelease(const char* path, struct fuse_file_info* fi) {
  (void)path;
  close(int(fi->fh));
  return 0;
}

int slowFsync(const char* path, int dataOnly, struct fuse_file_info* fi) {
  (void)path;
  return (dataOnly ? fdatasync(int(fi->fh)) : fsync(int(fi->fh))) == 0 ? 0 : -errno;
}

// An object's notes (its MD5) are read as kept.
int slowGetxattr(const char* path, const char* name, char* value, size_t size) {
  char p[PATH_MAX];
  if (backed(path, p)) return -ENAMETOOLONG;
  const ssize_t n = lgetxattr(p, name, value, size);
  return n < 0 ? -errno : int(n);
}

int slowStatfs(const char* path, struct statvfs* st) {
  char p[PATH_MAX];
  if (backed(path, p)) return -ENAMETOOLONG;
  return statvfs(p, st) == 0 ? 0 : -errno;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 4 || argc > 6) {
    fprintf(stderr, "usage: %s BACKING MOUNTPOINT WRITE_DELAY_MS [FLUSH_DELAY_MS [READ_DELAY_MS]]\n", argv[0]);
    return 2;
  }
  g_backing = argv[1];
  g_delayMs = std::strtol(argv[3], nullptr, 10);
  g_flushDelayMs = argc >= 5 ? std::strtol(argv[4], nullptr, 10) : 0;
  g_readDelayMs = argc >= 6 ? std::strtol(argv[5], nullptr, 10) : 0;
  fuse_operations ops{};
  ops.init = slowInit;
  ops.getattr = slowGetattr;
  ops.access = slowAccess;
  ops.create = slowCreate;
  ops.open = slowOpen;
  ops.read = slowRead;
  ops.write = slowWrite;
  ops.truncate = slowTruncate;
  ops.unlink = slowUnlink;
  ops.flush = slowFlush;
  ops.release = slowRelease;
  ops.fsync = slowFsync;
  ops.statfs = slowStatfs;
  ops.getxattr = slowGetxattr;
  // Foreground, many threads: writes to different files go on at once, and
  // so do closes (the library's default allows ten).
  char foreground[] = "-f";
  char options[] = "-omax_threads=64";
  char* args[] = {argv[0], foreground, options, argv[2], nullptr};
  return fuse_main(4, args, &ops, nullptr);
}
