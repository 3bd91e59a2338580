// A card's labelled pictures through the name grouping, a folder load and a
// tag copy, each against its plain counterpart, driven by
// scripts/bench-card-labels.sh on a FAT or exFAT card image.
//
//   bench_card_labels generate DIR [--files 2000] [--kb 20] [--unlabelled]
//   bench_card_labels group DIR      grouping ("文件名分组" → "直接分组")
//   bench_card_labels clean DIR      its clean-up ("清理前缀"), the way back
//   bench_card_labels rename DIR     the grouping's renames alone (rename(2))
//   bench_card_labels unrename DIR   and back
//   bench_card_labels safe DIR       the same renames replacing nothing on a file system
//                                    without RENAME_NOREPLACE: a look at the target, then rename(2)
//   bench_card_labels list DIR       the folder's listing alone, as a folder load makes it
//   bench_card_labels load DIR       a browse mode's folder load: the listing and every file's tags
//   bench_card_labels tagcopy DIR    the tag copy of every picture into DIR_copy (labels follow)
//
// "generate" writes DIR/IMG_nnnn.JPG of KB each (distinct bytes) and, unless
// --unlabelled, gives every file a colour label in the folder's sidecar (the
// card keeps no attributes). The others print one RESULT line on stderr with
// the time of the run itself (no process start); the log goes to stdout.
#include <sys/stat.h>

#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "analysis/vision/NameWork.h"
#include "platform/FileTags.h"
#include "services/culling/CullingOperations.h"
#include "services/files/FileSystemService.h"
#include "services/files/TagCopyService.h"
#include "state/QELModeState.h"

namespace {

int intOption(const QStringList& args, const QString& name, int fallback) {
  const int i = int(args.indexOf(name));
  return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
}

int generate(const QString& dir, const QStringList& args) {
  const int files = intOption(args, QStringLiteral("--files"), 2000);
  const qint64 bytes = qint64(intOption(args, QStringLiteral("--kb"), 20)) * 1024;
  QDir().mkpath(dir);
  QJsonObject labels;
  const QStringList colours{QStringLiteral("红色"), QStringLiteral("绿色"), QStringLiteral("蓝色")};
  for (int i = 1; i <= files; ++i) {
    const QString name = QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
    QFile f(dir + QLatin1Char('/') + name);
    QByteArray data(bytes, char(i % 251));
    data.replace(0, 4, QByteArray::number(i).leftJustified(4, ' '));
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) return 1;
    labels.insert(name, QJsonArray{colours[i % colours.size()]});
  }
  // The sidecar as label keys leave it, written once here (a key per file
  // would rewrite it 2,000 times).
  if (args.contains(QStringLiteral("--unlabelled"))) return 0;
  QFile sidecar(dir + QLatin1Char('/') + QLatin1String(FileTags::kSidecarName));
  const QByteArray json = QJsonDocument(labels).toJson(QJsonDocument::Indented);
  return sidecar.open(QIODevice::WriteOnly) && sidecar.write(json) == json.size() ? 0 : 1;
}

int plainRenames(const QString& dir, bool forward, bool look = false) {
  const QStringList names = QDir(dir).entryList({forward ? QStringLiteral("IMG_*") : QStringLiteral("_G1_*")}, QDir::Files);
  QElapsedTimer timer;
  timer.start();
  int renamed = 0;
  for (const QString& name : names) {
    const QString to = forward ? QStringLiteral("_G1_") + name : name.mid(4);
    struct stat st {};
    if (look && ::lstat(QFile::encodeName(dir + QLatin1Char('/') + to).constData(), &st) == 0) continue;
    if (::rename(QFile::encodeName(dir + QLatin1Char('/') + name).constData(),
                 QFile::encodeName(dir + QLatin1Char('/') + to).constData()) == 0)
      ++renamed;
  }
  std::fprintf(stderr, "RESULT renamed=%d seconds=%.3f\n", renamed, double(timer.nsecsElapsed()) / 1e9);
  return renamed == names.size() ? 0 : 1;
}

// The listing a folder load makes, and with `tags` the tags it reads after
// (Culling::readAllTags, here at once instead of on its lane).
int folderLoad(const QString& dir, bool tags) {
  QELModeState state;
  QElapsedTimer timer;
  timer.start();
  const QStringList names = FileSystemService().listImageFiles(dir, std::nullopt).names;
  if (tags) {
    state.originalFolderPath = dir;
    state.imageFiles = names;
    Culling::readAllTags(state, {Culling::TagFolder::folderPath, Culling::When::now, nullptr, std::nullopt});
  }
  const double seconds = double(timer.nsecsElapsed()) / 1e9;
  const int labelled = int(state.fileTags->size());
  std::fprintf(stderr, "RESULT listed=%d labelled=%d seconds=%.3f\n", int(names.size()), labelled, seconds);
  return names.isEmpty() ? 1 : 0;
}

// The tag copy's worker step on every picture, into a new folder beside DIR.
int tagCopy(const QString& dir) {
  const QStringList names = QDir(dir).entryList({QStringLiteral("IMG_*")}, QDir::Files, QDir::Name);
  const QString target = dir + QStringLiteral("_copy");
  if (!QDir().mkpath(target)) return 1;
  QElapsedTimer timer;
  timer.start();
  QString failure;
  TagCopyService().copyFiles(names, dir, target, {}, {}, int(names.size()), [&](bool ok, const QString& message) {
    if (!ok) failure = message;
  });
  const double seconds = double(timer.nsecsElapsed()) / 1e9;
  const int copied = int(QDir(target).entryList({QStringLiteral("IMG_*")}, QDir::Files).size());
  std::fprintf(stderr, "RESULT copied=%d seconds=%.3f%s%s\n", copied, seconds, failure.isEmpty() ? "" : " error=",
               qPrintable(failure));
  return failure.isEmpty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: %s generate|group|clean|rename|unrename|safe|list|load|tagcopy DIR ...\n", argv[0]);
    return 2;
  }
  const QString command = args[1];
  const QString dir = args[2];
  if (command == QLatin1String("generate")) return generate(dir, args);
  if (command == QLatin1String("rename")) return plainRenames(dir, true);
  if (command == QLatin1String("unrename")) return plainRenames(dir, false);
  if (command == QLatin1String("safe")) return plainRenames(dir, true, true);
  if (command == QLatin1String("list")) return folderLoad(dir, false);
  if (command == QLatin1String("load")) return folderLoad(dir, true);
  if (command == QLatin1String("tagcopy")) return tagCopy(dir);
  QElapsedTimer timer;
  timer.start();
  int renamed = 0;
  std::optional<QString> error;
  if (command == QLatin1String("group")) {
    const auto outcome = EDIT1_NAMEWORK::groupFiles(dir, std::nullopt);
    renamed = outcome.renamed;
    error = outcome.errorMessage;
  } else if (command == QLatin1String("clean")) {
    const auto outcome = EDIT1_NAMEWORK::cleanGroupPrefixes(dir, std::nullopt);
    renamed = outcome.renamed;
    error = outcome.errorMessage;
  } else {
    std::fprintf(stderr, "unknown command %s\n", qPrintable(command));
    return 2;
  }
  const double seconds = double(timer.nsecsElapsed()) / 1e9;
  std::fprintf(stderr, "RESULT renamed=%d seconds=%.3f%s%s\n", renamed, seconds, error ? " error=" : "",
               error ? qPrintable(*error) : "");
  return error ? 1 : 0;
}
