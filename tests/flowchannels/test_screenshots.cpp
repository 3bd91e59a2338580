// Pictures of the channel bar and the directory map for a person to look at:
// written only when QEL_SHOT_DIR names a folder.
#include <gtest/gtest.h>

#include <QInputDialog>
#include <QHBoxLayout>
#include <QTest>

#include "ChannelFixtures.h"
#include "MapFixtures.h"
#include "flow/channels/views/ChannelBar.h"
#include "flow/dirmap/FlowMapGenerator.h"
#include "flow/dirmap/views/FlowMapRowsView.h"
#include "flow/dirmap/FlowMapState.h"
#include "flow/dirmap/views/FlowMapView.h"

namespace {

// Empty when the variable is unset, which the test takes as the signal to skip.
QString shotDir() { return qEnvironmentVariable("QEL_SHOT_DIR"); }

// The short wait lets pending layout and paint events run before the widget is grabbed. The folder
// must already exist, since saving a pixmap doesn't create it.
void save(QWidget* w, const QString& name) {
  QTest::qWait(50);
  w->grab().save(shotDir() + "/" + name + ".png");
}

}  // namespace

TEST(Screenshots, ChannelBarAndDirectoryMap) {
  // Comes first, so that an ordinary run opens no window and builds no picture tree.
  if (shotDir().isEmpty()) GTEST_SKIP() << "QEL_SHOT_DIR not set";
  // Declared before the window, so the channels and bindings the bar works with outlive it.
  ChannelHost host;
  host.addChannels({"旅行", "街拍", "婚礼", "CH-3", "人像"});
  host.channels[0].icon = QStringLiteral("📚");
  host.channels[1].icon = QStringLiteral("📕");
  // A keycap emoji made of three code points: the digit 2, a variation selector and the combining
  // keycap. It shows how the bar draws an icon that is a sequence.
  host.channels[2].icon = QString::fromUcs4(U"2\uFE0F\u20E3");
  host.channels[4].icon = QStringLiteral("📗");
  host.selected = host.channels.at(1);
  UserDefaults::standard().set("QEL_FlowFavCopyTargetPosition", 3);

  QWidget window;
  window.setWindowTitle("QEL");
  window.resize(960, 680);
  auto* layout = new QHBoxLayout(&window);
  layout->setContentsMargins(12, 12, 12, 12);
  auto* bar = new ChannelBar(host.selectedBinding(), host.channelsBinding(), host.callbacks());
  layout->addWidget(bar);

  // A shoot-like tree.
  const QString root = TestSupport::makeTempDir("Photos");
  // The folder sizes cover all three card tiers: 7 and 12 are small, 95 and 180 medium, 320 large.
  MapFixtures::pictures(root + "/2024/01 冰岛/DAY1", 180);
  MapFixtures::pictures(root + "/2024/01 冰岛/DAY2", 95, "CR3");
  MapFixtures::touch(root + "/2024/01 冰岛/VIDEO", {"a.mov", "b.mp4"});
  MapFixtures::pictures(root + "/2024/03 婚礼/JPG", 320);
  MapFixtures::pictures(root + "/2024/03 婚礼/RAW", 320, "NEF");
  MapFixtures::pictures(root + "/2024/05 街拍", 12);
  for (const char* name : {"Alpha", "Bravo", "Charlie", "Delta", "Echo"})
    MapFixtures::pictures(root + "/2023/杂项/" + name, 7);
  // Having a subfolder makes Foxtrot a branch among five leaves, so the picture shows a nested row
  // as well as chips.
  MapFixtures::pictures(root + "/2023/杂项/Foxtrot/deep", 3);
  MapFixtures::pictures(root + "/_index", 2, "png");
  // Saved beforehand, so the map in the window opens from the cache.
  ASSERT_TRUE(FlowMapGenerator::generateAndSave(root));
  std::optional<QString> selectedPath = root + "/2024/03 婚礼";
  auto* map = new FlowMapView(root, [&](const QString& p) { selectedPath = p; }, [](const QString&) {},
                              Binding<std::optional<QString>>::to(selectedPath));
  // The stretch factor gives the spare width to the map and not to the bar.
  layout->addWidget(map, 1);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return map->state().rootNode().has_value(); }));
  save(&window, "flow_channels_window");
  save(bar, "channel_bar");

  bar->model().beginRename(host.channels.at(3));
  QTest::qWait(100);
  // The rename dialog is a window of its own, so it is searched for among the top-level widgets.
  // Rejecting it closes it without renaming the channel.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QInputDialog*>(w); d && d->isVisible()) {
      save(d, "channel_rename_alert");
      d->reject();
    }

  // A panel while it scans.
  QFile::remove(root + "/.kelvra_channel_dir.json");
  FlowMapView scanning(root + "/2024", {}, {}, Binding<std::optional<QString>>::constant(std::nullopt));
  scanning.resize(600, 200);
  scanning.show();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return scanning.state().isGenerating(); }));  // no cache: scanning
  // Grabbed at once and not through save(), whose wait could let the scan finish before the
  // picture is taken.
  scanning.grab().save(shotDir() + "/directory_map_scanning.png");

  // A map that could not be saved, with its notice above the tree.
  const QString linked = TestSupport::makeTempDir("Linked");
  MapFixtures::pictures(linked + "/2024/DAY1", 20);
  MapFixtures::pictures(linked + "/2024/DAY2", 8);
  // A link in the cache file's place makes the save fail on purpose: the panel refuses to write
  // through it and shows the notice this picture is about.
  ASSERT_TRUE(QFile::link(root + "/2024/05 街拍/IMG_0001.JPG", linked + "/.kelvra_channel_dir.json"));
  FlowMapView unsaved(linked, {}, {}, Binding<std::optional<QString>>::constant(std::nullopt));
  unsaved.resize(600, 240);
  unsaved.show();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !unsaved.noticeText().isEmpty(); }));
  save(&unsaved, "directory_map_not_saved");
}
