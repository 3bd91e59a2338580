#pragma once
#include <QString>
#include <QStringList>

namespace TestSupport {

// A folder on a card that answers only when told. While it lives, the file
// calls naming a path inside `folder` (the folder itself included: open,
// stat, lstat, statx, access, mkdir, opendir and their *at forms) are
// watched: one made on the GUI thread is noted (released or not) and goes
// through at once, one made on any other thread waits until release(). Paths
// are compared as the caller spelled them, so `folder` must be absolute and
// clean.
//
// Programs that use it link tests/support/interpose/HeldFiles.cpp (see
// tests/CMakeLists.txt); one lives at a time.
class HeldFiles {
 public:
  explicit HeldFiles(const QString& folder);
  ~HeldFiles();  // lets everything through
  HeldFiles(const HeldFiles&) = delete;
  HeldFiles& operator=(const HeldFiles&) = delete;

  // Calls of other threads waiting now.
  int waiting() const;
  // Lets the waiting calls and every later one through.
  void release();
  // The paths the GUI thread named while the fixture lives, in order.
  QStringList guiThreadPaths() const;
};

}  // namespace TestSupport
