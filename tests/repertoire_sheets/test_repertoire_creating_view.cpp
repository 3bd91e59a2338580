// The repertoire creation sheet: proposals and patches through its controls,
// creation on a worker, failures that record nothing, unusable names.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "AllowBlocking.h"
#include "OrdinaryUser.h"
#include "Reachable.h"
#include "TestSupport.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "repertoire/KelvraBundleManager.h"
#include "repertoire/RepertoireNaming.h"
#include "repertoire/RepertoireStore.h"
#include "repertoire/views/RepertoireCreatingView.h"
#include "ui/ChromeWidgets.h"
#include "ui/ModalAlert.h"
#include "ui/SystemColors.h"

namespace N = RepertoireNaming;

namespace {

// A lane's answer on a busy machine (other builds and tests beside it) can take
// seconds; the wait still ends as soon as it comes.
constexpr int kLaneAnswer = 20000;

// Looks a chip up by its exact text. A text that is not there gives nullptr, which click() turns
// into a test failure.
ChromeButton* chip(const QList<ChromeButton*>& chips, const QString& text) {
  for (ChromeButton* c : chips)
    if (c->text() == text) return c;
  return nullptr;
}

// The assertion leaves this helper, not the calling test, so a missing button is reported without
// being dereferenced and the test carries on.
void click(QAbstractButton* button) {
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
}

// Runs the sheet against real defaults, a temp folder and the notification centre. Those defaults,
// the alert answerer and the centre are process-wide, so SetUp clears the entries and the day's
// count and TearDown undoes it all. Tests raise the day's count by hand before openSheet() when
// they need a proposal with a number.
class CreatingSheet : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken once, so that SetUp, the test and TearDown work on the same day's key.
    today = N::dayStamp();
    UserDefaults::standard().remove(RepertoireStore::kRepertoiresKey);
    UserDefaults::standard().remove(N::sequenceKey(today));
    // Keeps the whole alert, as the tests compare title, message and style, and answers 0 without
    // showing anything to a user.
    ModalAlert::setAnswerer([this](const ModalAlert& alert) {
      alerts << alert;
      return 0;
    });
    dir = TestSupport::makeTempDir(QStringLiteral("creating"));
    // `observer` is the handle for this registration: TearDown removes by its address, before the
    // lambda's `this` goes out of use.
    NotificationCenter::defaultCenter().addObserver(RepertoireStore::kDidCreate, &observer,
                                                    [this](const Notification&) { ++posts; });
  }
  void TearDown() override {
    NotificationCenter::defaultCenter().removeObservers(&observer);
    ModalAlert::setAnswerer({});
    UserDefaults::standard().remove(RepertoireStore::kRepertoiresKey);
    UserDefaults::standard().remove(N::sequenceKey(today));
  }

  // Shown with its chip rows filled in (the lists are read on a worker).
  std::unique_ptr<RepertoireCreatingView> openSheet() {
    // The callback counts closings. It refers to the fixture, so a sheet must not outlive the
    // test.
    auto sheet = std::make_unique<RepertoireCreatingView>([this] { ++closes; });
    sheet->show();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !sheet->categoryChips().isEmpty(); }, kLaneAnswer));
    return sheet;
  }

  // Through the folder panel, as the user does it.
  void choosePath(RepertoireCreatingView& sheet, const QString& folder) {
    click(sheet.pathButton());
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
      // The sheet hands out no pointer to its panel, so it is searched for among the top-level
      // widgets by object name. Asking for a visible one passes over a panel left hidden by an
      // earlier choice in the same test.
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w);
            d && d->objectName() == RepertoireCreatingView::kStoragePickerName && d->isVisible())
          panel = d;
      return panel != nullptr;
    }));
    EXPECT_EQ(panel->windowTitle(), "选择存储位置");
    EXPECT_EQ(panel->labelText(QFileDialog::Accept), "选择");
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    // Without ReadOnly the user can also make a new folder from within the panel.
    EXPECT_FALSE(panel->testOption(QFileDialog::ReadOnly));
    panel->setDirectory(folder);
    // accept() is protected in QFileDialog, so it is invoked by name through the meta-object.
    QMetaObject::invokeMethod(panel, "accept");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return sheet.isPathValid(); }, kLaneAnswer));
  }

  QString today;
  QString dir;
  QList<ModalAlert> alerts;
  QObject observer;
  // Creation notifications received; stays 0 when a creation fails or the sheet is cancelled.
  int posts = 0;
  // Shared by the sheets of one test, so a second sheet's closing adds to the first one's.
  int closes = 0;
};

}  // namespace

TEST_F(CreatingSheet, ProposalFollowsPicksWhileTheFieldIsNotFocused) {
  {
    // This sheet is not shown, so the lists have to arrive from construction alone, given a
    // running event loop.
    RepertoireCreatingView sheet([] {});
    // The lists are not read on the GUI thread: they come through the event loop.
    EXPECT_TRUE(sheet.categories().isEmpty());
    EXPECT_TRUE(sheet.categoryChips().isEmpty());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return sheet.deviceChips().size() == 12; }, kLaneAnswer));
    EXPECT_EQ(sheet.categoryChips().size(), 8);
  }
  {
    auto sheet = openSheet();
    EXPECT_EQ(sheet->categories(), N::builtInCategories());
    EXPECT_EQ(sheet->deviceCategories(), N::builtInDeviceCategories());
    ASSERT_EQ(sheet->categoryChips().size(), 8);
    ASSERT_EQ(sheet->deviceChips().size(), 12);
    EXPECT_FALSE(sheet->isFileNameFocused());
    // SetUp removed the day's count and nothing is picked, so there is no component to propose and
    // the name is empty.
    EXPECT_EQ(sheet->customFileName(), "");
    EXPECT_TRUE(sheet->nameValidMark()->isHidden());
    EXPECT_FALSE(sheet->createButton()->isEnabled());
    EXPECT_EQ(sheet->pathBoxText(), "未选择路径");
    EXPECT_TRUE(sheet->pathValidMark()->isHidden());
    EXPECT_EQ(sheet->selectedExtension(), ".kelvra");
  }

  // One creation that day already: the next opening proposes 1.
  UserDefaults::standard().set(N::sequenceKey(today), 1);
  {
    auto sheet = openSheet();
    EXPECT_EQ(sheet->sequenceNumber(), 1);
    // With no chip picked the count stands alone; picking PORTRAIT then puts the category and an
    // underscore before it.
    EXPECT_EQ(sheet->customFileName(), "1");
    click(chip(sheet->categoryChips(), "PORTRAIT"));
    EXPECT_EQ(sheet->customFileName(), "PORTRAIT_1");
    EXPECT_FALSE(sheet->nameValidMark()->isHidden());
  }

  UserDefaults::standard().set(N::sequenceKey(today), 2);
  auto sheet = openSheet();
  // Whatever was typed is replaced while the field has no focus.
  sheet->nameField()->setText("typed");
  click(chip(sheet->categoryChips(), "PORTRAIT"));
  click(chip(sheet->deviceChips(), "135"));
  click(sheet->dateToggle());
  EXPECT_TRUE(sheet->includeDate());
  // The order is category, device, date, count, whatever the order of the clicks. Parts that are
  // not picked leave no stray underscore, as the "135_" result below shows.
  EXPECT_EQ(sheet->customFileName(), "PORTRAIT_135_" + today + "_2");
  EXPECT_EQ(chip(sheet->categoryChips(), "PORTRAIT")->colors().background, SystemColors::accent());
  EXPECT_EQ(chip(sheet->categoryChips(), "PORTRAIT")->colors().foreground, QColor(Qt::white));
  // Compared with a tolerance because QColor keeps alpha in integer steps, so 0.7 does not come
  // back exactly.
  EXPECT_NEAR(chip(sheet->deviceChips(), "135")->colors().background.alphaF(), 0.7, 0.01);
  EXPECT_EQ(chip(sheet->categoryChips(), "STREET")->colors().background, SystemColors::controlBackground());

  // Tapping the selected chip again deselects it; the component leaves.
  click(chip(sheet->categoryChips(), "PORTRAIT"));
  EXPECT_EQ(sheet->category(), "");
  // "typed" does not come back either: the name is built afresh from the remaining picks.
  EXPECT_EQ(sheet->customFileName(), "135_" + today + "_2");
  EXPECT_EQ(chip(sheet->categoryChips(), "PORTRAIT")->colors().background, SystemColors::controlBackground());
}

// With the keyboard focus in the name field a pick edits the matching component and leaves the
// rest of the text alone. The steps build on each other: picks and the date toggle keep their
// state between the setText() calls, so moving a block changes whether a later click switches
// something on or off.
TEST_F(CreatingSheet, TheFocusedFieldIsPatchedNotReplaced) {
  UserDefaults::standard().set(N::sequenceKey(today), 4);
  auto sheet = openSheet();
  QLineEdit* field = sheet->nameField();
  field->setFocus();
  // The rest of the test depends on this, as without focus the clicks would replace the text.
  ASSERT_TRUE(sheet->isFileNameFocused());

  // PORTRAIT was typed, not picked, and is still recognised as a leading category: STREET takes
  // its place. A second click on STREET removes it with its underscore.
  field->setText("PORTRAIT_X");
  click(chip(sheet->categoryChips(), "STREET"));
  EXPECT_TRUE(sheet->isFileNameFocused()) << "a chip click keeps the field focused";
  EXPECT_EQ(field->text(), "STREET_X");
  click(chip(sheet->categoryChips(), "STREET"));
  EXPECT_EQ(field->text(), "X");

  // No known component here, so the category goes in front and the text stays whole.
  field->setText("my_trip");
  click(chip(sheet->categoryChips(), "PEOPLE"));
  EXPECT_EQ(field->text(), "PEOPLE_my_trip");
  // A device goes in behind the category, not at the front. Another device then replaces it, and
  // clicking that one again takes it out.
  click(chip(sheet->deviceChips(), "135"));
  EXPECT_EQ(field->text(), "PEOPLE_135_my_trip");
  click(chip(sheet->deviceChips(), "120"));
  EXPECT_EQ(field->text(), "PEOPLE_120_my_trip");
  click(chip(sheet->deviceChips(), "120"));
  EXPECT_EQ(field->text(), "PEOPLE_my_trip");

  field->setText("");
  click(chip(sheet->categoryChips(), "PORTRAIT"));
  // Nothing follows the category, yet its underscore stays, ready for typing on.
  EXPECT_EQ(field->text(), "PORTRAIT_");

  // The date goes second when patched, and the count never comes in.
  field->setText("PORTRAIT_135");
  click(sheet->dateToggle());
  EXPECT_EQ(field->text(), "PORTRAIT_" + today + "_135");
  click(sheet->dateToggle());
  EXPECT_EQ(field->text(), "PORTRAIT_135");
  field->setText("PORTRAIT_20240101_2");
  click(sheet->dateToggle());  // on: an older date is replaced where it stands
  EXPECT_EQ(field->text(), "PORTRAIT_" + today + "_2");
  // Switching off removes a date whichever day it names: _20240101 goes although it is not
  // today's.
  field->setText("PORTRAIT_20240101_2");
  click(sheet->dateToggle());  // off
  EXPECT_EQ(field->text(), "PORTRAIT_2");
  field->setText("20240101_PORTRAIT");
  click(sheet->dateToggle());  // on
  EXPECT_EQ(field->text(), today + "_PORTRAIT");
  click(sheet->dateToggle());  // off: a leading date is no "_date" component
  EXPECT_EQ(field->text(), today + "_PORTRAIT");
  field->setText("x_202401019");
  click(sheet->dateToggle());  // on: only the first eight digits are replaced
  EXPECT_EQ(field->text(), "x_" + today + "9");

  // Another control that takes focus ends the patching.
  sheet->pathButton()->setFocus();
  EXPECT_FALSE(sheet->isFileNameFocused());
  click(chip(sheet->categoryChips(), "FOOD"));
  // A full proposal again: FOOD replaces the PORTRAIT picked earlier, the date is still on from
  // the last toggle, and the stored count 4 returns. The text "x_" is lost.
  EXPECT_EQ(field->text(), "FOOD_" + today + "_4");
}

// A folder is chosen first, so that from then on the name alone decides whether a repertoire can
// be created.
TEST_F(CreatingSheet, UnusableNamesKeepCreateDisabled) {
  auto sheet = openSheet();
  choosePath(*sheet, dir);
  EXPECT_EQ(sheet->selectedPath(), dir);
  EXPECT_EQ(sheet->pathBoxText(), dir);
  // The ✅ once the engine found the folder writable.
  EXPECT_TRUE(TestSupport::waitUntil([&] { return !sheet->pathValidMark()->isHidden(); }, kLaneAnswer));

  // A name must not be blank, a dot name, contain a slash or colon, or bring its own extension.
  // The extension test is case-sensitive: x.kelvra is refused while x.KELVRA passes. Inner spaces
  // and a trailing underscore are fine.
  const QList<std::pair<QString, bool>> cases = {
      {"", false},      {"x.kelvra", false}, {"x.zelmar", false}, {"a/b", false},  {"../up", false},
      {"..", false},    {".", false},        {"  ", false},       {"a:b", false},  {"x.KELVRA", true},
      {"PORTRAIT_", true}, {"my trip", true},
  };
  // Three signs have to agree for each name: the validity flag, the mark beside the field and the
  // Create button.
  for (const auto& [name, valid] : cases) {
    sheet->nameField()->setText(name);
    EXPECT_EQ(sheet->isFileNameValid(), valid) << name.toStdString();
    EXPECT_EQ(!sheet->nameValidMark()->isHidden(), valid) << name.toStdString();
    EXPECT_EQ(sheet->createButton()->isEnabled(), valid) << name.toStdString();
  }
  // Reached anyway, the action does nothing.
  sheet->nameField()->setText("a/b");
  // Calls the action directly, past the disabled button, so the action has to check the name
  // itself.
  sheet->createRepertoireFile();
  EXPECT_FALSE(sheet->isCreating());
  // Gives a wrongly started worker time to leave something in the folder or raise an alert.
  TestSupport::spin(50);
  EXPECT_TRUE(QDir(dir).isEmpty());
  EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(CreatingSheet, CreatesOnAWorkerThenShowsTheResult) {
  auto sheet = openSheet();
  click(chip(sheet->categoryChips(), "PORTRAIT"));
  // The second extension in the menu; the bundle path expected below ends in it.
  sheet->extensionMenu()->setCurrentIndex(1);
  EXPECT_EQ(sheet->selectedExtension(), ".zelmar");
  EXPECT_FALSE(sheet->createButton()->isEnabled()) << "no folder yet";
  choosePath(*sheet, dir);
  ASSERT_TRUE(sheet->createButton()->isEnabled());

  // Return is the create key.
  QTest::keyClick(sheet->nameField(), Qt::Key_Return);
  // Read before any wait: the result is delivered later, so the sheet must show itself busy now
  // and keep Create disabled against a second start.
  EXPECT_TRUE(sheet->isCreating()) << "the bundle is made off the GUI thread";
  EXPECT_FALSE(sheet->createButton()->isEnabled());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return sheet->showResultView(); }, kLaneAnswer));
  EXPECT_FALSE(sheet->isCreating());

  // The day's count was 0, so the proposal is the category alone, with no number behind it.
  const QString bundle = dir + "/PORTRAIT.zelmar";
  EXPECT_EQ(sheet->createdBundlePath(), bundle);
  EXPECT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager().isBundle(bundle); }));
  const auto metadata = AllowBlocking::call([&] { return KelvraBundleManager().readMetadata(bundle); });
  ASSERT_TRUE(metadata.has_value());
  // The description is made from the name without its extension.
  EXPECT_EQ(metadata->description.value_or(""), "Repertoire: PORTRAIT");

  // Success leaves four traces, checked in turn: the stored entry, the day's count raised from 0
  // to 1, the sheet's own number and one notification.
  const auto entries = RepertoireStore().repertoireEntries();
  ASSERT_EQ(entries.size(), 1);
  EXPECT_EQ(entries[0].value("path"), bundle);
  EXPECT_EQ(entries[0].value("category"), "PORTRAIT");
  EXPECT_TRUE(QDateTime::fromString(entries[0].value("createdDate"), Qt::ISODate).isValid());
  EXPECT_EQ(N::storedSequence(UserDefaults::standard(), today), 1);
  EXPECT_EQ(sheet->sequenceNumber(), 1);
  EXPECT_EQ(posts, 1);

  EXPECT_TRUE(sheet->resultCard()->isVisible());
  EXPECT_EQ(sheet->size(), QSize(600, 400));
  // The label text carries zero-width spaces (U+200B), which have to come out before it can equal
  // the real path.
  EXPECT_EQ(sheet->resultPathLabel()->text().remove(QChar(0x200B)), bundle);

  // Shows the path in an alert and leaves the sheet open; the close callback must not have run
  // yet.
  click(sheet->openNowButton());
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_EQ(alerts[0].title, "文件路径");
  EXPECT_EQ(alerts[0].message, bundle);
  EXPECT_EQ(alerts[0].style, ModalAlert::Style::informational);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(closes, 0);

  // From the result view this button closes the sheet, which runs the callback once.
  click(sheet->backButton());
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(posts, 1) << "closing posts nothing itself";
}

// The target bundle exists beforehand, so the creation itself fails on the worker. The sheet must
// then leave the stored list, the count and the notifications alone, keep what the user entered,
// and succeed with another name.
TEST_F(CreatingSheet, AFailedCreationRecordsNothing) {
  ASSERT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager().createBundle(dir + "/TAKEN.kelvra"); }));
  // An entry that was there before. Its path need not exist, since only the list is looked at.
  UserDefaults::standard().set(RepertoireStore::kRepertoiresKey,
                               QVariantList{QVariantMap{{"path", "/elsewhere/A.kelvra"},
                                                        {"category", ""},
                                                        {"createdDate", "2025-01-01T00:00:00Z"}}});
  auto sheet = openSheet();
  click(chip(sheet->categoryChips(), "INFO"));
  choosePath(*sheet, dir);
  // Set after the category click, which would otherwise replace it with a proposal. With the
  // default .kelvra extension it hits the bundle made above.
  sheet->nameField()->setText("TAKEN");
  click(sheet->createButton());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !alerts.isEmpty(); }, kLaneAnswer));
  EXPECT_EQ(alerts[0].title, "错误");
  EXPECT_EQ(alerts[0].message, "创建失败：“" + dir + "/TAKEN.kelvra”已存在");
  EXPECT_EQ(alerts[0].style, ModalAlert::Style::warning);
  EXPECT_FALSE(sheet->isCreating());
  EXPECT_FALSE(sheet->showResultView());
  EXPECT_EQ(sheet->customFileName(), "TAKEN");
  EXPECT_EQ(sheet->category(), "INFO");
  EXPECT_EQ(sheet->selectedPath(), dir);
  // Enabled again with name, category and folder intact, so the user can change the name and
  // retry.
  EXPECT_TRUE(sheet->createButton()->isEnabled());
  EXPECT_EQ(RepertoireStore().repertoireEntries().size(), 1);
  // A failed attempt uses up no number of the day.
  EXPECT_EQ(N::storedSequence(UserDefaults::standard(), today), 0);
  EXPECT_EQ(posts, 0);

  // Another name works; the stored entry stays before the new one.
  sheet->nameField()->setText("FREE");
  click(sheet->createButton());
  ASSERT_TRUE(TestSupport::waitUntil([&] { return sheet->showResultView(); }, kLaneAnswer));
  const auto entries = RepertoireStore().repertoireEntries();
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries[0].value("path"), "/elsewhere/A.kelvra");
  EXPECT_EQ(entries[1].value("path"), dir + "/FREE.kelvra");
  EXPECT_EQ(entries[1].value("category"), "INFO");
}

// Leaving by Escape or by the Cancel button counts as one closing per sheet and stores nothing,
// even with a category picked.
TEST_F(CreatingSheet, EscapeCancelsOnceAndWritesNothing) {
  auto sheet = openSheet();
  click(chip(sheet->categoryChips(), "FOOD"));
  QTest::keyClick(sheet.get(), Qt::Key_Escape);
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(closes, 1);
  // The sheet is closed already; closing it again must not run the callback a second time.
  sheet->close();
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(RepertoireStore().repertoireEntries().isEmpty());
  EXPECT_EQ(posts, 0);

  auto other = openSheet();
  click(other->cancelButton());
  // 1 from the first sheet plus 1 from this one.
  EXPECT_EQ(closes, 2);
}

TEST_F(CreatingSheet, EveryChipRowIsOnTheSheet) {
  const auto sheet = openSheet();
  // openSheet() waits for the category chips alone, so the device chips need their own wait before
  // the list is put together.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !sheet->deviceChips().isEmpty(); }, kLaneAnswer));
  // Categories come first, devices after them, so first() lies in the upper group and last() in
  // the lower one for the height comparison at the end.
  const QList<ChromeButton*> chips = sheet->categoryChips() + sheet->deviceChips();
  // Each chip shown inside its row's host and the sheet, and the parts
  // below them too; waited for, as the rows settle once the chips show.
  const auto cut = [&] {
    QStringList out = Reachable::faults(sheet.get());
    for (ChromeButton* c : chips)
      if (!c->isVisible()) out << c->text() + " hidden";
    return out;
  };
  // The outcome of the wait is not used: the check after it looks again and names the chips or
  // parts that are still at fault.
  TestSupport::waitUntil([&] { return cut().isEmpty(); }, 2000);
  EXPECT_TRUE(cut().isEmpty()) << cut().join(", ").toStdString();
  // Two rows of each group or more: the sheet grew past its floor for them.
  EXPECT_GT(chips.last()->mapTo(sheet.get(), QPoint()).y(), chips.first()->mapTo(sheet.get(), QPoint()).y());
}

// The ✅ beside the folder is the engine's write check: a folder the user
// cannot write gets the reason instead (once it had the ✅, and only 创建
// refused). Run as an ordinary user on another user's folder.
TEST_F(CreatingSheet, TheMarkBesideTheFolderTellsWhetherABundleCanBeMadeThere) {
  // Takes two steps: the first makes the folder "closed", the second runs the sheet against it.
  TestSupport::runAsOrdinaryUser(
      [](const QString& folder) { ASSERT_TRUE(QDir().mkpath(folder + "/closed")); },
      [this](const QString& folder) {
        const QString closed = folder + "/closed";
        // If the folder is not another user's, its owner loses the write permission instead, so
        // that making a bundle there is refused either way.
        if (!TestSupport::othersFiles()) QFile::setPermissions(closed, QFile::ReadOwner | QFile::ExeOwner);
        auto sheet = openSheet();
        SymbolLabel* mark = sheet->pathValidMark();
        // Goes from writable to closed and back, so that the last round shows the warning symbol
        // and the reason disappearing again.
        const struct {
          QString folder;
          bool writable;
        } cases[] = {{dir, true}, {closed, false}, {dir, true}};
        for (const auto& c : cases) {
          SCOPED_TRACE(c.folder.toStdString());
          choosePath(*sheet, c.folder);
          // Answered from the repertoire's reads lane, which the sheet's own opening also uses.
          ASSERT_TRUE(TestSupport::waitUntil([&] { return sheet->isPathWritable().has_value(); }, 20000));
          // Compares an optional with a bool: an empty one would equal neither value, hence the
          // wait for an answer first.
          EXPECT_EQ(sheet->isPathWritable(), c.writable);
          EXPECT_TRUE(mark->isVisible());
          EXPECT_EQ(mark->symbol(), c.writable ? "checkmark.circle.fill" : "exclamationmark.triangle.fill");
          EXPECT_EQ(sheet->pathProblemLabel()->isVisible(), !c.writable);
          if (!c.writable) {
            EXPECT_TRUE(sheet->pathProblemLabel()->text().startsWith("无法在此文件夹中创建：文件夹"))
                << sheet->pathProblemLabel()->text().toStdString();
            // The owner is named in the reason when the folder belongs to someone else; with mere
            // permissions taken away that wording is not expected.
            if (TestSupport::othersFiles()) {
              EXPECT_TRUE(sheet->pathProblemLabel()->text().contains("属于用户"));
            }
          }
        }
        // Gives the owner write access back, without which nothing in the folder could be added or
        // removed.
        QFile::setPermissions(closed, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
      });
}
