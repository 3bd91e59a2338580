// A shoot holding a picture and a folder whose names are not UTF-8 (a card
// written elsewhere), run through every place that lists folders: each
// shows and uses such an entry by its bytes, or tells it was left out and
// why; none takes it for a missing one. Qt's decoding of such a name is
// lossy: a path built from it names nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QTimer>
#include <memory>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "analysis/vision/NameWork.h"
#include "app/QELApp.h"
#include "cards/CardImportService.h"
#include "cards/views/StorageTexts.h"
#include "flow/FlowFolderLoader.h"
#include "flow/dirmap/FlowMapGenerator.h"
#include "repertoire/KelvraBundleManager.h"
#include "repertoire/RepertoireContents.h"
#include "roll/client/RollIndexImages.h"
#include "roll/session/RollSyncState.h"
#include "services/navigation/FolderLoad.h"
#include "state/QELModeState.h"
#include "tools/MergeFolders.h"
#include "tools/RawCleanup.h"
#include "tools/RawPick.h"
#include "tools/SplitTool.h"

namespace {

// Builds a shoot on disk through raw system calls and puts it through the loaders, scanners and
// tools one block at a time. Each block checks two things: what the listing returns, and that the
// entry with the odd name is counted or named with its reason. Blocks that only read share one
// shoot, while the folder tools that change or add files get a shoot of their own. Answers that
// come by callback go into an optional, which the test waits on.
const QByteArray kBadFile("bad\xff_0002.jpg");
// The bytes FE and FF occur nowhere in valid UTF-8. A \x escape takes in all hex digits that
// follow it, so what stands behind such a byte matters: in kBadFile the underscore ends it.
const QByteArray kBadFolder("roll\xfe");

// A small real JPEG at the path's bytes.
void notUtf8Picture(const QByteArray& path) {
  // Qt can only save under a name it can encode, so the picture is made under a plain name and
  // then renamed by bytes. rename() does not cross file systems, so both temporary folders must be
  // on the same one.
  const QString made = TestSupport::makeTempDir("made") + "/p.jpg";
  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  ASSERT_TRUE(picture.save(made, "JPEG"));
  // A failed ASSERT leaves only this helper; the test that called it runs on.
  ASSERT_EQ(::rename(QFile::encodeName(made).constData(), path.constData()), 0) << path.toStdString();
}

// shoot/IMG_0001.jpg, shoot/bad\xff_0002.jpg, shoot/roll\xfe/IMG_0003.jpg,
// and a RAW beside each JPG for the RAW tools.
struct NotUtf8Shoot {
  // Members are initialised in the order they are declared, and the three below are built from
  // dir, so it has to stay first.
  QString dir = TestSupport::makeTempDir("shoot");
  QByteArray bytes = QFile::encodeName(dir);
  // The name as Qt shows it. It serves for comparing and for asking about a path that cannot be
  // reached, not for opening the file.
  QString badFile = dir + "/" + QFile::decodeName(kBadFile);
  QString badFolder = dir + "/" + QFile::decodeName(kBadFolder);

  // Uses EXPECT for its own checks, since gtest's ASSERT cannot be used in a constructor. The
  // folder is made with mkdir() because its name must arrive as bytes.
  NotUtf8Shoot() {
    notUtf8Picture(bytes + "/IMG_0001.jpg");
    notUtf8Picture(bytes + "/" + kBadFile);
    EXPECT_EQ(::mkdir((bytes + "/" + kBadFolder).constData(), 0755), 0);
    notUtf8Picture(bytes + "/" + kBadFolder + "/IMG_0003.jpg");
    // The whole test rests on this: if the decoded name did reach the file, the places below would
    // have nothing to leave out.
    EXPECT_FALSE(QFileInfo::exists(badFile)) << "the decoded name reaches nothing";
  }
};

}  // namespace

TEST(NamesNotUtf8, EveryPlaceShowsAndUsesOrTellsNeverMissing) {
  // Shared by the blocks that only read. Blocks further down that split, merge or add RAW files
  // make their own, so the counts here stay true.
  const NotUtf8Shoot shoot;

  {
    SCOPED_TRACE("browse modes: the picture left out and told");
    QELModeState state;
    state.originalFolderPath = shoot.dir;
    std::optional<FolderLoad::Report> report;
    FolderLoad::Request request;
    request.logName = "Test";
    request.done = [&](const FolderLoad::Report& r) { report = r; };
    FolderLoad::of(state).load(std::move(request));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return report.has_value(); }));
    EXPECT_EQ(state.imageFiles.get(), QStringList{"IMG_0001.jpg"});
    // Only the picture counts here; the folder with the bad name is not an image and is not added.
    EXPECT_EQ(report->leftOut, 1);
    ASSERT_TRUE(report->leftOutNote.has_value());
    EXPECT_TRUE(report->leftOutNote->startsWith("1 张图像未显示：文件名不是有效的 UTF-8"));

    // The folder reached by its decoded name: there, and not UTF-8.
    QELModeState inside;
    // The path is the decoded one, which names nothing on disk. The loader must find out that a
    // folder with such a name is there and say so.
    inside.originalFolderPath = shoot.badFolder;
    // Without this reset the second wait would end at once on the report of the first load.
    report.reset();
    FolderLoad::Request again;
    again.logName = "Test";
    again.done = [&](const FolderLoad::Report& r) { report = r; };
    FolderLoad::of(inside).load(std::move(again));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return report.has_value(); }));
    ASSERT_TRUE(report->problem.has_value());
    EXPECT_EQ(*report->problem, FolderLoad::undecodableFolderText(QFileInfo(shoot.badFolder).fileName()));
  }
  {
    SCOPED_TRACE("the flow: the picture and the folder card left out and told; the folder opened is told");
    std::optional<FlowFolderLoader::Result> loaded;
    AllowBlocking::call([&] { return FlowFolderLoader::load(shoot.dir, CancelToken(), [&](std::optional<FlowFolderLoader::Result> r) { loaded = r; }); });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return loaded.has_value(); }));
    EXPECT_TRUE(loaded->ok) << loaded->error.toStdString();
    EXPECT_EQ(loaded->imageItems.size(), 1);
    EXPECT_TRUE(loaded->topicFolders.isEmpty());
    // Pictures and folders are counted apart, so the note can name both.
    EXPECT_EQ(loaded->leftOut, 1);
    EXPECT_EQ(loaded->leftOutFolders, 1);
    EXPECT_TRUE(FolderLoad::leftOutNote(shoot.dir, 1, 1).startsWith("1 张图像和 1 个文件夹未显示：名称不是有效的 UTF-8"));
    QString error;
    EXPECT_FALSE(AllowBlocking::call([&] { return FlowFolderLoader::list(shoot.badFolder, &error); }));
    EXPECT_TRUE(error.contains("不是有效的 UTF-8")) << error.toStdString();
    // The message must not say that the folder does not exist, which is what a plain check of the
    // decoded path would conclude.
    EXPECT_FALSE(error.contains("不存在")) << error.toStdString();
  }
  {
    SCOPED_TRACE("the directory map: the folder shown and counted by its bytes");
    const auto tree = FlowMapGenerator::buildNode(shoot.dir);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->imageCount, 2);
    ASSERT_EQ(tree->children.size(), 1);
    const FlowMapNode& folder = tree->children.first();
    // path is the decoded text for showing; pathBytes keeps the name as it is on disk. The counts
    // of 1 below can only come from opening the folder through its bytes.
    EXPECT_EQ(folder.path, shoot.badFolder);
    EXPECT_EQ(folder.pathBytes, shoot.bytes + "/" + kBadFolder);
    EXPECT_EQ(folder.fileCount, 1);
    EXPECT_EQ(folder.imageCount, 1);
  }
  {
    SCOPED_TRACE("the roll sync: the picture fails with its reason");
    int undecodable = 0;
    // The list holds just names that can be used; the number of those left out comes back through
    // the pointer.
    EXPECT_EQ(RollIndexAction::listImageFiles(shoot.dir, &undecodable), QStringList{"IMG_0001.jpg"});
    EXPECT_EQ(undecodable, 1);
    std::optional<RollSyncBackend::FolderScan> scan;
    RollSyncBackend::standard()->scanFolder(shoot.dir, [&](RollSyncBackend::FolderScan s) { scan = s; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return scan.has_value(); }));
    EXPECT_EQ(scan->undecodable, 1);
  }
  {
    SCOPED_TRACE("the repertoire: a category folder and a favourite left out and told");
    const QString bundle = TestSupport::makeTempDir("repertoire") + "/Mine.kelvra";
    ASSERT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager::shared().createBundle(bundle); }));
    const QByteArray data = QFile::encodeName(bundle) + "/Contents/Data";
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(data) + "/fav-Street"));
    // A category folder with a bad name, beside the good one called Street.
    ASSERT_EQ(::mkdir((data + "/" + kBadFolder).constData(), 0755), 0);
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(data) + "/Street"));
    notUtf8Picture(data + "/fav-Street/fav-1.png");
    // A second favourite of Street with a bad name. It is missing from the count of 1 and shows up
    // in leftOutFiles.
    notUtf8Picture(data + "/fav-Street/fav-\xff.png");
    const auto categories = RepertoireContents::loadCategories(bundle);
    // fav-Street holds the favourites of Street and is not listed as a category itself.
    EXPECT_EQ(categories.names, QStringList{"Street"});
    EXPECT_EQ(categories.counts.value("Street"), 1);
    EXPECT_EQ(categories.leftOutFolders, 1);
    EXPECT_EQ(categories.leftOutFiles, 1);
  }
  {
    SCOPED_TRACE("the folder tools");
    // Split: the picture stays, failed with its reason.
    const NotUtf8Shoot split;
    // The good picture and the bad one are in the same folder, yet only the bad one fails.
    const SplitTool::Result splitResult = SplitTool::run(split.dir);
    EXPECT_EQ(splitResult.failed, 1);
    EXPECT_TRUE(SplitTool::statusText(splitResult).contains("不是有效的 UTF-8")) << SplitTool::statusText(splitResult).toStdString();
    // Asked by bytes, as a Qt path could not tell whether the file is still there.
    EXPECT_EQ(::access((split.bytes + "/" + kBadFile).constData(), F_OK), 0);

    // Merge: the analysis says which folder it could not count, a folder
    // below that no path reaches refuses the run, told, and the run leaves
    // no empty output folder behind.
    const NotUtf8Shoot merge;
    const MergeFolders::Analysis counted = MergeFolders::analyze(merge.dir);
    EXPECT_EQ(counted.imageFileCount, 2);
    EXPECT_TRUE(counted.unreadable.contains("不是有效的 UTF-8")) << counted.unreadable.toStdString();
    // The output folder is made before the run starts, so a run that refuses has to remove it
    // again.
    const auto output = MergeFolders::makeOutputFolder(merge.dir);
    ASSERT_TRUE(output.ok());
    std::optional<MergeFolders::Result> merged;
    MergeFolders::runAsync(merge.dir, output.path, MergeFolders::defaultNamingFormat(), nullptr, {},
                           [&](const MergeFolders::Result& r) { merged = r; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return merged.has_value(); }, 20000));
    EXPECT_FALSE(merged->complete());
    EXPECT_TRUE(MergeFolders::doneText(*merged).contains("不是有效的 UTF-8")) << MergeFolders::doneText(*merged).toStdString();
    // The result's own word is checked here and the disk just below, so a flag set without the
    // removal would show.
    EXPECT_TRUE(merged->outputRemoved);
    EXPECT_FALSE(QFileInfo::exists(output.path)) << "an empty output folder stays after the refusal";

    // RAW pick and clean-up: left out of the match, counted for the screen.
    const NotUtf8Shoot raws;
    ASSERT_TRUE(TestSupport::writeBytes(raws.dir + "/IMG_0001.CR2", "raw"));
    // Creates an empty file. close() on the -1 of a failed open() fails as well, so this one check
    // covers both calls.
    ASSERT_EQ(::close(::open((raws.bytes + "/bad\xff_0002.CR2").constData(), O_WRONLY | O_CREAT, 0644)), 0);
    const RawPick::Analysis pick = RawPick::analyze(raws.dir, raws.dir);
    EXPECT_EQ(pick.matchedRawFiles, QStringList{raws.dir + "/IMG_0001.CR2"});
    // The bad JPG and the bad CR2, each counted once although the same folder is given for both
    // sides.
    EXPECT_EQ(pick.undecodable, 2);
    const RawCleanup::Analysis clean = RawCleanup::analyze(raws.dir, raws.dir);
    EXPECT_EQ(clean.rawFiles, QStringList{raws.dir + "/IMG_0001.CR2"});
    EXPECT_EQ(clean.undecodable, 2);
    // The CR2 with the bad name is empty and cannot make this difference; the larger size has to
    // come from other entries in the folder.
    EXPECT_GT(clean.rawTotalSize, clean.matchedTotalSize) << "the folder's size counts every entry";

    // Name grouping: the picture takes no part and is told.
    const NotUtf8Shoot grouping;
    const EDIT1_NAMEWORK::GroupOutcome grouped = EDIT1_NAMEWORK::groupFiles(grouping.dir, std::nullopt);
    ASSERT_TRUE(grouped.errorMessage.has_value());
    EXPECT_TRUE(grouped.errorMessage->contains("不是有效的 UTF-8")) << grouped.errorMessage->toStdString();

    // Card import: reported among what cannot be read, never skipped.
    const CardImportService::CardScan card = CardImportService::scanCard(shoot.dir);
    EXPECT_EQ(card.files, QStringList{shoot.dir + "/IMG_0001.jpg"});
    // The picture and the folder. The folder is one entry, whatever it holds.
    ASSERT_EQ(card.unreadable.size(), 2);
    for (const auto& problem : card.unreadable) EXPECT_EQ(problem.reason, FolderLoad::notUtf8Reason());
    // Told with the other tools' words, never as a folder that cannot be read.
    CardImportService::NewFileInfo scanned;
    // Hands the scan's problems on as the import screen gets them, to check the words the user
    // will see.
    scanned.unreadable = card.unreadable;
    const QString told = StorageTexts::importNotes(shoot.dir, scanned).join('\n') + '\n' +
                         StorageTexts::partialImportText(shoot.dir, card.unreadable) + '\n' +
                         CardImportService::partialStatus(card.unreadable);
    // Three texts are joined, and the reason appears three times in all, though each text was
    // given two entries.
    EXPECT_EQ(told.count("名称不是有效的 UTF-8"), 3) << told.toStdString();
    EXPECT_FALSE(told.contains("无法读取")) << told.toStdString();
  }
  {
    SCOPED_TRACE("the command line: a bundle there under a name that is not UTF-8 is told as that");
    const QString dir = TestSupport::makeTempDir("bundles");
    ASSERT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager::shared().createBundle(dir + "/made.kelvra"); }));
    const QByteArray raw = QFile::encodeName(dir) + "/" + kBadFolder + ".kelvra";
    // The bundle is made whole under a plain name first; only then does it get its bad name, by
    // bytes.
    ASSERT_EQ(::rename(QFile::encodeName(dir + "/made.kelvra").constData(), raw.constData()), 0);
    QELApp app;
    QStringList texts;
    QTimer closer;
    // A message box shown modally runs its own event loop and would hold the test until someone
    // closed it. The timer fires inside that loop, notes the text and then accepts the box.
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        texts << box->text() + box->informativeText();
        box->accept();
      }
    });
    // Must be running before the call below, which may not return while the box is open.
    closer.start(20);
    // The argument is passed on as bytes; turned into a QString first, the name would already be
    // lost.
    app.openBundlesFromCommandLine({raw});
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !texts.isEmpty(); }));
    EXPECT_TRUE(texts[0].contains("路径不是有效的 UTF-8")) << texts[0].toStdString();
  }
}
