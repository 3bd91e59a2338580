// Creative mode's directory panel: its two tabs, the project's rolls and the way out.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <memory>

#include "AllowBlocking.h"
#include "Reachable.h"
#include "TestSupport.h"
#include "browse/mode11/DirPanelOverlayView.h"
#include "platform/FileTags.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "roll/session/views/RollListView.h"
#include "roll/session/views/RollPanelContentView.h"
#include "roll/session/views/RollTextRow.h"
#include "roll/session/RollListModel.h"
#include "ui/ChromeWidgets.h"

using DirOverlayPanel = DirPanelOverlayView;
using Tab = DirPanelOverlayView::PanelTab;
using TestSupport::spin;
using TestSupport::waitUntil;

namespace {
// An ASSERT_ macro returns from the function it stands in, so a failed open ends touch and marks
// the test failed, while the caller runs on. The file stays empty, so what is read from it is its
// name and its tags.
void touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// proj/roll01/JPG (2 images), roll02/JPG (3), roll03/JPG (1, tagged), and
// roll04 without its JPG folder.
QString makeProject() {
  const QString proj = TestSupport::makeTempDir(QStringLiteral("proj"));
  touch(proj + "/roll01/JPG/A.jpg");
  touch(proj + "/roll01/JPG/B.jpg");
  for (const char* name : {"C.jpg", "D.jpg", "E.jpg"}) touch(proj + "/roll02/JPG/" + name);
  touch(proj + "/roll03/JPG/F.jpg");
  // EXPECT_ and not ASSERT_, because a fatal assertion needs a function that returns void and this
  // one returns the path.
  EXPECT_TRUE(AllowBlocking::call([&] { return FileTags::writeTags(proj + "/roll03/JPG/F.jpg", {"红色", "绿色"}); }));
  QDir().mkpath(proj + "/roll04/RAW");
  return proj;
}

// A window with the panel over it, as the root lays it; one log for every
// callback, to see their order.
struct DirFixture {
  // The order of members matters: they are destroyed from last to first, so the panel goes before
  // the window that is its parent and before the log and index its callbacks and binding refer to.
  // With the window destroyed first, the panel would be deleted twice.
  QWidget window;
  QStringList log;
  // Bound to the panel both ways: the panel writes the roll it selects here, and a test writes
  // here to play the root. It counts rows from 0, not roll numbers.
  std::optional<int> selectedRollIndex;
  std::unique_ptr<DirOverlayPanel> panel;

  // With no tab given (nullopt) the panel picks its own first tab; the fixture's default is the
  // directory tab. An initialIndex lets a test start from an old selection and see whether the
  // panel clears it.
  explicit DirFixture(std::optional<QString> folder, std::optional<Tab> tab = Tab::dirPanel, bool withSelectRoll = true,
                   std::optional<int> initialIndex = std::nullopt)
      : selectedRollIndex(initialIndex) {
    window.resize(1100, 800);
    window.show();
    // Left empty when withSelectRoll is false, so the panel gets a std::function that holds
    // nothing and must check it before a call.
    std::function<void(const QString&)> onSelectRoll;
    if (withSelectRoll) onSelectRoll = [this](const QString& path) { log << "select " + path; };
    panel = std::make_unique<DirOverlayPanel>(
        folder, [this] { log << "copy"; }, [this] { log << "open"; }, [this] { log << "close"; }, onSelectRoll,
        Binding<std::optional<int>>::to(selectedRollIndex), tab, &window);
    panel->show();
    // Recognition of the project ends some time after construction, so rows, projectInfo and
    // selection can be read only once this is over. A timeout is recorded, but the test body still
    // runs.
    EXPECT_TRUE(waitUntil([this] { return !panel->isRecognizing(); }));
    spin(20);  // the second sync and the roll list's report
  }
  // The point is in the panel's own coordinates, the same ones cardRect uses.
  void tapAt(QPoint at) {
    QTest::mouseClick(panel.get(), Qt::LeftButton, {}, at);
    spin(10);
  }
};

// Goes through the shared center, as the roll list's own report does, so each live subscriber gets
// it, not one chosen panel.
void post(const QVariantMap& info) {
  NotificationCenter::defaultCenter().post(QStringLiteral("RollListCountChanged"), {}, info);
}
}  // namespace

TEST(DirPanel, PanelHeightFollowsTheTabAndWhatItShows) {
  // project(0) is a recognized project without rolls, which is not the same input as nullopt,
  // where there is no project at all.
  const auto project = [](int rolls) {
    CreativeProjectInfo info;
    info.projectBasePath = "/p";
    for (int i = 1; i <= rolls; ++i) info.availableRolls << RollInfo{i, QString(), QString(), 1, 0, 0, 0, QString()};
    return std::optional<CreativeProjectInfo>(info);
  };
  // The text heights fit 138 + 58 a roll, with six rolls at most: 4 give 370, 9 give 138 + 348 =
  // 486, and 1 would give 196, so the floor of 204 holds. The image heights fit 134 + 212 for each
  // row of three: 3 rolls give 346, 4 give 558. On the directory tab, rows of 34 with gaps of 4
  // are added to 139: 5 rolls give 170 + 16 + 139 = 325, and 10 stop at 339, where the rows get
  // 200.
  const struct {
    Tab tab;
    int count;
    const char* mode;
    std::optional<CreativeProjectInfo> info;
    double height;
  } cases[] = {
      {Tab::rollPanel, 0, "txt", std::nullopt, 204},  // the 122 floor
      {Tab::rollPanel, 1, "txt", std::nullopt, 204},
      {Tab::rollPanel, 4, "txt", std::nullopt, 370},
      {Tab::rollPanel, 9, "txt", std::nullopt, 486},  // six at most
      {Tab::rollPanel, 3, "image", std::nullopt, 346},
      {Tab::rollPanel, 4, "image", std::nullopt, 558},
      {Tab::rollPanel, 9, "image", std::nullopt, 558},
      {Tab::rollPanel, 4, "grid", std::nullopt, 370},  // any other mode reads as text
      {Tab::rollPanel, -3, "image", std::nullopt, 204},
      {Tab::rollPanel, 4, "txt", project(10), 370},  // the project counts only on the directory tab
      {Tab::dirPanel, 6, "image", std::nullopt, 110},
      {Tab::dirPanel, 0, "txt", project(0), 110},
      {Tab::dirPanel, 0, "txt", project(1), 173},
      {Tab::dirPanel, 0, "txt", project(5), 325},
      {Tab::dirPanel, 0, "txt", project(10), 339},
  };
  // The heights are whole numbers, which a double holds exactly, so plain equality will do here.
  for (const auto& c : cases)
    EXPECT_EQ(DirOverlayPanel::panelHeight(c.tab, c.count, QString::fromLatin1(c.mode), c.info), c.height)
        << int(c.tab) << " " << c.count << " " << c.mode;
}

TEST(DirPanel, OpensOnTheRollTabUnlessToldAndTheCardFollowsTheTabAtOnce) {
  DirFixture rollFirst(std::nullopt, std::nullopt);
  EXPECT_EQ(rollFirst.panel->selectedTab(), Tab::rollPanel);
  ASSERT_NE(rollFirst.panel->rollPanel(), nullptr);
  EXPECT_EQ(rollFirst.panel->rollPanel()->currentTab(), RollPanelContentView::Tab::list);
  EXPECT_TRUE(rollFirst.panel->rollTabButton()->isChecked());
  // The copy button belongs to the directory tab's content, so on the roll tab the accessor gives
  // null and must be checked before use.
  EXPECT_EQ(rollFirst.panel->copyButton(), nullptr);
  EXPECT_EQ(rollFirst.panel->cardRect().width(), 760);
  EXPECT_EQ(rollFirst.panel->card()->height(), 204);
  // The roll panel gets the card's height less 50: 204 leaves 154 here, and 370 leaves 320 in the
  // next test.
  EXPECT_EQ(rollFirst.panel->rollPanel()->height(), 154);

  DirFixture dirFirst(std::nullopt, Tab::dirPanel);
  EXPECT_EQ(dirFirst.panel->selectedTab(), Tab::dirPanel);
  EXPECT_EQ(dirFirst.panel->rollPanel(), nullptr);
  EXPECT_TRUE(dirFirst.panel->dirTabButton()->isChecked());
  EXPECT_NE(dirFirst.panel->copyButton(), nullptr);

  // Tabs switch by their buttons; the roll panel is made afresh each time.
  dirFirst.panel->rollTabButton()->click();
  // Nothing spins the event loop between the click and these checks, so the tab, its content and
  // the card's height must all change within the click itself.
  EXPECT_EQ(dirFirst.panel->selectedTab(), Tab::rollPanel);
  ASSERT_NE(dirFirst.panel->rollPanel(), nullptr);
  EXPECT_EQ(dirFirst.panel->card()->height(), 204);
  dirFirst.panel->dirTabButton()->click();
  EXPECT_EQ(dirFirst.panel->rollPanel(), nullptr);
  EXPECT_GE(dirFirst.panel->card()->height(), 110);
  // Changing tabs is no way out: no callback has run, close among them.
  EXPECT_TRUE(dirFirst.log.isEmpty());
}

TEST(DirPanel, RollListReportsSizeTheRollTabAndBadReportsAreIgnored) {
  // The mode must be stored before the panel is built, since the list takes it up then. It is
  // removed right after, so that later tests in the same process start without it.
  UserDefaults::standard().set(QStringLiteral("RollListDisplayMode"), QStringLiteral("image"));
  DirFixture f(std::nullopt, Tab::rollPanel);
  UserDefaults::standard().remove(QStringLiteral("RollListDisplayMode"));
  // The embedded list's own report: nothing listed, in its stored mode.
  EXPECT_EQ(f.panel->rollListCount(), 0);
  EXPECT_EQ(f.panel->rollListDisplayMode(), "image");

  // Delivery is synchronous: the count and both heights are read straight after the post, with no
  // wait.
  post({{"count", 4}, {"mode", "txt"}});
  EXPECT_EQ(f.panel->rollListCount(), 4);
  EXPECT_EQ(f.panel->card()->height(), 370);
  EXPECT_EQ(f.panel->rollPanel()->height(), 320);

  // A report counts only when count is an int and mode is a string, both present. The entries that
  // carry a 9 or "image" would show up against the 4 and "txt" already held, so a report taken by
  // half fails the checks too.
  const QVariantMap bad[] = {
      {{"count", "9"}, {"mode", "image"}},
      {{"count", 9.0}, {"mode", "image"}},
      {{"count", 9}, {"mode", 1}},
      {{"count", 9}},
      {{"mode", "image"}},
      {},
  };
  for (const QVariantMap& info : bad) post(info);
  EXPECT_EQ(f.panel->rollListCount(), 4);
  EXPECT_EQ(f.panel->rollListDisplayMode(), "txt");
  EXPECT_EQ(f.panel->card()->height(), 370);

  // The subscription ends with the panel.
  const int observers = NotificationCenter::defaultCenter().observerCount("RollListCountChanged");
  // The observer count is compared with the one taken just before, as other subscribers may live
  // in the same process. The post that follows must not reach the destroyed panel.
  f.panel.reset();
  EXPECT_EQ(NotificationCenter::defaultCenter().observerCount("RollListCountChanged"), observers - 1);
  post({{"count", 2}, {"mode", "txt"}});
}

TEST(DirPanel, ListsTheProjectsRollsAndSelectsTheBrowsedOne) {
  const QString proj = makeProject();
  DirFixture f(proj + "/roll02/JPG");
  ASSERT_TRUE(f.panel->projectInfo());
  EXPECT_EQ(f.panel->projectInfo()->currentRollNumber, 2);

  const QList<QAbstractButton*> rows = f.panel->rollRows();
  ASSERT_EQ(rows.size(), 3);  // roll04 has no JPG folder
  const char* names[] = {"ROLL 01 - JPG 2", "ROLL 02 - JPG 3", "ROLL 03 - JPG 1"};
  // Rows follow the roll order from 0, so row 1 is ROLL 02, the folder being browsed, and is both
  // current and selected.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i]->accessibleName(), names[i]);
    EXPECT_EQ(rows[i]->property("isCurrent").toBool(), i == 1);
    EXPECT_EQ(rows[i]->property("isSelected").toBool(), i == 1);
    EXPECT_TRUE(rows[i]->isVisible());
  }
  // The one image of roll03 has a red and a green tag, so both groups show; the images of roll01
  // have none.
  EXPECT_EQ(rows[2]->property("countGroups").toStringList(), (QStringList{"red", "green"}));
  EXPECT_TRUE(rows[0]->property("countGroups").toStringList().isEmpty());
  EXPECT_EQ(f.selectedRollIndex, 1);
  EXPECT_EQ(f.panel->pathText(), proj + "/roll02/JPG");
  // Three rows of 34, two gaps of 4 and the 139 around them make 249 as the least height.
  EXPECT_GE(f.panel->card()->height(), 3 * 34 + 2 * 4 + 139);

  // The root moves the highlight and asks for a repaint.
  f.selectedRollIndex = 2;
  // The index is a plain variable that tells nobody of a change, so the panel reads the binding
  // again when it is updated. The rows fetched earlier are checked afterwards, so the highlight
  // has to move without the rows being rebuilt.
  f.panel->update();
  spin(20);
  EXPECT_TRUE(rows[2]->property("isSelected").toBool());
  EXPECT_FALSE(rows[1]->property("isSelected").toBool());

  // Another folder outside any project: no rolls, no selection.
  const QString plain = TestSupport::makeTempDir(QStringLiteral("plain"));
  f.panel->setFolderPath(plain);
  // A new folder starts recognition anew; before it ends, the old project's rows could still be
  // seen.
  ASSERT_TRUE(waitUntil([&] { return !f.panel->isRecognizing(); }));
  EXPECT_FALSE(f.panel->projectInfo());
  EXPECT_TRUE(f.panel->rollRows().isEmpty());
  EXPECT_FALSE(f.selectedRollIndex.has_value());
  EXPECT_EQ(f.panel->pathText(), plain);
  EXPECT_GE(f.panel->card()->height(), 110);
  // 173 is the height for a single roll, so staying below it shows that no room is kept for rows.
  EXPECT_LT(f.panel->card()->height(), 173);
}

TEST(DirPanel, ACurrentRollThatIsNotListedLeavesNoneSelected) {
  const QString proj = makeProject();
  // Starts with index 2, a valid row, so that an empty index afterwards proves the panel cleared
  // it. Roll 4 is recognized as the current one, yet has no row to select.
  DirFixture f(proj + "/roll04/RAW", Tab::dirPanel, true, 2);
  ASSERT_TRUE(f.panel->projectInfo());
  EXPECT_EQ(f.panel->projectInfo()->currentRollNumber, 4);
  ASSERT_EQ(f.panel->rollRows().size(), 3);
  EXPECT_FALSE(f.selectedRollIndex.has_value());
  for (QAbstractButton* row : f.panel->rollRows()) {
    EXPECT_FALSE(row->property("isCurrent").toBool());
    EXPECT_FALSE(row->property("isSelected").toBool());
  }
}

TEST(DirPanel, ChoosingARollHandsOverItsJpgFolderThenCloses) {
  const QString proj = makeProject();
  DirFixture f(proj + "/roll02/JPG");
  ASSERT_EQ(f.panel->rollRows().size(), 3);
  f.panel->rollRows()[0]->click();
  // The order counts: the folder is handed over first and close comes last. Both run within the
  // click.
  EXPECT_EQ(f.log, (QStringList{"select " + proj + "/roll01/JPG", "close"}));
  EXPECT_EQ(f.selectedRollIndex, 1);  // choosing does not move the highlight

  // Without a select callback a click on a row does nothing at all: it does not even close the
  // panel.
  DirFixture unset(proj + "/roll02/JPG", Tab::dirPanel, false);
  ASSERT_EQ(unset.panel->rollRows().size(), 3);
  unset.panel->rollRows()[0]->click();
  EXPECT_TRUE(unset.log.isEmpty());
}

TEST(DirPanel, EveryWayOutEndsWithClose) {
  // This folder need not exist: its path is shown and both buttons work all the same.
  DirFixture f(QStringLiteral("/photos/day one"));
  EXPECT_EQ(f.panel->pathText(), "/photos/day one");
  EXPECT_EQ(f.panel->copyButton()->toolTip(), "复制路径");
  EXPECT_EQ(f.panel->openButton()->toolTip(), "在文件管理器中打开");
  // One panel serves all the cases, so close may only call back and must leave the panel usable.
  // The point (5, 5) lies beside the card, which is 760 wide in a window of 1100.
  const struct {
    std::function<void()> act;
    QStringList log;
  } cases[] = {
      {[&] { f.panel->copyButton()->click(); }, {"copy", "close"}},
      {[&] { f.panel->openButton()->click(); }, {"open", "close"}},
      {[&] { f.panel->closeButton()->click(); }, {"close"}},
      {[&] { f.tapAt(QPoint(5, 5)); }, {"close"}},
      {[&] { f.tapAt(f.panel->cardRect().center()); }, {}},  // the card keeps its clicks
  };
  for (const auto& c : cases) {
    f.log.clear();
    c.act();
    EXPECT_EQ(f.log, c.log);
  }
}

TEST(DirPanel, WithoutAFolderThePathSaysSoAndTheButtonsAreOff) {
  DirFixture f(std::nullopt);
  EXPECT_EQ(f.panel->pathText(), "尚未选择文件夹");
  EXPECT_FALSE(f.panel->projectInfo());
  EXPECT_TRUE(f.panel->rollRows().isEmpty());
  for (QAbstractButton* b : {f.panel->copyButton(), f.panel->openButton()}) {
    EXPECT_FALSE(b->isEnabled());
    // click() does nothing on a disabled button. The mouse click after it tests more: Qt passes a
    // mouse event that a disabled widget turns down on to its parent, and there it must not count
    // as a tap beside the card and close the panel.
    b->click();
    QTest::mouseClick(b, Qt::LeftButton);
  }
  spin(10);
  EXPECT_TRUE(f.log.isEmpty());
}

TEST(DirPanel, ThePathKeepsItsUnderscores) {
  // The underscore stands between letters, so its columns can be measured from the text before it.
  const QString path = QStringLiteral("/a_a");
  DirFixture f(path);
  spin(50);
  QWidget* box = nullptr;
  // The box is found by its accessible name, which has to be the path unchanged.
  for (QWidget* w : f.panel->findChildren<QWidget*>())
    if (w->accessibleName() == path) box = w;
  ASSERT_TRUE(box);
  const QImage shot = box->grab().toImage();
  // Ink in the underscore's own columns (the text starts 6 in), against the box's fill beside the text.
  const QFontMetrics fm(ChromeFonts::system(10));
  // Column 3 lies left of the text, which starts at 6, so this pixel shows the fill alone.
  const int fill = qGray(shot.pixel(3, shot.height() / 2));
  int ink = 0;
  // One column is left off at each side to keep out the edges of the neighbouring letters, and two
  // rows at top and bottom to keep out the border. Only a grey difference above 60 counts as ink,
  // so faint smoothing does not pass for a stroke. The metrics must be of the font the box draws
  // with, or the columns miss the underscore.
  for (int x = 6 + fm.horizontalAdvance("/a") + 1; x < 6 + fm.horizontalAdvance("/a_") - 1; ++x)
    for (int y = 2; y < shot.height() - 2; ++y) ink += std::abs(qGray(shot.pixel(x, y)) - fill) > 60;
  EXPECT_GT(ink, 0);
}

TEST(DirPanel, GreenCountsShowFromFivePercent) {
  // The limit itself counts: 5 of 100 and 1 of 20 are exactly 5%, while 1 of 21 is about 4.8% and
  // stays hidden. With no images there is no share to work out, so even 3 green show nothing.
  const struct {
    int images, green;
    bool shows;
  } cases[] = {{100, 4, false}, {100, 5, true}, {20, 1, true}, {21, 1, false}, {0, 3, false}, {10, 0, false}};
  for (const auto& c : cases) {
    RollInfo roll;
    roll.imageCount = c.images;
    roll.greenCount = c.green;
    EXPECT_EQ(DirOverlayPanel::showsGreenCount(roll), c.shows) << c.images << "/" << c.green;
  }
}

// The roll tab is sized for the rolls the list reports: every one of them is
// shown whole, not one row behind a scroll bar.
TEST(DirPanel, TheRollTabShowsTheRollsItWasSizedFor) {
  // Six is the largest count the card grows for; beyond that the list has to scroll.
  for (const int count : {1, 3, 6}) {
    SCOPED_TRACE(count);
    DirFixture f(std::nullopt, Tab::rollPanel);
    RollListView* list = f.panel->rollPanel()->listView();
    ASSERT_TRUE(list);
    std::vector<Roll> rolls;
    for (int i = 0; i < count; ++i) {
      Roll roll;
      roll.rollId = QStringLiteral("R%1").arg(i + 1);
      roll.title = QStringLiteral("ROLL-%1").arg(i + 1);
      roll.status = QStringLiteral("active");
      rolls.push_back(roll);
    }
    // Both lists are set alike, as after a load with no filter on. The spin then lets the list
    // build its rows and report its count, and the card take its new height.
    list->model().rolls = rolls;
    list->model().filteredRolls = rolls;
    spin(50);
    ASSERT_EQ(list->rows().size(), size_t(count));
    for (const RollTextRow* row : list->rows()) {
      // The row sits in the scrolled content, whose parent is the viewport. Another layer of
      // widgets between them would make this measure against the wrong one.
      const QWidget* viewport = row->parentWidget()->parentWidget();
      const QRect at(row->mapTo(viewport, QPoint(0, 0)), row->size());
      EXPECT_TRUE(viewport->rect().contains(at)) << row->roll().rollId.toStdString();
    }
  }
}

// An empty roll list in the roll tab's card, at the height the card has for
// it: "暂无 ROLL" stands whole in its own space, over no other text or symbol,
// with or without an error line (of one or two lines) above it.
TEST(DirPanel, AnEmptyRollListDrawsItsTextOverNothingElse) {
  const std::optional<QString> errors[] = {
      std::nullopt, QStringLiteral("HTTP 错误: 500"),
      QStringLiteral("网络错误: ") + QString(QStringLiteral("无法连接到 Roll 服务，请检查网络设置后重试。")).repeated(4)};
  for (const std::optional<QString>& error : errors) {
    SCOPED_TRACE(error.value_or(QStringLiteral("none")).toStdString());
    DirFixture f(std::nullopt, Tab::rollPanel);
    RollListView* list = f.panel->rollPanel()->listView();
    ASSERT_TRUE(list);
    // No roll service here: the list cannot be read, and says so in place of "暂无 ROLL".
    ASSERT_TRUE(waitUntil([&] { return list->page() == RollListView::Page::unread; }));
    // Set only after the failed load has settled, or the load could put its own message over this
    // one.
    list->model().errorMessage = error;
    spin(50);
    ASSERT_EQ(f.panel->rollPanel()->height(), 154);  // the card's smallest roll tab

    QLabel* emptyText = nullptr;
    for (QLabel* label : list->findChildren<QLabel*>())
      if (label->text() == QStringLiteral("无法读取 ROLL 列表")) emptyText = label;
    ASSERT_TRUE(emptyText);
    ASSERT_TRUE(emptyText->isVisible());
    auto inPanel = [&](const QWidget* w) { return QRect(w->mapTo(f.panel.get(), QPoint(0, 0)), w->size()); };
    const QRect text = inPanel(emptyText);
    // A label squeezed by the layout would be lower than its size hint and cut its text, even with
    // nothing lying over it.
    EXPECT_GE(text.height(), emptyText->sizeHint().height());
    EXPECT_TRUE(inPanel(list).contains(text));
    for (QWidget* other : f.panel->findChildren<QWidget*>()) {
      // Widgets are picked by type, since plain containers may well share the text's space. A new
      // kind of widget that draws text must be added here to be checked.
      const bool drawsText = qobject_cast<QLabel*>(other) || qobject_cast<QAbstractButton*>(other) ||
                             qobject_cast<SymbolLabel*>(other) || qobject_cast<QComboBox*>(other) ||
                             qobject_cast<QLineEdit*>(other);
      // An ancestor always encloses the label, so its overlap means nothing; hidden widgets draw
      // nothing.
      if (other == emptyText || !drawsText || !other->isVisible() || other->isAncestorOf(emptyText)) continue;
      EXPECT_FALSE(inPanel(other).intersects(text))
          << other->metaObject()->className() << " " << other->objectName().toStdString();
    }
    // Pictures are saved only when the variable names a folder, and the outcome of the test does
    // not depend on them. The length of the error keeps the file names apart.
    if (const QString dir = qEnvironmentVariable("QEL_SHOT_DIR"); !dir.isEmpty())
      f.panel->grab().save(QStringLiteral("%1/rollui-empty-%2.png").arg(dir).arg(error ? error->size() : 0));
  }
}

TEST(DirPanel, ASyncRequestCarriesOverToItsFolderHoweverSpelled) {
  const QString parent = TestSupport::makeTempDir(QStringLiteral("handover"));
  // Here the accented letter is one code point; the first case spells it as a plain e with a
  // combining accent and adds a slash. The two strings differ but name the same folder, so a plain
  // comparison would lose the request.
  const QString composed = parent + QString::fromUtf8("/Caf\u00e9");
  const struct {
    QString arriving;
    RollPanelContentView::Tab tab;
  } cases[] = {
      {parent + QString::fromUtf8("/Cafe\u0301/"), RollPanelContentView::Tab::sync},  // decomposed, trailing separator
      {parent + "/Other", RollPanelContentView::Tab::list},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arriving.toStdString());
    DirFixture f(parent, Tab::rollPanel);
    ASSERT_NE(f.panel->rollPanel(), nullptr);
    // The request names a folder the panel does not show yet. The tab turns to sync at once, and
    // setFolderPath then decides whether that holds: it stays for the folder named and falls back
    // to the list for another.
    NotificationCenter::defaultCenter().post(QStringLiteral("SwitchToSyncTab"), {}, {{"folderPath", composed}});
    ASSERT_EQ(f.panel->rollPanel()->currentTab(), RollPanelContentView::Tab::sync);
    f.panel->setFolderPath(c.arriving);
    // The roll panel is fetched again, as the change of folder may have replaced it.
    ASSERT_NE(f.panel->rollPanel(), nullptr);
    EXPECT_EQ(f.panel->rollPanel()->currentTab(), c.tab);
    spin(50);
  }
}

// The page of a 900-wide window beside the side bar: the card is cut to the
// window and what it holds scrolls into view, on every tab.
TEST(DirPanel, InASmallWindowEveryPartOfTheCardCanBeReached) {
  const QString proj = makeProject();
  const struct {
    Tab tab;
    bool sync;
  } cases[] = {{Tab::dirPanel, false}, {Tab::rollPanel, false}, {Tab::rollPanel, true}};
  for (const auto& c : cases) {
    // Tab and sync flag make one number, so the three cases can be told apart in a failure.
    SCOPED_TRACE(int(c.tab) * 10 + c.sync);
    DirFixture f(proj + "/roll02/JPG", c.tab);
    f.window.resize(650, 420);
    if (c.sync) f.panel->rollPanel()->setCurrentTab(RollPanelContentView::Tab::sync);
    // The panel follows the window's new size by way of events, so the card's place is read only
    // once the two match.
    ASSERT_TRUE(waitUntil([&] { return f.panel->rect() == f.window.rect(); }));
    spin(30);
    const QRect card = f.panel->cardRect();
    EXPECT_TRUE(f.window.rect().contains(card)) << Reachable::rectText(card).toStdString();
    // cardRect is worked out by the panel and geometry is where the widget really lies; the two
    // must agree, or taps would be judged against the wrong area.
    EXPECT_EQ(f.panel->card()->geometry(), card);
    const QStringList faults = Reachable::faults(&f.window);
    EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
    // The header's way out is on the card.
    const QRect close(f.panel->closeButton()->mapTo(f.panel->card(), QPoint()), f.panel->closeButton()->size());
    EXPECT_TRUE(f.panel->card()->rect().contains(close));
  }
}
