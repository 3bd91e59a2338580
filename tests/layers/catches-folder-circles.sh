#!/usr/bin/env bash
# The layer check on one planted tree: each row below is a file, and each line
# of it that ends in "//! PART" is one the check must name, with PART in what
# it says; it names no other line. The views'
# and the engine's planted files are compiled (each side one batch, with the
# build's compiler and flags) into stand-in libraries, so the symbol half reads
# what it reads in a real build.
# Usage: catches-folder-circles.sh CHECK-LAYERS.SH BUILD-FOLDER
set -u
check="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
build="$(cd "$2" && pwd)"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
src="$root/src"
fake="$root/build"
mkdir -p "$src" "$fake/CMakeFiles/qelviews.dir" "$fake/CMakeFiles/qelengine.dir"

row() {  # row FILE TEXT
  mkdir -p "$src/$(dirname "$1")"
  printf '%s\n' "$2" >"$src/$1"
}

# Stand-ins of the platform: a view may reach Log and the answers' side of
# Background; the rest opens files, starts work or asks the bus.
row platform/Log.h '#pragma once
#include <QString>
namespace Log { void line(const QString& text); }'
row platform/BackgroundAnswers.h '#pragma once
#include <functional>
class QObject;
namespace Background {
using Progress = std::function<void(int handled, int total)>;
void onMain(const QObject* context, std::function<void()> fn);
}'
row platform/Background.h '#pragma once
#include <functional>
#include "platform/BackgroundAnswers.h"
class QThreadPool;
namespace Background {
void startOn(QThreadPool* pool, std::function<void()> task, int priority = 0);
template <typename Work>
void post(QThreadPool* pool, Work work) { startOn(pool, std::function<void()>(std::move(work))); }
}'
row platform/FolderListing.h '#pragma once
#include <QStringList>
namespace FolderListing { QStringList list(const QString& folder); }'
row platform/FileTags.h '#pragma once
#include <QStringList>
namespace FileTags { bool readTags(const QString& path, QStringList& tags); }'
row platform/FileAccess.h '#pragma once
#include <QString>
namespace FileAccess { bool exists(const QString& path); }'
row platform/Trash.h '#pragma once
#include <QString>
namespace Trash { bool moveToTrash(const QString& path); }'
row platform/ImageSource.h '#pragma once
#include <QString>
struct ImageSource {
  explicit ImageSource(const QString& path);
  int properties() const;
};'
row platform/Workspace.h '#pragma once
#include <QString>
namespace Workspace { bool showFolder(const QString& path); }'
row platform/HostName.h '#pragma once
#include <QString>
namespace HostName { QString localizedName(); }'
row platform/ReaderPrivate.h '#pragma once'

# Includes: the engine's layers point down, no circles, private headers stay
# private, the views above all.
row core/Names.h '#pragma once
#include "platform/Log.h"'
row state/State.h '#pragma once
#include "core/Names.h"
#include "flow/Flow.h"  //! a higher layer'
row flow/Flow.h '#pragma once
#include "roll/Roll.h"  //! a circle'
row roll/Roll.h '#pragma once
#include "flow/Flow.h"  //! a circle
#include "platform/ReaderPrivate.h"  //! private to platform/'
row cards/Cards.h '#pragma once
#include "ui/Kit.h"  //! from the engine
#include <QLabel>  //! a widget header in the engine
#include <core/Names.h>  //! with quotes
#include "../core/Names.h"  //! without . or ..'
row ui/Kit.h '#pragma once
#include "browse/Grid.h"  //! the views'"'"' kit includes the view'
row browse/Grid.h '#pragma once
#include "app/Shell.h"  //! includes the shell'
row app/Shell.h '#pragma once'
# An engine header a view includes may not bring a platform header a view may
# not reach.
row services/Tags.h '#pragma once
#include "platform/FileTags.h"  //! in a header views include'
row tools/views/TagsView.cpp '#include "services/Tags.h"'

# What a view may include and call. Each row: one spelling of opening a
# file, starting a program, reaching the network or the bus, making a thread,
# waiting or running events nested.
row flow/views/CStdio.cpp '#include <QString>
void rowPopen() { popen("ls", "r"); }  //! (popen)
void rowSystem() { std::system("ls"); }  //! (system)
void rowFopen64() { fopen64("/etc/hosts", "r"); }  //! (fopen64)
void rowSelect() {
  timeval t{0, 1000};
  select(0, nullptr, nullptr, nullptr, &t);  //! (select)
}'
row flow/views/Processes.cpp '#include <QProcess>  //! Qt Core classes
void rowExecute() { QProcess::execute("ls", {}); }  //! (QProcess::execute(
void rowStartAndWait() { QProcess p; p.start("ls", {}); p.waitForFinished(); }  //! (QProcess::waitForFinished('
row flow/views/CoreFiles.cpp '#include <QLibrary>  //! Qt Core classes
#include <QMimeDatabase>  //! Qt Core classes
#include <QTranslator>  //! Qt Core classes
#include <QUrl>
void rowMime() { QMimeDatabase().mimeTypeForUrl(QUrl::fromLocalFile("/tmp/a.jpg")); }  //! (QMimeDatabase::mimeTypeForUrl(
void rowLibrary() { QLibrary("/tmp/libx.so").load(); }  //! (QLibrary::load(
void rowTranslator() { QTranslator().load("/tmp/x.qm"); }  //! (QTranslator::load('
row flow/views/Waits.cpp '#include <QElapsedTimer>  //! Qt Core classes
#include <QMutex>  //! Qt Core classes
#include <QWaitCondition>  //! Qt Core classes
#include <QCoreApplication>
void rowWait(QMutex& m, QWaitCondition& c) { c.wait(&m); }  //! (QWaitCondition::wait(
void rowBusy() { QElapsedTimer t; t.start(); while (!t.hasExpired(100)) {} }  //! (QElapsedTimer::hasExpired(
void rowProcessEvents() { QCoreApplication::processEvents(); }  //! events run nested'
row flow/views/Network.cpp '#include <QDBusConnection>  //! a header of QtDBus
#include <QDBusInterface>  //! a header of QtDBus
#include <QDBusMessage>  //! a header of QtDBus
#include <QHostInfo>  //! a header of QtNetwork
#include <QNetworkAccessManager>  //! a header of QtNetwork
#include <QNetworkRequest>  //! a header of QtNetwork
void rowGet(QNetworkAccessManager& net) { net.get(QNetworkRequest(QUrl("https://example.com"))); }  //! (QNetworkAccessManager::get(
void rowBusCall(const QDBusMessage& m) { QDBusConnection::sessionBus().call(m); }  //! (QDBusConnection::call(
void rowBusInterface() { QDBusInterface("org.freedesktop.hostname1", "/").call("Get"); }  //! (QDBusAbstractInterface::
void rowHostLookup() { QHostInfo::fromName("example.com"); }  //! (QHostInfo::fromName('
row flow/views/Pictures.cpp '#include <QIcon>
#include <QMovie>  //! by their path
#include <QPixmap>
#include <QSvgRenderer>
#include <QTextBrowser>
#include <QUrl>
void rowSvg() { QSvgRenderer r(QString("/tmp/a.svg")); }  //! (QSvgRenderer::QSvgRenderer(
void rowAddFile(QIcon& i) { i.addFile("/tmp/a.png"); }  //! (QIcon::addFile(
void rowMovie(QMovie& m) { m.setFileName("/tmp/a.gif"); }  //! (QMovie::setFileName(
void rowPixmap() { QPixmap p(QString("/tmp/a.png")); }  //! (QPixmap::QPixmap(
void rowBrowser(QTextBrowser& b) { b.setSource(QUrl::fromLocalFile("/tmp/a.html")); }  //! (QTextBrowser::setSource('
row flow/views/Platform.cpp '#include "platform/FolderListing.h"  //! out of a view'"'"'s reach
#include "platform/FileTags.h"  //! out of a view'"'"'s reach
#include "platform/FileAccess.h"  //! out of a view'"'"'s reach
#include "platform/Trash.h"  //! out of a view'"'"'s reach
#include "platform/ImageSource.h"  //! out of a view'"'"'s reach
#include "platform/Workspace.h"  //! out of a view'"'"'s reach
#include "platform/HostName.h"  //! out of a view'"'"'s reach
#include "platform/Background.h"  //! out of a view'"'"'s reach
void rowPlatform(QStringList& tags) {
  FolderListing::list("/tmp");
  FileTags::readTags("/tmp/a.jpg", tags);
  FileAccess::exists("/tmp/a.jpg");
  Trash::moveToTrash("/tmp/a.jpg");
  ImageSource("/tmp/a.jpg").properties();
  Workspace::showFolder("/tmp");
  HostName::localizedName();
}'
row flow/views/Files.cpp '#include <QDir>
#include <QFile>  //! Qt Core classes
#include <QFileInfo>
#include <filesystem>  //! standard headers
#include <fstream>  //! standard headers
void rowFile() { QFile("/tmp/a").open(QIODevice::ReadOnly); }  //! (QFile::open(
void rowInfo() { QFileInfo("/tmp/a").exists(); }  //! (QFileInfo::exists(
void rowList() { QDir("/tmp").entryList(); }  //! (QDir::entryList(
void rowStream() { std::ifstream("/tmp/a"); }  //! a standard facility
void rowFs() { std::filesystem::exists("/tmp/a"); }  //! a standard facility
QString rowNames() { return QFileInfo("/tmp/a.jpg").fileName() + QDir::cleanPath("/tmp//a"); }'
# The modal questions and the folder picker run their own loops, in their
# .cpp files alone; a drag has no other form; the shell runs the application.
row ui/ModalAlert.h '#pragma once
#include <QDialog>
inline int rowAsk(QDialog& d) { return d.exec(); }  //! nested event loop'
row ui/ModalAlert.cpp '#include "ui/ModalAlert.h"
#include <QMessageBox>
void rowAlert() {
  QMessageBox box;
  box.exec();
}'
row ui/Notice.cpp '#include <QMenu>
#include <QMessageBox>
#include "ui/ModalAlert.h"
void rowMenu(QMenu& m) { m.exec(); }  //! nested event loop
void rowWarning() { QMessageBox::warning(nullptr, "t", "x"); }  //! own question
void rowHelper(QDialog& d) { rowAsk(d); }'
row ui/FolderPicker.cpp '#include <QFileDialog>
void rowPicker(QFileDialog* d) { d->exec(); }'
row ui/Icons.cpp '#include <QIcon>
#include <QSvgRenderer>
QIcon rowIcon() { return QIcon(":/icons/a.svg"); }
void rowDrawing() { QSvgRenderer r(QString(":/icons/a.svg")); }'
row app/QELApp.cpp '#include <QApplication>
#include <QDrag>
#include <QPixmap>
#include <QTimer>
#include "platform/BackgroundAnswers.h"
#include "platform/Log.h"
int rowRun(QDrag* drag) {
  drag->exec(Qt::CopyAction);
  QPixmap blank(QSize(4, 4));
  QTimer::singleShot(0, [] { Log::line("x"); });
  return QApplication::exec();
}'

# The engine makes no thread and starts no pool's work of its own, blocks on
# no queued call, and hands views no runner of any body.
row analysis/Work.cpp '#include <QMetaObject>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <future>
#include <pthread.h>
#include <thread>
#include "platform/Background.h"
struct RowRunnable : QRunnable { void run() override {} };  //! QRunnable
struct RowThread : QThread { void run() override {} };  //! (QThread::QThread(
void rowRunnable() { QThreadPool::globalInstance()->start(new RowRunnable); }  //! (QThreadPool::start(
void rowThread() { RowThread().start(); }  //! (QThread::start(
void rowShared() { QThreadPool::globalInstance()->start([] {}); }  //! (QThreadPool::globalInstance(
void rowPool() { QThreadPool pool; }  //! (QThreadPool::QThreadPool(
void rowStd() { std::thread([] {}).join(); }  //! (std::thread::_M_start_thread(
void rowAsync() { std::async(std::launch::async, [] {}).wait(); }  //! (std::thread::_M_start_thread(
void rowPthread(pthread_t* t) { pthread_create(t, nullptr, nullptr, nullptr); }  //! (pthread_create
void rowCreate() { QThread::create([] {})->start(); }  //! (QThread::createThreadImpl(
void rowBlocking(QObject* o) { QMetaObject::invokeMethod(o, [] {}, Qt::BlockingQueuedConnection); }  //! queued call
QThreadPool* rowLane();
int rowAllowed() {
  Background::post(rowLane(), [] {});
  rowLane()->waitForDone();
  return QThread::idealThreadCount() + (QThread::currentThread() != nullptr);
}
namespace Runner {
void runInBackground(std::function<void()> job) { Background::post(rowLane(), std::move(job)); }
void countInBackground(int n, std::function<void(int)> done) {
  Background::post(rowLane(), [n, done] { Background::onMain(nullptr, [n, done] { done(n); }); });
}
}'
row tools/views/RunnerView.cpp '#include <functional>
namespace Runner {
void runInBackground(std::function<void()> job);
void countInBackground(int n, std::function<void(int)> done);
}
void rowRunner() {
  Runner::runInBackground([] {});  //! through Runner::runInBackground
  Runner::countInBackground(3, [](int) {});
}'

# A view compiled alone, as the build compiles each file (below): the first
# file of its line table is its header, and the read is named at its own line.
row browse/RowRoot.h '#pragma once
class QString;
class RowRoot {
 public:
  virtual ~RowRoot() {}
  virtual bool handleKey(const QString& path);
};'
row browse/RowRoot.cpp '#include "browse/RowRoot.h"
#include <QFile>  //! Qt Core classes
bool RowRoot::handleKey(const QString& path) { QFile file(path); return file.open(QIODevice::ReadOnly); }  //! (QFile::open('

# Each side compiled as one batch with the build's compiler and flags, its
# object in a library of its own, as the build has them.
flags=$(perl -MJSON::PP -e '
  local $/; open(my $f, "<", "$ARGV[0]/compile_commands.json") or die; my @all = @{ decode_json(<$f>) };
  my ($e) = grep { ($_->{command} // "") =~ m{qelviews\.dir/} } @all or die "no view compile in $ARGV[0]\n";
  my $c = $e->{command};
  $c =~ s{\s-o\s+\S+|\s-c\s+\S+|\s-O\d|\s-g\S*|\s-W\S+}{}g; $c =~ s{\s-I\S*/src(?=\s)}{ -I$ARGV[1]}g;
  # The build'\''s precompiled headers (gcc'\''s -include, clang'\''s -Xclang pairs) are not the planted tree'\''s.
  $c =~ s{(?:\s-Xclang)?\s-include(?:-pch)?(?:\s-Xclang)?\s+\S+}{}g;
  print $c' "$build" "$src") || exit 2
batch() {  # batch TARGET FILES...: one translation unit of FILES, its object and library
  local target="$1" unit="$fake/CMakeFiles/$1.dir/batch.cxx"
  shift
  printf '#include "%s"\n' "$@" >"$unit"
  # shellcheck disable=SC2086 # the build's flags, one word each
  $flags -O0 -g1 -w -o "$unit.o" -c "$unit" && ar rcs "$fake/lib$target.a" "$unit.o"
}
alone() {  # alone TARGET FILE: FILE compiled on its own, optimised as the build does, into TARGET's library
  local object="$fake/CMakeFiles/$1.dir/$(basename "$2").o"
  # shellcheck disable=SC2086
  $flags -O2 -g1 -w -o "$object" -c "$src/$2" && ar rcs "$fake/lib$1.a" "$object"
}
# Views and engine as the layer check tells them apart.
side() {  # side 1|0: the planted views' or the engine's files
  (cd "$src" && find . -name '*.cpp' | sed 's|^\./||' |
    perl -I"$(dirname "$check")" -MCheckLayers=isView -ne "chomp; print \"$src/\$_\\n\" if !isView(\$_) == !$1")
}
mapfile -t views < <(side 1 | grep -v '/browse/RowRoot\.cpp$')
mapfile -t engine < <(side 0)
batch qelviews "${views[@]}" &
batch qelengine "${engine[@]}" || exit 2
wait $! || exit 2
alone qelviews browse/RowRoot.cpp || exit 2
printf '[{"command": "c++ -isystem %s"}]\n' "$(perl -ne 'print $1 and exit if m{-isystem\s+(\S+/QtCore)\b}' "$build/compile_commands.json")" \
  >"$fake/compile_commands.json"  # where the check finds Qt's headers

bash "$check" "$src" "$fake" >"$root/found" 2>&1
perl - "$src" "$root/found" <<'JUDGE'
use strict;
use warnings;
my ($src, $foundFile) = @ARGV;
open(my $fh, '<', $foundFile) or die;
my @found = grep { /^src\// } <$fh>;
chomp @found;
my (%marked, @want);
for my $file (split /\n/, `cd $src && find . -type f | sed 's|^\\./||'`) {
  open(my $in, '<', "$src/$file") or die;
  while (my $line = <$in>) {
    next unless $line =~ m{//! (.*?)\s*$};
    push @want, ["src/$file:$.", $1];
    $marked{"src/$file:$."} = 1;
  }
}
my $failed = 0;
for (@want) {
  my ($at, $part) = @$_;
  next if grep { index($_, "$at:") == 0 && index($_, $part) >= 0 } @found;
  print "MISSED $at: nothing with \"$part\"\n";
  $failed = 1;
}
for (@found) {
  my ($at) = /^([^:]+:\d+):/;
  next if $at && $marked{$at};
  print "UNWANTED $_\n";
  $failed = 1;
}
print @want . " planted lines named, the rest left alone\n" unless $failed;
exit $failed;
JUDGE
status=$?
[ "$status" = 0 ] || { echo "--- what the check said:"; cat "$root/found"; }
exit "$status"
