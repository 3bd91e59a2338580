// The fold-card layer clean-up on real folders.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QLabel>
#include <QDir>
#include <QFile>
#include <QTest>

#include "AllowBlocking.h"
#include "Flow2Fixtures.h"
#include "flow/views/FlowFoldToolsSheet.h"
#include "flow/FlowLayerClean.h"
#include "flow/views/FlowView.h"

using namespace Flow2;
using FlowFixtures::picture;
using FlowFixtures::touch;
using FlowLayerClean::cleanLayerStructure;

namespace {
// Runs cleanLayerStructure on temporary folder trees and checks which files moved up and which
// folders went, then drives the same clean-up from the button of the tools sheet. The engine tests
// lay out a tree with picture, touch or write, call the clean-up directly and look at the disk as
// soon as it returns. The sheet test goes through FlowView instead, so it waits on the model's
// flags, and because it sets the home folder in the shared user defaults it clears them at both
// ends.
bool exists(const QString& p) { return QFileInfo::exists(p); }
QString content(const QString& p) {
  QFile f(p);
  // A file that is missing reads as an empty string, so comparing with a non-empty text also
  // proves that the file is there.
  f.open(QIODevice::ReadOnly);
  return QString::fromUtf8(f.readAll());
}
void write(const QString& p, const QByteArray& bytes) {
  // QFile creates no parent folders, so they are made first; this is how the clash test gets its S
  // folder.
  QDir().mkpath(QFileInfo(p).absolutePath());
  QFile f(p);
  f.open(QIODevice::WriteOnly);
  f.write(bytes);
}
}  // namespace

TEST(LayerClean, ExcludedNames) {
  using S = FlowLayerClean::ExcludedFileStrategy;
  struct Row {
    const char* name;
    // nullopt stands for a name without a strategy: 主页.jpg has the word but another ending,
    // IMG_0001.png has the ending but not the word.
    std::optional<S> expected;
  };
  // Case does not matter and the word may stand anywhere in the name. The underscored name still
  // answers rename, so the strategy alone does not tell whether a file has already been renamed.
  for (const Row& row : std::initializer_list<Row>{{"ins主页.png", S::rename},
                                                   {"INS主页.PNG", S::rename},
                                                   {"_ins主页.png", S::rename},
                                                   {"我的主页截图.Png", S::rename},
                                                   {"主页.jpg", std::nullopt},
                                                   {"IMG_0001.png", std::nullopt}}) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FlowLayerClean::excludedFileStrategy(QString::fromUtf8(row.name)), row.expected);
  }
}

TEST(LayerClean, AChainOfSingleFoldersCollapsesIntoTheCard) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString a = TestSupport::makeTempDir("chain") + "/A";
  // A and B each hold nothing but one folder, so a single call has to lift the pictures two
  // levels.
  picture(a + "/B/C/one.jpg");
  picture(a + "/B/C/two.jpg");
  cleanLayerStructure(a);
  EXPECT_TRUE(exists(a + "/one.jpg"));
  EXPECT_TRUE(exists(a + "/two.jpg"));
  EXPECT_FALSE(exists(a + "/B"));
}

TEST(LayerClean, PagesGetTheUnderscoreAndNeverCountAsPictures) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString a = TestSupport::makeTempDir("pages") + "/A";
  picture(a + "/ins主页.png");
  // A already holds the page image directly. If that counted as a picture, A would be left alone
  // like P in the next test, and Inner would stay.
  picture(a + "/Inner/x.jpg");
  cleanLayerStructure(a);
  EXPECT_TRUE(exists(a + "/_ins主页.png"));
  EXPECT_FALSE(exists(a + "/ins主页.png"));
  EXPECT_TRUE(exists(a + "/x.jpg"));
  EXPECT_FALSE(exists(a + "/Inner"));
  // A second run leaves the underscored file alone.
  cleanLayerStructure(a);
  EXPECT_TRUE(exists(a + "/_ins主页.png"));
  EXPECT_FALSE(exists(a + "/__ins主页.png"));
}

TEST(LayerClean, FoldersWithPicturesOrTwoSubfoldersStay) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString root = TestSupport::makeTempDir("stay");
  picture(root + "/P/own.jpg");
  picture(root + "/P/Inner/x.jpg");
  picture(root + "/Two/L/x.jpg");
  picture(root + "/Two/R/y.jpg");
  touch(root + "/Notes/readme.txt");
  picture(root + "/Notes/Inner/z.jpg");
  // P stays for its own picture and Two for its second sub-folder; Notes has neither reason.
  for (const char* f : {"P", "Two", "Notes"}) cleanLayerStructure(root + "/" + f);
  EXPECT_TRUE(exists(root + "/P/Inner/x.jpg"));
  EXPECT_TRUE(exists(root + "/Two/L/x.jpg"));
  // Only a text file beside the sub-folder: flattened, the text file stays.
  EXPECT_TRUE(exists(root + "/Notes/readme.txt"));
  EXPECT_TRUE(exists(root + "/Notes/z.jpg"));
  EXPECT_FALSE(exists(root + "/Notes/Inner"));
}

// A name clash, a hidden file and an entry named like the inner folder stay
// in the inner folder, which is kept: nothing is lost, and the walk ends.
TEST(LayerClean, EntriesThatCannotMoveKeepTheirFolder) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  const QString a = TestSupport::makeTempDir("clash") + "/A";
  write(a + "/notes.txt", "outer");
  write(a + "/S/notes.txt", "inner");
  write(a + "/S/.hidden", "secret");
  // Moved up, this file would need the path A/S, which is the very folder it lies in.
  write(a + "/S/S", "same name");
  picture(a + "/S/moved.jpg");
  TestSupport::LogCapture log;
  cleanLayerStructure(a);
  EXPECT_EQ(content(a + "/notes.txt"), "outer");
  EXPECT_EQ(content(a + "/S/notes.txt"), "inner");
  EXPECT_EQ(content(a + "/S/.hidden"), "secret");
  EXPECT_EQ(content(a + "/S/S"), "same name");
  EXPECT_TRUE(exists(a + "/moved.jpg"));
  EXPECT_TRUE(log.contains("⚠️ 跳过移动，目标已存在: " + a + "/notes.txt"));
  // Exactly one line: the walk does not try again a folder it could not remove.
  EXPECT_EQ(log.lines().filter("❌ 删除冗余文件夹失败: " + a + "/S").size(), 1);

  // Only a hidden file left behind: still kept.
  const QString b = TestSupport::makeTempDir("hidden") + "/B";
  write(b + "/Inner/.DS_Store", "x");
  picture(b + "/Inner/p.jpg");
  cleanLayerStructure(b);
  EXPECT_TRUE(exists(b + "/p.jpg"));
  EXPECT_EQ(content(b + "/Inner/.DS_Store"), "x");
}

TEST(LayerClean, TheSheetRunsInTheBackgroundAndReloads) {
  forgetFlowDefaults();
  const QString root = TestSupport::makeTempDir("sheet");
  for (const char* card : {"A", "B", "C"}) picture(root + "/" + card + "/Only/p.jpg");
  UserDefaults::standard().set("QEL_HomeDirectoryPath", root);
  FlowView flow;
  flow.session().loadHomeDirectory();
  ASSERT_TRUE(FlowFixtures::loaded(flow));
  ASSERT_EQ(flow.model().topicFolders->size(), 3);
  flow.openFoldTools();
  auto* sheet = static_cast<FlowFoldToolsSheet*>(flow.foldToolsSheet());
  EXPECT_EQ(sheet->statusLabel()->text(), "提示：请选择包含 FOLD-CARD 的目录后，可使用此工具清理冗余层级。");
  // These values are set by hand only to check the progress text, where 1 of 3 reads as 33%. The
  // running flag is put back before the click, since the wait below watches the same flag.
  flow.model().isCleaningLayerStructure = true;
  flow.model().totalFoldersToCheck = 3;
  flow.model().cleanedFolderCount = 1;
  EXPECT_TRUE(FlowFoldToolsSheet::statusText(flow.model()).startsWith("进度：1 / 3 (33%)"));
  flow.model().isCleaningLayerStructure = false;

  QTest::mouseClick(sheet->cleanButton(), Qt::LeftButton);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !flow.model().isCleaningLayerStructure; }));
  // The count was set to 1 by hand above, so 3 can only come from the run itself, one for each
  // card.
  EXPECT_EQ(flow.model().cleanedFolderCount, 3);
  EXPECT_TRUE(exists(root + "/B/p.jpg"));
  EXPECT_FALSE(exists(root + "/B/Only"));
  EXPECT_TRUE(sheet->statusLabel()->text().startsWith("上次清理：检查 3 个文件夹"));
  FlowFixtures::shoot(*sheet, "flow2-fold-tools");
  // The reload after the run sees the flattened cards.
  ASSERT_TRUE(FlowFixtures::loaded(flow));
  EXPECT_EQ(flow.model().topicFolders->first().subfolderCount, 0);
  forgetFlowDefaults();
}
