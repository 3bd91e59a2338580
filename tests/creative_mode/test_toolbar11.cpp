// Creative mode's top bar: the overlay buttons, the Vision class chip and the folder log lines.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>

#include "TestSupport.h"
#include "state/QELModeState.h"
#include "browse/mode11/ToolbarView11.h"
#include "ui/ChromeWidgets.h"

using TestSupport::spin;

namespace {
// A bar on a fresh state whose callbacks all write into one log, with the
// log lines captured beside it to see what came first.
struct Toolbar11BarFixture {
  QELModeState state;
  TestSupport::LogCapture capture;
  QStringList calls;
  QStringList logAtCall;  // the captured lines when the last callback ran
  std::unique_ptr<ToolbarView11> bar;

  Toolbar11BarFixture() {
    ToolbarView11::Callbacks callbacks;
    const auto record = [this](const char* name) {
      return [this, name] {
        calls << QString::fromLatin1(name);
        logAtCall = capture.lines();
      };
    };
    callbacks.onFolderSelect = [this](const QUrl&) { calls << "onFolderSelect"; };
    callbacks.onCopyPath = record("onCopyPath");
    callbacks.onOpenPath = record("onOpenPath");
    callbacks.onDirPanel = record("onDirPanel");
    callbacks.onAssistantRoll = record("onAssistantRoll");
    callbacks.onHistogram = record("onHistogram");
    callbacks.onPosePanel = record("onPosePanel");
    callbacks.onClassifierPanel = record("onClassifierPanel");
    bar = std::make_unique<ToolbarView11>(state, Binding<bool>::constant(false), callbacks);
    bar->resize(900, 60);
    bar->show();
    spin(20);
  }
};
}  // namespace

TEST(Toolbar11, EachOverlayButtonCallsExactlyItsCallbackOnce) {
  Toolbar11BarFixture f;
  const struct {
    QAbstractButton* button;
    const char* help;
    const char* symbol;
    const char* callback;
  } cases[] = {
      {f.bar->dirPanelButton(), "DIR PANEL", "slider.horizontal.3", "onDirPanel"},
      {f.bar->classifierPanelButton(), "Classifier Panel", "square.grid.2x2.fill", "onClassifierPanel"},
      {f.bar->histogramButton(), "直方图", "waveform.path.ecg", "onHistogram"},
      {f.bar->assistantRollButton(), "组照分析器", "chart.bar", "onAssistantRoll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.callback);
    f.calls.clear();
    EXPECT_TRUE(c.button->isVisible());
    EXPECT_TRUE(c.button->isEnabled());
    EXPECT_EQ(c.button->toolTip(), QString::fromUtf8(c.help));
    EXPECT_EQ(static_cast<ChromeButton*>(c.button)->symbol(), QString::fromUtf8(c.symbol));
    c.button->click();
    spin(10);
    EXPECT_EQ(f.calls, QStringList{QString::fromLatin1(c.callback)});
  }
  // Left to right: folder, the four buttons, then the chip's place.
  int x = f.bar->folderButton()->geometry().right();
  for (const auto& c : cases) {
    EXPECT_GT(c.button->x(), x);
    x = c.button->geometry().right();
  }
}

TEST(Toolbar11, ChipShowsOnlyWithALabelAndOpensThePosePanel) {
  Toolbar11BarFixture f;
  EXPECT_FALSE(f.bar->showsVisionChip());
  EXPECT_TRUE(f.bar->visionChipHelp().isEmpty());

  f.state.setCurrentVisionClassification(QStringLiteral("VN_people_portrait"));
  spin(20);
  ASSERT_TRUE(f.bar->showsVisionChip());
  EXPECT_EQ(f.bar->visionChip()->text(), "people portrait");
  EXPECT_EQ(f.bar->visionChipHelp(), "people portrait - 点击查看姿态识别信息");
  EXPECT_EQ(f.bar->visionChipAccessibleName(),
            "当前 Vision 分类 people portrait，标签信息 people portrait，点击查看姿态识别信息");
  EXPECT_GT(f.bar->visionChip()->x(), f.bar->assistantRollButton()->geometry().right());

  // Several lines keep their breaks; the suffix follows the last one.
  f.state.setCurrentVisionTags(QStringList{"outdoor", "smile"});
  f.state.setPoseCompositionLines(QStringList{"standing"});
  spin(20);
  const QString lines = "people portrait\nTags: outdoor, smile\nPose:\nstanding";
  EXPECT_EQ(f.bar->visionChipHelp(), lines + " - 点击查看姿态识别信息");
  EXPECT_EQ(f.bar->visionChipAccessibleName(),
            "当前 Vision 分类 people portrait，标签信息 " + lines + "，点击查看姿态识别信息");

  f.capture.clear();
  f.bar->visionChip()->click();
  spin(10);
  EXPECT_EQ(f.calls, QStringList{"onPosePanel"});
  EXPECT_TRUE(f.logAtCall.isEmpty());  // the panel prints its banner as it opens

  // Without a class the chip goes, though the other lines remain.
  f.state.setCurrentVisionClassification(std::nullopt);
  spin(20);
  EXPECT_FALSE(f.bar->showsVisionChip());
  EXPECT_TRUE(f.bar->visionChipAccessibleName().isEmpty());
}

TEST(Toolbar11, LogsChangesOfTheFolderFieldsButNotTheFirstShow) {
  QELModeState state;
  state.originalFolderPath = std::optional<QString>("/photos/old");
  TestSupport::LogCapture capture;
  ToolbarView11 bar(state, Binding<bool>::constant(false), {});
  spin(20);
  const auto ours = [&capture] {
    QStringList out;
    for (const QString& l : capture.lines())
      if (l.startsWith("ToolbarView11 - ")) out << l;
    return out;
  };
  EXPECT_TRUE(ours().isEmpty());

  state.setFolderPath(QStringLiteral("/photos"), QStringLiteral("new"), QStringLiteral("/photos/new"));
  spin(20);
  EXPECT_EQ(ours(), (QStringList{"ToolbarView11 - 授权目录更新: nil -> /photos",
                                 "ToolbarView11 - 路径引用更新: nil -> new",
                                 "ToolbarView11 - 原始路径更新: /photos/old -> /photos/new"}));

  // A write of the same value is no change.
  capture.clear();
  state.originalFolderPath = std::optional<QString>("/photos/new");
  state.authorizedDirectory = std::nullopt;
  spin(20);
  EXPECT_EQ(ours(), QStringList{"ToolbarView11 - 授权目录更新: /photos -> nil"});
}
