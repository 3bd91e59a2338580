// The index record rules, the index JSON and the index finder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "analysis/vision/VisionIndexFile.h"
#include "analysis/vision/VisionIndexFolder.h"
#include "analysis/vision/VisionIndexService.h"
#include "analysis/vision/VisionJson.h"
#include "analysis/vision/VisionRecognition.h"

namespace {
// Builds the record the tests write and later compare against. The labels go into both the object
// list and the scene list, and the confidence and mark depend on whether there are labels: with
// none, the confidence is 0 and the mark is MARK_UNTAG.
VisionRecognitionResult result(const QString& name, QStringList labels = {}, QStringList text = {}) {
  VisionRecognitionResult r;
  r.fileName = name;
  r.filePath = "/shoot/roll/" + name;
  r.recognizedObjects = labels;
  r.sceneClassification = labels;
  r.recognizedText = text;
  r.confidence = labels.isEmpty() ? 0 : 0.4;
  r.pixelWidth = 4000;
  r.pixelHeight = 3000;
  r.classificationMark = labels.isEmpty() ? "MARK_UNTAG" : "MARK_PEOPLE";
  return r;
}

// Writes a file whose modification time the test chooses, since the finder ranks by that time. A
// failed ASSERT_TRUE in a helper returns from the helper alone, so the calling test carries on and
// then fails on its own checks too.
void writeFile(const QString& path, const QByteArray& bytes, const QDateTime& mtime) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  // The bytes must reach the file before the time is set. Left in QFile's buffer, they would be
  // written on close and move the modification time to now.
  f.flush();
  f.setFileTime(mtime, QFileDevice::FileModificationTime);
}

// Produces the bytes of a valid index in which every picture carries the one label "adult". With
// withFolder false the sourceFolderPath key is taken out after the object is built, which gives an
// index that does not say which folder it belongs to.
QByteArray indexBytes(const QString& folder, const QStringList& names, bool withFolder = true) {
  std::vector<VisionRecognitionResult> rs;
  for (const QString& n : names) rs.push_back(result(n, {"adult"}));
  QJsonObject o = VisionIndexFile::indexObject(rs, folder, QDateTime::currentDateTimeUtc());
  if (!withFolder) o.remove("sourceFolderPath");
  return VisionJson::serialize(o);
}
}  // namespace

TEST(VisionRecognition, WorkerCounts) {
  struct Case { qsizetype n; int cpus; int workers; };
  // Never more workers than cores: on two, four pictures at half speed each
  // held the first result back.
  const std::vector<Case> cases = {{0, 16, 1},  {1, 8, 1},     {3, 8, 3},      {50, 2, 2},  {99, 1, 1}, {100, 6, 6},
                                   {999, 16, 12}, {1000, 2, 2}, {5000, 32, 12}, {200, 0, 1}};
  // The count stays within the files, the cores and a ceiling of 12: 3 files on 8 cores give 3,
  // while 999 files on 16 cores give 12. No files, or a core count of 0, still gives 1.
  for (const auto& c : cases)
    EXPECT_EQ(VisionRecognition::workerCount(c.n, c.cpus), c.workers) << c.n << " files, " << c.cpus << " cpus";
}

TEST(VisionRecognition, WorkersFitInMemory) {
  constexpr qint64 MB = 1 << 20;
  constexpr qint64 shared = 300 * MB;
  struct Case { qsizetype n; int cpus; qint64 available; qint64 perWorker; int workers; };
  const std::vector<Case> cases = {
      {500, 8, 16384 * MB, 170 * MB, 4},  // the 1 GB budget bounds a roomy machine
      {500, 8, 16384 * MB, 80 * MB, 8},   // small workers: the cores bound
      {2000, 16, 65536 * MB, 50 * MB, 12},
      {500, 8, 1536 * MB, 170 * MB, 2},   // half of what is available
      {500, 16, 1024 * MB, 170 * MB, 1},
      {500, 8, 200 * MB, 170 * MB, 1},    // never none
      {500, 4, -1, 300 * MB, 2},          // unknown: the budget alone
      {50, 8, 16384 * MB, 0, 8},
      {50, 2, 16384 * MB, 80 * MB, 2},    // the cores bound before the memory
  };
  // The shared 300 MB comes off the budget before it is divided by the cost of a worker. With
  // 16384 MB available, (1024 - 300) / 170 gives 4. With 1536 MB, half is 768, and (768 - 300) /
  // 170 gives 2. A cost of 0 must not be divided by, so there the core count of 8 stands.
  for (const auto& c : cases)
    EXPECT_EQ(VisionRecognition::boundedWorkerCount(c.n, c.cpus, c.available, c.perWorker, shared), c.workers)
        << c.cpus << " cpus, " << c.available / MB << " MB available, " << c.perWorker / MB << " MB a worker";
}

TEST(VisionRecognition, KeepsTheFirstTenAboveTwoTenths) {
  using vision::ClassificationObservation;
  // The scores add up to 1.8, and the three labels are counted once as objects and once as scenes,
  // so the confidence is 1.8 / 6 = 0.3.
  const auto r = VisionRecognition::makeResult("/x/a.jpg", {{"adult", 0.9f}, {"jeans", 0.6f}, {"sky", 0.3f}}, {}, 1000, 800);
  EXPECT_EQ(r.recognizedObjects, (QStringList{"adult", "jeans", "sky"}));
  EXPECT_EQ(r.sceneClassification, r.recognizedObjects);
  EXPECT_NEAR(r.confidence, 0.3, 1e-6);  // sum / (objects + scene): half the mean
  EXPECT_EQ(r.fileName, "a.jpg");
  EXPECT_EQ(r.classificationMark, "MARK_PEOPLE");

  std::vector<ClassificationObservation> many;
  // The threshold is strict: w3 sits exactly on 0.2 and is dropped, while its neighbours at 0.21
  // stay.
  for (int i = 0; i < 10; ++i) many.push_back({QString("w%1").arg(i), i == 3 ? 0.2f : 0.21f});
  // The eleventh label is out whatever its score. The list is cut to ten before the threshold
  // applies, so the place freed by w3 is not refilled and nine labels remain.
  many.push_back({"late", 0.99f});
  // The second text observation is an empty string and must not reach recognizedText.
  const auto kept = VisionRecognition::makeResult("/x/b.png", many, {{"EXIT", 0.9f, {}}, {"", 0.5f, {}}}, 10, 10);
  EXPECT_EQ(kept.recognizedObjects.size(), 9);
  EXPECT_FALSE(kept.recognizedObjects.contains("w3"));
  EXPECT_FALSE(kept.recognizedObjects.contains("late"));
  EXPECT_EQ(kept.recognizedText, QStringList{"EXIT"});

  // The mark follows the labels that were kept: "adult" at 0.1 falls below the threshold, so the
  // picture counts as untagged. With no labels left there is nothing to average, and the
  // confidence has to be 0.
  const auto none = VisionRecognition::makeResult("/x/c.png", {{"adult", 0.1f}}, {}, 10, 10);
  EXPECT_TRUE(none.recognizedObjects.isEmpty());
  EXPECT_EQ(none.confidence, 0);
  EXPECT_EQ(none.classificationMark, "MARK_UNTAG");
}

TEST(VisionRecognition, MarkJudgesTheShapeAsSeenAndKeepsTheStoredSize) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  // A long receipt stored on its side is long as seen.
  const std::tuple<qint64, qint64, QSize, QString> rows[] = {
      {3001, 1000, QSize(1000, 3001), "MARK_DOCUMENTS_LONG"},
      {1000, 3001, QSize(3001, 1000), "MARK_DOCUMENTS"},
      {1000, 3001, QSize(), "MARK_DOCUMENTS_LONG"},  // no upright size: the stored one
  };
  // The second and third rows store the same 1000 x 3001 and differ in the seen size alone, so the
  // change of mark comes from that argument. The width and height in the record stay the stored
  // ones in every row.
  for (const auto& [w, h, seen, mark] : rows) {
    const auto r = VisionRecognition::makeResult("/x/r.jpg", {{"receipt", 0.9f}}, {}, w, h, seen);
    EXPECT_EQ(r.classificationMark, mark) << w << "x" << h;
    EXPECT_EQ(r.pixelWidth, w);
    EXPECT_EQ(r.pixelHeight, h);
  }
}

TEST(VisionIndexFile, WritesSortedPrettyJsonAndLeavesOutEmptyLists) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  // A fixed UTC time with milliseconds lets the test compare the exact text and shows that the 250
  // ms survive the trip through JSON.
  const QDateTime at(QDate(2025, 3, 1), QTime(8, 30, 15, 250), Qt::UTC);
  const QByteArray bytes = VisionJson::serialize(
      VisionIndexFile::indexObject({result("a.jpg", {"adult"}, {"EXIT"}), result("b.jpg")}, "/shoot/roll", at));
  // These two checks look at the raw bytes because parsing would hide what they test: the
  // four-space indent and the slashes written as \/.
  EXPECT_TRUE(bytes.contains("\n    \"generatedAt\": \"2025-03-01T08:30:15.250Z\""));
  EXPECT_TRUE(bytes.contains("\"sourceFolderPath\": \"\\/shoot\\/roll\""));
  const QJsonObject o = QJsonDocument::fromJson(bytes).object();
  // QJsonObject hands its keys back sorted, so this comparison settles which keys are present.
  EXPECT_EQ(o.keys(), (QStringList{"generatedAt", "results", "sourceFolderName", "sourceFolderPath", "totalImages",
                                   "totalObjects", "totalScenes", "totalText"}));
  EXPECT_EQ(o["sourceFolderName"].toString(), "roll");
  // The totals for objects, scenes and text add up the list entries. Here a.jpg brings one of each
  // and b.jpg none, so two images give 1, 1 and 1.
  EXPECT_EQ(o["totalImages"].toInt(), 2);
  EXPECT_EQ(o["totalObjects"].toInt(), 1);
  EXPECT_EQ(o["totalScenes"].toInt(), 1);
  EXPECT_EQ(o["totalText"].toInt(), 1);
  const QJsonArray results = o["results"].toArray();
  EXPECT_EQ(results[0].toObject().keys(), (QStringList{"classification", "confidence", "fileName", "filePath", "objects",
                                                       "pixelHeight", "pixelWidth", "scene", "text"}));
  // b.jpg has no labels or text, so the keys objects, scene and text are absent. Its confidence of
  // 0 is still written, because the rule covers empty lists and not zero numbers.
  EXPECT_EQ(results[1].toObject().keys(),
            (QStringList{"classification", "confidence", "fileName", "filePath", "pixelHeight", "pixelWidth"}));
  // Written in the run's order, not sorted.
  const QByteArray reversed = VisionJson::serialize(VisionIndexFile::indexObject({result("z.jpg"), result("a.jpg")}, "/r", at));
  EXPECT_LT(reversed.indexOf("z.jpg"), reversed.indexOf("a.jpg"));

  // Read back: empty lists for the missing keys, everything else as written.
  const auto data = VisionIndexFile::decode(bytes, "/idx/f.json");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->results.value("a.jpg"), result("a.jpg", {"adult"}, {"EXIT"}));
  EXPECT_EQ(data->results.value("b.jpg"), result("b.jpg"));
  EXPECT_EQ(data->generatedAt, at);
  // The source is the path passed to decode, not something read from the JSON.
  EXPECT_EQ(data->sourceURL, "/idx/f.json");
  EXPECT_EQ(data->sourceFolderPath, QString("/shoot/roll"));
}

TEST(VisionIndexFile, DecodeTolerance) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  struct Case { const char* json; bool decodes; int results; };
  // An object without a fileName and filePath pair is skipped and the rest still load, and two
  // records of one name count once. An element that is not an object fails the whole file, as does
  // a results value that is missing or not an array.
  const std::vector<Case> cases = {
      {R"({"results": []})", true, 0},
      {R"({"results": [{"fileName": "a.jpg", "filePath": "/a.jpg"}]})", true, 1},
      {R"({"results": [{"fileName": "a.jpg"}, {"fileName": "b.jpg", "filePath": "/b.jpg"}]})", true, 1},
      {R"({"results": [{"fileName": "a.jpg", "filePath": "/a"}, {"fileName": "a.jpg", "filePath": "/b"}]})", true, 1},
      {R"({"results": [1]})", false, 0},
      {R"({"results": {}})", false, 0},
      {R"({"generatedAt": "2025-03-01T08:30:15.250Z"})", false, 0},
      {R"([1, 2])", false, 0},
      {R"({"results": [)", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto d = VisionIndexFile::decode(c.json, "/f.json");
    // A null result must stop here when a decode was expected, before the size is read.
    ASSERT_EQ(bool(d), c.decodes);
    if (d) {
      EXPECT_EQ(d->results.size(), c.results);
    }
  }
  // A field of the wrong type falls back to its default without costing the record. One number
  // among the objects empties that whole list, and a width of 12.5 reads as 0 while the valid
  // height of 300 beside it is kept.
  const auto typed = VisionIndexFile::decode(R"({"generatedAt": "soon", "sourceFolderPath": 5, "results": [
      {"fileName": "a.jpg", "filePath": "/a", "objects": ["x", 1], "text": "EXIT", "confidence": "high",
       "pixelWidth": 12.5, "pixelHeight": 300, "classification": 7},
      {"fileName": "b.jpg", "filePath": "/b", "pixelWidth": 10}]})", "/f.json");
  ASSERT_TRUE(typed);
  const auto a = typed->results.value("a.jpg");
  EXPECT_TRUE(a.recognizedObjects.isEmpty());
  EXPECT_TRUE(a.recognizedText.isEmpty());
  EXPECT_EQ(a.confidence, 0);
  EXPECT_EQ(a.pixelWidth, 0);
  EXPECT_EQ(a.pixelHeight, 300);
  EXPECT_EQ(a.classificationMark, "MARK_UNTAG");
  EXPECT_EQ(typed->results.value("a.jpg").filePath, "/a");
  // A date or folder that does not read is left unset, which is different from an empty value, and
  // the records still load.
  EXPECT_FALSE(typed->generatedAt);
  EXPECT_FALSE(typed->sourceFolderPath);
  EXPECT_EQ(a.filePath, "/a");
  // A later element of the same name replaces the earlier one.
  EXPECT_EQ(VisionIndexFile::decode(R"({"results": [{"fileName": "a", "filePath": "/1"}, {"fileName": "a", "filePath": "/2"}]})", "")
                ->results.value("a").filePath,
            "/2");
}

class VisionIndexFinder : public ::testing::Test {
 protected:
  // Its tests read and write the index files directly.
  const ScopedAllowBlockingForTesting callsTheEngine;

  // Each test gets a fresh parent holding the picture folder roll03 and, beside it, the _index
  // folder that the finder searches.
  void SetUp() override {
    parent = TestSupport::makeTempDir("find");
    folder = parent + "/roll03";
    QDir().mkpath(folder);
    QDir().mkpath(parent + "/_index");
    key = visionIndexKey(folder);
    // A day in the past leaves room to add seconds for newer files without reaching the future.
    base = QDateTime::currentDateTime().addDays(-1);
  }
  // The key is a parameter so that a test can name a file with the current key or with made-up
  // text standing for an earlier launch.
  QString file(const QString& stamp, const QString& k) {
    return parent + "/_index/" + VisionIndexFolder::fileName(VisionIndexFolder::kIndexPrefix, stamp, k);
  }
  // Reduces the finder's answer to a bare file name, or "none" when there is no index, so one
  // string comparison covers both outcomes.
  QString found(const QStringList& names = {}) {
    const auto d = VisionIndexService::shared().findLatest(folder, names);
    return d ? QFileInfo(d->sourceURL).fileName() : QString("none");
  }
  QString parent, folder, key;
  QDateTime base;
};

// The file with the earlier stamp is written with the later time and must win, so the time
// outranks the stamp in the name.
TEST_F(VisionIndexFinder, NewestModificationDateWins) {
  writeFile(file("0301000000", key), indexBytes(folder, {"a.jpg"}), base.addSecs(100));
  writeFile(file("0302000000", key), indexBytes(folder, {"b.jpg"}), base);
  EXPECT_EQ(found(), "vision_index_0301000000_" + key + ".json");
  EXPECT_EQ(VisionIndexService::shared().findLatest(folder)->results.keys(), QStringList{"a.jpg"});
}

// None of these names carries the current key, so the stored folder decides. The two newer files
// are passed over because /ROLL03 differs in case and /other is another folder.
TEST_F(VisionIndexFinder, EarlierLaunchFoundByItsStoredFolder) {
  writeFile(file("0301000000", "roll03_old1"), indexBytes(folder, {"a.jpg"}), base);
  writeFile(file("0302000000", "roll03_old2"), indexBytes(parent + "/ROLL03", {"a.jpg"}), base.addSecs(50));
  writeFile(file("0303000000", "other_old3"), indexBytes(parent + "/other", {"a.jpg"}), base.addSecs(90));
  EXPECT_EQ(found(), "vision_index_0301000000_roll03_old1.json");
  // All three files contain a.jpg, yet the answer stays the same: a shared picture name does not
  // outweigh a stored folder that differs.
  EXPECT_EQ(found({"a.jpg"}), "vision_index_0301000000_roll03_old1.json");
  // A trailing slash names the same folder.
  writeFile(file("0304000000", "roll03_old4"), indexBytes(folder + "/", {"b.jpg"}), base.addSecs(30));
  EXPECT_EQ(found(), "vision_index_0304000000_roll03_old4.json");
}

TEST_F(VisionIndexFinder, BrokenCurrentFileFallsBackToNewestValidOne) {
  // A current-launch file that does not read must not hide the older, valid index.
  writeFile(file("0301000000", "roll03_old1"), indexBytes(folder, {"a.jpg"}), base);
  writeFile(file("0302000000", "roll03_old2"), indexBytes(folder, {"b.jpg"}), base.addSecs(30));
  // This file has the current key and the newest time, so it comes first, but its JSON is cut off.
  // The search must go on to the older files, where 0302 is 30 seconds newer than 0301.
  writeFile(file("0303000000", key), "{\"results\": [", base.addSecs(60));
  EXPECT_EQ(found(), "vision_index_0302000000_roll03_old2.json");
}

TEST_F(VisionIndexFinder, WithoutStoredFolderOnlySharedNamesCount) {
  writeFile(file("0301000000", "x_1"), indexBytes(folder, {"a.jpg"}, false), base);
  EXPECT_EQ(found(), "none");
  EXPECT_EQ(found({"z.jpg"}), "none");
  // One name in common is enough, even though z.jpg is not in the index. With no names given, or
  // none shared, the file cannot be tied to the folder.
  EXPECT_EQ(found({"z.jpg", "a.jpg"}), "vision_index_0301000000_x_1.json");
}

TEST_F(VisionIndexFinder, NothingWithoutIndexFolderOrWhenItIsAFile) {
  // SetUp made this folder, so it has to go before a plain file can take the same path below.
  QDir(parent + "/_index").removeRecursively();
  EXPECT_EQ(found(), "none");
  writeFile(parent + "/_index", "x", base);
  EXPECT_EQ(found(), "none");
}
