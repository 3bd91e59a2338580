// The tag summary: statistics, file format, writer, finder and parser.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "analysis/vision/VisionIndexFolder.h"
#include "analysis/vision/VisionSummary.h"
#include "analysis/vision/VisionSummaryService.h"

namespace {
// Builds a result in memory; no picture exists at the path. Objects and scene labels are separate
// lists that the statistics merge for each picture, while text is kept apart.
VisionRecognitionResult r(const QString& name, QStringList objects, QStringList scene, QStringList text = {}) {
  VisionRecognitionResult x;
  x.fileName = name;
  x.filePath = "/f/" + name;
  x.recognizedObjects = objects;
  x.sceneClassification = scene;
  x.recognizedText = text;
  return x;
}

// One picture with a label in both lists, one with text alone and one with nothing. The last must
// not appear among the image tags at all.
const std::vector<VisionRecognitionResult> kExample = {
    r("a.jpg", {"dog"}, {"dog", "grass"}), r("b.jpg", {}, {}, {"EXIT", "B2"}), r("c.jpg", {}, {})};

// Flushes before setting the time, because bytes still buffered would be written on close and move
// the modification time again. The finder test depends on these exact times.
void summaryWriteFile(const QString& path, const QByteArray& bytes, const QDateTime& mtime) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  f.flush();
  f.setFileTime(mtime, QFileDevice::FileModificationTime);
}
}  // namespace

TEST(VisionSummary, CountsAndImageTags) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  EXPECT_EQ(visionTagSummaries(kExample), (std::vector<VisionTagSummary>{{"dog", 1}, {"grass", 1}}));
  const auto tags = visionImageTags(kExample);
  EXPECT_EQ(tags.keys(), (QStringList{"a.jpg", "b.jpg"}));
  EXPECT_EQ(tags["a.jpg"], (QStringList{"dog", "grass"}));
  // Text counts as a tag of its picture, sorted here from EXIT, B2 to B2, EXIT, although it is
  // left out of the tag counts above.
  EXPECT_EQ(tags["b.jpg"], (QStringList{"B2", "EXIT"}));
  // Pictures are counted, not list entries: a tag in both lists of one
  // picture, or twice in one list, counts once; text never does; equal
  // counts keep first appearance.
  const auto counts = visionTagSummaries({r("1", {"sky", "sky"}, {"cat", "sky"}, {"sky"}), r("2", {"cat"}, {"tree"}),
                                          r("3", {"dog"}, {"dog"})});
  // The tags first appear as sky, cat, tree, dog. Only cat is in two pictures, so it moves to the
  // front, and the other three, at 1 each, keep their order.
  EXPECT_EQ(counts, (std::vector<VisionTagSummary>{{"cat", 2}, {"sky", 1}, {"tree", 1}, {"dog", 1}}));
  // As an index run records them (the same labels in both lists): one per picture.
  std::vector<VisionRecognitionResult> run;
  for (int i = 0; i < 31; ++i) run.push_back(r(QString::number(i), {"people"}, {"people"}));
  // There are 62 list entries but 31 pictures, and the count must be 31.
  EXPECT_EQ(visionTagSummaries(run), (std::vector<VisionTagSummary>{{"people", 31}}));
}

TEST(VisionSummaryService, WritesSixSortedKeysAndReadsBack) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString dir = TestSupport::makeTempDir("sum");
  const QString out = dir + "/vision_summary_0301000000_k.json";
  auto& service = VisionSummaryService::shared();
  ASSERT_TRUE(service.saveSummary(visionTagSummaries(kExample), visionImageTags(kExample), "/shoot/roll", out));
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  // Compares raw bytes, since parsing would hide the layout: four spaces of indent, with
  // generatedAt as the first key.
  EXPECT_TRUE(bytes.startsWith("{\n    \"generatedAt\""));
  const QJsonObject o = QJsonDocument::fromJson(bytes).object();
  EXPECT_EQ(o.keys(), (QStringList{"generatedAt", "imageTags", "sourceFolderName", "sourceFolderPath", "tags", "totalTags"}));
  // Counts distinct tags, dog and grass, not pictures or text.
  EXPECT_EQ(o["totalTags"].toInt(), 2);
  EXPECT_EQ(o["sourceFolderName"].toString(), "roll");
  EXPECT_EQ(o["tags"].toArray()[0].toObject(), (QJsonObject{{"count", 1}, {"tag", "dog"}}));

  const auto back = service.parseSummary(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->tagSummaries, visionTagSummaries(kExample));
  EXPECT_EQ(back->imageTags, visionImageTags(kExample));
  EXPECT_EQ(back->sourceFolderPath, QString("/shoot/roll"));
  EXPECT_TRUE(back->generatedAt);
  EXPECT_EQ(back->sourceURL, out);

  // An empty run writes an empty "tags" and 0.
  ASSERT_TRUE(service.saveSummary({}, {}, "/shoot/roll", out));
  EXPECT_TRUE(service.parseSummary(out)->tagSummaries.empty());

  // Nowhere to write: false, and no file.
  TestSupport::LogCapture log;
  // The missing folder is not created for the caller. The failure is returned as false and logged
  // in a single line.
  EXPECT_FALSE(service.saveSummary({}, {}, "/x", dir + "/missing/s.json"));
  ASSERT_EQ(log.lines().size(), 1);
  EXPECT_TRUE(log.lines()[0].startsWith("VISION_SUMMARY - 保存摘要失败: "));
}

TEST(VisionSummaryService, ParseRules) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  struct Case { const char* json; bool parses; size_t tags; int images; };
  // A "tags" array is required, and an entry that is not an object rejects the file. An entry
  // whose count is missing or not whole is merely dropped, so the second row keeps only dog. One
  // bad value in "imageTags" empties that whole map but leaves the file valid.
  const std::vector<Case> cases = {
      {R"({"tags": []})", true, 0, 0},
      {R"({"tags": [{"tag": "dog", "count": 2}, {"tag": "cat"}, {"tag": "sky", "count": 1.5}]})", true, 1, 0},
      {R"({"tags": [{"tag": "dog", "count": 2}, 3]})", false, 0, 0},
      {R"({"imageTags": {}})", false, 0, 0},
      {R"({"tags": [], "imageTags": {"a": ["x"], "b": ["y", "z"]}})", true, 0, 2},
      {R"({"tags": [], "imageTags": {"a": ["x"], "b": "y"}})", true, 0, 0},
      {R"({"tags": [], "imageTags": {"a": ["x"], "b": [1]}})", true, 0, 0},
  };
  const QString path = TestSupport::makeTempDir("parse") + "/s.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    summaryWriteFile(path, c.json, QDateTime::currentDateTime());
    const auto s = VisionSummaryService::shared().parseSummary(path);
    ASSERT_EQ(bool(s), c.parses);
    if (!s) continue;
    EXPECT_EQ(s->tagSummaries.size(), c.tags);
    EXPECT_EQ(s->imageTags.size(), c.images);
  }
  EXPECT_FALSE(VisionSummaryService::shared().parseSummary(path + ".missing"));
}

TEST(VisionSummaryService, FinderRules) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString parent = TestSupport::makeTempDir("sfind");
  const QString folder = parent + "/roll";
  QDir().mkpath(parent + "/_index");
  const QString key = visionIndexKey(folder);
  // Each file gets a set time counted from here, so which one is newest does not depend on how
  // fast the test writes them.
  const QDateTime base = QDateTime::currentDateTime().addDays(-1);
  auto summary = [](const QString& folderPath, bool withFolder = true) {
    QByteArray json = R"({"tags": [{"tag": "dog", "count": 1}], "imageTags": {"a.jpg": ["dog"]}})";
    // Cuts off the closing brace, adds the folder path as one more key and closes the object
    // again.
    if (withFolder) json.chop(1), json += ", \"sourceFolderPath\": \"" + folderPath.toUtf8() + "\"}";
    return json;
  };
  auto name = [&](const QString& stamp, const QString& k) {
    return parent + "/_index/" + VisionIndexFolder::fileName(VisionIndexFolder::kSummaryPrefix, stamp, k);
  };
  // Returns the file name of the summary found, or "none", so each expectation shows which file
  // won.
  auto found = [&](const QStringList& names = {}) {
    const auto s = VisionSummaryService::shared().findLatestSummary(folder, names);
    return s ? QFileInfo(s->sourceURL).fileName() : QString("none");
  };
  EXPECT_EQ(found(), "none");
  summaryWriteFile(name("0301000000", "roll_old"), summary(folder, false), base);
  EXPECT_EQ(found(), "none");
  // This file has an old key and names no folder. It is accepted only when the caller passes
  // picture names, and its image tags hold a.jpg.
  EXPECT_EQ(found({"a.jpg"}), "vision_summary_0301000000_roll_old.json");
  // "Roll" differs from "roll" in case only. This file is ten seconds newer than the next one, so
  // choosing it would show that case was ignored.
  summaryWriteFile(name("0302000000", "roll_old2"), summary(parent + "/Roll"), base.addSecs(20));
  summaryWriteFile(name("0303000000", "roll_old3"), summary(folder + "/"), base.addSecs(10));
  EXPECT_EQ(found(), "vision_summary_0303000000_roll_old3.json");  // a trailing slash names the same folder
  // The only current-key file does not parse: the newest valid one is still found.
  summaryWriteFile(name("0304000000", key), "{", base.addSecs(30));
  EXPECT_EQ(found(), "vision_summary_0303000000_roll_old3.json");
  summaryWriteFile(name("0305000000", key), summary(folder), base.addSecs(5));
  // The current key outranks the time: this file is at 5 seconds, older than the 0303 file at 10,
  // and still wins now that it parses.
  EXPECT_EQ(found(), "vision_summary_0305000000_" + key + ".json");
}
