// The favourites channel shown over ~2,000 favourites while favourites are
// toggled, offscreen: how long the channel takes to show, and each toggle
// from the written mark (the moment the card tools post "FavourStateChanged")
// until the channel shows its new cards, taking favourites out and putting
// them back in turn. The toggles are marked for scripts/bench-gui-fs.sh,
// which counts the GUI thread's file system calls meanwhile.
//
//   bench_favourites [--dir DIR] [--count 2000] [--toggles 20] [--generate-only]
//
// DIR holds the pictures (small JPEGs, hard links to a few sources: only the
// headers are read). The favourites database and settings go to a temporary
// HOME. Figures go to standard error.
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <cstdio>

#include "../support/BenchSupport.h"
#include "favourites/FavourManager.h"
#include "favourites/LocalDatabaseManager.h"
#include "flow/views/ChannelFavourView.h"
#include "platform/NotificationCenter.h"

using BenchSupport::spinUntil;

namespace {

struct Options {
  QString dir = QStringLiteral("/tmp/qel-bench-favourites");
  int count = 2000;
  int toggles = 20;
  bool generateOnly = false;
};

Options parse(const QStringList& args) {
  Options o;
  for (int i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    auto next = [&] { return i + 1 < args.size() ? args[++i] : QString(); };
    if (a == "--dir") o.dir = next();
    else if (a == "--count") o.count = next().toInt();
    else if (a == "--toggles") o.toggles = next().toInt();
    else if (a == "--generate-only") o.generateOnly = true;
  }
  return o;
}

QString picture(const Options& o, int i) {
  return o.dir + QStringLiteral("/pics/FAV_%1.JPG").arg(i, 5, 10, QChar('0'));
}

void makePictures(const Options& o) {
  QDir().mkpath(o.dir + "/pics");
  QStringList sources;
  for (int s = 0; s < 4; ++s) {
    const QString source = o.dir + QStringLiteral("/source_%1.jpg").arg(s);
    sources << source;
    if (QFileInfo::exists(source)) continue;
    QImage img(s % 2 ? QSize(480, 640) : QSize(640, 480), QImage::Format_RGB32);
    img.fill(QColor::fromHsv(s * 80, 160, 200));
    img.save(source, "jpeg", 85);
  }
  for (int i = 0; i < o.count; ++i) {
    const QString target = picture(o, i);
    if (QFileInfo::exists(target)) continue;
    const QString& source = sources[i % sources.size()];
    if (::link(qPrintable(source), qPrintable(target)) != 0) QFile::copy(source, target);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir sandbox;
  BenchSupport::usePrivateHome(sandbox);
  QApplication app(argc, argv);
  const Options o = parse(app.arguments());
  makePictures(o);
  if (o.generateOnly) return 0;

  LocalDatabaseManager db(sandbox.path() + "/fav.db");
  FavourManager manager(db);
  {
    const auto hold = db.lock();
    db.execute(QStringLiteral("BEGIN;"));
    const qint64 start = 1'700'000'000;
    for (int i = 0; i < o.count; ++i) {
      const QDateTime t = QDateTime::fromSecsSinceEpoch(start + i);
      db.execute(QStringLiteral("INSERT INTO favourites (file_path, file_name, is_favour, favour_type, created_at, "
                                "updated_at) VALUES (?, ?, 1, NULL, ?, ?);"),
                 {picture(o, i), QFileInfo(picture(o, i)).fileName(), t, t});
    }
    db.execute(QStringLiteral("COMMIT;"));
  }
  std::fprintf(stderr, "favourites channel: %d favourites, %d toggles\n", o.count, o.toggles);

  int loads = 0;
  NotificationCenter::defaultCenter().addObserver(QStringLiteral("FlowViewLoaded"), &app,
                                                  [&](const Notification&) { ++loads; });
  QElapsedTimer t;
  t.start();
  ChannelFavourView view(manager);
  view.resize(1400, 900);
  view.show();
  if (!spinUntil([&] { return loads >= 1 && view.items.size() == o.count; }, 120000)) {
    std::fprintf(stderr, "  the channel did not load (%d cards)\n", int(view.items.size()));
    return 1;
  }
  std::fprintf(stderr, "  channel shown with %d cards:        %8.1f ms\n", int(view.items.size()), t.nsecsElapsed() / 1e6);
  spinUntil([] { return false; }, 500);  // thumbnails settle

  // Each toggle as the card tools make it: the write on the store's worker,
  // then the notice on the GUI thread once it is back.
  QList<double> toggles;
  BenchSupport::markTrace("begin");
  for (int k = 0; k < o.toggles; ++k) {
    const int index = (k / 2) * 37 % o.count;
    const bool favour = k % 2 == 1;  // out, then back in
    const QString path = picture(o, index);
    const int expected = favour ? o.count : o.count - 1;
    bool written = false;
    manager.saveFavourAsync(path, QFileInfo(path).fileName(), favour, std::nullopt,
                            [&](bool ok, const QString&) { written = ok; });
    if (!spinUntil([&] { return written; }, 10000)) {
      std::fprintf(stderr, "  toggle %d was not written\n", k);
      return 1;
    }
    const int before = loads;
    QElapsedTimer one;
    one.start();
    NotificationCenter::defaultCenter().post(QStringLiteral("FavourStateChanged"), FavourManager::standardizedPath(path));
    if (!spinUntil([&] { return loads > before && view.items.size() == expected; }, 10000)) {
      std::fprintf(stderr, "  toggle %d: the channel holds %d cards, not %d\n", k, int(view.items.size()), expected);
      return 1;
    }
    toggles << one.nsecsElapsed() / 1e6;
    if (favour && view.items.value(0).url.toLocalFile() != path) {
      std::fprintf(stderr, "  toggle %d: the favourite put back is not first\n", k);
      return 1;
    }
  }
  BenchSupport::markTrace("end");
  std::sort(toggles.begin(), toggles.end());
  std::fprintf(stderr, "  toggle until the cards are shown: median %8.1f ms, worst %8.1f ms\n",
               BenchSupport::medianOf(toggles), toggles.last());
  return 0;
}
