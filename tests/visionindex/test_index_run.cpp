// Index runs end to end: real pictures through the vision layer into the
// `_index` files, progress, cancel, and the `_index` folder failing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRegularExpression>
#include <QThread>
#include <QTransform>
#include <atomic>
#include <optional>

#include "AllowBlocking.h"
#include "HeldFiles.h"
#include "OrdinaryUser.h"
#include "TestSupport.h"
#include "analysis/vision/VisionIndexFolder.h"
#include "analysis/vision/VisionIndexService.h"
#include "analysis/vision/VisionSummaryService.h"
#include "platform/ImageMetadataWriter.h"
#include "platform/NotificationCenter.h"
#include "platform/vision/BodyPoseDetector.h"
#include "platform/vision/SceneClassifier.h"

namespace {
// ClassifiesARealFolder checks that this picture exists before using it. Without it, the folder
// holds four pictures instead of five and the people checks are left out.
const QString kPeoplePhoto = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";

// Takes the first installed family whose name contains "CJK SC". With none installed the result is
// a null string, and the choice of font is left to Qt's own matching.
QString cjkFamily() {
  for (const QString& f : QFontDatabase::families())
    if (f.contains("CJK SC")) return f;
  return QString();
}

// A printed page of Chinese and English lines, stored turned by `turn`
// degrees.
void makePage(const QString& path, int turn = 0) {
  // The tests compare against this size: 1240 by 1754 for an unturned page, and 1754 by 1240 once
  // it is stored a quarter turn round.
  QImage page(1240, 1754, QImage::Format_RGB32);
  page.fill(Qt::white);
  QPainter p(&page);
  QFont font(cjkFamily());
  font.setPixelSize(44);
  p.setFont(font);
  p.setPen(Qt::black);
  const QStringList lines = {"会议纪要 第三季度", "Quarterly Meeting Notes", "出席人员 张三 李四",
                             "Budget review and schedule", "下次会议 四月十日", "Thank you for attending"};
  // The y passed to drawText is a baseline, not a top edge. The six lines land at 200, 310, 420,
  // 530, 640 and 750, so they stay clear of each other at 44 pixels high and well inside the page.
  int y = 200;
  for (const QString& l : lines) p.drawText(120, y, l), y += 110;
  // Painting ends before the page is read, so the turned copy is taken from a finished image.
  p.end();
  page.transformed(QTransform().rotate(turn)).save(path, nullptr, 95);  // format from the suffix
}

// What runIndex gathers from one run's callbacks. `completed` stays false when the wait timed out,
// and `completions` counts the calls, so a run that reports its end twice shows up as 2.
struct RunResult {
  VisionIndexService::Outcome outcome;
  struct Step {
    int done = 0;
    int total = 0;
    QString file;  // told just before
  };
  std::vector<Step> progress;
  bool completed = false;
  int completions = 0;
};

// Starts a run on the shared service and waits until it completes or the time is up. On a timeout
// the outcome keeps its default values, so `completed` is what tells the two apart. The optional
// hook receives the run itself, which lets a test cancel it from inside the first progress call.
RunResult runIndex(const QString& folder, const QStringList& names, int timeoutMs = 240000,
                   const std::function<void(VisionIndexService::Run&)>& onFirstProgress = {}) {
  RunResult out;
  // Declared ahead of the call because the progress callback captures it by reference. It has to
  // be assigned by the time the first progress call dereferences it.
  std::shared_ptr<VisionIndexService::Run> run;
  QString analysed;
  run = VisionIndexService::shared().generateIndex(
      names, folder,
      [&](const VisionIndexService::Outcome& o) {
        out.outcome = o;
        out.completed = true;
        ++out.completions;
      },
      [&](int done, int total) {
        // The list is empty only until the first step is stored, so the hook runs once, before
        // that step is added.
        if (out.progress.empty() && onFirstProgress) onFirstProgress(*run);
        // `analysed` holds the latest name reported through the last callback, so each step is
        // paired with the picture named just before it.
        out.progress.push_back({done, total, analysed});
      },
      nullptr, [&](const QString& name) { analysed = name; });
  TestSupport::waitUntil([&] { return out.completed; }, timeoutMs);
  // Keeps spinning a little after the end, while the captured locals still exist, so that a second
  // completion or a late progress call would be recorded rather than missed.
  TestSupport::spin(50);
  return out;
}

// A file that cannot be opened, or that holds no JSON object, gives an empty object. Callers
// therefore read counts with toInt(-1): a missing file or key yields -1 and cannot pass for a real
// 0.
QJsonObject readJson(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(f.readAll()).object();
}
}  // namespace

TEST(VisionIndexRun, ClassifiesARealFolder) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString parent = TestSupport::makeTempDir("e2e");
  const QString folder = parent + "/Roll 03 (A)";
  QDir().mkpath(folder);
  makePage(folder + "/page.png");
  QImage sky(800, 600, QImage::Format_RGB32);
  sky.fill(QColor(90, 150, 220));
  sky.save(folder + "/sky.jpg", "JPEG");
  // A camera picture stored on its side: its stored size is kept.
  QImage side(600, 400, QImage::Format_RGB32);
  side.fill(QColor(40, 120, 40));
  side.save(folder + "/side.jpg", "JPEG");
  ASSERT_TRUE(AllowBlocking::call([&] { return ImageMetadataWriter::writeOrientation(folder + "/side.jpg", 6); }));
  // Plain text under a .jpg name cannot be decoded, which gives the run exactly one failure: four
  // names make three analysed, five make four.
  QFile broken(folder + "/broken.jpg");
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("not a picture at all");
  broken.close();
  QStringList names = {"page.png", "sky.jpg", "side.jpg", "broken.jpg"};
  const bool havePeople = QFile::exists(kPeoplePhoto);
  if (havePeople) {
    QFile::copy(kPeoplePhoto, folder + "/people.jpg");
    names << "people.jpg";
  }

  QStringList updated;
  QObject observer;
  NotificationCenter::defaultCenter().addObserver(VisionIndexService::kDidUpdateNotification, &observer,
                                                 [&](const Notification& n) { updated << n.userInfo.value("folderPath").toString(); });
  TestSupport::LogCapture log;
  const RunResult run = runIndex(folder, names);
  ASSERT_TRUE(run.completed);
  EXPECT_EQ(run.completions, 1);
  const auto& o = run.outcome;
  ASSERT_TRUE(o.succeeded()) << o.errorMessage.toStdString();
  EXPECT_EQ(o.analysed, names.size() - 1);
  EXPECT_EQ(o.failed, 1);
  EXPECT_TRUE(log.contains("VISION_INDEX - 识别失败: broken.jpg"));
  EXPECT_TRUE(log.contains(QString("VISION_INDEX - 图像数量: %1").arg(names.size())));
  // The limit is expected to be 4 on any machine. The core count is only quoted in the line, so it
  // is taken from the machine running the test.
  EXPECT_TRUE(log.contains(QString("VISION_INDEX - 并发数设置: 4 (CPU核心数: %1, 文件数: %2)").arg(QThread::idealThreadCount()).arg(names.size())));
  // Comparing the whole list checks both that the notification came once and that it carries the
  // folder path as it was passed in.
  EXPECT_EQ(updated, QStringList{folder});

  // Progress: one call per analysed picture, done/total and its file.
  ASSERT_EQ(run.progress.size(), size_t(names.size() - 1));
  // Only the highest fraction is compared, as the order in which pictures finish is not fixed
  // here. The broken picture gets no progress call, so four names end at 3/4 and the fraction does
  // not reach 1.
  double top = 0;
  QStringList told;
  for (const auto& p : run.progress) {
    EXPECT_EQ(p.total, names.size());
    EXPECT_TRUE(names.contains(p.file));
    told << p.file;
    top = std::max(top, double(p.done) / p.total);
  }
  // If two calls had carried the same name, the list would now be shorter than the number of
  // calls. The size check thus proves that each step had its own picture.
  told.removeDuplicates();
  EXPECT_EQ(told.size(), names.size() - 1);
  EXPECT_DOUBLE_EQ(top, double(names.size() - 1) / names.size());

  // The files: same stamp and key, beside the folder.
  const QString key = visionIndexKey(folder);
  // "Roll 03 (A)" is put in lower case, and each space and bracket becomes a hyphen: "roll-03-"
  // and "-a-" join to "roll-03--a-". An underscore and the rest of the key follow.
  EXPECT_TRUE(key.startsWith("roll-03--a-_"));
  const QFileInfo index(o.indexFilePath), summary(o.summaryFilePath);
  EXPECT_EQ(index.absolutePath(), parent + "/_index");
  EXPECT_TRUE(QRegularExpression("^vision_index_\\d{10}_" + QRegularExpression::escape(key) + "\\.json$").match(index.fileName()).hasMatch());
  // The two names differ in their prefix alone, so an index and its summary can be paired by stamp
  // and key.
  EXPECT_EQ(summary.fileName(), QString(index.fileName()).replace("vision_index_", "vision_summary_"));
  EXPECT_TRUE(log.contains("VISION_INDEX - 保存成功: " + o.indexFilePath));
  EXPECT_TRUE(log.contains("VISION_INDEX - 摘要保存成功: " + o.summaryFilePath));
  // Hidden files are counted too, so a dot file left in the folder would make this more than the
  // index and its summary.
  EXPECT_EQ(QDir(parent + "/_index").entryList(QDir::Files | QDir::Hidden).size(), 2);  // no temporaries left

  // The content matches the pictures.
  const auto data = VisionIndexService::shared().findLatest(folder);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->sourceURL, o.indexFilePath);
  EXPECT_EQ(data->results.size(), names.size() - 1);
  EXPECT_FALSE(data->results.contains("broken.jpg"));
  const auto page = data->results.value("page.png");
  // The recognised pieces are joined before searching, so the checks do not depend on how the text
  // was divided into lines.
  const QString text = page.recognizedText.join(" ");
  EXPECT_TRUE(text.contains("Quarterly")) << text.toStdString();
  EXPECT_TRUE(text.contains("会议")) << text.toStdString();
  EXPECT_TRUE(page.classificationMark.startsWith("MARK_DOCUMENTS")) << page.classificationMark.toStdString();
  EXPECT_EQ(page.pixelWidth, 1240);
  EXPECT_EQ(page.pixelHeight, 1754);
  const auto sideResult = data->results.value("side.jpg");
  // Orientation 6 shows this picture as 400 by 600, but the index records the size of the stored
  // pixels.
  EXPECT_EQ(sideResult.pixelWidth, 600);
  EXPECT_EQ(sideResult.pixelHeight, 400);
  EXPECT_EQ(sideResult.filePath, folder + "/side.jpg");
  for (const auto& r : data->results) {
    SCOPED_TRACE(r.fileName.toStdString());
    // A run stores the same labels in both lists. The summary relies on counting pictures, not
    // entries, to avoid doubling them.
    EXPECT_EQ(r.recognizedObjects, r.sceneClassification);
    EXPECT_FALSE(r.classificationMark.isEmpty());
  }
  const auto sum = VisionSummaryService::shared().findLatestSummary(folder);
  ASSERT_TRUE(sum);
  EXPECT_EQ(sum->sourceURL, o.summaryFilePath);
  EXPECT_TRUE(sum->imageTags.contains("page.png"));
  if (havePeople) {
    // Either model finds the people; without both the rest above still holds.
    if (!vision::BodyPoseDetector::shared().isAvailable() && !vision::SceneClassifier::shared().isAvailable())
      GTEST_SKIP() << "pose and object models not installed: the people picture is not classified";
    // GTEST_SKIP above leaves the test function, so any check added from here on does not run on a
    // machine without the models.
    const auto people = data->results.value("people.jpg");
    EXPECT_TRUE(people.classificationMark.startsWith("MARK_PEOPLE")) << people.recognizedObjects.join(",").toStdString();
  }
}

TEST(VisionIndexRun, AnalysesAPageStoredOnItsSideUpright) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString folder = TestSupport::makeTempDir("turned") + "/roll";
  QDir().mkpath(folder);
  // Stored a quarter turn back, shown upright by orientation 6.
  makePage(folder + "/turned.jpg", -90);
  ASSERT_TRUE(AllowBlocking::call([&] { return ImageMetadataWriter::writeOrientation(folder + "/turned.jpg", 6); }));

  const auto loaded = VisionIndexService::loadVisionImage(folder + "/turned.jpg");
  // Two sizes come back on purpose. The image handed to recognition is already upright, 1240 by
  // 1754, while pixelWidth and pixelHeight keep the stored 1754 by 1240.
  EXPECT_EQ(loaded.image.size(), QSize(1240, 1754));
  EXPECT_EQ(loaded.pixelWidth, 1754);
  EXPECT_EQ(loaded.pixelHeight, 1240);

  const RunResult run = runIndex(folder, {"turned.jpg"});
  ASSERT_TRUE(run.outcome.succeeded()) << run.outcome.errorMessage.toStdString();
  const auto data = VisionIndexService::shared().findLatest(folder);
  ASSERT_TRUE(data);
  const auto page = data->results.value("turned.jpg");
  const QString text = page.recognizedText.join(" ");
  EXPECT_TRUE(text.contains("Quarterly Meeting Notes")) << text.toStdString();
  EXPECT_TRUE(text.contains("会议纪要")) << text.toStdString();
  EXPECT_EQ(page.classificationMark, "MARK_DOCUMENTS") << page.recognizedObjects.join(",").toStdString();
  // The index keeps the stored size, under the same keys.
  const QJsonObject entry = readJson(run.outcome.indexFilePath)["results"].toArray().at(0).toObject();
  // These values are read from the raw JSON rather than through the service's parser, so a renamed
  // key fails here even if writer and parser were changed together.
  EXPECT_EQ(entry["fileName"].toString(), "turned.jpg");
  EXPECT_EQ(entry["pixelWidth"].toInteger(), 1754);
  EXPECT_EQ(entry["pixelHeight"].toInteger(), 1240);
}

TEST(VisionIndexRun, ACancelledSinglePictureAnalysisIsNeverAnswered) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString folder = TestSupport::makeTempDir("single");
  QImage picture(320, 200, QImage::Format_RGB32);
  picture.fill(QColor(40, 120, 200));
  ASSERT_TRUE(picture.save(folder + "/one.jpg", "JPEG", 90));
  auto& service = VisionIndexService::shared();

  // Raised before the call starts. The same picture is first analysed without the flag, which
  // proves that the empty second answer comes from the flag and not from the file.
  const std::atomic<bool> raised{true};
  EXPECT_TRUE(service.analyzeImage(folder + "/one.jpg"));
  EXPECT_FALSE(service.analyzeImage(folder + "/one.jpg", &raised));

  // Asked and cancelled before a worker takes it; the request after it is answered.
  CancelToken cancelled;
  cancelled.cancel();
  int answers = 0;
  std::optional<VisionRecognitionResult> answer;
  service.analyzeImageAsync(folder + "/one.jpg", [&](auto) { ++answers; }, nullptr, cancelled);
  service.analyzeImageAsync(folder + "/one.jpg", [&](auto r) { answer = r; });
  // The later request is the marker that the service has been at work. Without waiting for it,
  // zero answers to the cancelled request could just mean that nothing had run yet.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return answer.has_value(); }, 60000));
  TestSupport::spin(50);
  EXPECT_EQ(answers, 0);
  EXPECT_EQ(answer->fileName, "one.jpg");
}

// A run over no pictures is a success, not an error: both files are written with zero counts, and
// progress is not called.
TEST(VisionIndexRun, EmptyListStillWritesAnIndex) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString folder = TestSupport::makeTempDir("empty") + "/roll";
  QDir().mkpath(folder);
  const RunResult run = runIndex(folder, {});
  ASSERT_TRUE(run.outcome.succeeded());
  EXPECT_TRUE(run.progress.empty());
  const QJsonObject index = readJson(run.outcome.indexFilePath);
  EXPECT_EQ(index["totalImages"].toInt(-1), 0);
  EXPECT_TRUE(index["results"].toArray().isEmpty());
  EXPECT_EQ(readJson(run.outcome.summaryFilePath)["totalTags"].toInt(-1), 0);
}

TEST(VisionIndexRun, CancelLeavesThePreviousIndexAlone) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString parent = TestSupport::makeTempDir("cancel");
  const QString folder = parent + "/roll";
  QDir().mkpath(folder);
  QStringList names;
  // Forty pictures leave plenty of work outstanding when the first progress call cancels the run.
  // The colours stay within 0 to 255: the last one, i = 39, is (195, 100, 44).
  for (int i = 0; i < 40; ++i) {
    QImage img(640, 480, QImage::Format_RGB32);
    img.fill(QColor(i * 5, 100, 200 - i * 4));
    names << QString("img_%1.jpg").arg(i, 3, 10, QChar('0'));
    img.save(folder + "/" + names.back(), "JPEG");
  }
  // An index of an earlier run, and what a killed write leaves behind.
  QDir().mkpath(parent + "/_index");
  // The key in this name is not the folder's current one, so the index can be recognised as this
  // folder's only by the sourceFolderPath inside it.
  const QString earlier = parent + "/_index/vision_index_0101000000_roll_old.json";
  QFile f(earlier);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(R"({"results": [{"fileName": "img_000.jpg", "filePath": "x", "classification": "MARK_OUTDOOR"}], "sourceFolderPath": ")" +
          folder.toUtf8() + "\"}");
  f.close();
  // This one does carry the current key, but extra characters follow .json and its content is cut
  // short. The finder has to pass over it and still return the earlier index.
  QFile torn(parent + "/_index/vision_index_0102000000_" + visionIndexKey(folder) + ".json.k2Jd9s");
  ASSERT_TRUE(torn.open(QIODevice::WriteOnly));
  torn.write("{\"results\": [");
  torn.close();
  // Taken after both files are in place and before the run, so the later comparison catches a file
  // added as well as one removed.
  const QStringList before = QDir(parent + "/_index").entryList(QDir::Files);

  TestSupport::LogCapture log;
  const RunResult run = runIndex(folder, names, 240000, [](VisionIndexService::Run& r) { r.cancel(); });
  ASSERT_TRUE(run.completed);
  EXPECT_EQ(run.completions, 1);
  EXPECT_TRUE(run.outcome.cancelled);
  EXPECT_FALSE(run.outcome.succeeded());
  // Cancelling is neither success nor failure: the outcome is flagged as cancelled and carries no
  // message to show.
  EXPECT_TRUE(run.outcome.errorMessage.isEmpty());
  EXPECT_LT(run.outcome.analysed, 40);
  EXPECT_EQ(QDir(parent + "/_index").entryList(QDir::Files), before);
  const auto found = VisionIndexService::shared().findLatest(folder);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->sourceURL, earlier);
  EXPECT_EQ(found->results.value("img_000.jpg").classificationMark, "MARK_OUTDOOR");
}

// Each case cancels a run at the same point and differs only in what happened to `_index` before
// or meanwhile. The folder goes only if the run made it, nobody else asked for it and it is still
// empty.
TEST(VisionIndexRun, ACancelledRunTakesAwayOnlyAnEmptyIndexFolderItMade) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  // Cancelled while its first pictures are being read (the card holds them
  // until then): its `_index` is there by then.
  const auto cancelled = [](const QString& folder, const std::function<void()>& meanwhile = {}) {
    bool done = false;
    VisionIndexService::Outcome outcome;
    TestSupport::HeldFiles card(folder);
    auto run = VisionIndexService::shared().generateIndex({"a.jpg", "b.jpg"}, folder, [&](const VisionIndexService::Outcome& o) {
      outcome = o;
      done = true;
    });
    EXPECT_TRUE(TestSupport::waitUntil([&] { return card.waiting() > 0; }));
    if (meanwhile) meanwhile();
    // The cancel comes before the release. The other way round, the held reads could finish and
    // the run might complete before it was told to stop.
    run->cancel();
    card.release();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return done; }, 20000));
    EXPECT_TRUE(outcome.cancelled);
  };
  const QString root = TestSupport::makeTempDir("cancel-folder");
  // `meanwhile` runs while the pictures are held and is given the path of `_index`; `stays` is
  // whether that folder must still be there after the cancel.
  struct Case {
    const char* shoot;
    bool existedBefore;
    std::function<void(const QString& index)> meanwhile;
    bool stays;
  };
  const std::vector<Case> cases = {
      {"made", false, {}, false},
      {"there-before", true, {}, true},
      {"asked-for-meanwhile", false, [](const QString& index) {
         QString why;
         EXPECT_TRUE(VisionIndexFolder::ensureOwnFolder(index, &why));  // another writer's run starting
       }, true},
      {"written-meanwhile", false, [](const QString& index) {
         // Opening the file for writing is enough to create it. Even with no bytes in it, it makes
         // the folder not empty.
         QFile f(index + "/recog_board_x.jpg");
         EXPECT_TRUE(f.open(QIODevice::WriteOnly));
       }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shoot);
    const QString folder = root + "/" + c.shoot + "/roll";
    const QString index = root + "/" + c.shoot + "/_index";
    QDir().mkpath(folder);
    if (c.existedBefore) QDir().mkpath(index);
    // An empty std::function is passed on as empty. Wrapped in the lambda it would count as set,
    // and calling it would throw std::bad_function_call.
    cancelled(folder, c.meanwhile ? [&] { c.meanwhile(index); } : std::function<void()>());
    EXPECT_EQ(QFileInfo(index).isDir(), c.stays);
  }
}

// The `_index` folder is made, checked and written on the run's own pool: a
// card that answers late holds the window nowhere, and the index lands once
// it answers.
TEST(VisionIndexRun, TheCardIsNeverTouchedOnTheGuiThread) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString card = TestSupport::makeTempDir("card");
  const QString folder = card + "/roll";
  QDir().mkpath(folder);
  QImage img(64, 48, QImage::Format_RGB32);
  img.fill(QColor(40, 120, 200));
  ASSERT_TRUE(img.save(folder + "/a.jpg", "JPEG"));
  bool done = false;
  VisionIndexService::Outcome outcome;
  {
    // Holds the parent rather than the picture folder, so that `_index`, which is created beside
    // `roll`, is covered as well.
    TestSupport::HeldFiles held(card);
    VisionIndexService::shared().generateIndex({"a.jpg"}, folder, [&](const VisionIndexService::Outcome& o) {
      outcome = o;
      done = true;
    });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return held.waiting() > 0; }));
    EXPECT_FALSE(done);
    held.release();
    // The wait stays inside the block, so the list of paths checked next covers the run up to its
    // end.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return done; }, 240000));
    EXPECT_EQ(held.guiThreadPaths(), QStringList());
  }
  ASSERT_TRUE(outcome.succeeded()) << outcome.errorMessage.toStdString();
  EXPECT_EQ(outcome.analysed, 1);
  EXPECT_EQ(readJson(outcome.indexFilePath)["totalImages"].toInt(-1), 1);
  EXPECT_TRUE(QFileInfo::exists(outcome.summaryFilePath));
}

// Permission bits do not stop root, so the checks run as an ordinary user. The first function
// prepares folders for them, and the second receives that place and runs the cases.
TEST(VisionIndexRun, IndexFolderThatCannotBeMadeIsReported) {
  TestSupport::runAsOrdinaryUser(
      [](const QString& folder) {
        // Another user's (root's, as root): an `_index` already there, and a parent without one.
        QDir().mkpath(folder + "/theirs/_index");
        QDir().mkpath(folder + "/theirs/roll");
        QDir().mkpath(folder + "/closed/roll");
      },
      [](const QString& prepared) {
        const ScopedAllowBlockingForTesting callsTheEngine;
        const QString parent = TestSupport::makeTempDir("noidx");
        // `prepare` runs just before its own case. `logLine` may be any part of a logged line, and
        // an empty `message` means that the error only has to mention `_index`.
        struct Case { QString folder; std::function<void()> prepare; QString logLine; QString message; };
        std::vector<Case> cases = {
            {parent + "/a/roll", [&] { QDir().mkpath(parent + "/a"); QFile f(parent + "/a/_index"); f.open(QIODevice::WriteOnly); },
             "VISION_INDEX - _index 路径存在但不是目录", {}},
            // A link planted where `_index` goes would send the index into another folder.
            {parent + "/b/roll", [&] {
               QDir().mkpath(parent + "/b/roll");
               QDir().mkpath(parent + "/elsewhere");
               // The link's target exists, so the refusal is due to the link itself and not to a
               // missing folder.
               QFile::link(parent + "/elsewhere", parent + "/b/_index");
             },
             "是符号链接，拒绝写入", {}},
            // A card whose parent folder the user may not write to (proc refuses even root).
            {"/proc/qel-no-such-card/DCIM/roll", [] {}, "VISION_INDEX - 创建 _index 目录失败: ", {}},
            {parent + "/ro/roll", [&] {
               QDir().mkpath(parent + "/ro/roll");
               // Read and execute without write: the folder can be listed and entered, but nothing
               // can be created in it. `roll` is therefore made first.
               QFile::setPermissions(parent + "/ro", QFile::ReadOwner | QFile::ExeOwner);
             },
             "VISION_INDEX - 创建 _index 目录失败: ",
             "无法在“" + parent + "/ro”中创建 _index 文件夹（没有权限）。"},
        };
        if (TestSupport::othersFiles()) {
          // One that is there is not said to be missing: whose it is, is said.
          cases.push_back({prepared + "/theirs/roll", [] {}, "VISION_INDEX - _index 目录不可写: ",
                           "_index 文件夹“" + prepared + "/theirs/_index”已存在，但不能写入（它属于用户 root，当前用户没有写入权限）。"});
          cases.push_back({prepared + "/closed/roll", [] {}, "VISION_INDEX - 创建 _index 目录失败: ",
                           "无法在“" + prepared + "/closed”中创建 _index 文件夹（它属于用户 root，当前用户没有写入权限）。"});
        }
        for (const auto& c : cases) {
          SCOPED_TRACE(c.folder.toStdString());
          c.prepare();
          TestSupport::LogCapture log;
          // The picture names need no files behind them, since the run has to fail at the `_index`
          // folder, before any progress is reported.
          const RunResult run = runIndex(c.folder, {"a.jpg", "b.jpg"}, 10000);
          ASSERT_TRUE(run.completed);
          EXPECT_FALSE(run.outcome.succeeded());
          EXPECT_FALSE(run.outcome.cancelled);
          EXPECT_TRUE(run.outcome.errorMessage.contains("_index")) << run.outcome.errorMessage.toStdString();
          if (!c.message.isEmpty()) {
            EXPECT_TRUE(run.outcome.errorMessage.startsWith(c.message)) << run.outcome.errorMessage.toStdString();
          }
          EXPECT_TRUE(run.progress.empty());
          bool logged = false;
          for (const QString& l : log.lines()) logged |= l.contains(c.logLine);
          EXPECT_TRUE(logged) << log.lines().join("\n").toStdString();
          EXPECT_TRUE(log.contains("VISION_INDEX - 无法创建 _index 目录"));
        }
        // Entries cannot be deleted from a folder without write permission, so it is given back to
        // let the temporary folder be cleared.
        QFile::setPermissions(parent + "/ro", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
      });
}
