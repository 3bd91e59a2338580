// Split and merge throughput on camera-like folders (JPEG + RAW pairs),
// driven by scripts/bench-folder-tools.sh, which times `mv` and
// `cp --preserve=all` on the same files.
//
//   bench_tools_folder generate DIR --from PHOTOS [--pairs 1000] [--folders 10] [--jpeg-kb 1024] [--raw-kb 2048]
//   bench_tools_folder split DIR
//   bench_tools_folder merge SOURCE OUTPUT
//
// "generate" writes DIR/dNN/IMG_nnnnn.JPG and .CR3 from the bytes of the
// JPEGs in PHOTOS (only read). "split" and "merge" print one RESULT line
// with the time of the run itself (no process start), merge including its
// final sync of the output's file system.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "tools/MergeFolders.h"
#include "tools/SplitTool.h"

namespace {

int option(const QStringList& args, const QString& name, int fallback) {
  const int i = int(args.indexOf(name));
  return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
}

QString stringOption(const QStringList& args, const QString& name) {
  const int i = int(args.indexOf(name));
  return i >= 0 && i + 1 < args.size() ? args[i + 1] : QString();
}

QByteArray readHead(const QString& path, qint64 bytes) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QByteArray data = f.read(bytes);
  while (!data.isEmpty() && data.size() < bytes) data += data.left(bytes - data.size());
  return data;
}

int generate(const QString& dir, const QStringList& args) {
  const QString from = stringOption(args, "--from");
  const int pairs = option(args, "--pairs", 1000);
  const int folders = std::max(1, option(args, "--folders", 10));
  const qint64 jpegBytes = qint64(option(args, "--jpeg-kb", 1024)) * 1024;
  const qint64 rawBytes = qint64(option(args, "--raw-kb", 2048)) * 1024;
  QStringList photos = QDir(from).entryList({"*.JPG", "*.jpg"}, QDir::Files, QDir::Name);
  if (photos.isEmpty()) {
    std::fprintf(stderr, "no JPEGs in %s\n", qPrintable(from));
    return 1;
  }
  photos = photos.mid(0, 4);
  QList<QByteArray> jpegs, raws;
  for (int i = 0; i < photos.size(); ++i) {
    jpegs << readHead(from + "/" + photos[i], jpegBytes);
    raws << readHead(from + "/" + photos[(i + 1) % photos.size()], rawBytes);
  }
  for (int i = 0; i < pairs; ++i) {
    const QString folder = QStringLiteral("%1/d%2").arg(dir).arg(i % folders, 2, 10, QChar('0'));
    QDir().mkpath(folder);
    const QString base = QStringLiteral("%1/IMG_%2").arg(folder).arg(i + 1, 5, 10, QChar('0'));
    for (const auto& [ext, data] : {std::pair{QStringLiteral(".JPG"), jpegs[i % jpegs.size()]},
                                    std::pair{QStringLiteral(".CR3"), raws[i % raws.size()]}}) {
      if (QFileInfo::exists(base + ext)) continue;
      QFile f(base + ext);
      if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: %s generate|split|merge ...\n", argv[0]);
    return 2;
  }
  const QString command = args[1];
  if (command == "generate") return generate(args[2], args);
  QElapsedTimer timer;
  if (command == "split") {
    timer.start();
    const SplitTool::Result r = SplitTool::run(args[2]);
    const double s = timer.nsecsElapsed() / 1e9;
    std::printf("RESULT split files=%d moved=%d failed=%d seconds=%.4f\n", r.listed, r.moved, r.failed, s);
    return r.complete() ? 0 : 1;
  }
  if (command == "merge" && args.size() >= 4) {
    timer.start();
    MergeFolders::Result r;
    MergeFolders::runAsync(args[2], args[3], MergeFolders::defaultNamingFormat(), &app, {},
                           [&r](const MergeFolders::Result& answer) {
                             r = answer;
                             QCoreApplication::quit();
                           });
    QCoreApplication::exec();
    const double s = timer.nsecsElapsed() / 1e9;
    std::printf("RESULT merge files=%d copied=%d failed=%d seconds=%.4f\n", r.total, r.copied, r.failed, s);
    return r.complete() ? 0 : 1;
  }
  return 2;
}
