// A folder's vision index and summary follow its pictures: our grouping,
// its clean-up and the split rename and move the entries with the files, and
// a folder another program renamed still finds its index.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "analysis/vision/NameWork.h"
#include "analysis/vision/VisionIndexFile.h"
#include "analysis/vision/VisionIndexFolder.h"
#include "analysis/vision/VisionIndexMoves.h"
#include "analysis/vision/VisionIndexService.h"
#include "analysis/vision/VisionJson.h"
#include "analysis/vision/VisionSummary.h"
#include "analysis/vision/VisionSummaryService.h"
#include "platform/WriteBack.h"
#include "tools/SplitTool.h"

namespace {

// A shoot folder whose three pictures an index run analysed.
struct IndexedFolder {
  QString shoot = TestSupport::makeTempDir("indexed") + "/shoot";
  QString folder = shoot + "/JPG";
  QStringList names{"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg"};

  IndexedFolder() {
    QDir().mkpath(folder);
    std::vector<VisionRecognitionResult> results;
    for (int i = 0; i < names.size(); ++i) {
      EXPECT_TRUE(TestSupport::writeBytes(folder + "/" + names[i], "picture " + names[i].toUtf8()));
      VisionRecognitionResult r;
      r.fileName = names[i];
      r.filePath = folder + "/" + names[i];
      r.recognizedObjects = QStringList{i == 0 ? "people" : "dog"};
      r.sceneClassification = r.recognizedObjects;
      r.classificationMark = i == 0 ? "MARK_PEOPLE" : "MARK_UNTAG";
      results.push_back(r);
    }
    const auto index = VisionIndexFolder::makeIndexFolder(folder, nullptr);
    EXPECT_TRUE(index);
    const QString key = visionIndexKey(folder);
    const QString stamp = VisionIndexFolder::runStamp();
    QString why;
    EXPECT_TRUE(VisionJson::writeAtomically(
        *index + "/" + VisionIndexFolder::fileName(VisionIndexFolder::kIndexPrefix, stamp, key),
        VisionJson::serialize(VisionIndexFile::indexObject(results, folder, QDateTime::currentDateTimeUtc())), &why));
    EXPECT_TRUE(VisionJson::writeAtomically(
        *index + "/" + VisionIndexFolder::fileName(VisionIndexFolder::kSummaryPrefix, stamp, key),
        VisionJson::serialize(VisionSummaryFile::summaryObject(visionTagSummaries(results), visionImageTags(results),
                                                               folder, QDateTime::currentDateTimeUtc())),
        &why));
    VisionIndexMoves::install();
  }
  // The index the readers find for `in`, by file name: its MARK labels.
  static QMap<QString, QString> marks(const QString& in) {
    EXPECT_TRUE(TestSupport::waitUntil([] { return !VisionIndexMoves::busy(); }));
    QMap<QString, QString> out;
    const auto index = VisionIndexService::shared().findLatest(in, QDir(in).entryList(QDir::Files));
    if (!index) return out;
    for (auto it = index->results.cbegin(); it != index->results.cend(); ++it) {
      out.insert(it.key(), it->classificationMark);
      EXPECT_EQ(it->filePath, in + "/" + it.key());
    }
    return out;
  }
  static QStringList taggedNames(const QString& in) {
    const auto summary = VisionSummaryService::shared().findLatestSummary(in, QDir(in).entryList(QDir::Files));
    return summary ? summary->imageTags.keys() : QStringList();
  }
};

}  // namespace

TEST(VisionIndexMoves, FollowsOurGroupingCleanUpAndSplit) {
  ScopedAllowBlockingForTesting allow;  // the engine, called here directly
  IndexedFolder f;
  ASSERT_EQ(EDIT1_NAMEWORK::groupFiles(f.folder, std::nullopt).renamed, 3);
  // The people picture stands alone by its MARK label: its own group.
  const QMap<QString, QString> grouped = IndexedFolder::marks(f.folder);
  ASSERT_EQ(grouped.size(), 3) << grouped.keys().join(", ").toStdString();
  for (auto it = grouped.cbegin(); it != grouped.cend(); ++it) {
    EXPECT_TRUE(EDIT1_NAMEWORK::hasGroupTag(it.key())) << it.key().toStdString();
    EXPECT_EQ(it.value(), EDIT1_NAMEWORK::withoutGroupTag(it.key()) == "IMG_0001.jpg" ? "MARK_PEOPLE" : "MARK_UNTAG");
  }
  EXPECT_EQ(IndexedFolder::taggedNames(f.folder), grouped.keys());

  ASSERT_EQ(EDIT1_NAMEWORK::cleanGroupPrefixes(f.folder, std::nullopt).renamed, 3);
  const QMap<QString, QString> cleaned = IndexedFolder::marks(f.folder);
  EXPECT_EQ(cleaned.keys(), f.names);
  EXPECT_EQ(cleaned.value("IMG_0001.jpg"), "MARK_PEOPLE");

  // The split moves them into JPG/JPG: their entries go to that folder's
  // index (beside it, in JPG/_index); the folder they left keeps none.
  ASSERT_TRUE(SplitTool::run(f.folder).complete());
  const QString split = f.folder + "/JPG";
  EXPECT_EQ(IndexedFolder::marks(split).keys(), f.names);
  EXPECT_EQ(IndexedFolder::marks(split).value("IMG_0001.jpg"), "MARK_PEOPLE");
  EXPECT_EQ(IndexedFolder::taggedNames(split), f.names);
  EXPECT_TRUE(IndexedFolder::marks(f.folder).isEmpty());
}

TEST(VisionIndexMoves, AFolderAnotherProgramRenamedFindsItsIndex) {
  ScopedAllowBlockingForTesting allow;  // the engine, called here directly
  IndexedFolder f;
  const QString renamed = f.shoot + "/picked";
  ASSERT_EQ(::rename(QFile::encodeName(f.folder), QFile::encodeName(renamed)), 0);
  const auto index = VisionIndexService::shared().findLatest(renamed, f.names);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->results.keys(), f.names);
  // A sibling that holds only some of those names is another folder.
  const QString sibling = f.shoot + "/other";
  QDir().mkpath(sibling);
  ASSERT_TRUE(TestSupport::writeBytes(sibling + "/IMG_0001.jpg", "x"));
  EXPECT_FALSE(VisionIndexService::shared().findLatest(sibling, {"IMG_0001.jpg"}));
}

// Another program saves the index (an entry of its own added) at the last
// moment before ours is written: its entry stays, and our rename goes onto it.
TEST(VisionIndexMoves, AnIndexSavedDuringOurWriteKeepsItsEntry) {
  ScopedAllowBlockingForTesting allow;  // the engine, called here directly
  IndexedFolder f;
  const QString indexFolder = VisionIndexFolder::indexFolderPath(f.folder);
  int saved = 0;
  WriteBack::setBeforeWriteHook([&](const QString& at) {
    if (!QFileInfo(at).fileName().startsWith(VisionIndexFolder::kIndexPrefix) || saved++) return;
    QJsonObject top = QJsonDocument::fromJson(TestSupport::readBytes(at)).object();
    QJsonArray results = top.value("results").toArray();
    QJsonObject theirs = results.at(0).toObject();
    theirs.insert("fileName", "THEIRS.jpg");
    theirs.insert("filePath", f.folder + "/THEIRS.jpg");
    results.append(theirs);
    top.insert("results", results);
    ASSERT_TRUE(TestSupport::writeBytes(at + ".new", QJsonDocument(top).toJson()));
    ASSERT_EQ(std::rename(QFile::encodeName(at + ".new").constData(), QFile::encodeName(at).constData()), 0);
  });
  ASSERT_TRUE(TestSupport::writeBytes(f.folder + "/THEIRS.jpg", "their picture"));
  ASSERT_EQ(::rename(QFile::encodeName(f.folder + "/IMG_0002.jpg"), QFile::encodeName(f.folder + "/B.jpg")), 0);
  VisionIndexMoves::follow({{f.folder + "/IMG_0002.jpg", f.folder + "/B.jpg", false}});
  WriteBack::setBeforeWriteHook(nullptr);
  EXPECT_EQ(saved, 2);
  EXPECT_EQ(IndexedFolder::marks(f.folder).keys(), (QStringList{"B.jpg", "IMG_0001.jpg", "IMG_0003.jpg", "THEIRS.jpg"}));
  EXPECT_EQ(QDir(indexFolder).entryList(QDir::Files | QDir::Hidden).size(), 2);  // the index and its summary alone
}

// A folder at the index's lock name: the lock cannot be taken, so the index
// is not written over; the log names the lock and why.
TEST(VisionIndexMoves, AnIndexWhoseLockCannotBeTakenIsNotWritten) {
  ScopedAllowBlockingForTesting allow;  // the engine, called here directly
  IndexedFolder f;
  const QString indexFolder = VisionIndexFolder::indexFolderPath(f.folder);
  const QString lock = indexFolder + "/.index.lock";
  ASSERT_TRUE(QDir().mkpath(lock));
  QMap<QString, QByteArray> before;
  for (const QString& name : QDir(indexFolder).entryList(QDir::Files))
    before.insert(name, TestSupport::readBytes(indexFolder + "/" + name));
  TestSupport::LogCapture log;
  ASSERT_EQ(::rename(QFile::encodeName(f.folder + "/IMG_0002.jpg"), QFile::encodeName(f.folder + "/B.jpg")), 0);
  VisionIndexMoves::follow({{f.folder + "/IMG_0002.jpg", f.folder + "/B.jpg", false}});
  ASSERT_TRUE(TestSupport::waitUntil([] { return !VisionIndexMoves::busy(); }));
  for (auto it = before.cbegin(); it != before.cend(); ++it)
    EXPECT_EQ(TestSupport::readBytes(indexFolder + "/" + it.key()), it.value()) << it.key().toStdString();
  EXPECT_EQ(QDir(indexFolder).entryList(QDir::Files).size(), before.size());
  EXPECT_FALSE(log.lines().filter("无法锁定 " + lock + "：").isEmpty()) << log.lines().join('\n').toStdString();
  EXPECT_TRUE(QFileInfo(lock).isDir());
}
