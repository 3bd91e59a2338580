// The `_index` folder, the folder key, the run stamp and the candidate order.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "analysis/vision/VisionIndexFolder.h"
#include "analysis/vision/VisionJson.h"

using namespace VisionIndexFolder;

namespace {
// Splits at the last underscore because the name part may hold underscores of its own, as in
// img_set-a. That works as long as the hash contains none, which KeyNamePart checks.
QString namePart(const QString& key) { return key.left(key.lastIndexOf('_')); }
QString hashPart(const QString& key) { return key.mid(key.lastIndexOf('_') + 1); }

// Creates a candidate with a chosen modification time. The flush comes before setFileTime so that
// a late write on close cannot replace that time.
void touch(const QString& path, const QDateTime& mtime, const QByteArray& bytes = "{}") {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  f.flush();
  f.setFileTime(mtime, QFileDevice::FileModificationTime);
}
}  // namespace

TEST(VisionIndexFolder, IndexFolderIsBesideTheFolder) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  EXPECT_EQ(indexFolderPath("/Volumes/CARD/DCIM/Shoot"), "/Volumes/CARD/DCIM/_index");
  // A trailing slash must not make the folder its own parent, which would put _index inside the
  // shoot.
  EXPECT_EQ(indexFolderPath("/Volumes/CARD/DCIM/Shoot/"), "/Volumes/CARD/DCIM/_index");
  EXPECT_EQ(indexFolderPath("/a/b/c"), "/a/b/_index");
  // For a folder directly under the root the result has one slash, not two.
  EXPECT_EQ(indexFolderPath("/shoot"), "/_index");
  EXPECT_EQ(lastPathComponent("/a/b/"), "b");
}

TEST(VisionIndexFolder, KeyNamePart) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  // The last path component is lowercased, and each code point other than a-z, 0-9, "_" and "-"
  // becomes one "-". In "Roll 03 (A)" the space and the bracket give the double "--". The composed
  // é is replaced whole, giving "caf-", while the decomposed form keeps its e and loses the accent
  // mark, giving "cafe-".
  const std::vector<std::pair<QString, QString>> cases = {
      {"/m/Roll 03 (A)", "roll-03--a-"},
      {"/m/IMG_Set-A", "img_set-a"},
      {"/m/My Shoot (1)", "my-shoot--1-"},
      {"/m/2024 婚礼", "2024---"},
      {QString::fromUtf8("/m/Caf\u00e9"), "caf-"},
      {QString::fromUtf8("/m/Cafe\u0301"), "cafe-"},
      {"/m/a b", "a-b"},
      {"/m/a.b", "a-b"},
      {"/m/b/", "b"},
      {QString::fromUtf8("/m/\U0001F600x"), "-x"},  // one code point, one "-"
  };
  for (const auto& [path, name] : cases) {
    SCOPED_TRACE(path.toStdString());
    const QString key = visionIndexKey(path);
    EXPECT_EQ(namePart(key), name);
    EXPECT_TRUE(QRegularExpression("^[0-9a-z]+$").match(hashPart(key)).hasMatch()) << key.toStdString();
  }
}

TEST(VisionIndexFolder, KeyHashCoversThePathAndChangesPerLaunch) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  EXPECT_EQ(visionIndexKey("/a/b"), visionIndexKey("/a/b"));
  // The path is hashed as given: a trailing slash changes the hash although the name part is "b"
  // for both. Callers that want one key for a folder must spell its path one way.
  EXPECT_NE(hashPart(visionIndexKey("/a/b")), hashPart(visionIndexKey("/a/b/")));
  // Both name parts come out as "a-b", so it is the hash that keeps the two folders apart.
  EXPECT_NE(visionIndexKey("/m/a b"), visionIndexKey("/m/a.b"));
  // Canonically equivalent spellings of one path hash alike.
  EXPECT_EQ(hashPart(visionIndexKey(QString::fromUtf8("/m/Caf\u00e9"))), hashPart(visionIndexKey(QString::fromUtf8("/m/Cafe\u0301"))));

  // Another launch of a program gives the same folder another key.
  const QString helper = QCoreApplication::applicationFilePath();
  // Runs this same test program again with the filter set to DISABLED_PrintKey and picks the key
  // out of the test output. A child that prints no key gives an empty string.
  auto keyInNewProcess = [&] {
    QProcess p;
    p.start(helper, {"--gtest_filter=VisionIndexFolder.DISABLED_PrintKey", "--gtest_also_run_disabled_tests"});
    p.waitForFinished(30000);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const auto m = QRegularExpression("KEY=(\\S+)").match(out);
    return m.hasMatch() ? m.captured(1) : QString();
  };
  const QString a = keyInNewProcess(), b = keyInNewProcess();
  // An empty string would differ from any real key and let the last check pass for the wrong
  // reason.
  ASSERT_FALSE(a.isEmpty());
  EXPECT_TRUE(a.startsWith("roll-03--a-_"));
  EXPECT_NE(a, b);
}

// Runs in the child process started by the test above and is disabled so that a normal run skips
// it. The "KEY=" text and the folder must stay in step with the pattern and the "roll-03--a-_"
// prefix expected there.
TEST(VisionIndexFolder, DISABLED_PrintKey) { printf("KEY=%s\n", qPrintable(visionIndexKey("/m/Roll 03 (A)"))); }

TEST(VisionIndexFolder, RunStampAndNames) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  // The stamp is month, day, hour, minute and second with two digits each and no year, so February
  // 1 at 09:07:05 becomes 0201090705.
  EXPECT_EQ(runStamp(QDateTime(QDate(2025, 2, 1), QTime(9, 7, 5))), "0201090705");
  EXPECT_EQ(fileName(kIndexPrefix, "0303140509", "my-shoot--1-_x1"), "vision_index_0303140509_my-shoot--1-_x1.json");
  EXPECT_EQ(VisionJson::formatDate(QDateTime(QDate(2025, 3, 1), QTime(8, 30, 15, 250), Qt::UTC)), "2025-03-01T08:30:15.250Z");
  EXPECT_TRUE(VisionJson::parseDate("2025-03-01T08:30:15.250Z"));
  // A zone offset is accepted as well as Z; this is the same instant as the line above.
  EXPECT_TRUE(VisionJson::parseDate("2025-03-01T16:30:15.250+08:00"));
  // The milliseconds are required, so a date that is otherwise well formed is refused without
  // them.
  EXPECT_FALSE(VisionJson::parseDate("2025-03-01T08:30:15Z"));
  EXPECT_FALSE(VisionJson::parseDate("yesterday"));
}

TEST(VisionIndexFolder, CandidatesPreferTheKeyThenNewestFirst) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir("cand");
  const QString key = "roll_k1";
  const QDateTime base = QDateTime::currentDateTime().addDays(-1);
  // The two files with the key come first although 0103 is newer than both. Within each group the
  // newer time leads.
  touch(dir + "/vision_index_0101000000_roll_k1.json", base);
  touch(dir + "/vision_index_0102000000_roll_k1.json", base.addSecs(60));
  touch(dir + "/vision_index_0103000000_roll_old.json", base.addSecs(120));
  // The extension matches in any case, but the prefix does not, as the upper-case file on the next
  // line shows.
  touch(dir + "/vision_index_0104000000_roll_older.JSON", base.addSecs(30));
  // The four files that must be left out get the newest time, so any that slipped through would
  // show up near the front of its group.
  touch(dir + "/VISION_INDEX_0301101010_x.json", base.addSecs(500));
  touch(dir + "/.vision_index_0105000000_roll_k1.json", base.addSecs(500));
  touch(dir + "/vision_index_0106000000_roll_k1.json.Xa81Kq", base.addSecs(500));  // a write cut short
  touch(dir + "/vision_summary_0101000000_roll_k1.json", base.addSecs(500));
  QStringList names;
  for (const QString& p : candidateFiles(dir, kIndexPrefix, key)) names << QFileInfo(p).fileName();
  EXPECT_EQ(names, (QStringList{"vision_index_0102000000_roll_k1.json", "vision_index_0101000000_roll_k1.json",
                                "vision_index_0103000000_roll_old.json", "vision_index_0104000000_roll_older.JSON"}));
  // A folder that does not exist gives an empty list, so callers need no check of their own.
  EXPECT_TRUE(candidateFiles(dir + "/missing", kIndexPrefix, key).isEmpty());
}

// A card keeps modification times to two seconds: two runs in that time
// tie, and the later run (the later stamp) is the one the readers take.
TEST(VisionIndexFolder, CandidatesOfEqualTimesTakeTheLaterRunFirst) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir("tie");
  const QDateTime at = QDateTime::currentDateTime().addDays(-1);
  // All four times are equal, so the order rests on the names alone. The key still ranks above the
  // stamp: 0101000000 with the key comes before 0101000001 without it.
  touch(dir + "/vision_index_0101000000_roll_k1.json", at);
  touch(dir + "/vision_index_0101000001_roll_k1.json", at);
  touch(dir + "/vision_index_0101000000_roll_old.json", at);
  touch(dir + "/vision_index_0101000001_roll_old.json", at);
  QStringList names;
  for (const QString& p : candidateFiles(dir, kIndexPrefix, "roll_k1")) names << QFileInfo(p).fileName();
  EXPECT_EQ(names, (QStringList{"vision_index_0101000001_roll_k1.json", "vision_index_0101000000_roll_k1.json",
                                "vision_index_0101000001_roll_old.json", "vision_index_0101000000_roll_old.json"}));
}

TEST(VisionIndexFolder, SortByModificationDateIsStableAndPutsUnreadableLast) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir("sort");
  const QDateTime t = QDateTime::currentDateTime().addDays(-2);
  touch(dir + "/a", t);
  touch(dir + "/b", t.addSecs(10));
  touch(dir + "/c", t);
  // The missing file stands first so that it has to move. a and c share a time and must keep the
  // order they have here, since this sort does not look at names to break a tie.
  QStringList paths{dir + "/missing", dir + "/a", dir + "/b", dir + "/c"};
  sortURLsByModificationDateInPlace(paths);
  EXPECT_EQ(paths, (QStringList{dir + "/b", dir + "/a", dir + "/c", dir + "/missing"}));
}
