// Card import throughput beside `cp -r` of the same files on the same disk.
//
//   bench_cards [--dir FOLDER] [--files N] [--keep]
//
// Writes a card folder of N files (JPEG + CR3 pairs, 5-25 MB of incompressible
// bytes each) under FOLDER, then, three alternating runs each: `cp -r` of the card followed
// by `sync`, and the card import (scan + copy into roll01, which syncs the
// file system itself before it reports done). Both runs read the card from
// the page cache (it was just written); the cp copy is removed before the
// import runs, so both write to the same free space.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <random>

#include "cards/CardImportService.h"
#include "platform/Allocator.h"

namespace {

qint64 writeCard(const QString& card, int files) {
  QDir().mkpath(card + "/DCIM/CANONMSC");
  QDir().mkpath(card + "/MISC");
  QFile(card + "/DCIM/CANONMSC/M3100.CTG").open(QIODevice::WriteOnly);
  std::mt19937_64 rng(27);
  std::uniform_int_distribution<qint64> size(5'000'000, 25'000'000);
  QByteArray block(1 << 20, Qt::Uninitialized);
  qint64 total = 0;
  for (int i = 0; i < files; ++i) {
    const int folder = 100 + i / 400;
    const QString name =
        QString::asprintf("%s/DCIM/%dCANON/IMG_%04d.%s", qPrintable(card), folder, i / 2 + 1, i % 2 ? "CR3" : "JPG");
    QDir().mkpath(QFileInfo(name).absolutePath());
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly)) return -1;
    for (qint64 left = size(rng); left > 0;) {
      auto* words = reinterpret_cast<quint64*>(block.data());
      for (qsizetype w = 0; w < block.size() / 8; ++w) words[w] = rng();
      const qint64 n = std::min<qint64>(left, block.size());
      f.write(block.constData(), n);
      left -= n;
      total += n;
    }
  }
  return total;
}

bool run(const QString& program, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedChannels);
  p.start(program, args);
  return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

double median(QList<double> v) {
  std::sort(v.begin(), v.end());
  return v.isEmpty() ? 0 : v[v.size() / 2];
}

int main(int argc, char** argv) {
  Allocator::tuneForPictures();  // as the app does, before any thread
  QCoreApplication app(argc, argv);
  QString dir = qEnvironmentVariable("TMPDIR", "/var/tmp") + "/qel-bench-cards";
  int files = 1000;
  bool keep = false;
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--dir" && i + 1 < args.size())
      dir = args[++i];
    else if (args[i] == "--files" && i + 1 < args.size())
      files = args[++i].toInt();
    else if (args[i] == "--keep")
      keep = true;
  }
  const QString card = dir + "/card", cpCopy = dir + "/cp-copy", base = dir + "/work/Studio_24_0601";
  QDir(dir).removeRecursively();

  std::printf("Writing a card of %d files under %s ...\n", files, qPrintable(dir));
  const qint64 bytes = writeCard(card, files);
  if (bytes <= 0) return 1;
  run("sync", {});
  const double mb = double(bytes) / 1e6;

  // Three alternating rounds; the medians are printed. Each copy is removed
  // before the next run, so every run writes to the same free space.
  QList<double> cpRuns, importRuns, scanRuns;
  qint64 copied = 0;
  for (int round = 0; round < 3; ++round) {
    QElapsedTimer t;
    t.start();
    if (!run("cp", {"-r", card, cpCopy}) || !run("sync", {})) return 1;
    cpRuns << double(t.nsecsElapsed()) / 1e9;
    QDir(cpCopy).removeRecursively();
    run("sync", {});

    CardImportService service;
    t.restart();
    const auto info = CardImportService::scanNewFiles(card, base);
    scanRuns << double(t.nsecsElapsed()) / 1e9;
    bool ok = false;
    QString error;
    QEventLoop loop;
    t.restart();
    service.importFiles(base, 1, CardImportService::RollChoice::newRoll, info.jpgFiles, info.rawFiles,
                        info.videoFiles, nullptr, nullptr, [&](bool success, const QString& why) {
                          ok = success;
                          error = why;
                          loop.quit();
                        });
    loop.exec();
    importRuns << double(t.nsecsElapsed()) / 1e9;
    if (!ok) {
      std::printf("import failed: %s\n", qPrintable(error));
      return 1;
    }
    copied = CardImportService::totalSize(CardImportService::existingRollFilePaths(base));
    if (copied != bytes) break;
    QDir(dir + "/work").removeRecursively();
    run("sync", {});
  }
  const double cpSeconds = median(cpRuns), importSeconds = median(importRuns);

  std::printf("\nfiles %d, %.0f MB (card in page cache; every run includes flushing to disk; median of 3)\n", files,
              mb);
  std::printf("cp -r + sync      %7.2f s  %7.0f MB/s\n", cpSeconds, mb / cpSeconds);
  std::printf("card import       %7.2f s  %7.0f MB/s  (scan %.2f s before it)\n", importSeconds, mb / importSeconds,
              median(scanRuns));
  std::printf("import / cp       %7.2f x\n", cpSeconds / importSeconds);
  std::printf("bytes check       %s\n", copied == bytes ? "all copied" : "MISMATCH");
  if (!keep) QDir(dir).removeRecursively();
  return copied == bytes ? 0 : 1;
}
