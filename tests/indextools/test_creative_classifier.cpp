// The creative classifier's reads: group tags, MARK labels under tagged
// names, the watermark names and the text result that belongs to a folder
// when sibling folders share one `_index`.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "IndexToolsFixtures.h"
#include "TestSupport.h"
#include "VisionIndexMarks.h"
#include "analysis/vision/CreativeClassifier.h"
#include "analysis/vision/VisionIndexFolder.h"
#include "analysis/vision/VisionIndexService.h"
#include "analysis/vision/WatermarkAppIDReader.h"
#include "analysis/vision/WatermarkMosaics.h"

using namespace IndexToolsFixtures;
namespace CC = CreativeClassifier;

namespace {

void writeIndex(const QString& folder, const QList<std::pair<QString, QString>>& marks) {
  TestSupport::writeIndexMarks(folder, marks);
}

// Sets the time by hand, so that which text result counts as newest does not hang on how fast the
// test writes. The ASSERT macros leave only this helper: a failure is recorded, yet the calling
// test runs on.
void setModified(const QString& path, const QDateTime& when) {
  QFile f(path);
  // setFileTime needs an open file, and ReadWrite keeps the contents where WriteOnly would
  // truncate them.
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

// A text file as written before the folder was recorded in it.
void writeOldTextFile(const QString& path, const QStringList& names) {
  QJsonArray results;
  // No `folderPath` is written, which is what makes this the old form. With it missing, only the
  // listed file names can tie the result to a folder.
  for (const QString& name : names) results.append(QJsonObject{{"fileName", name}, {"recognizedTexts", QJsonArray{"ID: abc12"}}});
  touch(path, QJsonDocument(QJsonObject{{"platform", "XHS"}, {"results", results}}).toJson());
}

}  // namespace

TEST(CreativeClassifier, GroupPrefixTable) {
  // Each row is a name, what is left after stripping and whether it counts as tagged. A tag is
  // `_G`, at least one digit and a closing `_`, at the very start and with a capital G. `_G001_`
  // is tagged and strips to an empty name, so a caller that renames has to handle that.
  const std::tuple<const char*, const char*, bool> rows[] = {
      {"_G001_IMG.JPG", "IMG.JPG", true},
      {"_G00012_IMG.JPG", "IMG.JPG", true},
      {"_G1__x.jpg", "_x.jpg", true},       // only the first tag goes
      {"_G001__G002_a.jpg", "_G002_a.jpg", true},
      {"x_G001_a.jpg", "x_G001_a.jpg", false},
      {"_G_a.jpg", "_G_a.jpg", false},
      {"_g001_a.jpg", "_g001_a.jpg", false},
      {"_G001a.jpg", "_G001a.jpg", false},
      {"_G001_", "", true},
      {"", "", false},
  };
  for (const auto& [name, stripped, tagged] : rows) {
    EXPECT_EQ(CC::stripGroupPrefix(name), stripped) << name;
    EXPECT_EQ(CC::hasGroupPrefix(name), tagged) << name;
  }
}

TEST(CreativeClassifier, WatermarkNamesAndPeoplePictures) {
  // The part after `watermark_xhs_` up to the next underscore is the run key, so different mosaics
  // of run 0301153000 lead to one text file. When a name has no such part, the whole name takes
  // the key's place, extension included, as the last two rows show.
  const std::pair<const char*, const char*> rows[] = {
      {"watermark_xhs_0301153000_1.jpg", "watermark_xhs_0301153000_text.json"},
      {"watermark_xhs_0301153000_w04xh02_5p_idx_000.jpg", "watermark_xhs_0301153000_text.json"},
      {"watermark_xhs_0301153000", "watermark_xhs_0301153000_text.json"},
      {"watermark_xhs", "watermark_xhs_watermark_xhs_text.json"},
      {"mosaic_xhs_0301153000_1.jpg", "watermark_xhs_mosaic_xhs_0301153000_1.jpg_text.json"},
  };
  for (const auto& [mosaic, text] : rows) EXPECT_EQ(CC::textResultFileName(mosaic), text) << mosaic;
  EXPECT_EQ(CC::watermarkRunKey("watermark_xhs_0301153000_1.jpg"), "0301153000");

  const QMap<QString, QString> marks{{"a", "MARK_PEOPLE"},          {"b", "MARK_ILLUSTRATION_PEOPLE"},
                                     {"c", "MARK_PEOPLE_PORTRAIT"}, {"d", "MARK_LANDSCAPE"},
                                     {"e", "MARK_PEOPLE_SCREENSHOT"}};
  // The answer keeps the order of the names asked for, not the map's order. A label must start
  // with MARK_PEOPLE: `b` has PEOPLE further in and drops out, as does `x`, which has no label.
  EXPECT_EQ(CC::peoplePictures({"e", "b", "x", "a", "d", "c"}, marks), (QStringList{"e", "a", "c"}));
}

TEST(CreativeClassifier, MarkLabelsFollowGroupPrefixedNames) {
  const QString folder = QDir(TestSupport::makeTempDir()).filePath("shoot");
  QDir().mkpath(folder);
  for (const char* name : {"_G001_IMG_1.JPG", "_G002_IMG_2.JPG", "IMG_3.JPG", "IMG_4.JPG"}) touch(QDir(folder).filePath(name));
  // `_G003_gone.JPG` is asked for but not on disk; it still counts among the five names in the log
  // line below.
  const QStringList names{"_G001_IMG_1.JPG", "_G002_IMG_2.JPG", "IMG_3.JPG", "IMG_4.JPG", "_G003_gone.JPG"};

  TestSupport::LogCapture log;
  EXPECT_TRUE(CC::loadMarkTags(folder, names).isEmpty());
  EXPECT_TRUE(log.contains("QELMode11View - 未找到 Vision 索引数据"));
  EXPECT_FALSE(CC::hasVisionIndex(folder, names));

  // The index knows the pictures by their names from before grouping, so a lookup has to strip the
  // tag first. IMG_2 has an empty label and IMG_4 has no entry; neither may show up in the result.
  writeIndex(folder, {{"IMG_1.JPG", "MARK_PEOPLE"}, {"IMG_2.JPG", ""}, {"IMG_3.JPG", "MARK_LANDSCAPE"}});
  log.clear();
  const QMap<QString, QString> marks = CC::loadMarkTags(folder, names);
  // The keys are the names as asked, tag included, so that callers can look up their own file
  // names directly.
  EXPECT_EQ(marks, (QMap<QString, QString>{{"_G001_IMG_1.JPG", "MARK_PEOPLE"}, {"IMG_3.JPG", "MARK_LANDSCAPE"}}));
  EXPECT_TRUE(log.contains("QELMode11View - 从 Vision 索引加载到 2 个 MARK 标签（共 5 个文件，其中 3 个带分组前缀）"));
  // A tagged name alone finds the index.
  EXPECT_TRUE(CC::hasVisionIndex(folder, {"_G009_IMG_1.JPG"}));

  // The async forms answer on the GUI thread and not once the context is gone.
  QObject context;
  // Optionals tell "not answered yet" from an answer that is an empty map or false.
  std::optional<QMap<QString, QString>> got;
  std::optional<bool> has;
  CC::loadMarkTagsAsync(folder, names, &context, [&](QMap<QString, QString> m) { got = m; });
  CC::hasVisionIndexAsync(folder, names, &context, [&](bool b) { has = b; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return got && has; }));
  EXPECT_EQ(*got, marks);
  EXPECT_TRUE(*has);
  bool called = false;
  {
    // This context dies at the end of the block, before the event loop has run again, so the
    // answer finds no receiver. `called` is declared outside the block so that a late callback
    // would still write to a live variable.
    QObject gone;
    CC::hasVisionIndexAsync(folder, names, &gone, [&](bool) { called = true; });
  }
  // A call that must not come cannot be waited for, so the loop just runs for a while to give it
  // the chance.
  TestSupport::spin(200);
  EXPECT_FALSE(called);
}

// One `_index` serves several sibling folders and fills up step by step. The times are set so that
// the newest file often belongs to another folder or must be refused, which shows that unsuitable
// files are dropped before the newest is chosen.
TEST(CreativeClassifier, TextResultIsTheNewestMadeForThisFolder) {
  const QString root = TestSupport::makeTempDir();
  const QString a = root + "/a", b = root + "/b";
  QDir().mkpath(a);
  QDir().mkpath(b);
  touch(a + "/IMG_1.jpg");
  touch(b + "/IMG_9.jpg");
  EXPECT_FALSE(CC::findTextResult(a));  // no _index yet
  const QString index = root + "/_index";
  QDir().mkpath(index);
  const QDateTime now = QDateTime::currentDateTime();

  const auto aFile = WatermarkMosaics::saveRecognizedTexts({{"IMG_1.jpg", {"ID: abc12"}}}, index, "0101000001", "XHS", a);
  const auto bFile = WatermarkMosaics::saveRecognizedTexts({{"IMG_9.jpg", {"ID: def34"}}}, index, "0101000002", "XHS", b);
  ASSERT_TRUE(aFile && bFile);
  setModified(*aFile, now.addSecs(-300));
  // b's file is 200 seconds newer than a's, so a search by age alone would give the wrong file for
  // `a`.
  setModified(*bFile, now.addSecs(-100));
  EXPECT_EQ(CC::findTextResult(a), aFile);
  EXPECT_EQ(CC::findTextResult(b + "/"), bFile);  // a trailing slash is the same folder
  EXPECT_FALSE(CC::findTextResult(root + "/c"));

  // The folder path is compared in one normal form: "é" composed and decomposed.
  const QString composed = root + QString::fromUtf8("/caf\u00e9");
  const QString decomposed = root + QString::fromUtf8("/cafe\u0301");
  QDir().mkpath(composed);
  // Recorded with "e" plus a combining accent but looked up with the single character: the two
  // paths differ as plain strings and match only once normalised.
  const auto cafe = WatermarkMosaics::saveRecognizedTexts({{"x.jpg", {"ID: ghi56"}}}, index, "0101000003", "XHS", decomposed);
  ASSERT_TRUE(cafe);
  setModified(*cafe, now.addSecs(-200));
  EXPECT_EQ(CC::findTextResult(composed), cafe);

  // Files written before the folder was recorded: taken only when every
  // picture they list is in this folder; the newer of them is refused.
  const QString oldOwn = index + "/watermark_xhs_0101000004_text.json";
  const QString oldOther = index + "/watermark_xhs_0101000005_text.json";
  writeOldTextFile(oldOwn, {"IMG_1.jpg"});
  writeOldTextFile(oldOther, {"IMG_1.jpg", "IMG_9.jpg"});
  setModified(oldOwn, now.addSecs(-50));
  setModified(oldOther, now.addSecs(-10));
  // For `a`, oldOwn (50 seconds old) beats aFile (300 seconds), while oldOther (10 seconds) is
  // refused because IMG_9.jpg is not there. For `b`, both old files list IMG_1.jpg, which it
  // lacks, so bFile remains.
  EXPECT_EQ(CC::findTextResult(a), oldOwn);
  EXPECT_EQ(CC::findTextResult(b), bFile);
  // Names that reach outside the folder never count as its pictures.
  writeOldTextFile(oldOwn, {"../b/IMG_9.jpg"});
  // Rewriting gave the file a new time. At 50 seconds it is still newer than aFile, so aFile can
  // win only if this one is refused. From `a`, `../b/IMG_9.jpg` does lead to an existing picture,
  // so a mere check for existence would accept it.
  setModified(oldOwn, now.addSecs(-50));
  EXPECT_EQ(CC::findTextResult(a), aFile);
  // "Every listed picture is here" holds trivially for an empty list, so this case needs its own
  // refusal.
  writeOldTextFile(oldOwn, {});
  setModified(oldOwn, now.addSecs(-50));
  EXPECT_EQ(CC::findTextResult(a), aFile);

  // Other names and unreadable files are passed over.
  touch(index + "/watermark_xhs_0101000006_text.json", "not json");
  // The contents would match `a`, and the file is newer than aFile; only its name rules it out.
  touch(index + "/vision_index_x_text.json", QJsonDocument(QJsonObject{{"folderPath", a}}).toJson());
  EXPECT_EQ(CC::findTextResult(a), aFile);
  // A pipe under a text result's name is never opened: the read would wait for a writer for good.
  ASSERT_EQ(::mkfifo(QFile::encodeName(index + "/watermark_xhs_0101000007_text.json").constData(), 0600), 0);
  EXPECT_EQ(CC::findTextResult(a), aFile);

  QObject context;
  // The outer optional says whether the callback has run, the inner one whether a text result was
  // found.
  std::optional<std::optional<QString>> got;
  CC::findTextResultAsync(a, &context, [&](std::optional<QString> p) { got = p; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return got.has_value(); }));
  EXPECT_EQ(*got, aFile);
}

TEST(CreativeClassifier, AReadingRecordsItsFolderInTheTextResult) {
  // A fixed answer takes the place of real text recognition, so the outcome does not depend on
  // what the generated picture shows.
  WatermarkAppIDReaderService::shared().setTextRecognizer([](const QImage&) { return QStringList{"ID: abc12345"}; });
  const QString root = TestSupport::makeTempDir();
  const QString folder = root + "/shoot";
  QDir().mkpath(folder);
  const QStringList names{QFileInfo(writeJpeg(folder, "IMG_1.jpg", {400, 300})).fileName()};
  QStringList mosaics;
  bool done = false;
  WatermarkAppIDReaderService::shared().readWatermarks(
      std::make_shared<WatermarkAppIDReaderTask>(), [&](const QStringList& m) { mosaics = m, done = true; },
      QStringLiteral("XHS"), folder, names, {});
  ASSERT_TRUE(TestSupport::waitUntil([&] { return done; }, 60000));
  WatermarkAppIDReaderService::shared().setTextRecognizer({});
  ASSERT_EQ(mosaics.size(), 1);
  // The text file's name is derived from the mosaic's, so the test need not know the run key.
  // `_index` lies beside the picture folder, not in it.
  const QString text = root + "/_index/" + CC::textResultFileName(QFileInfo(mosaics[0]).fileName());
  QFile f(text);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QJsonDocument::fromJson(f.readAll()).object()["folderPath"].toString(), folder);
  EXPECT_EQ(CC::findTextResult(folder), text);
}

// The tools' runs: the asker gets its answers while it lives; copies asked
// for are made even when it goes meanwhile, and then nobody is answered.
TEST(CreativeClassifier, ToolRunsAnswerOnlyWhileTheAskerLives) {
  const QString root = TestSupport::makeTempDir();
  const QString folder = root + "/shoot";
  QDir().mkpath(folder);
  touch(folder + "/a.jpg");
  touch(folder + "/b.jpg");
  touch(folder + "/.hidden");
  // Writes a result in the current form, with its folder recorded. It lies outside `_index`, since
  // the run below is handed its path directly.
  const auto textFile = [&](const QString& name, const QString& picture, const QString& id) {
    const QString path = root + "/" + name;
    touch(path, QJsonDocument(QJsonObject{{"folderPath", folder},
                                          {"results", QJsonArray{QJsonObject{{"fileName", picture},
                                                                             {"recognizedTexts", QJsonArray{id}}}}}})
                    .toJson());
    return path;
  };

  auto asker = std::make_unique<QObject>();
  // -1 means no answer yet, because 0 would be a valid count. The expected 2 leaves out `.hidden`.
  int count = -1;
  CC::countFolderFilesAsync(folder, std::nullopt, asker.get(), [&](int n) { count = n; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return count >= 0; }));
  EXPECT_EQ(count, 2);

  bool exists = false, answered = false;
  CC::textResultExistsAsync(folder + "/a.jpg", asker.get(), [&](bool e) { exists = e, answered = true; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return answered; }));
  EXPECT_TRUE(exists);

  std::optional<QString> output;
  int progressSteps = 0;
  answered = false;
  CC::organizeByAppIDAsync(
      textFile("first.json", "a.jpg", "ID: abc12"), folder, std::nullopt, asker.get(),
      [&](int, int) { ++progressSteps; }, [](const QString&) {},
      [&](bool ok, const std::optional<QString>& path, const std::optional<QString>&) {
        EXPECT_TRUE(ok);
        output = path, answered = true;
      });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return answered; }));
  ASSERT_TRUE(output);
  // "ID: abc12" becomes the sub-folder `XHS_abc12` in the output folder, and the picture is copied
  // into it.
  EXPECT_TRUE(QFileInfo::exists(*output + "/XHS_abc12/a.jpg")) << output->toStdString();
  EXPECT_GT(progressSteps, 0);

  auto gone = std::make_unique<QObject>();
  bool late = false;
  CC::organizeByAppIDAsync(
      textFile("second.json", "b.jpg", "ID: def34"), folder, std::nullopt, gone.get(),
      [&](int, int) { late = true; }, [&](const QString&) { late = true; },
      [&](bool, const std::optional<QString>&, const std::optional<QString>&) { late = true; });
  // The asker goes right after the run was queued. The copy must still be made, but none of the
  // three callbacks may fire.
  gone.reset();
  // With nobody answered, the copied file is the only sign that the run did its work. It appears
  // in the first run's output folder, which both runs share.
  EXPECT_TRUE(TestSupport::waitUntil([&] { return QFileInfo::exists(*output + "/XHS_def34/b.jpg"); }));
  // A count queued behind it on the same lane: its answer comes after any
  // of the copy's.
  count = -1;
  CC::countFolderFilesAsync(folder, std::nullopt, asker.get(), [&](int n) { count = n; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return count >= 0; }));
  TestSupport::spin(50);
  EXPECT_FALSE(late);
}
