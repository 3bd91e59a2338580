// The report overlay over a real folder: read on a worker when it opens and
// again for each save and copy.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTest>

#include "AllowBlocking.h"
#include "ReportFixtures.h"
#include "TestSupport.h"
#include "ui/ModalAlert.h"
#include "analysis/vision/views/VisionIndexTagView.h"
#include "state/QELModeState.h"
#include "platform/FileTags.h"
#include "report/views/AssistantRollOverlay.h"
#include "report/views/ReportCardsView.h"
#include "ui/ChromeWidgets.h"

using TestSupport::waitUntil;

namespace {
// <tmp>/<hint>/shoot/roll with landscape, landscape, portrait JPEGs.
QString makeRoll(const QString& hint, QStringList* names) {
  // The extra level "shoot" is the folder that saved reports land in, beside the roll and still
  // inside the temporary directory.
  const QString roll = TestSupport::makeTempDir(hint) + "/shoot/roll";
  QDir().mkpath(roll);
  // Width against height decides the counts the tests expect: two horizontal pictures and one
  // vertical. The names are in sorted order, so the list can be compared with a directory listing
  // sorted by name.
  const std::vector<std::pair<QString, QSize>> files = {
      {"IMG_0001.JPG", {60, 40}}, {"IMG_0002.JPG", {64, 48}}, {"IMG_0003.JPG", {40, 60}}};
  for (const auto& [name, size] : files) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(120, 90, 60));
    // EXPECT rather than ASSERT, because gtest's ASSERT returns without a value and cannot stand
    // in a function that returns a QString.
    EXPECT_TRUE(image.save(roll + "/" + name, "JPEG"));
    *names << name;
  }
  return roll;
}

// The members' order matters: they are destroyed in reverse, so the window goes first and takes
// the overlay, its child, with it while the state the overlay follows still exists. The close
// callback holds `this`, so a Host has to stay where it was built.
struct Host {
  QELModeState state;
  QWidget window;
  bool closed = false;
  AssistantRollOverlay* overlay = nullptr;

  Host(const std::optional<QString>& folder, const QStringList& files) {
    // The folder and the list are set before the overlay is built, so its first reading finds
    // both.
    state.originalFolderPath = folder;
    state.imageFiles = files;
    window.resize(1100, 760);
    window.show();
    overlay = new AssistantRollOverlay(state, [this] { closed = true; }, &window);
    overlay->show();
  }
  // Waits for the reading to end and hands back whether it did, so that callers can ASSERT on it.
  // It looks at the state's name alone: right after a list change the old report may still be
  // standing, and the wait would end at once.
  bool ready() {
    return waitUntil([&] { return overlay->contentState() == "report"; });
  }
};

// A file that cannot be opened or parsed gives an empty object, so a comparison of its values
// fails instead of the test crashing.
QJsonObject readJson(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(f.readAll()).object();
}
}  // namespace

// Shows that the kept report is reused by deleting the pictures under it: a second reading would
// find no sizes and bring the horizontal count from 2 to 0, as it does further down once the list
// really changes.
TEST(AssistantOverlay, ReadsTheFolderOnceThenShowsTheCards) {
  QStringList names;
  const QString roll = makeRoll("ovl-read", &names);
  Host host(roll, names);
  // Nothing is read on the GUI thread: the first answer is the progress line.
  EXPECT_EQ(host.overlay->contentState(), "loading");
  // The count of files done so far is left open, since the worker may have moved on; the total of
  // 3 is fixed.
  EXPECT_TRUE(host.overlay->progressText().startsWith("正在读取 ")) << host.overlay->progressText().toStdString();
  EXPECT_TRUE(host.overlay->progressText().endsWith(" / 3")) << host.overlay->progressText().toStdString();
  EXPECT_FALSE(host.overlay->saveButton()->isEnabled());

  ASSERT_TRUE(host.ready());
  const AssistantReportData& r = host.overlay->cards()->report();
  EXPECT_EQ(r.validShutters, 3);
  EXPECT_EQ(r.estimatedShots, 3);
  EXPECT_EQ(r.horizontalCount, 2);
  EXPECT_EQ(r.verticalCount, 1);
  EXPECT_TRUE(host.overlay->cards()->isVisible());
  EXPECT_TRUE(host.overlay->progressText().isEmpty());
  EXPECT_TRUE(host.overlay->saveButton()->isEnabled());
  EXPECT_TRUE(host.overlay->boardButton()->isEnabled());
  EXPECT_TRUE(host.overlay->visionButton()->isEnabled());

  // Redrawing and writing the same values again read nothing: the kept
  // report survives its files.
  for (const QString& n : names) QFile::remove(roll + "/" + n);
  // Equal values in new objects: the overlay has to compare contents, not react to the mere
  // assignment.
  host.state.imageFiles = QStringList(names);
  host.state.originalFolderPath = std::optional<QString>(roll);
  host.overlay->grab();
  // Gives a mistaken second reading time to start and replace the report before the checks.
  TestSupport::spin(50);
  EXPECT_EQ(host.overlay->contentState(), "report");
  EXPECT_EQ(host.overlay->report()->validShutters, 3);
  EXPECT_EQ(host.overlay->report()->horizontalCount, 2);

  // A new list is read again (two files, now unreadable).
  host.state.imageFiles = names.mid(0, 2);
  // Lets the overlay notice the new list first; otherwise ready() could be satisfied by the old
  // report.
  TestSupport::spin(0);
  ASSERT_TRUE(host.ready());
  // The shutter count follows the list, so both names count though their files are gone, while the
  // orientation needs a readable picture and stays at 0.
  EXPECT_EQ(host.overlay->report()->validShutters, 2);
  EXPECT_EQ(host.overlay->report()->horizontalCount, 0);
  EXPECT_EQ(host.overlay->cards()->report(), *host.overlay->report());
}

// Saves twice, once by the button and once by the method, and compares the files. The second name
// takes the next number, so the first file is not overwritten.
TEST(AssistantOverlay, SavesBesideTheFolderEachTimeUnderANewName) {
  QStringList names;
  const QString roll = makeRoll("ovl-save", &names);
  const QString parent = QFileInfo(roll).absolutePath();
  Host host(roll, names);
  ASSERT_TRUE(host.ready());

  QTest::mouseClick(host.overlay->saveButton(), Qt::LeftButton);
  // The save runs on a worker, so its path appears later. The file is read right after this, so it
  // must be complete by the time the path is set.
  ASSERT_TRUE(waitUntil([&] { return !host.overlay->savedFilePath().isEmpty(); }));
  const QString first = host.overlay->savedFilePath();
  EXPECT_EQ(QFileInfo(first).absolutePath(), parent);
  EXPECT_TRUE(QFileInfo(first).fileName().startsWith("report_")) << first.toStdString();
  EXPECT_TRUE(first.endsWith("_01.json")) << first.toStdString();
  EXPECT_EQ(host.overlay->bannerText(), "已保存报告");
  const QJsonObject json = readJson(first);
  EXPECT_EQ(json.value("validShutters").toInt(), 3);
  EXPECT_EQ(json.value("folderPath").toString(), roll);

  host.overlay->saveReport();
  // The path of the first save is still there, so the wait is for a different one, not for a
  // filled one.
  ASSERT_TRUE(waitUntil([&] { return host.overlay->savedFilePath() != first; }));
  const QString second = host.overlay->savedFilePath();
  EXPECT_TRUE(second.endsWith("_02.json")) << second.toStdString();
  EXPECT_EQ(QFileInfo(second).absolutePath(), parent);
  EXPECT_TRUE(QFileInfo::exists(first));
  // Equal contents mean that nothing which changes from save to save, such as the time of saving,
  // may go into the JSON.
  EXPECT_EQ(readJson(second), json);
  // The roll folder itself stays untouched.
  EXPECT_EQ(QDir(roll).entryList(QDir::Files, QDir::Name), names);
}

TEST(AssistantOverlay, SaveFailureIsShown) {
  // A folder that went away with its parent: nothing can be written beside it.
  const QString roll = TestSupport::makeTempDir("ovl-fail") + "/gone/roll";
  // The report still becomes ready although its one picture does not exist; an unreadable file
  // does not stop the reading. "gone" is never created, and opening a file for writing does not
  // create missing directories, so the save has to fail.
  Host host(roll, {"IMG_0001.JPG"});
  ASSERT_TRUE(host.ready());
  host.overlay->saveReport();
  // The text after the prefix is the reason, which can differ between systems, so it is not
  // compared.
  ASSERT_TRUE(waitUntil([&] { return host.overlay->bannerText().startsWith("保存报告失败: "); }))
      << host.overlay->bannerText().toStdString();
  EXPECT_TRUE(host.overlay->savedFilePath().isEmpty());
  // After a failure the button must work again, or the user could not retry.
  EXPECT_TRUE(host.overlay->saveButton()->isEnabled());
}

TEST(AssistantOverlay, CopyPutsTheReportTextOnTheClipboard) {
  QStringList names;
  const QString roll = makeRoll("ovl-copy", &names);
  Host host(roll, names);
  ASSERT_TRUE(host.ready());
  // A known marker: the copy is finished on a later turn, and the clipboard no longer holding this
  // text is the sign that it has arrived.
  QGuiApplication::clipboard()->setText("before");
  QTest::mouseClick(host.overlay->copyButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->text() != "before"; }));
  const QStringList lines = QGuiApplication::clipboard()->text().split('\n');
  ASSERT_GE(lines.size(), 4);
  EXPECT_EQ(lines[0], "【文件夹位置】" + roll);
  EXPECT_EQ(lines[1], "【有效快门】3 / 【拍摄计数】3");
  EXPECT_TRUE(lines.contains("--- 全部 ---"));
}

// Changes the label on disk without touching the state, so nothing tells the overlay to read
// again. Copy and save must therefore each go back to the files, and the labels they find must
// also reach the panel.
TEST(AssistantOverlay, SaveAndCopyTakeTheLabelsAsTheyAreNow) {
  // A red 24 mm picture; its label goes while the report is open, the list stays.
  const QString roll = TestSupport::makeTempDir("ovl-labels") + "/shoot/roll";
  QDir().mkpath(roll);
  ReportFixtures::Exif exif;
  // 24 mm falls in the wide group, which is where the text and the JSON are looked at below.
  exif.focalLength = 24;
  ASSERT_TRUE(ReportFixtures::writeJpeg(roll + "/IMG_0001.JPG", exif));
  ASSERT_TRUE(AllowBlocking::call([&] { return FileTags::writeTags(roll + "/IMG_0001.JPG", {"红色"}); }));
  Host host(roll, {"IMG_0001.JPG"});
  ASSERT_TRUE(host.ready());
  // The red label has to be counted at first, or its absence later would prove nothing.
  ASSERT_EQ(host.overlay->report()->lensRed.coveredCount, 1);
  ASSERT_TRUE(AllowBlocking::call([&] { return FileTags::writeTags(roll + "/IMG_0001.JPG", {}); }));

  QGuiApplication::clipboard()->setText("before");
  host.overlay->copyReport();
  ASSERT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->text() != "before"; }));
  const QStringList lines = QGuiApplication::clipboard()->text().split('\n');
  const qsizetype red = lines.indexOf("--- 模特选图 ---");
  ASSERT_GE(red, 0);
  // The next heading directly after the red one means the red section has no lines. value() gives
  // an empty string past the end, where operator[] would be out of range.
  EXPECT_EQ(lines.value(red + 1), "--- 摄影师选图 ---") << lines.join("|").toStdString();
  EXPECT_TRUE(lines.contains("【广角24】1 张"));  // the whole set keeps it

  host.overlay->saveReport();
  ASSERT_TRUE(waitUntil([&] { return !host.overlay->savedFilePath().isEmpty(); }));
  const QJsonObject json = readJson(host.overlay->savedFilePath());
  EXPECT_TRUE(json["lensRed"].toObject()["wide"].toArray().isEmpty()) << QJsonDocument(json).toJson().toStdString();
  EXPECT_EQ(json["lensAll"].toObject()["wide"].toArray().size(), 1);
  // The panel shows what was written.
  EXPECT_EQ(host.overlay->report()->lensRed.totalCount, 0);
  EXPECT_EQ(host.overlay->cards()->report(), *host.overlay->report());
}

// An overlay with neither folder nor files still reaches the report state, with zero counts.
// Copying works without a folder, while the index runs need both folder and files.
TEST(AssistantOverlay, WithoutFilesTheIndexButtonsAreOff) {
  TestSupport::LogCapture log;
  Host host(std::nullopt, {});
  ASSERT_TRUE(host.ready());
  EXPECT_EQ(host.overlay->report()->validShutters, 0);
  EXPECT_FALSE(host.overlay->boardButton()->isEnabled());
  EXPECT_FALSE(host.overlay->visionButton()->isEnabled());
  EXPECT_TRUE(host.overlay->copyButton()->isEnabled());
  // Called directly, past the disabled buttons, to show that the methods check the folder and the
  // list themselves: they log the refusal and leave the running flags off.
  host.overlay->generateBoardIndex();
  host.overlay->generateVisionIndex();
  EXPECT_TRUE(log.contains("BOARD_INDEX - 无法生成索引：缺少文件夹路径或图像文件"));
  EXPECT_TRUE(log.contains("VISION_INDEX - 无法生成索引：缺少文件夹路径或图像文件"));
  EXPECT_FALSE(host.overlay->isGeneratingBoardIndex());
  EXPECT_FALSE(host.overlay->isGeneratingVisionIndex());
  // Copy still acts, without the folder line.
  QGuiApplication::clipboard()->setText("before");
  host.overlay->copyReport();
  ASSERT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->text() != "before"; }));
  // With no folder the counts move up to the first line, which is why the text is matched from its
  // start.
  EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith("【有效快门】0 / 【拍摄计数】0"));

  // The close button ends in the callback given to the overlay's constructor; the host records the
  // call in `closed`.
  QTest::mouseClick(host.overlay->closeButton(), Qt::LeftButton);
  EXPECT_TRUE(host.closed);
}

// Runs the real board index over the three small pictures, which fit in one output file. The
// header goes from the button to the progress and then to the reveal button, so the start button
// stays hidden after success.
TEST(AssistantOverlay, BoardIndexRunShowsProgressThenItsOutput) {
  QStringList names;
  const QString roll = makeRoll("ovl-board", &names);
  TestSupport::LogCapture log;
  Host host(roll, names);
  ASSERT_TRUE(host.ready());
  QTest::mouseClick(host.overlay->boardButton(), Qt::LeftButton);
  // Checked without waiting: the flag must be set within the click itself, so that the header
  // changes at once.
  EXPECT_TRUE(host.overlay->isGeneratingBoardIndex());
  EXPECT_FALSE(host.overlay->boardButton()->isVisible());
  // Making the board takes longer than the other waits, so it gets its own limit of 30 seconds.
  ASSERT_TRUE(waitUntil([&] { return !host.overlay->isGeneratingBoardIndex(); }, 30000));
  ASSERT_FALSE(host.overlay->boardIndexOutput().isEmpty());
  EXPECT_TRUE(QFileInfo::exists(host.overlay->boardIndexOutput()));
  EXPECT_TRUE(host.overlay->boardRevealButton()->isVisible());
  EXPECT_FALSE(host.overlay->boardButton()->isVisible());
  EXPECT_TRUE(log.contains("BOARD_INDEX - 索引生成完成: 共 1 个文件"));
  EXPECT_TRUE(log.contains("BOARD_INDEX - 文件已保存: " + host.overlay->boardIndexOutput()));
}

// Feeds made-up answers straight into the two finish methods, so no index is made and the /x paths
// need not exist. It follows the header through failure and success of both runs, then through the
// tag statistics and back.
TEST(AssistantOverlay, IndexAnswersSwitchTheHeader) {
  QStringList names;
  const QString roll = makeRoll("ovl-answers", &names);
  TestSupport::LogCapture log;
  Host host(roll, names);
  ASSERT_TRUE(host.ready());

  QStringList notices;
  // Answers the alerts in place of a user, as an open modal box would hold up the test. It writes
  // into the local `notices`, so it must be taken out before the test returns; no ASSERT stands
  // between here and its removal, since that could return early.
  ModalAlert::setAnswerer([&](const ModalAlert& a) {
    notices << a.title + "|" + a.message;
    return 0;
  });
  // An empty list with a reason is a failure: it is logged, shown in an alert, and the start
  // button comes back for another try.
  host.overlay->boardIndexDidFinish({}, "_index 不能写入");
  EXPECT_TRUE(log.contains("BOARD_INDEX - 索引生成失败"));
  EXPECT_EQ(notices, QStringList{"板图索引没有生成|_index 不能写入"});
  EXPECT_TRUE(host.overlay->boardButton()->isVisible());
  // With two files the log gives the count and the first path, and that first path is the one kept
  // as the output.
  host.overlay->boardIndexDidFinish({"/x/_index/a.jpg", "/x/_index/b.jpg"});
  EXPECT_TRUE(log.contains("BOARD_INDEX - 索引生成完成: 共 2 个文件"));
  EXPECT_TRUE(log.contains("BOARD_INDEX - 多个文件已保存，第一个: /x/_index/a.jpg"));
  EXPECT_EQ(host.overlay->boardIndexOutput(), "/x/_index/a.jpg");

  // The tag statistics are offered only once this overlay made an index.
  EXPECT_FALSE(host.overlay->tagButton()->isVisible());
  host.overlay->visionIndexDidFinish(std::nullopt, "磁盘已满");
  EXPECT_TRUE(log.contains("VISION_INDEX - 识别失败"));
  // Told in a box that stays until closed, not in the banner's few seconds.
  EXPECT_EQ(notices.value(1), "Vision 索引没有生成|磁盘已满");
  EXPECT_TRUE(host.overlay->bannerText().isEmpty());
  ModalAlert::setAnswerer({});
  EXPECT_TRUE(host.overlay->visionButton()->isVisible());
  // A path means success: the reveal button replaces the start button and the tag statistics
  // become available, which the board index alone did not bring.
  host.overlay->visionIndexDidFinish(QString("/x/_index/vision_index.json"));
  EXPECT_TRUE(log.contains("VISION_INDEX - 识别完成: /x/_index/vision_index.json"));
  EXPECT_TRUE(host.overlay->tagButton()->isVisible());
  EXPECT_TRUE(host.overlay->visionRevealButton()->isVisible());
  EXPECT_FALSE(host.overlay->visionButton()->isVisible());

  // Tag statistics in place of the panel; a new list waits until back.
  QTest::mouseClick(host.overlay->tagButton(), Qt::LeftButton);
  EXPECT_EQ(host.overlay->contentState(), "tags");
  ASSERT_NE(host.overlay->tagView(), nullptr);
  EXPECT_TRUE(host.overlay->tagView()->isVisible());
  EXPECT_FALSE(host.overlay->panel()->isVisible());
  // The list shrinks to one picture behind the tag statistics. The report stays at 3 while they
  // are shown, and the change is taken up after going back, when it becomes 1.
  host.state.imageFiles = names.mid(0, 1);
  TestSupport::spin(50);
  EXPECT_EQ(host.overlay->report()->validShutters, 3);
  // The back button belongs to the tag view and is found by its object name, so renaming that
  // object breaks this test.
  auto* back = host.overlay->tagView()->findChild<QPushButton*>("backButton");
  ASSERT_NE(back, nullptr);
  QTest::mouseClick(back, Qt::LeftButton);
  // Leaving the tags may lead to the loading state first, so this waits for the tags to go, and
  // ready() below waits for the report.
  ASSERT_TRUE(waitUntil([&] { return host.overlay->contentState() != "tags"; }));
  EXPECT_TRUE(host.overlay->panel()->isVisible());
  ASSERT_TRUE(host.ready());
  EXPECT_EQ(host.overlay->report()->validShutters, 1);
}

// Percentages are cut, not rounded: 0.426 gives 42 and 0.999 gives 99, so 100% is kept for a
// finished run. A bare cut of the product is not enough, though: in doubles 0.29 * 100 is just
// under 29 and 0.57 * 100 just under 57, and they would show as 28% and 56%.
TEST(AssistantOverlay, PercentTexts) {
  const std::vector<std::pair<double, QString>> cases = {
      {0, "0%"}, {0.426, "42%"}, {0.5, "50%"}, {0.999, "99%"}, {1, "100%"}, {0.29, "29%"}, {0.57, "57%"}};
  for (const auto& [f, text] : cases) EXPECT_EQ(AssistantRollOverlay::percentText(f), text) << f;
}

// Walks the overlay through loading, report, saving, both index runs and the tag statistics,
// saving a picture at each stage. It also checks the panel's geometry and that the two runs can go
// on together.
TEST(AssistantOverlay, Screenshot) {
  // Small pictures made here; QEL_REPORT_SHOT_FOLDER names a folder of
  // one's own to look at instead.
  QString roll = qEnvironmentVariable("QEL_REPORT_SHOT_FOLDER");
  QStringList names;
  if (roll.isEmpty()) {
    roll = makeRoll("ovl-shot", &names);
    // The second picture is red and the third red and blue, which makes the red total of 2 checked
    // below.
    AllowBlocking::call([&] { return FileTags::writeTags(roll + "/" + names[1], {"红色"}); });
    AllowBlocking::call([&] { return FileTags::writeTags(roll + "/" + names[2], {"红色", "蓝色"}); });
  } else {
    names = QDir(roll).entryList({"*.JPG", "*.jpg"}, QDir::Files, QDir::Name);
  }
  const QString out = qEnvironmentVariable("QEL_SCREENSHOT_DIR", TestSupport::makeTempDir("png"));
  Host host(roll, names);
  host.window.resize(1200, 800);
  // Taken before the first wait, while the overlay is still loading.
  EXPECT_TRUE(host.window.grab().save(QDir(out).filePath("assistant-report-loading.png")));
  // A folder of one's own may hold many pictures, so this waits up to 30 seconds instead of using
  // ready().
  ASSERT_TRUE(waitUntil([&] { return host.overlay->contentState() == "report"; }, 30000));
  TestSupport::spin(200);
  EXPECT_EQ(host.overlay->report()->validShutters, names.size());
  // The total of 2 holds for the pictures made above; in a named folder the labels are unknown.
  if (qEnvironmentVariableIsEmpty("QEL_REPORT_SHOT_FOLDER")) { EXPECT_EQ(host.overlay->report()->lensRed.totalCount, 2); }
  const QImage shot = host.window.grab().toImage();
  EXPECT_TRUE(shot.save(QDir(out).filePath("assistant-report.png")));
  // The panel stands centred over the dimmed page, at most 800 x 570.
  const QRect panel = host.overlay->panel()->geometry();
  // The window of 1200 x 800 leaves room for the panel's full size; in a smaller one this exact
  // comparison could fail.
  EXPECT_EQ(panel.size(), QSize(800, 570));
  EXPECT_EQ(panel.center(), host.overlay->rect().center());
  host.overlay->saveReport();
  ASSERT_TRUE(waitUntil([&] { return !host.overlay->bannerText().isEmpty(); }));
  // Both index runs at once: two progress bars in the header.
  host.overlay->generateBoardIndex();
  host.overlay->generateVisionIndex();
  // Both flags are up at once, so starting the second run neither waits for the first nor stops
  // it.
  EXPECT_TRUE(host.overlay->isGeneratingBoardIndex());
  EXPECT_TRUE(host.overlay->isGeneratingVisionIndex());
  host.window.grab().save(QDir(out).filePath("assistant-report-saved.png"));
  ASSERT_TRUE(waitUntil([&] { return !host.overlay->isGeneratingBoardIndex() && !host.overlay->isGeneratingVisionIndex(); },
                        120000));
  host.window.grab().save(QDir(out).filePath("assistant-report-indexed.png"));
  // The tag button appears after a successful Vision index. If that run brought none, the test
  // ends here without the last picture instead of failing.
  if (!host.overlay->tagButton()->isVisible()) return;
  host.overlay->toggleVisionTagView();
  TestSupport::spin(500);
  host.window.grab().save(QDir(out).filePath("assistant-report-tags.png"));
}
