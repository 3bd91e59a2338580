// The category initialisation sheet: loading a mode's list, ticking, and
// making the folders in a real bundle.
#include <gtest/gtest.h>

#include <QLabel>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "repertoire/KelvraBundleManager.h"
#include "repertoire/RepertoireCategories.h"
#include "repertoire/views/RepertoireInitView.h"
#include "ui/ChromeWidgets.h"
#include "ui/ModalAlert.h"

using Mode = RepertoireCategories::InitMode;

namespace {

// Makes the parent folders as needed and replaces earlier content, which lets a test swap a list
// while a sheet is open. A failed open ends this helper, not the calling test.
void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// Also reads Qt resource paths that begin with ":/". A file that cannot be opened gives the same
// empty result as an empty file.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Gives each test a real, freshly made bundle and an empty folder for category lists. Where the
// sheet looks for lists is set process-wide, by a static folder and an environment variable, so
// TearDown resets both. A test writes its lists, opens a sheet, calls choose() for a mode and then
// works on the chips.
class InitSheet : public ::testing::Test {
 protected:
  void SetUp() override {
    ModalAlert::setAnswerer([this](const ModalAlert& alert) {
      alerts << alert;
      return 0;
    });
    dir = TestSupport::makeTempDir(QStringLiteral("init"));
    resources = dir + "/resources";
    QDir().mkpath(resources);
    bundle = dir + "/B.kelvra";
    ASSERT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager().createBundle(bundle); }));
  }
  void TearDown() override {
    ModalAlert::setAnswerer({});
    // Left set, it would send the next test's sheets to this test's temp folder; the same goes for
    // the variable below.
    RepertoireInitView::setResourceFolder({});
    qunsetenv(RepertoireInitView::kResourcesEnvironment);
  }

  std::unique_ptr<RepertoireInitView> openSheet(const QString& path) {
    // The callback counts completions: it runs when the folders were made, not when the sheet is
    // cancelled.
    auto sheet = std::make_unique<RepertoireInitView>(path, [this] { ++completions; });
    sheet->show();
    return sheet;
  }
  // Clicks a mode card and waits for its load to answer.
  static void choose(RepertoireInitView& sheet, Mode mode) {
    // The mode's number is used as the card's index, so the cards must stand in the order of the
    // enum.
    QTest::mouseClick(sheet.modeCards().at(int(mode)), Qt::LeftButton);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !sheet.isLoading(); }));
  }
  static QStringList chipTexts(const RepertoireInitView& sheet) {
    QStringList texts;
    for (ChromeButton* chip : sheet.chips()) texts << chip->text();
    return texts;
  }
  // Gives nullptr for an unknown text, and callers use the result unchecked, so ask for texts that
  // are in the loaded list.
  static ChromeButton* chip(const RepertoireInitView& sheet, const QString& text) {
    for (ChromeButton* c : sheet.chips())
      if (c->text() == text) return c;
    return nullptr;
  }

  QString dir;
  // Where the lists are looked for first, once a test has passed it to setResourceFolder().
  QString resources;
  QString bundle;
  QList<ModalAlert> alerts;
  int completions = 0;
};

}  // namespace

// No resource folder is set here, so the list comes from the resources built into the program.
TEST_F(InitSheet, ABundledListLoadsAllTickedAndSelectAllToggles) {
  auto sheet = openSheet(bundle);
  EXPECT_TRUE(sheet->categorySection()->isHidden());
  EXPECT_FALSE(sheet->confirmButton()->isEnabled());
  ASSERT_EQ(sheet->modeCards().size(), 3);
  EXPECT_EQ(sheet->modeCards().at(2)->text(), "EMOJI");

  choose(*sheet, Mode::favour);
  // The expected texts are decoded from the same resource, so the test follows the list when its
  // wording changes.
  const auto bundled = RepertoireCategories::decodeCategoryList(
      readFile(":/FEATURE/BUNDLE_KELVRA/repertoire/portrait_typing_favour_category.json"));
  ASSERT_TRUE(bundled.has_value());
  ASSERT_GE(bundled->size(), 8);
  EXPECT_FALSE(sheet->categorySection()->isHidden());
  EXPECT_EQ(chipTexts(*sheet), *bundled);
  // The chips keep the order of the list, while the ticks are a set without order.
  EXPECT_EQ(sheet->selectedCategories(), QSet<QString>(bundled->cbegin(), bundled->cend()));
  EXPECT_EQ(sheet->selectAllButton()->text(), "取消全选");
  EXPECT_EQ(chip(*sheet, bundled->first())->symbol(), "checkmark.circle.fill");
  EXPECT_TRUE(sheet->confirmButton()->isEnabled());
  EXPECT_TRUE(alerts.isEmpty());

  QTest::mouseClick(sheet->selectAllButton(), Qt::LeftButton);
  EXPECT_TRUE(sheet->selectedCategories().isEmpty());
  EXPECT_EQ(sheet->selectAllButton()->text(), "全选");
  EXPECT_FALSE(sheet->confirmButton()->isEnabled());
  QTest::mouseClick(sheet->selectAllButton(), Qt::LeftButton);
  // Measured against a set, because a category listed twice would be ticked once.
  EXPECT_EQ(sheet->selectedCategories().size(), QSet<QString>(bundled->cbegin(), bundled->cend()).size());

  // One chip off: "全选" at once; all off: nothing to confirm.
  QTest::mouseClick(chip(*sheet, bundled->first()), Qt::LeftButton);
  EXPECT_EQ(sheet->selectAllButton()->text(), "全选");
  EXPECT_EQ(chip(*sheet, bundled->first())->symbol(), "circle");
  EXPECT_TRUE(sheet->confirmButton()->isEnabled());
  // Clicks just the chips still ticked: a click on the first one, already off, would tick it
  // again.
  for (ChromeButton* c : sheet->chips())
    if (sheet->selectedCategories().contains(c->text())) QTest::mouseClick(c, Qt::LeftButton);
  EXPECT_FALSE(sheet->confirmButton()->isEnabled());

  // The same card again reloads and ticks everything again.
  choose(*sheet, Mode::favour);
  EXPECT_TRUE(sheet->allSelected());

  // Another mode clears the ticks and shows its own list.
  choose(*sheet, Mode::emoji);
  EXPECT_EQ(sheet->selectedMode(), Mode::emoji);
  EXPECT_NE(chipTexts(*sheet), *bundled);
  EXPECT_TRUE(sheet->allSelected());
  // Categories become folder names inside the bundle, where a slash would mean a nested folder.
  for (const QString& c : sheet->categories(Mode::emoji)) EXPECT_FALSE(c.contains('/')) << c.toStdString();

  QTest::mouseClick(sheet->headerCancelButton(), Qt::LeftButton);
  EXPECT_FALSE(sheet->isVisible());
  // Cancelling is no completion, and the bundle's data folder is still empty.
  EXPECT_EQ(completions, 0);
  EXPECT_TRUE(QDir(bundle + "/Contents/Data").isEmpty());
}

// Two places are searched in order: the set resource folder, then the one named by the environment
// variable. The modes are chosen one after another on a single sheet, so the alert counts run on
// from step to step.
TEST_F(InitSheet, MissingBrokenAndEmptyLists) {
  RepertoireInitView::setResourceFolder(resources);
  const QString fallback = dir + "/fallback";
  qputenv(RepertoireInitView::kResourcesEnvironment, fallback.toUtf8());
  // Valid JSON, but an object and not a list of strings. The good copy in the fallback folder must
  // stay unused.
  writeFile(resources + "/portrait_typing_favour_category.json", R"({"a": ["b"]})");
  writeFile(fallback + "/portrait_typing_favour_category.json", R"(["ok"])");
  writeFile(resources + "/portrait_typing_creating_category.json", "[]");
  auto sheet = openSheet(bundle);

  // Present but undecodable where it is looked for first: reported, no fallback.
  choose(*sheet, Mode::favour);
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_EQ(alerts[0].title, "错误");
  EXPECT_TRUE(alerts[0].message.startsWith("解析 portrait_typing_favour_category.json 失败: "))
      << alerts[0].message.toStdString();
  // Longer than the fixed beginning, so a reason from the decoder has to follow it.
  EXPECT_GT(alerts[0].message.size(), QString("解析 portrait_typing_favour_category.json 失败: ").size());
  EXPECT_TRUE(sheet->categories(Mode::favour).isEmpty());
  EXPECT_TRUE(sheet->selectedCategories().isEmpty());

  // Found nowhere.
  choose(*sheet, Mode::emoji);
  // Neither folder has this file yet; the message differs from the one for a file that cannot be
  // decoded.
  ASSERT_EQ(alerts.size(), 2);
  EXPECT_EQ(alerts[1].message, "无法加载 portrait_emoji_category.json");
  EXPECT_FALSE(sheet->loadingLabel()->isHidden());
  EXPECT_FALSE(sheet->selectAllButton()->isEnabled());
  EXPECT_FALSE(sheet->confirmButton()->isEnabled());

  // An empty list: the loading text, nothing to select, no alert.
  choose(*sheet, Mode::creating);
  EXPECT_EQ(alerts.size(), 2);
  EXPECT_FALSE(sheet->loadingLabel()->isHidden());
  EXPECT_FALSE(sheet->selectAllButton()->isEnabled());
  EXPECT_FALSE(sheet->confirmButton()->isEnabled());

  // Missing in the first place, found in the fallback folder.
  writeFile(fallback + "/portrait_emoji_category.json", R"(["😊 微笑", "😐 平静"])");
  // The same card as before now succeeds, so a click reads the files again and does not remember
  // the earlier miss.
  choose(*sheet, Mode::emoji);
  EXPECT_EQ(alerts.size(), 2);
  EXPECT_EQ(chipTexts(*sheet), QStringList({"😊 微笑", "😐 平静"}));
  EXPECT_TRUE(sheet->loadingLabel()->isHidden());

  // A broken fallback copy counts as not found.
  writeFile(fallback + "/portrait_emoji_category.json", R"(["a", 1])");
  // One number among the strings spoils the whole list: "a" is not taken over alone.
  choose(*sheet, Mode::emoji);
  ASSERT_EQ(alerts.size(), 3);
  EXPECT_EQ(alerts[2].message, "无法加载 portrait_emoji_category.json");
  EXPECT_EQ(sheet->categories(Mode::emoji), QStringList({"😊 微笑", "😐 平静"})) << "the earlier list stays";
  // The chips of the earlier list remain, but their ticks are gone, so a failed load leaves
  // nothing ready to confirm.
  EXPECT_TRUE(sheet->selectedCategories().isEmpty());
}

// Covers three kinds of category in one go: new ones, one unticked, and one whose folder exists on
// disk but is not in the manifest.
TEST_F(InitSheet, CreatesTheTickedFoldersInTheBundle) {
  RepertoireInitView::setResourceFolder(resources);
  writeFile(resources + "/portrait_typing_creating_category.json", R"(["街头", "夜景", "棚拍", "a"])");
  // One folder is already there with a file, but not in the manifest.
  writeFile(bundle + "/Contents/Data/棚拍/keep.jpg", "x");

  auto sheet = openSheet(bundle);
  choose(*sheet, Mode::creating);
  // Everything is ticked after loading, so this click takes 夜景 out and leaves three to make.
  QTest::mouseClick(chip(*sheet, "夜景"), Qt::LeftButton);
  QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
  EXPECT_TRUE(sheet->isCreating()) << "the folders are made on a worker";
  EXPECT_FALSE(sheet->confirmButton()->isEnabled());
  sheet->reject();  // not while folders are being made
  EXPECT_TRUE(sheet->isVisible());
  // Waits for the callback and not for the folders, as it marks the end of the whole run, manifest
  // included.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return completions == 1; }));
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(sheet->result(), QDialog::Accepted);

  const QString data = bundle + "/Contents/Data";
  EXPECT_TRUE(QFileInfo(data + "/街头").isDir());
  EXPECT_TRUE(QFileInfo(data + "/a").isDir());
  EXPECT_FALSE(QFileInfo::exists(data + "/夜景"));
  // The folder that was there already is taken over with its content.
  EXPECT_TRUE(QFileInfo::exists(data + "/棚拍/keep.jpg"));
  auto manifest = AllowBlocking::call([&] { return KelvraBundleManager().readManifest(bundle); });
  ASSERT_TRUE(manifest.has_value());
  QStringList names;
  for (const auto& folder : manifest->folders) {
    names << folder.name;
    // The stored path is relative to the data folder, so for a top-level folder it equals the
    // name.
    EXPECT_EQ(folder.path, folder.name);
  }
  // Sorted by name, not in the list's order of 街头, 棚拍, a. 棚拍 has been added although its folder
  // was made outside the sheet.
  EXPECT_EQ(names, QStringList({"a", "棚拍", "街头"}));

  // Confirming again with everything present adds nothing and still completes.
  auto again = openSheet(bundle);
  choose(*again, Mode::creating);
  // A new sheet ticks everything again, so 夜景 has to be unticked here too or it would be created
  // now.
  QTest::mouseClick(chip(*again, "夜景"), Qt::LeftButton);
  QTest::mouseClick(again->confirmButton(), Qt::LeftButton);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return completions == 2; }));
  // Compares the complete folder lists, so a duplicate or a changed entry would show.
  EXPECT_EQ(AllowBlocking::call([&] { return KelvraBundleManager().readManifest(bundle); })->folders, manifest->folders);
  EXPECT_TRUE(alerts.isEmpty());
}

// Two failures, a damaged manifest and a folder that is no bundle. In both the user gets an alert,
// the disk stays as it was and the completion callback does not run.
TEST_F(InitSheet, FailuresAreShownAndTheSheetStays) {
  RepertoireInitView::setResourceFolder(resources);
  writeFile(resources + "/portrait_typing_favour_category.json", R"(["眼神", "侧脸"])");

  // A manifest that cannot be decoded is left exactly as it is.
  const QByteArray damaged = "{ not json";
  writeFile(bundle + "/Contents/Manifest.json", damaged);
  auto sheet = openSheet(bundle);
  choose(*sheet, Mode::favour);
  QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !alerts.isEmpty(); }));
  EXPECT_EQ(alerts[0].title, "错误");
  EXPECT_EQ(alerts[0].message, RepertoireCategories::unreadableManifestMessage());
  // Compared byte for byte: writing a new manifest over it would lose whatever could still be
  // recovered by hand.
  EXPECT_EQ(readFile(bundle + "/Contents/Manifest.json"), damaged);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_FALSE(sheet->isCreating());
  // The sheet is usable again with both ticks in place, so confirming can be repeated.
  EXPECT_TRUE(sheet->confirmButton()->isEnabled());
  EXPECT_EQ(sheet->selectedCategories().size(), 2);
  EXPECT_EQ(completions, 0);

  // Not a bundle: nothing is written.
  const QString plain = dir + "/plain.kelvra";
  // The folder has the right extension but is empty, so the extension alone must not pass it as a
  // bundle.
  QDir().mkpath(plain);
  auto other = openSheet(plain);
  choose(*other, Mode::favour);
  QTest::mouseClick(other->confirmButton(), Qt::LeftButton);
  // The first sheet's alert is still in the list, so the second failure is the one at index 1.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return alerts.size() == 2; }));
  EXPECT_EQ(alerts[1].message, "无效的 bundle 文件");
  EXPECT_TRUE(QDir(plain).isEmpty());
  EXPECT_EQ(completions, 0);
}
