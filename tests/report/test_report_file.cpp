/*
 * Checks how a finished report is turned into JSON and plain text, how its file name is built, and
 * how it is saved beside the shoot folder. Most tests start from one small hand-made report; the
 * saving tests add a temporary folder whose single JPEG supplies the time stamp. A save combines
 * folder names, stamp and a running number, and moves to the next number when a name is taken. The
 * later tests cover parallel saves, a missing target directory and the asynchronous call.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>

#include "ReportFixtures.h"
#include "TestSupport.h"
#include "report/AssistantReportData.h"
#include "report/AssistantReportFile.h"

using namespace AssistantReportFile;

namespace {

// The figures agree with each other, so expected values can be worked out by hand: 2 covered + 1
// unknown = 3 files, 1 horizontal + 2 vertical = 3, density 5 / 3 = 1.7 and shotDensity 3 / 70 =
// 0.0 after rounding. Keep them in step when changing one.
AssistantReportData workedExample() {
  AssistantReportData r;
  r.validShutters = 3;
  r.estimatedShots = 5;
  r.durationMinutes = 70;
  r.scheduleDurationMinutes = 70;
  r.shotDensity = 0.0;
  r.density = 1.7;
  r.lensAll.wide.entries = {{24, 1}};
  r.lensAll.portrait.entries = {{85, 1}};
  r.lensAll.unknownByCamera = {{QStringLiteral("Canon Canon EOS R5"), 1}};
  r.lensAll.coveredCount = 2;
  r.lensAll.unknownCount = 1;
  r.lensAll.totalCount = 3;
  r.horizontalCount = 1;
  r.verticalCount = 2;
  return r;
}

// A file that cannot be opened gives an empty array, so a comparison with real report bytes fails
// instead of crashing.
QByteArray contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Members are initialised in the order they are declared, so root must stay ahead of folder and
// parent, which are built from it.
struct Folder {
  QString root = TestSupport::makeTempDir(QStringLiteral("save"));
  QString folder = root + QStringLiteral("/a/b/JPG");
  QString parent = root + QStringLiteral("/a/b");
  QStringList names{QStringLiteral("IMG_0001.JPG")};
  Folder(bool withDate = true) {
    QDir().mkpath(folder);
    ReportFixtures::Exif e;
    // This capture time is what yields the stamp 2025_030514 in the expected file names. Without
    // it the stamp has to come from another source.
    if (withDate) e.dateTimeOriginal = QStringLiteral("2025:03:05 14:00:00");
    // An EXPECT is used because the ASSERT macros return from the function, which a constructor
    // does not allow.
    EXPECT_TRUE(ReportFixtures::writeJpeg(folder + QStringLiteral("/IMG_0001.JPG"), e));
  }
};

}  // namespace

TEST(AssistantReportFile, JsonHasTheFifteenSortedKeys) {
  const QByteArray json = reportJson(workedExample(), QStringLiteral("/x/a/b/JPG"));
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError);
  const QJsonObject o = doc.object();
  // Both rates appear under names unlike their fields in one case: the density field is written as
  // "efficiency". The green set has no key at all.
  const QStringList keys{"durationMinutes",   "efficiency",           "estimatedShots", "folderPath",
                         "horizontalCount",   "horizontalPercentage", "lensAll",        "lensBlue",
                         "lensRed",           "pickPerMinute",        "shotDensity",    "shotPerMinute",
                         "validShutters",     "verticalCount",        "verticalPercentage"};
  // QJsonObject sorts its keys itself, so this proves which keys exist but not their order in the
  // written bytes; the loop below checks that.
  EXPECT_EQ(o.keys(), keys);
  // The text itself lists them in that order, one member per line.
  qsizetype last = -1;
  for (const QString& k : keys) {
    // The quotes and colon keep a key from matching inside a longer word or a value. A missing key
    // gives -1, which is never greater than last, so it fails too.
    const qsizetype at = json.indexOf(("\"" + k + "\":").toUtf8());
    EXPECT_GT(at, last) << k.toStdString();
    last = at;
  }
  // More line breaks than keys means the indented form; compact JSON would have none between
  // members.
  EXPECT_GT(json.count('\n'), 15);

  EXPECT_EQ(o["folderPath"].toString(), "/x/a/b/JPG");
  EXPECT_EQ(o["validShutters"].toInteger(), 3);
  EXPECT_EQ(o["estimatedShots"].toInteger(), 5);
  EXPECT_EQ(o["durationMinutes"].toInteger(), 70);
  EXPECT_EQ(o["shotDensity"].toDouble(), 0.0);
  EXPECT_EQ(o["efficiency"].toDouble(), 1.7);
  // The per-minute figures are written unrounded, about 0.043 here, while shotDensity has already
  // been rounded to 0.0.
  EXPECT_DOUBLE_EQ(o["pickPerMinute"].toDouble(), 3.0 / 70);
  EXPECT_DOUBLE_EQ(o["shotPerMinute"].toDouble(), 5.0 / 70);
  EXPECT_EQ(o["horizontalCount"].toInteger(), 1);
  EXPECT_EQ(o["verticalCount"].toInteger(), 2);
  // Shares are cut to whole percents, not rounded: 1 / 3 gives 33 and 2 / 3 gives 66, so the two
  // need not add up to 100.
  EXPECT_EQ(o["horizontalPercentage"].toInteger(), 33);
  EXPECT_EQ(o["verticalPercentage"].toInteger(), 66);
  {  // A share that floating point puts a hair below its whole percent.
    AssistantReportData r = workedExample();
    // In double arithmetic 29 / 100 * 100 is 28.999999999999996, and plain truncation would report
    // 28.
    r.validShutters = 100;
    r.horizontalCount = 29;
    r.verticalCount = 71;
    const QJsonObject p = AssistantReportFile::reportDictionary(r, "/x/a/b/JPG");
    EXPECT_EQ(p["horizontalPercentage"].toInteger(), 29);
    EXPECT_EQ(p["verticalPercentage"].toInteger(), 71);
  }

  const QJsonObject all = o["lensAll"].toObject();
  // The counters coveredCount, unknownCount and totalCount are not written; a reader of the file
  // gets the four buckets and the camera map.
  EXPECT_EQ(all.keys(), (QStringList{"portrait", "standard", "tele", "unknownByCamera", "wide"}));
  EXPECT_EQ(all["wide"].toArray(), (QJsonArray{QJsonObject{{"count", 1}, {"focal", 24}}}));
  EXPECT_EQ(all["portrait"].toArray(), (QJsonArray{QJsonObject{{"count", 1}, {"focal", 85}}}));
  // An empty bucket is written as an empty array rather than left out, so the shape of a lens
  // object stays the same.
  EXPECT_EQ(all["standard"].toArray(), QJsonArray{});
  EXPECT_EQ(all["unknownByCamera"].toObject(), (QJsonObject{{"Canon Canon EOS R5", 1}}));
  EXPECT_EQ(o["lensRed"].toObject()["unknownByCamera"].toObject(), QJsonObject{});
  EXPECT_EQ(o["lensBlue"].toObject()["tele"].toArray(), QJsonArray{});

  // No minutes: the per-minute figures are 0.
  AssistantReportData none = workedExample();
  none.durationMinutes = 0;
  const QJsonObject z = reportDictionary(none, "/x");
  EXPECT_EQ(z["pickPerMinute"].toDouble(), 0.0);
  EXPECT_EQ(z["shotPerMinute"].toDouble(), 0.0);
  // With no files the share is 0 even though verticalCount is still 2, so the division by
  // validShutters is never made.
  none.validShutters = 0;
  EXPECT_EQ(reportDictionary(none, "/x")["verticalPercentage"].toInteger(), 0);
}

TEST(AssistantReportFile, Text) {
  // The rates carry one decimal: 3 / 70 = 0.04 shows as 0.0 and 5 / 70 = 0.07 as 0.1. A lens
  // section without entries keeps its heading, and the last heading ends the text without a line
  // break.
  const QString expected = QStringLiteral(
      "【文件夹位置】/x/a/b/JPG\n"
      "【有效快门】3 / 【拍摄计数】5\n"
      "【执行效率】0.0 / 0.1 张/分钟 ～ 1.7 倍\n"
      "【横】1张 33% 【竖】2张 66%\n"
      "--- 全部 ---\n"
      "【广角24】1 张\n"
      "【人像85】1 张\n"
      "【CAM:5】1 张\n"
      "--- 模特选图 ---\n"
      "--- 摄影师选图 ---");
  EXPECT_EQ(text(workedExample(), QStringLiteral("/x/a/b/JPG")), expected);

  AssistantReportData r = workedExample();
  r.durationMinutes = 0;
  r.lensRed.tele.entries = {{135, 2}, {200, 7}};
  r.lensRed.standard.entries = {{50, 12}};
  // Cameras are listed by name, not by count: Canon, ILCE, Leica, giving 2, 3 and 1.
  r.lensBlue.unknownByCamera = {{"ILCE-7M4", 3}, {"Leica M", 1}, {"Canon EOS R5", 2}};
  r.lensGreen = r.lensRed;  // never in the text
  const QStringList lines = text(r, std::nullopt).split('\n');
  // Without a folder the location line is dropped altogether, so the shutter line comes first.
  EXPECT_EQ(lines.first(), "【有效快门】3 / 【拍摄计数】5");
  EXPECT_EQ(lines[1], "【执行效率】0.0 / 0.0 张/分钟 ～ 1.7 倍");
  // Four lines are the heading and its three entries. The lengths run upwards across the buckets,
  // whatever their counts: 135 with 2 stands before 200 with 7.
  const QStringList red = lines.mid(lines.indexOf("--- 模特选图 ---"), 4);
  EXPECT_EQ(red, (QStringList{"--- 模特选图 ---", "【标准50】12 张", "【长焦135】2 张", "【长焦200】7 张"}));
  // Taking the rest of the text also proves that nothing follows the blue section, the green set
  // included.
  const QStringList blue = lines.mid(lines.indexOf("--- 摄影师选图 ---"));
  EXPECT_EQ(blue, (QStringList{"--- 摄影师选图 ---", "【CAM:5】2 张", "【CAM:74】3 张", "【CAM:X】1 张"}));
  EXPECT_FALSE(text(r, std::nullopt).endsWith('\n'));
}

TEST(AssistantReportFile, NameParts) {
  // At most the last three parts of the path are joined, and a trailing slash adds no empty part.
  EXPECT_EQ(folderNames("/Users/me/Shoots/2025-03-05/JPG"), "Shoots_2025-03-05_JPG");
  EXPECT_EQ(folderNames("/tmp/x/a/b/JPG/"), "a_b_JPG");
  EXPECT_EQ(folderNames("/a/JPG"), "a_JPG");  // the root adds no name
  EXPECT_EQ(folderNames("/JPG"), "JPG");
  // The stamp is year, month, day and hour; minutes are cut, so 14:59:59 still belongs to hour 14.
  EXPECT_EQ(reportTimeStamp(QDateTime(QDate(2025, 3, 5), QTime(14, 59, 59))), "2025_030514");
  EXPECT_EQ(reportFileName("/x/a/b/JPG", "2025_030514", 1), "report_a_b_JPG_2025_030514_01.json");
  // Two digits are a minimum width, not a limit: 1 becomes 01, while 100 is written in full.
  EXPECT_EQ(reportFileName("/x/a/b/JPG", "2025_030514", 100), "report_a_b_JPG_2025_030514_100.json");
}

TEST(AssistantReportFile, SavesBesideTheFolderAndNeverReplaces) {
  Folder f;
  const AssistantReportData r = workedExample();
  const SaveResult first = save(r, f.folder, f.names);
  ASSERT_TRUE(first.ok()) << first.error.toStdString();
  EXPECT_EQ(first.path, f.parent + "/report_a_b_JPG_2025_030514_01.json");
  const QByteArray firstBytes = contents(first.path);
  EXPECT_EQ(firstBytes, reportJson(r, f.folder));

  AssistantReportData other = r;
  other.validShutters = 4;
  // Same folder and same capture hour give the same stamp, so only the running number can keep the
  // two reports apart.
  const SaveResult second = save(other, f.folder, f.names);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.path, f.parent + "/report_a_b_JPG_2025_030514_02.json");
  EXPECT_EQ(contents(first.path), firstBytes) << "the first report is untouched";
  EXPECT_EQ(contents(second.path), reportJson(other, f.folder));

  // Any entry takes a number, a folder too; no temporary is left behind.
  QDir().mkdir(f.parent + "/report_a_b_JPG_2025_030514_03.json");
  EXPECT_EQ(save(r, f.folder, f.names).path, f.parent + "/report_a_b_JPG_2025_030514_04.json");
  // Hidden files are included so that a leftover temporary would be counted. The three files are
  // 01, 02 and 04; number 03 is a directory and is not listed.
  const QStringList left = QDir(f.parent).entryList(QDir::Files | QDir::Hidden);
  EXPECT_EQ(left.size(), 3) << left.join(' ').toStdString();

  // Without a folder: nothing, and no error to show.
  const SaveResult none = save(r, std::nullopt, f.names);
  // Not ok with an empty error means there was nothing to save, so a caller has to look at error
  // before showing a failure.
  EXPECT_FALSE(none.ok());
  EXPECT_TRUE(none.error.isEmpty());
}

TEST(AssistantReportFile, CounterGoesPastNinetyNine) {
  Folder f;
  for (int n = 1; n <= 99; ++n) {
    QFile taken(f.parent + "/" + reportFileName(f.folder, "2025_030514", n));
    // Opening for writing is enough to create the entry; even an empty file takes its number.
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
  }
  EXPECT_EQ(save(workedExample(), f.folder, f.names).path, f.parent + "/report_a_b_JPG_2025_030514_100.json");
}

TEST(AssistantReportFile, ConcurrentSavesTakeDistinctNames) {
  Folder f;
  QList<int> runs(8);
  std::iota(runs.begin(), runs.end(), 1);
  // All eight runs aim at the same folder and stamp and so compete for the same numbers. Each
  // carries its own validShutters value to make its file recognisable afterwards.
  const QList<SaveResult> results = QtConcurrent::blockingMapped(runs, [&](int i) {
    AssistantReportData r = workedExample();
    r.validShutters = i;
    return save(r, f.folder, f.names);
  });
  QSet<QString> paths;
  for (const SaveResult& s : results) {
    ASSERT_TRUE(s.ok()) << s.error.toStdString();
    paths.insert(s.path);
  }
  EXPECT_EQ(paths.size(), 8);
  // Distinct paths alone would not show whose content ended up in them; eight different values
  // read back prove that each report survived.
  QSet<qint64> shutters;
  for (const QString& p : paths) shutters.insert(QJsonDocument::fromJson(contents(p))["validShutters"].toInteger());
  EXPECT_EQ(shutters.size(), 8) << "no save replaced another";
}

TEST(AssistantReportFile, TimeStampFallsBackToNow) {
  Folder f(false);
  const QString before = reportTimeStamp(QDateTime::currentDateTime());
  const QString stamp = reportTimeStamp(f.folder, f.names);
  const QString after = reportTimeStamp(QDateTime::currentDateTime());
  // The hour may change while the test runs, so the stamp may match the time taken just before or
  // just after the call.
  EXPECT_TRUE(stamp == before || stamp == after) << stamp.toStdString();
  // With no file names there is no capture date to read; just the length of the stamp is compared.
  EXPECT_EQ(reportTimeStamp(f.folder, {}).size(), QStringLiteral("2025_030514").size());
}

TEST(AssistantReportFile, WriteFailureIsLoggedAndReported) {
  TestSupport::LogCapture log;
  // The parent directory does not exist either, and saving does not create it, so the write has to
  // fail.
  const QString missing = TestSupport::makeTempDir(QStringLiteral("gone")) + "/no/such/JPG";
  const SaveResult result = save(workedExample(), missing, {});
  EXPECT_FALSE(result.ok());
  EXPECT_FALSE(result.error.isEmpty());
  // An ASSERT, since first() on an empty list is not allowed.
  ASSERT_EQ(log.lines().size(), 1);
  EXPECT_TRUE(log.lines().first().startsWith("保存报告失败: ")) << log.lines().first().toStdString();
}

TEST(AssistantReportFile, SaveAsyncAnswersOnTheGuiThread) {
  Folder f;
  QObject context;
  std::optional<SaveResult> result;
  // The callback writes to a local variable by reference, so the test has to wait for the answer
  // before it reads the result.
  saveAsync(workedExample(), f.folder, f.names, &context, [&](const SaveResult& r) {
    EXPECT_EQ(QThread::currentThread(), qApp->thread());
    result = r;
  });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return result.has_value(); }));
  EXPECT_EQ(result->path, f.parent + "/report_a_b_JPG_2025_030514_01.json");
}
