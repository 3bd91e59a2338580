/*
 * Follows the target place for favourite copies from text to effect: reading place numbers,
 * collecting them from the toolbar setting, stepping to the next one, and showing the result in
 * the selector. The parsing and stepping functions work on plain values, while the others meet in
 * three UserDefaults keys: the toolbar list, the target and the on/off switch. The fixture removes
 * these keys after each test so that no setting reaches the next one. The last test saves a real
 * favourite to see where the copy lands.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "favourites/FavourManager.h"
#include "favourites/LocalDatabaseManager.h"
#include "flow/FlowViewMemoryManager.h"
#include "flow/channels/views/ChannelBarWidgets.h"
#include "flow/channels/FavCopyTarget.h"
#include "flow/channels/views/FavCopyTargetSelector.h"
#include "ui/LabelledSwitch.h"
#include "platform/UserDefaults.h"
#include "repertoire/KelvraBundleManager.h"

namespace {

const QString kToolbar = QStringLiteral("QEL_RepertoireToolbarItems");
const QString kTarget = QStringLiteral("QEL_FlowFavCopyTargetPosition");
const QString kEnabled = QStringLiteral("QEL_FlowFavCopyEnabled");

// Positions are stored as text, as toolbarPlaces expects; a numeric position makes it refuse the
// whole list.
QVariantList toolbar(const QStringList& positions) {
  QVariantList items;
  for (const QString& p : positions) items.append(QVariantMap{{"position", p}, {"filePath", "/r/" + p}, {"fileName", p}});
  return items;
}

class FavCopyTargetTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const QString& key : {kToolbar, kTarget, kEnabled}) UserDefaults::standard().remove(key);
  }
};

}  // namespace

TEST(FavCopyTargetParse, ReadsPlaceNumbers) {
  struct Case {
    const char* text;
    std::optional<qint64> place;
  };
  // A sign and leading zeros are accepted, so "007" gives 7, but blanks, trailing letters and a
  // lone sign are not. The last two entries sit on either side of the largest qint64: one more
  // than the maximum yields no value and does not wrap.
  const QList<Case> cases = {
      {"3", 3},     {"+4", 4},        {"007", 7},   {"-2", -2},          {" 4", std::nullopt},
      {"4a", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"9223372036854775807", 9223372036854775807LL},
      {"9223372036854775808", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FavCopyTarget::parsePlace(QString::fromLatin1(c.text)), c.place);
  }
}

TEST(FavCopyTargetParse, CollectsSortedPlacesOrNoneForAForeignElement) {
  // Text that is no number, here "x" and the empty string, costs only its own element. An element
  // of the wrong kind, as in the cases below, empties the whole result.
  EXPECT_EQ(FavCopyTarget::toolbarPlaces(toolbar({"3", "1", "x", "", "7"})), (QList<qint64>{1, 3, 7}));
  EXPECT_TRUE(FavCopyTarget::toolbarPlaces(QVariant()).isEmpty());
  EXPECT_TRUE(FavCopyTarget::toolbarPlaces(QVariant(QStringLiteral("1"))).isEmpty());
  QVariantList mixed = toolbar({"1", "2"});
  mixed.append(QVariantMap{{"position", 3}});  // a number, not a text
  EXPECT_TRUE(FavCopyTarget::toolbarPlaces(mixed).isEmpty());
  mixed = toolbar({"1"});
  mixed.append(QStringLiteral("2"));
  EXPECT_TRUE(FavCopyTarget::toolbarPlaces(mixed).isEmpty());
}

TEST(FavCopyTargetParse, StepsToTheNextPlace) {
  struct Case {
    const char* name;
    QList<qint64> places;
    qint64 current;
    std::optional<qint64> next;
  };
  // The current place is looked up and its neighbour returned, going back to the start after the
  // last. A current place below 1 is treated as 1, so 0 in {1, 3} steps to 3, while 5 in {1, 3, 7}
  // is unknown and gives the first entry. In {2, 2, 5} the neighbour of the first 2 is again 2.
  const QList<Case> cases = {
      {"next", {1, 3, 7}, 1, 3},       {"wraps", {1, 3, 7}, 7, 1},    {"unknown goes first", {1, 3, 7}, 5, 1},
      {"zero counts as one", {1, 3}, 0, 3}, {"negative counts as one", {1, 3}, -4, 3},
      {"duplicates", {2, 2, 5}, 2, 2}, {"none", {}, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FavCopyTarget::nextPlace(c.places, c.current), c.next);
  }
}

TEST_F(FavCopyTargetTest, ClicksCycleThroughTheStoredPlaces) {
  auto& d = UserDefaults::standard();
  d.set(kToolbar, toolbar({"3", "1", "7"}));
  d.set(kTarget, 1);
  QList<qint64> seen;
  // The toolbar lists 3, 1, 7, but the cycle follows the sorted places: from 1 to 3, then 7, back
  // to 1, then 3. Each call stores the new place, which is where the next call starts.
  for (int i = 0; i < 4; ++i) seen.append(*FavCopyTarget::cycleFavCopyTarget());
  EXPECT_EQ(seen, (QList<qint64>{3, 7, 1, 3}));
  EXPECT_EQ(d.integer(kTarget), 3);

  d.remove(kToolbar);
  EXPECT_FALSE(FavCopyTarget::cycleFavCopyTarget());
  d.set(kToolbar, QVariantList());
  EXPECT_FALSE(FavCopyTarget::cycleFavCopyTarget());
  // With no places to choose from, the cycle returns nothing and leaves the stored target alone.
  EXPECT_EQ(d.integer(kTarget), 3);
}

TEST_F(FavCopyTargetTest, TheSelectorShowsAndChangesTheStoredSettings) {
  auto& d = UserDefaults::standard();
  d.set(kToolbar, toolbar({"1", "2"}));
  d.set(kTarget, -3);
  FavCopyTargetSelector selector;
  // The stored value is shown as it stands, even when negative, until normaliseStoredTarget has
  // replaced it.
  EXPECT_EQ(selector.targetButton()->text(), "-3");
  FavCopyTargetSelector::normaliseStoredTarget();  // what the bar does when it appears
  EXPECT_EQ(d.integer(kTarget), 1);
  // The static call knows nothing of this selector, so the new text shows that the button follows
  // the setting.
  EXPECT_EQ(selector.targetButton()->text(), "1");
  EXPECT_EQ(selector.targetButton()->toolTip(), "工作库 Repertoire：选择目标库位置编号");

  // The widget is given a size and shown first because QTest clicks the middle of the button as it
  // is laid out.
  selector.resize(68, 60);
  selector.show();
  QTest::mouseClick(selector.targetButton(), Qt::LeftButton);
  EXPECT_EQ(d.integer(kTarget), 2);
  EXPECT_EQ(selector.targetButton()->text(), "2");

  EXPECT_FALSE(selector.enabledSwitch()->isChecked());
  QTest::mouseClick(selector.enabledSwitch(), Qt::LeftButton);
  EXPECT_TRUE(d.boolValue(kEnabled));
  QTest::mouseClick(selector.enabledSwitch(), Qt::LeftButton);
  EXPECT_FALSE(d.boolValue(kEnabled));
  EXPECT_EQ(d.integer(kTarget), 2);  // switching off keeps the place

  // Changed elsewhere (the flow's digit keys): shown at once.
  FlowViewMemoryManager::shared().setFavCopyTargetPosition(7);
  EXPECT_EQ(selector.targetButton()->text(), "7");
  // Set directly and not by a click, to show that the switch follows the setting as the button
  // does.
  d.set(kEnabled, true);
  EXPECT_TRUE(selector.enabledSwitch()->isChecked());
}

// The bar shows slot 1 while nothing is stored; the favourite copy must then
// copy into slot 1 as well, not skip the copy.
TEST_F(FavCopyTargetTest, EveryReaderTakesSlotOneWhileNothingIsStored) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  auto& d = UserDefaults::standard();
  d.remove(kTarget);
  EXPECT_EQ(FlowViewMemoryManager::shared().favCopyTargetPosition(), 1);
  FavCopyTargetSelector selector;
  EXPECT_EQ(selector.targetButton()->text(), "1");

  const QString root = TestSupport::makeTempDir("favcopy");
  const QString bundle = root + "/One.kelvra";
  ASSERT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager::shared().createBundle(bundle); }).has_value());
  d.set(kEnabled, true);
  // The bundle is offered at place 1 only, so the picture can reach it only if the copy takes a
  // missing target to mean 1.
  d.set(kToolbar, QVariantList{QVariantMap{{"position", "1"}, {"filePath", bundle}, {"fileName", "One.kelvra"}}});
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  const QString picture = root + "/IMG_0001.jpg";
  ASSERT_TRUE(QImageWriter(picture).write(image));

  LocalDatabaseManager db(root + "/fav.db");
  FavourManager favourites(db);
  ASSERT_TRUE(favourites.saveFavour(picture, "IMG_0001.jpg", true, FavourType::s));
  const QString typeFolder = bundle + "/Contents/Data/" + FavourType(FavourType::s).folderName();
  // The copied file is looked up on disk, because a successful save alone would not show that a
  // copy was made.
  EXPECT_TRUE(QFileInfo::exists(typeFolder + "/IMG_0001.jpg")) << typeFolder.toStdString();
  EXPECT_FALSE(d.contains(kTarget));  // reading never writes the default
}
