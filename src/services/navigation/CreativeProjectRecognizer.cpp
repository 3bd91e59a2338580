/*
 * Finds the first roll folder name in a path, takes the folder above it as the project, and lists
 * that project's rolls with their picture and colour tag counts. recognizeProject works on the
 * path text and then calls scanRolls, which calls countImages for each roll that has a "JPG"
 * folder. The asynchronous form runs the same chain on one serial pool, so a long scan holds up
 * the requests behind it. No result is cached: each call reads the disk again.
 */
#include "services/navigation/CreativeProjectRecognizer.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>

#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/FileTags.h"
#include "platform/FolderListing.h"
#include "platform/ImageFormats.h"
#include "platform/WorkerPools.h"
#include "platform/WorkerPriority.h"
#include "services/files/TagOperationService.h"

namespace {

const QString kRed = QStringLiteral("红色");
const QString kGreen = QStringLiteral("绿色");
const QString kBlue = QStringLiteral("蓝色");

// One pool serves all requests; being serial, it is what keeps the answers in the order asked.
QThreadPool& recognitionQueue() {
  static QThreadPool* pool = WorkerPools::newSerialPool("CreativeProject", WorkerPools::Queued::drop);
  return *pool;
}

// Every entry of a folder, hidden ones included, in listing order.
std::optional<QStringList> listEntries(const QString& folder) {
  const FolderListing::Listing listing = FolderListing::list(folder, FolderListing::everything());
  if (!listing.ok()) return std::nullopt;
  return listing.names();
}

}  // namespace

// Created on first use and never deleted, so the bare `this` held by a queued recognition stays
// valid.
CreativeProjectRecognizer& CreativeProjectRecognizer::shared() {
  static CreativeProjectRecognizer* instance = new CreativeProjectRecognizer();
  return *instance;
}

CreativeProjectRecognizer::CreativeProjectRecognizer() = default;

std::optional<int> CreativeProjectRecognizer::rollNumber(const QString& name) {
  // The match is case-sensitive and exactly six characters long, so "roll7" and "Roll07" are
  // refused. "roll07" gives 0 * 10 + 7 = 7, "roll+7" also gives 7 and "roll-7" gives -7.
  if (name.size() != 6 || !name.startsWith(QLatin1String("roll"))) return std::nullopt;
  const QChar a = name.at(4), b = name.at(5);
  const auto digit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
  if (!digit(b)) return std::nullopt;
  if (digit(a)) return (a.unicode() - '0') * 10 + (b.unicode() - '0');
  if (a == QLatin1Char('+')) return b.unicode() - '0';
  if (a == QLatin1Char('-')) return -(b.unicode() - '0');
  return std::nullopt;
}

QString CreativeProjectRecognizer::displayName(int rollNumber, int imageCount) {
  return QString::asprintf("ROLL %02d - JPG %d", rollNumber, imageCount);
}

std::optional<CreativeProjectInfo> CreativeProjectRecognizer::recognizeProject(
    const std::optional<QString>& folderPath) const {
  if (!folderPath || folderPath->isEmpty()) return std::nullopt;
  const QString& path = *folderPath;
  const bool absolute = path.startsWith(QLatin1Char('/'));
  // A trailing or doubled separator adds no component.
  const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  // For "/a/roll02/JPG/" the parts are a, roll02 and JPG; the match at i = 1 leaves the base "/a"
  // and the roll number 2.
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const auto number = rollNumber(parts.at(i));
    if (!number) continue;
    // The nearest roll folder to the root wins; its parent is the project.
    QString base = parts.mid(0, i).join(QLatin1Char('/'));
    // The slash goes back on before the empty test: "/roll02" must give the base "/", and only the
    // relative "roll02" falls through to ".".
    if (absolute) base.prepend(QLatin1Char('/'));
    if (base.isEmpty()) base = QStringLiteral(".");
    CreativeProjectInfo info;
    info.projectBasePath = base;
    // Taken from the path alone, so it may name a roll that availableRolls lacks, for instance one
    // without a "JPG" folder.
    info.currentRollNumber = *number;
    info.availableRolls = scanRolls(base);
    return info;
  }
  return std::nullopt;
}

QList<RollInfo> CreativeProjectRecognizer::scanRolls(const QString& base) const {
  Blocking::assertAllowed("CreativeProjectRecognizer::scanRolls");
  QList<RollInfo> rolls;
  const auto entries = listEntries(base);
  if (!entries) return rolls;
  for (const QString& name : *entries) {
    const auto number = rollNumber(name);
    if (!number) continue;
    const QString jpg = QDir(QDir(base).filePath(name)).filePath(QStringLiteral("JPG"));
    if (!QFileInfo(jpg).isDir()) continue;  // a roll without its "JPG" folder is not listed
    const Counts counts = countImages(jpg);
    RollInfo roll;
    roll.rollNumber = *number;
    roll.rollFolderName = name;
    roll.jpgFolderPath = jpg;
    roll.imageCount = counts.images;
    roll.redCount = counts.red;
    roll.greenCount = counts.green;
    roll.blueCount = counts.blue;
    roll.displayName = displayName(*number, counts.images);
    rolls << roll;
  }
  // Different names can share a number ("roll07" and "roll+7"), hence the stable sort. Negative
  // numbers come before roll00.
  std::stable_sort(rolls.begin(), rolls.end(),
                   [](const RollInfo& a, const RollInfo& b) { return a.rollNumber < b.rollNumber; });
  return rolls;
}

CreativeProjectRecognizer::Counts CreativeProjectRecognizer::countImages(const QString& jpgFolderPath) const {
  Blocking::assertAllowed("CreativeProjectRecognizer::countImages");
  Counts counts;
  const auto entries = listEntries(jpgFolderPath);
  if (!entries) return counts;
  const QDir folder(jpgFolderPath);
  const TagOperationService& tags = TagOperationService::shared();
  const FileTags::FolderRead together;  // a card's sidecar parsed once for the folder
  for (const QString& name : *entries) {
    const QString path = folder.filePath(name);
    const QFileInfo info(path);
    // A link whose target is gone does not exist for QFileInfo, so it is not counted.
    if (!info.exists() || info.isDir()) continue;
    if (!ImageFormats::rollPictureExtensions().contains(info.suffix().toLower())) continue;
    ++counts.images;
    const QStringList names = tags.readSystemTags(path);
    // The colours are counted independently: a picture tagged both red and green adds one to each,
    // so the three counts can add up to more than `images`.
    counts.red += names.contains(kRed) ? 1 : 0;
    counts.green += names.contains(kGreen) ? 1 : 0;
    counts.blue += names.contains(kBlue) ? 1 : 0;
  }
  return counts;
}

void CreativeProjectRecognizer::recognizeProjectAsync(
    const std::optional<QString>& folderPath, const QObject* context,
    std::function<void(const std::optional<CreativeProjectInfo>&)> done) const {
  Background::run(
      &recognitionQueue(), context,
      [this, folderPath] {
        WorkerPriority::lowerCurrentThread();
        return recognizeProject(folderPath);
      },
      std::move(done));
}
