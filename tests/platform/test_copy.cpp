// Copies that never replace and never pass off a short file as complete.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <functional>

#include "TestSupport.h"
#include "platform/FileAccess.h"

namespace {
// Opening with WriteOnly truncates, so calling this again on the same path also brings a shortened
// file back to its full size.
QString makeFile(const QString& path, qint64 size) {
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(QByteArray(size, 'r'));
  return path;
}
}  // namespace

TEST(CopyFileNoReplace, ASourceThatShrinksWhileCopiedIsRefused) {
  const QString dir = TestSupport::makeTempDir();
  const QString source = makeFile(dir + "/IMG_0001.CR3", 24 << 20);
  const QString target = dir + "/roll01/IMG_0001.CR3";
  QDir().mkpath(dir + "/roll01");
  // Kernel copies and the read/write loop both notice it.
  for (bool loop : {false, true}) {
    SCOPED_TRACE(loop ? "read loop" : "kernel copy");
    // The pass before left the source at 4 MiB, so each pass starts by restoring all 24 MiB.
    makeFile(source, 24 << 20);
    FileAccess::CopyOptions options;
    if (loop) options.read = [](int fd, void* buf, size_t n) { return ::read(fd, buf, n); };
    // Progress is reported while the copy is running, which makes it the place to shorten the
    // source under the copier. Returning true lets the copy go on, so the refusal must come from
    // the missing 20 MiB and not from a cancel.
    options.progress = [&](qint64) {
      ::truncate(QFile::encodeName(source).constData(), 4 << 20);  // the card loses the rest
      return true;
    };
    QString why;
    EXPECT_FALSE(FileAccess::copyFileNoReplace(source, target, options, &why));
    EXPECT_TRUE(why.contains("复制不完整")) << why.toStdString();
    EXPECT_FALSE(QFile::exists(target));
    // Hidden entries count as well, so a partial file under a dot name would fail this.
    EXPECT_TRUE(QDir(dir + "/roll01").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
  }
  // An unchanged source copies whole.
  makeFile(source, 24 << 20);
  // This also needs the refused passes to have left the target name free, since an existing target
  // is never replaced.
  EXPECT_TRUE(FileAccess::copyFileNoReplace(source, target));
  EXPECT_EQ(QFileInfo(target).size(), 24 << 20);
}

// A failed copy says whether it stopped at the source (a card pulled, a file
// gone) or elsewhere, and with which error.
TEST(CopyFileNoReplace, AFailureSaysWhetherItStoppedAtTheSource) {
  const QString dir = TestSupport::makeTempDir();
  const QString source = makeFile(dir + "/IMG_0001.JPG", 3 << 20);
  QDir().mkpath(dir + "/roll");
  // Builds a reader that fails the way ::read does, with -1 and errno set. The error is captured
  // by value because the reader outlives this call.
  const auto failingRead = [](int err) {
    return [err](int, void*, size_t) -> ssize_t {
      errno = err;
      return -1;
    };
  };
  // ENOENT stands in two rows, for a missing source and for a missing target folder, so the error
  // alone can't tell them apart and atSource has to. An empty read leaves the copier its own way
  // of reading. The last row names the source as its own target, which makes the name taken.
  const struct {
    const char* what;
    QString source, target;
    std::function<ssize_t(int, void*, size_t)> read;
    bool atSource;
    int err;
  } cases[] = {
      {"read fails", source, dir + "/roll/a.JPG", failingRead(EIO), true, EIO},
      {"reader gone", source, dir + "/roll/b.JPG", failingRead(ENOTCONN), true, ENOTCONN},
      {"source missing", dir + "/gone.JPG", dir + "/roll/c.JPG", {}, true, ENOENT},
      {"target folder missing", source, dir + "/nowhere/d.JPG", {}, false, ENOENT},
      {"target taken", source, source, {}, false, EEXIST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileAccess::CopyOptions options;
    options.read = c.read;
    FileAccess::CopyFailure failure;
    QString why;
    EXPECT_FALSE(FileAccess::copyFileNoReplace(c.source, c.target, options, &why, &failure));
    EXPECT_EQ(failure.atSource, c.atSource);
    EXPECT_EQ(failure.err, c.err);
    EXPECT_EQ(why, FileAccess::userReason(c.err));
  }
  EXPECT_TRUE(QDir(dir + "/roll").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}
