// The re-association sheet: its first state, choosing (bundles only, the last
// choice wins, a cancelled panel changes nothing), the old folder, and what it
// hands back.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "repertoire/KelvraBundleManager.h"
#include "repertoire/views/ReassociateFileView.h"
#include "ui/ChromeWidgets.h"

namespace {
// The chooser and the URL opener are set on the class, not on one sheet, and the lambdas capture
// this fixture. TearDown therefore has to clear them, or they would outlive the object they point
// to.
class ReassociateSheet : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = TestSupport::makeTempDir(QStringLiteral("reassociate"));
    original = dir + "/old/PORTRAIT_A.kelvra";  // gone: never created
    ReassociateFileView::setChooser([this](QWidget*) { return nextChoice; });
    ReassociateFileView::setUrlOpener([this](const QUrl& url) { opened.append(url); });
  }
  void TearDown() override {
    ReassociateFileView::setChooser({});
    ReassociateFileView::setUrlOpener({});
  }
  // Reads `original` when called, so a test that wants another stored path must set it before
  // this.
  std::unique_ptr<ReassociateFileView> sheet() {
    auto s = std::make_unique<ReassociateFileView>(original, "PORTRAIT_A", [this](const QString& p) { handed.append(p); });
    s->show();
    return s;
  }
  // Picks `choice` in the panel (nothing: cancelled) and waits for the bundle check.
  void choose(ReassociateFileView& s, std::optional<QString> choice) {
    // Has to be set before the click, because the chooser reads it when the button asks for a
    // file.
    nextChoice = std::move(choice);
    s.chooseButton()->click();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !s.isCheckingChoice(); }));
  }
  QString bundle(const QString& relative) {
    const QString path = dir + "/" + relative;
    QDir().mkpath(QFileInfo(path).path());
    EXPECT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager().createBundle(path); }));
    return path;
  }

  QString dir;
  QString original;
  std::optional<QString> nextChoice;
  // URLs are recorded here instead of being opened on the desktop.
  QList<QUrl> opened;
  // A list and not a single string, so a second hand-back would show.
  QStringList handed;
};
}  // namespace

TEST_F(ReassociateSheet, OpensOnTheStoredPathWithNothingChosen) {
  auto s = sheet();
  EXPECT_EQ(s->size(), QSize(500, 400));
  EXPECT_EQ(s->windowModality(), Qt::WindowModal);
  EXPECT_EQ(s->originalPathBox()->accessibleName(), original);
  EXPECT_TRUE(s->selectedPath().isEmpty());
  EXPECT_TRUE(s->placeholderLabel()->isVisible());
  EXPECT_EQ(s->placeholderLabel()->text(), "未选择");
  EXPECT_FALSE(s->selectedPathLabel()->isVisible());
  EXPECT_FALSE(s->confirmButton()->isEnabled());
  // Called directly to get past the disabled button: confirming without a choice must neither hand
  // anything back nor close the sheet.
  s->confirmReassociation();
  EXPECT_TRUE(handed.isEmpty());
  EXPECT_TRUE(s->isVisible());
}

TEST_F(ReassociateSheet, ChoosingShowsTheBundleAndTheLastGoodChoiceStands) {
  const QString first = bundle("moved/PORTRAIT_A.kelvra");
  // Twelve nested folders make the path too wide for the label, which forces the shortening
  // checked below. The other extension, .zelmar, is accepted as well.
  const QString longer = bundle(QString("deep/").repeated(12) + "PORTRAIT_A_with_a_rather_long_name.zelmar");
  QDir().mkpath(dir + "/plain.kelvra");  // no Contents/Info.plist: not a bundle
  auto s = sheet();

  choose(*s, first);
  EXPECT_EQ(s->selectedPath(), first);
  EXPECT_TRUE(s->confirmButton()->isEnabled());
  EXPECT_FALSE(s->placeholderLabel()->isVisible());
  EXPECT_EQ(s->selectedPathLabel()->text(), first);

  choose(*s, std::nullopt);  // cancelled
  EXPECT_EQ(s->selectedPath(), first);
  // Cancelling is not a refusal, so no notice appears.
  EXPECT_FALSE(s->noticeLabel()->isVisible());
  choose(*s, dir + "/plain.kelvra");
  EXPECT_EQ(s->selectedPath(), first);
  // A refused choice says why.
  EXPECT_TRUE(s->noticeLabel()->isVisible());
  EXPECT_EQ(s->noticeLabel()->text(), "「plain.kelvra」不是 Repertoire 文件，未采用");
  choose(*s, dir + "/nowhere.kelvra");
  EXPECT_EQ(s->selectedPath(), first);

  choose(*s, longer);
  EXPECT_EQ(s->selectedPath(), longer);
  // An accepted choice also clears the notice left by the refused ones.
  EXPECT_FALSE(s->noticeLabel()->isVisible());
  const QString drawn = s->selectedPathLabel()->displayedText();
  EXPECT_TRUE(drawn.contains(QChar(0x2026))) << drawn.toStdString();  // one line, shortened in the middle
  // The start of the path and the extension both survive, so the ellipsis can only have replaced
  // something between them.
  EXPECT_TRUE(drawn.startsWith(dir.left(4)));
  EXPECT_TRUE(drawn.endsWith(".zelmar"));

  s->confirmButton()->click();
  // The click has already handed the path back and closed the sheet; this second call must not add
  // another entry.
  s->confirmReassociation();  // once only
  EXPECT_EQ(handed, QStringList{longer});
  EXPECT_FALSE(s->isVisible());
}

TEST_F(ReassociateSheet, TheOldPathItselfIsHandedBackUnchanged) {
  // Replaces the path set in SetUp with a bundle that exists. Choosing it again is treated like
  // any other choice: confirming still calls back with the path.
  original = bundle("here/STREET_B.kelvra");
  auto s = sheet();
  choose(*s, original);
  s->confirmButton()->click();
  EXPECT_EQ(handed, QStringList{original});
}

TEST_F(ReassociateSheet, CancelHandsNothingBackEvenAfterAChoice) {
  const QString moved = bundle("moved/PORTRAIT_A.kelvra");
  auto s = sheet();
  choose(*s, moved);
  s->cancelButton()->click();
  EXPECT_FALSE(s->isVisible());
  EXPECT_EQ(s->result(), QDialog::Rejected);
  // A choice stays inside the sheet until it is confirmed.
  EXPECT_TRUE(handed.isEmpty());
}

TEST_F(ReassociateSheet, OpensTheOldFolderOnlyWhileItExists) {
  auto s = sheet();
  s->revealButton()->click();
  // Something that should not happen cannot be waited for, so the event loop runs for a while to
  // let a late answer arrive.
  TestSupport::spin(150);
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_TRUE(s->isVisible());
  EXPECT_TRUE(s->chooseButton()->isEnabled());

  ASSERT_TRUE(QDir().mkpath(dir + "/old"));
  // The same sheet is asked again, so the folder is looked up on each click and not once when the
  // sheet opens.
  s->revealButton()->click();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !opened.isEmpty(); }));
  // The URL is that of the folder holding the stored path, not of the bundle, which still does not
  // exist.
  EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(dir + "/old")});
}
