/*
 * Turns a report into two exports: an indented JSON document stored beside the shoot's folder, and
 * plain lines for the clipboard. Both take their rates and shares from the same small helpers, so
 * the two agree on every figure they share. save() derives the parent folder and a time stamp,
 * serialises the report, writes it under a temporary name and then moves it to the first free
 * numbered name. saveAsync() runs that same function on a serial pool, so the saves it queues in
 * this process follow one another, while the numbering loop copes with other writers.
 */
#include "report/AssistantReportFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QRandomGenerator>
#include <QThreadPool>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sys/stat.h>

#include "platform/AtomicWrite.h"
#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/FileAccess.h"
#include "platform/Log.h"
#include "platform/WorkerPools.h"

namespace AssistantReportFile {

namespace {

// 120 files in 60 minutes give 2.0. A shoot of 0 minutes gives 0.0 instead of a division by zero,
// whose infinity JSON could not hold as a number.
double perMinute(qint64 count, qint64 minutes) { return minutes >= 1 ? double(count) / double(minutes) : 0.0; }

// A share of all files in whole percent, truncated. In integers: in floating
// point 29 of 100 comes out as 28.999... and would read 28.
qint64 percentage(qint64 count, qint64 total) { return total >= 1 ? count * 100 / total : 0; }

// The root has no name here: a "/" would put the file in another folder.
QString lastComponent(const QString& path) {
  // "/a/b/" gives "b". "/" is chopped to an empty string, which folderNames() then leaves out.
  // Without any slash lastIndexOf() is -1, so mid(0) returns the whole text.
  QString p = path;
  while (p.endsWith(QLatin1Char('/'))) p.chop(1);
  return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

QString parentOf(const QString& path) {
  // The loop stops at one character so that the root survives as "/". "/a/b/" gives "/a", "/a"
  // gives "/", and a bare "a" gives ".".
  QString p = path;
  while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return QStringLiteral(".");
  return slash == 0 ? QStringLiteral("/") : p.left(slash);
}

bool entryExists(const QString& path) {
  Blocking::assertAllowed("AssistantReportFile: a path looked at");
  struct stat st {};
  // lstat() does not follow links, so a dangling symbolic link still counts as a taken name. Any
  // failure of the call reads as absent; the final word on a name belongs to the move in save().
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QThreadPool& savePool() {
  // Created on first use and kept for the life of the process; every saveAsync() shares this one
  // pool.
  static QThreadPool* pool = WorkerPools::newSerialPool("AssistantReportSave", WorkerPools::Queued::finish);
  return *pool;
}

}  // namespace

QJsonArray lensEntryObjects(const QList<LensEntry>& entries) {
  QJsonArray out;
  for (const LensEntry& e : entries) out.append(QJsonObject{{"focal", e.focalMm}, {"count", e.count}});
  return out;
}

QJsonObject lensStatsObject(const LensStats& stats) {
  QJsonObject cameras;
  for (auto it = stats.unknownByCamera.cbegin(); it != stats.unknownByCamera.cend(); ++it)
    cameras.insert(it.key(), it.value());
  // Empty buckets are written as empty arrays, so the same five keys are there for every set. The
  // covered, unknown and total counts are not exported.
  return QJsonObject{{"wide", lensEntryObjects(stats.wide.entries)},
                     {"standard", lensEntryObjects(stats.standard.entries)},
                     {"portrait", lensEntryObjects(stats.portrait.entries)},
                     {"tele", lensEntryObjects(stats.tele.entries)},
                     {"unknownByCamera", cameras}};
}

QJsonObject reportDictionary(const AssistantReportData& r, const QString& folderPath) {
  // lensGreen and scheduleDurationMinutes do not go into the file, and density appears under the
  // key "efficiency". Both percentages are truncated on their own, so 1 and 2 of 3 files read 33
  // and 66 and need not add up to 100.
  return QJsonObject{
      {"folderPath", folderPath},
      {"validShutters", r.validShutters},
      {"estimatedShots", r.estimatedShots},
      {"durationMinutes", r.durationMinutes},
      {"shotDensity", r.shotDensity},
      {"efficiency", r.density},
      {"pickPerMinute", perMinute(r.validShutters, r.durationMinutes)},
      {"shotPerMinute", perMinute(r.estimatedShots, r.durationMinutes)},
      {"horizontalCount", r.horizontalCount},
      {"verticalCount", r.verticalCount},
      {"horizontalPercentage", percentage(r.horizontalCount, r.validShutters)},
      {"verticalPercentage", percentage(r.verticalCount, r.validShutters)},
      {"lensAll", lensStatsObject(r.lensAll)},
      {"lensRed", lensStatsObject(r.lensRed)},
      {"lensBlue", lensStatsObject(r.lensBlue)},
  };
}

// QJsonObject keeps its keys sorted, so the document is written in key order.
QByteArray reportJson(const AssistantReportData& report, const QString& folderPath) {
  return QJsonDocument(reportDictionary(report, folderPath)).toJson(QJsonDocument::Indented);
}

QString folderNames(const QString& folderPath) {
  const QString parent = parentOf(folderPath);
  const QString grandparent = parentOf(parent);
  QStringList names;
  // Outermost name first. For "/JPG" the parent and the grandparent are both the root, which has
  // no name, so the result is just "JPG" without stray underscores.
  for (const QString& p : {grandparent, parent, folderPath}) {
    const QString name = lastComponent(p);
    if (!name.isEmpty()) names << name;
  }
  return names.join(QLatin1Char('_'));
}

QString reportTimeStamp(const QDateTime& date) {
  // The C locale keeps the digits ASCII whatever the user's language, since the result becomes
  // part of a file name.
  return QLocale::c().toString(date.toLocalTime(), QStringLiteral("yyyy_MMddHH"));
}

QString reportTimeStamp(const std::optional<QString>& folderPath, const QStringList& fileNames) {
  std::optional<QDateTime> date;
  // Only the first file is looked at, so the order of the list decides the stamp. Saving the same
  // list again normally yields the same stamp, and the counter tells the files apart.
  if (!fileNames.isEmpty()) date = AssistantReport::exifCaptureDate(folderPath, fileNames.first());
  return reportTimeStamp(date ? *date : QDateTime::currentDateTime());
}

QString reportFileName(const QString& folderPath, const QString& timeStamp, int counter) {
  // The three values go in through one arg() call, which replaces them in a single pass: a "%2"
  // inside a folder name stays as it is. The counter is padded to two digits and grows beyond
  // them: 1 gives "01", 100 gives "100".
  return QStringLiteral("report_%1_%2_%3.json")
      .arg(folderNames(folderPath), timeStamp, QString::asprintf("%02d", counter));
}

SaveResult save(const AssistantReportData& report, const std::optional<QString>& folderPath,
                const QStringList& fileNames) {
  Blocking::assertAllowed("AssistantReportFile::save");
  SaveResult result;
  // Path and error both stay empty here, so ok() is false although there is no error to show.
  if (!folderPath) return result;
  const QString parent = parentOf(*folderPath);
  const QString stamp = reportTimeStamp(folderPath, fileNames);
  const QByteArray json = reportJson(report, *folderPath);

  // The bytes land complete under a private name, then move to the first free
  // counter without ever replacing an entry: a save racing another (this
  // process or any other) takes the next number instead of overwriting.
  const QString temp = QStringLiteral("%1/.report-%2.tmp").arg(parent).arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
  QString error;
  if (!AtomicWrite::write(temp, json, &error)) {
    Log::line(QStringLiteral("保存报告失败: ") + error);
    result.error = error;
    return result;
  }
  // With 01 and 02 present the loop tries 03. If another writer takes 03 between the check and the
  // move, the move fails, the name now exists, and the loop goes on to 04.
  for (int n = 1; n < 1000000; ++n) {
    const QString candidate = parent + QLatin1Char('/') + reportFileName(*folderPath, stamp, n);
    if (entryExists(candidate)) continue;
    if (FileAccess::moveNoReplace(temp, candidate, &error)) {
      result.path = candidate;
      return result;
    }
    if (!entryExists(candidate)) break;  // a real failure, not a name taken meanwhile
  }
  // Reached only when no move succeeded; after a success the temporary name is already gone.
  QFile::remove(temp);
  // Still empty when every counter was skipped as taken, because no move was tried that could have
  // set it.
  if (error.isEmpty()) error = QStringLiteral("no free report name");
  Log::line(QStringLiteral("保存报告失败: ") + error);
  result.error = error;
  return result;
}

void saveAsync(const AssistantReportData& report, const std::optional<QString>& folderPath,
               const QStringList& fileNames, const QObject* context, std::function<void(const SaveResult&)> done) {
  // During shutdown nothing is queued and `done` is not called.
  if (WorkerPools::isShuttingDown()) return;
  Background::run(
      &savePool(), context, [report, folderPath, fileNames] { return save(report, folderPath, fileNames); },
      std::move(done));
}

void appendLensLines(const LensStats& stats, const QString& title, QStringList& lines) {
  lines << QStringLiteral("--- ") + title + QStringLiteral(" ---");
  const std::pair<const LensBucket*, QString> buckets[] = {{&stats.wide, QStringLiteral("广角")},
                                                           {&stats.standard, QStringLiteral("标准")},
                                                           {&stats.portrait, QStringLiteral("人像")},
                                                           {&stats.tele, QStringLiteral("长焦")}};
  for (const auto& [bucket, label] : buckets)
    for (const LensEntry& e : bucket->entries)
      lines << QStringLiteral("【%1%2】%3 张").arg(label).arg(e.focalMm).arg(e.count);
  QStringList cameras = stats.unknownByCamera.keys();
  // QString's own order compares UTF-16 units and would put characters above U+FFFF, stored as
  // surrogates, before those from U+E000 on.
  std::stable_sort(cameras.begin(), cameras.end(), [](const QString& a, const QString& b) {
    return a.toUcs4() < b.toUcs4();  // Unicode scalar order
  });
  // The line shows the camera code, not the name, so two cameras with the same digits give two
  // lines with the same label; their counts are not merged.
  for (const QString& camera : cameras)
    lines << QStringLiteral("【CAM:%1】%2 张").arg(AssistantReport::cameraCode(camera)).arg(stats.unknownByCamera.value(camera));
}

QString text(const AssistantReportData& r, const std::optional<QString>& folderPath) {
  QStringList lines;
  if (folderPath) lines << QStringLiteral("【文件夹位置】") + *folderPath;
  lines << QStringLiteral("【有效快门】%1 / 【拍摄计数】%2").arg(r.validShutters).arg(r.estimatedShots);
  // perMinute() returns the full value and %.1f rounds it for display, whereas the JSON keeps it
  // unrounded.
  lines << QString::asprintf("【执行效率】%.1f / %.1f 张/分钟 ～ %.1f 倍", perMinute(r.validShutters, r.durationMinutes),
                             perMinute(r.estimatedShots, r.durationMinutes), r.density);
  lines << QString::asprintf("【横】%lld张 %lld%% 【竖】%lld张 %lld%%", (long long)r.horizontalCount,
                             (long long)percentage(r.horizontalCount, r.validShutters), (long long)r.verticalCount,
                             (long long)percentage(r.verticalCount, r.validShutters));
  // As in the JSON, the green set is left out.
  appendLensLines(r.lensAll, QStringLiteral("全部"), lines);
  appendLensLines(r.lensRed, QStringLiteral("模特选图"), lines);
  appendLensLines(r.lensBlue, QStringLiteral("摄影师选图"), lines);
  return lines.join(QLatin1Char('\n'));
}

}  // namespace AssistantReportFile
