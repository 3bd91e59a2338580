// Watermark App IDs: cutting the strip, the text file and mosaics of a
// reading, and copying pictures into their App ID folders without ever
// replacing or reaching outside the folder.
#include <gtest/gtest.h>
#include <algorithm>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRegularExpression>
#include <QThread>
#include <QTransform>

#include "IndexToolsFixtures.h"
#include "TestSupport.h"
#include "platform/Trash.h"
#include "analysis/vision/WatermarkAppIDOrganizer.h"
#include "analysis/vision/WatermarkAppIDReader.h"
#include "analysis/vision/WatermarkMosaics.h"
#include "platform/ImageMetadataWriter.h"
#include "platform/vision/TextRecognizer.h"

using namespace IndexToolsFixtures;

namespace {
// Follows a watermark from picture to sorted folder: the corner strip is cut, a recognizer turns
// it into texts, the texts go to a JSON file and the strips to mosaics, and the organizer reads
// that JSON to copy each picture into a folder named by its App ID. The reader and organizer
// answer through callbacks, so the helpers here collect the answers in a shared struct and wait
// until completion. The reader service is one shared object: a recognizer set by one test stays
// for the next unless it is taken out again.
QJsonObject readJson(const QString& path) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  return QJsonDocument::fromJson(f.readAll()).object();
}

// Writes a text file by hand, with just the platform and results fields, so a test can give the
// organizer names that no reading of a folder would list, such as "../x" or a folder.
void writeTextFile(const QString& path, const QList<std::pair<QString, QStringList>>& entries) {
  QJsonArray results;
  for (const auto& [name, texts] : entries)
    results.append(QJsonObject{{"fileName", name}, {"recognizedTexts", QJsonArray::fromStringList(texts)}});
  touch(path, QJsonDocument(QJsonObject{{"platform", "XHS"}, {"results", results}}).toJson());
}

// What one organizer run reported. path and message stay unset when the run passes none, which the
// tests tell apart from an empty text.
struct Organized {
  bool done = false, success = false;
  std::optional<QString> path, message;
  std::vector<std::tuple<int, int, QString>> progress;  // copied, total, the file it was at
  QString file;
};

// Runs the organizer and returns once it has reported its end. The callbacks share ownership of
// the result, so a call that comes after the wait has given up still writes to living memory.
Organized organize(const QString& textFile, const QString& folder) {
  auto out = std::make_shared<Organized>();
  // The organizer is a temporary and is gone when this statement ends, before the wait below
  // begins; work still running then has to do without the object.
  WatermarkAppIDOrganizer().organizeByAppID(
      textFile, folder, std::nullopt,
      [out](int c, int t) { out->progress.emplace_back(c, t, out->file); },
      [out](const QString& n) { out->file = n; },
      [out](bool ok, const std::optional<QString>& p, const std::optional<QString>& m) {
        out->done = true;
        out->success = ok;
        out->path = p;
        out->message = m;
      });
  // EXPECT, because gtest's ASSERT needs a function returning void. After a timeout the caller
  // gets what arrived so far, with success still false.
  EXPECT_TRUE(TestSupport::waitUntil([&] { return out->done; }));
  return *out;
}

// What one reading reported. completions starts at 0, and the first completion call ends the wait
// in readFolder.
struct Reading {
  QStringList mosaics;
  std::vector<std::pair<int, int>> progress;  // handled, total
  int completions = 0;
};

// Reads a folder to the end. Without a task it makes a fresh one; a test passes its own to have a
// reading that is already cancelled, which must still call its completion or the wait here fails.
Reading readFolder(const QString& folder, const QStringList& names, std::shared_ptr<WatermarkAppIDReaderTask> task = {}) {
  if (!task) task = std::make_shared<WatermarkAppIDReaderTask>();
  auto out = std::make_shared<Reading>();
  WatermarkAppIDReaderService::shared().readWatermarks(
      task,
      [out](const QStringList& m) {
        out->mosaics = m;
        ++out->completions;
      },
      QStringLiteral("XHS"), folder, names, [out](int h, int t) { out->progress.emplace_back(h, t); });
  EXPECT_TRUE(TestSupport::waitUntil([&] { return out->completions > 0; }, 60000));
  // Waits a little longer after the completion, so that callbacks arriving just behind it are in
  // the copy that is returned.
  TestSupport::spin(50);
  return *out;
}

// Sets fixed texts as the recognizer for as long as the object lives. The destructor also runs
// when a failed ASSERT leaves the test early, so the shared service does not keep the fake.
class FakeRecognizer {
 public:
  explicit FakeRecognizer(QStringList texts) {
    // The texts are captured by value: the service holds its own copy and does not refer to this
    // object.
    WatermarkAppIDReaderService::shared().setTextRecognizer([texts](const QImage&) { return texts; });
  }
  // An empty function takes the fake out; otherwise RecognisesARealWatermark would be answered
  // with invented texts.
  ~FakeRecognizer() { WatermarkAppIDReaderService::shared().setTextRecognizer({}); }
};
}  // namespace

TEST(WatermarkStrip, IsCutFromTheBottomRightCornerAsShown) {
  // The strip is 30% of the width and 8% of the height, rounded down. 4000 x 3000 gives 1200 x 240
  // starting at (4000 - 1200, 3000 - 240). 20 x 10 gives 6 x 0.8, the height falls to 0, and the
  // result is an empty rectangle.
  const std::tuple<int, int, QRect> rows[] = {
      {4000, 3000, QRect(2800, 2760, 1200, 240)}, {100, 50, QRect(70, 46, 30, 4)}, {1, 1, QRect()}, {20, 10, QRect()}};
  for (const auto& [w, h, rect] : rows) EXPECT_EQ(WatermarkAppIDReaderXHS::stripRect(w, h), rect) << w << "x" << h;

  // A 300 x 400 picture as shown, white mark in its bottom-right corner,
  // stored turned so that each orientation tag shows it upright.
  QImage shown(300, 400, QImage::Format_RGB32);
  shown.fill(Qt::darkCyan);
  // The mark lies inside the strip of this picture, which is 90 x 32 from (210, 368), and leaves
  // 10 columns of ground at its left. The painter is a temporary, so painting has ended before the
  // image is turned.
  QPainter(&shown).fillRect(QRect(220, 372, 76, 24), Qt::white);
  const QString dir = TestSupport::makeTempDir();
  const WatermarkAppIDReaderXHS reader;
  // Tag 6 asks the viewer for a quarter turn clockwise, so the stored pixels are turned the other
  // way, by -90, and the file is 400 x 300. A strip cut from the stored grid would miss the mark.
  const std::pair<int, int> orientations[] = {{1, 0}, {3, 180}, {6, -90}, {8, 90}};  // tag, turn of the stored grid
  for (const auto& [tag, turn] : orientations) {
    SCOPED_TRACE(tag);
    const QString path = dir + QStringLiteral("/p%1.jpg").arg(tag);
    ASSERT_TRUE(shown.transformed(QTransform().rotate(turn)).save(path, "JPEG", 95));
    // Tag 1 skips the writer, so that row reads the file just as Qt saved it.
    if (tag != 1) { ASSERT_TRUE(ImageMetadataWriter::writeOrientation(path, tag)); }
    const auto result = reader.extractWatermark(path);
    ASSERT_TRUE(result.success);
    EXPECT_EQ(result.fileName, QFileInfo(path).fileName());
    // The region is given as fractions of the shown picture, the same for all four orientations:
    // it starts at 1 - 0.3 and 1 - 0.08.
    EXPECT_EQ(result.region.rect, QRectF(0.7, 0.92, 0.3, 0.08));
    ASSERT_EQ(result.watermarkImage.size(), QSize(90, 32));  // stripRect(300, 400)
    // Strip pixel (45, 16) is (255, 384) in the shown picture, inside the mark. The limits 200 and
    // 100 leave room for JPEG changing white and the red of 0 in the ground.
    EXPECT_GT(qRed(result.watermarkImage.pixel(45, 16)), 200);
    EXPECT_LT(qRed(result.watermarkImage.pixel(3, 16)), 100);  // the ground left of the mark
  }

  // A file that does not decode gives a result without a region, but still with its path, so a
  // caller can tell which picture failed.
  touch(dir + "/broken.jpg", "no picture");
  const auto failed = reader.extractWatermark(dir + "/broken.jpg");
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.region.rect, QRectF());
  EXPECT_EQ(failed.filePath, dir + "/broken.jpg");
}

// The rule behind the rows: a run needs at least 5 characters and a Latin letter among them, is
// taken at most 20 characters at a time, and the first such run wins. Chinese characters do not
// count as letters here, and a label in front is not part of the ID.
TEST(WatermarkAppID, TakesTheFirstRunWithALetter) {
  // In the row of 25 characters ending in "abc", the first 20 are digits and are passed over; the
  // search goes on behind them and finds "12abc", which is just long enough. In "Abc User01" the
  // first word has 3 characters, so the second is taken.
  const std::pair<QStringList, std::optional<QString>> rows[] = {
      {{"ID: abc12345"}, "abc12345"},
      {{"ID: abc12345 2024"}, "abc12345"},  // the words after the label stay apart
      {{"ID: Abc User01"}, "User01"},
      {{"小红书号：Tom Lee1990"}, "Lee1990"},
      // A piece shorter than 5 is none; digits alone are passed over.
      {{"12345678", "a1b2c3 7890"}, "a1b2c3"},
      {{"Abc12 User01"}, "Abc12"},
      {{"IDEA: Abc User01"}, "User01"},  // "ID" only as a word of its own
      {{"Please bring your camera"}, "Please"},
      {{"Abc User01, 2024"}, "User01"},
      {{"ID: 12345 678"}, std::nullopt},
      {{"abcdefghijklmnopqrstuvwxy"}, "abcdefghijklmnopqrst"},
      {{"1234567890123456789012abc"}, "12abc"},
      {{"  小红书号：AbcDe  "}, "AbcDe"},
      {{"小红书", "号码"}, std::nullopt},
      {{"1234_5678"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& [texts, id] : rows) EXPECT_EQ(WatermarkAppIDOrganizer::extractAppID(texts), id) << texts.join("|").toStdString();
}

TEST(WatermarkTextFile, ListsTheTextsOfEachPicture) {
  const QString dir = TestSupport::makeTempDir();
  // The platform is in lower case in the file name but stays "XHS" inside the file. The stamp is
  // passed in, which lets the mosaics of the same reading carry it too.
  const auto path = WatermarkMosaics::saveRecognizedTexts({{"a.jpg", {"ID: abc12345", "小红书"}}}, dir, "0612153045", "XHS");
  ASSERT_TRUE(path);
  EXPECT_EQ(QFileInfo(*path).fileName(), "watermark_xhs_0612153045_text.json");
  const QJsonObject top = readJson(*path);
  EXPECT_EQ(top["platform"].toString(), "XHS");
  EXPECT_EQ(top["totalFiles"].toInt(), 1);
  // The time must be UTC to the second, closed by "Z", with no fraction and no offset.
  EXPECT_TRUE(top["generatedAt"].toString().contains(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")));
  const QJsonObject entry = top["results"].toArray().at(0).toObject();
  EXPECT_EQ(entry["fileName"].toString(), "a.jpg");
  EXPECT_EQ(entry["textCount"].toInt(), 2);
  EXPECT_EQ(entry["recognizedTexts"].toArray().at(1).toString(), "小红书");
  // With no pictures to list, no path comes back.
  EXPECT_FALSE(WatermarkMosaics::saveRecognizedTexts({}, dir, "0612153046", "XHS"));
  // The organizer reads it back.
  const auto loaded = WatermarkAppIDOrganizer::loadTextResults(*path);
  ASSERT_TRUE(loaded);
  // Names and texts come back in the order they were written; the order of the texts matters, as
  // the first fitting run becomes the App ID.
  EXPECT_EQ(*loaded, (WatermarkAppIDOrganizer::TextResults{{"a.jpg", {"ID: abc12345", "小红书"}}}));
}

TEST(WatermarkMosaics, AFullBatchKeepsEveryStripAndBatchesFollowTheWrittenStrips) {
  const QString dir = TestSupport::makeTempDir();
  QImage strip(60, 12, QImage::Format_RGB32);
  strip.fill(Qt::white);
  QByteArray jpeg;
  {
    // The buffer lives only in this block, so it is closed before the bytes are copied into the
    // crops.
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    strip.save(&buffer, "JPEG");
  }
  std::vector<WatermarkCrop> crops;
  // One strip of 1002 could not be encoded: 1001 are written.
  for (int i = 0; i < 1002; ++i) crops.push_back({i == 500 ? QByteArray() : jpeg, QStringLiteral("IMG_%1.HEIC").arg(i)});
  auto task = std::make_shared<WatermarkAppIDReaderTask>();
  QStringList mosaics;
  bool done = false;
  std::vector<std::pair<int, int>> steps;  // handled, total
  WatermarkMosaics::generateIndexMosaics(task, [&](const QStringList& m) { mosaics = m, done = true; }, crops,
                                         [&](int h, int t) { steps.emplace_back(h, t); }, "XHS", "0612153045", dir);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return done; }, 60000));
  // A mosaic takes at most 1000 strips, counted after the empty one is dropped: 1001 strips give
  // 1000 and 1. Batches cut from the 1002 crops would put 999 in the first.
  ASSERT_EQ(mosaics.size(), 2);
  EXPECT_EQ(QFileInfo(mosaics[0]).fileName(), "watermark_xhs_0612153045_w40xh25_1000p_idx_000.jpg");
  // A single strip still gets a grid of 2 x 1 cells; the name tells the grid and, apart from it,
  // the number of strips.
  EXPECT_EQ(QFileInfo(mosaics[1]).fileName(), "watermark_xhs_0612153045_w02xh01_1p_idx_001.jpg");
  // Cells are 224 pixels square: 40 x 224 = 8960 and 25 x 224 = 5600.
  EXPECT_EQ(QImageReader(mosaics[0]).size(), QSize(8960, 5600));
  QImage last1000(mosaics[0]);
  // Column 39 of row 24, counted from 0, is cell 24 * 40 + 39 = 999; the pixel is its centre. It
  // would be dark if the dropped strip had left a gap.
  EXPECT_GT(qRed(last1000.pixel(39 * 224 + 112, 24 * 224 + 112)), 200);  // the 1000th cell holds a strip
  // Each mosaic an equal share: the first whole is half the stage.
  EXPECT_NE(std::find(steps.begin(), steps.end(), std::make_pair(1000, 2000)), steps.end());
  // Checked first because back() on an empty vector is undefined.
  ASSERT_FALSE(steps.empty());
  EXPECT_GT(steps.back().second, 0);
  EXPECT_EQ(steps.back().first, steps.back().second);

  // Cancelled before the stage: nothing.
  task->cancel();
  // Without this reset the wait below would end at once on the first run's flag, with the first
  // run's mosaics still in the list.
  done = false;
  WatermarkMosaics::generateIndexMosaics(task, [&](const QStringList& m) { mosaics = m, done = true; }, crops, {}, "XHS",
                                         "0612153046", dir);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return done; }));
  EXPECT_TRUE(mosaics.isEmpty());
}

TEST(WatermarkReading, WritesTextsAndMosaicsThenTheOrganizerSortsTheFolder) {
  // The ID is in the second text, so the organizer has to look past the first one.
  FakeRecognizer fake({"小红书", "ID: abc12345"});
  const QString root = TestSupport::makeTempDir();
  const QString folder = root + "/shoot";
  QDir().mkpath(folder);
  QStringList names;
  for (int i = 0; i < 5; ++i) names << QFileInfo(writeJpeg(folder, QStringLiteral("IMG_%1.jpg").arg(i), {800, 600})).fileName();
  touch(folder + "/broken.jpg", "no picture");
  // A whole picture that would decode, so the reading can only refuse it for lying outside the
  // folder.
  writeJpeg(root, "outside.jpg", {800, 600});
  // Seven names go in, two of them unusable. They take no cell in the mosaic and no entry in the
  // text file, yet they count as handled, so the progress reaches 7 of 7.
  const Reading reading = readFolder(folder, names + QStringList{"broken.jpg", "../outside.jpg"});
  ASSERT_EQ(reading.mosaics.size(), 1);
  const QString mosaicName = QFileInfo(reading.mosaics[0]).fileName();
  // Five strips stand in a grid of 4 x 2, and the ten digits are the stamp.
  EXPECT_TRUE(mosaicName.contains(QRegularExpression("^watermark_xhs_\\d{10}_w04xh02_5p_idx_000\\.jpg$"))) << mosaicName.toStdString();
  // Every file read counts, then the mosaic stage ends whole.
  EXPECT_NE(std::find(reading.progress.begin(), reading.progress.end(), std::make_pair(7, 7)), reading.progress.end());
  ASSERT_FALSE(reading.progress.empty());
  EXPECT_GT(reading.progress.back().second, 0);
  EXPECT_EQ(reading.progress.back().first, reading.progress.back().second);
  // The text file is found through the stamp in the mosaic's name.
  const QString textFile = root + "/_index/watermark_xhs_" + mosaicName.section('_', 2, 2) + "_text.json";
  const QJsonObject top = readJson(textFile);
  // Only the five pictures that were read are listed.
  EXPECT_EQ(top["totalFiles"].toInt(), 5);

  const Organized first = organize(textFile, folder);
  EXPECT_TRUE(first.success);
  EXPECT_EQ(first.path, root + "/_XHS");
  EXPECT_FALSE(first.message);
  EXPECT_EQ(filesIn(root + "/_XHS/XHS_abc12345"), names);
  EXPECT_EQ(std::get<0>(first.progress.back()), std::get<1>(first.progress.back()));
  // The five pictures and broken.jpg are still there.
  EXPECT_EQ(filesIn(folder).size(), 6);  // copied, not moved
  // Again: the copies already there are not made twice.
  EXPECT_TRUE(organize(textFile, folder).success);
  EXPECT_EQ(filesIn(root + "/_XHS/XHS_abc12345"), names);

  // Cancelled before it starts: nothing at all.
  auto task = std::make_shared<WatermarkAppIDReaderTask>();
  task->cancel();
  // The folder f is not created; an index would appear beside it, in the new temporary folder,
  // where the check below looks.
  const QString other = TestSupport::makeTempDir() + "/f";
  EXPECT_TRUE(readFolder(other, names, task).mosaics.isEmpty());
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(other).path() + "/_index"));
}

TEST(WatermarkReading, MosaicKeepsTheListOrderWhateverOrderTheWorkersFinishIn) {
  // The strip of picture i is told by its ground's red; earlier pictures are
  // recognised slower, so the workers finish roughly backwards.
  WatermarkAppIDReaderService::shared().setTextRecognizer([](const QImage& strip) {
    // Undoes the colour formula used for the pictures: a red of 140 gives (140 - 20) / 40 = 3.
    // Rounding absorbs the small changes JPEG makes.
    const int i = qRound((qRed(strip.pixel(2, strip.height() / 2)) - 20) / 40.0);
    // Picture 0 takes 240 ms and picture 5 takes 40 ms. max() keeps the number from going below
    // zero, which the cast to unsigned would turn into a huge wait.
    QThread::msleep(unsigned(std::max(0, 6 - i)) * 40);
    return QStringList{QStringLiteral("ID: abc1234%1").arg(i)};
  });
  const QString folder = TestSupport::makeTempDir() + "/shoot";
  QDir().mkpath(folder);
  QStringList names;
  for (int i = 0; i < 6; ++i)
    names << QFileInfo(writeJpeg(folder, QStringLiteral("IMG_%1.jpg").arg(i), {800, 600}, QColor(20 + 40 * i, 60, 60))).fileName();
  const Reading reading = readFolder(folder, names);
  // Taken out before the first ASSERT, which could otherwise leave the test with the slow
  // recognizer still set.
  WatermarkAppIDReaderService::shared().setTextRecognizer({});
  ASSERT_EQ(reading.mosaics.size(), 1);
  const QImage mosaic(reading.mosaics[0]);
  ASSERT_EQ(mosaic.size(), QSize(4 * 224, 2 * 224));
  // Looks at the ground near the left edge of each cell. Picture 5 is at column 1, row 1, with a
  // red of 220. Neighbours differ by 40, so a tolerance of 12 still shows two swapped strips.
  for (int k = 0; k < 6; ++k)
    EXPECT_NEAR(qRed(mosaic.pixel((k % 4) * 224 + 10, (k / 4) * 224 + 112)), 20 + 40 * k, 12) << "cell " << k;
}

// An old copy of another picture of the same name is replaced, the old one
// going to the Trash; nothing outside the analysed folder is ever copied.
TEST(WatermarkOrganizer, ReplacesAnOlderCopyThroughTheTrashAndNeverLeavesTheFolder) {
  const QString root = TestSupport::makeTempDir();
  const QString folder = root + "/shoot";
  QDir().mkpath(folder + "/sub");
  touch(folder + "/good.jpg", "good");
  touch(folder + "/d.jpg", "new d");
  // This file exists, so "../x" is refused for where it points and not for being missing.
  touch(root + "/x", "parent file");
  // The link has a plain name inside the folder, but its target is outside; checking the name
  // alone would let it through.
  QFile::link(root + "/x", folder + "/link.jpg");
  QDir().mkpath(root + "/_XHS/XHS_abc12345");
  touch(root + "/_XHS/XHS_abc12345/d.jpg", "older d");
  const QStringList id{"ID: abc12345"};
  const QString textFile = root + "/text.json";
  // Six of the nine entries must be refused, good.jpg and d.jpg are copied, and plain.jpg has no
  // App ID.
  writeTextFile(textFile, {{"../x", id}, {"/etc/passwd", id}, {".", id}, {"sub", id}, {"missing.jpg", id},
                           {"link.jpg", id}, {"good.jpg", id}, {"d.jpg", id}, {"plain.jpg", {"小红书"}}});
  const Organized run = organize(textFile, folder);
  // Some refused files do not fail the run as long as others were copied; the message tells of
  // them.
  EXPECT_TRUE(run.success);
  ASSERT_TRUE(run.message);
  EXPECT_TRUE(run.message->startsWith("部分文件复制失败：\n复制文件失败: ../x - ")) << run.message->toStdString();
  // The heading and five error lines are parted by five line breaks, with none at the end.
  EXPECT_EQ(run.message->count('\n'), 5);  // the first five of six errors
  EXPECT_EQ(filesIn(root + "/_XHS/XHS_abc12345"), (QStringList{"d.jpg", "good.jpg"}));
  QFile copy(root + "/_XHS/XHS_abc12345/d.jpg");
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), QByteArray("new d"));
  QFile older(Trash::homeTrashPath() + "/files/d.jpg");
  ASSERT_TRUE(older.open(QIODevice::ReadOnly)) << "the replaced copy is kept in the Trash";
  EXPECT_EQ(older.readAll(), QByteArray("older d"));
  EXPECT_EQ(QDir(root + "/_XHS").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"XHS_abc12345"});
  // The total counts the eight entries with an App ID, refused ones included; plain.jpg is not
  // among them.
  EXPECT_EQ(std::get<1>(run.progress.back()), 8);

  // Files that cannot be used, and files without any App ID.
  const std::pair<QByteArray, QString> broken[] = {
      {"not json", "无法加载文本识别结果文件"},
      {R"({"results": {}})", "无法加载文本识别结果文件"},
      {R"({"results": [1]})", "无法加载文本识别结果文件"},
      {R"({"results": [{"fileName": "good.jpg", "recognizedTexts": [1]}]})", "没有找到包含 APPID 的文件"},
      {R"({"results": []})", "没有找到包含 APPID 的文件"},
  };
  // results must be an array of objects, or the file counts as not loadable. A text that is not a
  // string does not spoil the file: its entry just ends up without an App ID.
  for (const auto& [bytes, message] : broken) {
    SCOPED_TRACE(bytes.toStdString());
    touch(textFile, bytes);
    const Organized r = organize(textFile, folder);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, message);
    EXPECT_FALSE(r.path);
  }
  // A group whose every copy is refused leaves no empty ID folder behind.
  writeTextFile(textFile, {{"missing.jpg", {"ID: zzz98765"}}, {"../x", {"ID: zzz98765"}}});
  EXPECT_EQ(organize(textFile, folder).message, QStringLiteral("没有成功复制任何文件"));
  // Still only the folder of the earlier run: no XHS_zzz98765 is left.
  EXPECT_EQ(QDir(root + "/_XHS").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"XHS_abc12345"});
}

TEST(WatermarkReading, RecognisesARealWatermark) {
  // Recognition needs its data installed; without it the test is skipped, not failed.
  if (!vision::TextRecognizer::shared().isAvailable()) GTEST_SKIP() << "no text recognition data";
  const QString folder = TestSupport::makeTempDir();
  // Recognition reads a wider gap inside some names as a blank ("Miao Miao88").
  for (const QString& id : {QStringLiteral("MiaoMiao88"), QStringLiteral("AbcUser01"), QStringLiteral("TomLee19"),
                           QStringLiteral("kelly_2024")}) {
    SCOPED_TRACE(id.toStdString());
    QImage picture(1600, 1200, QImage::Format_RGB32);
    picture.fill(QColor(40, 90, 60));
    QPainter p(&picture);
    QFont font("DejaVu Sans");
    font.setPixelSize(44);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    // The strip of a 1600 x 1200 picture is 480 x 96 from (1120, 1104); this rectangle lies within
    // it, so the whole text is cut out.
    p.drawText(QRect(1130, 1110, 460, 80), Qt::AlignVCenter | Qt::AlignLeft, "ID: " + id);
    // Painting has to be finished before the picture is saved.
    p.end();
    const QString path = folder + "/" + id + ".jpg";
    picture.save(path, "JPEG", 95);
    const auto strip = WatermarkAppIDReaderXHS().extractWatermark(path);
    ASSERT_TRUE(strip.success);
    const QStringList texts = WatermarkAppIDReaderService::shared().recognizeWatermarkText(strip.watermarkImage);
    // Every character is read; the App ID is the first run the organizer's
    // rule finds in what was read (a blank read inside a name cuts it there).
    QString read = texts.join(QString());
    read.remove(QLatin1Char(' '));
    EXPECT_TRUE(read.contains(id)) << texts.join("|").toStdString();
    const auto appID = WatermarkAppIDOrganizer::extractAppID(texts);
    ASSERT_TRUE(appID) << texts.join("|").toStdString();
    // The end of the name is enough: "Miao Miao88" gives "Miao88", because "Miao" is shorter than
    // 5.
    EXPECT_TRUE(id.endsWith(*appID)) << appID->toStdString();
  }
}
