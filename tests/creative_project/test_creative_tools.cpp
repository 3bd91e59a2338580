// Creative mode's folder tools without their screen: what they ask, refuse
// and tell, the progress card's figures, one tool at a time, stopping, and
// the reload they ask for once names changed on disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMutex>
#include <QSet>
#include <QWaitCondition>

#include "TestThread.h"
#include "HeldRecognizer.h"
#include "OrdinaryUser.h"
#include "SmallJpegs.h"
#include "TestSupport.h"
#include "VisionIndexMarks.h"
#include "analysis/vision/CreativeTools.h"
#include "analysis/vision/NameWork.h"
#include "analysis/vision/WatermarkAppIDReader.h"
#include "platform/Bookmark.h"
#include "services/navigation/BrowseSession.h"
#include "state/QELModeState.h"

QEL_TESTS_DRIVE_THE_ENGINE_OFF_THE_GUI_THREAD;

using TestSupport::waitUntil;

namespace {

QString makeFolder(const QString& dir, const QStringList& names) { return TestSupport::smallJpegFolder(dir, names); }

// The tools on a browse state, with every question answered from a script:
// the button named, "" for the first ("确定" where the file manager is offered).
struct Tools {
  QELModeState state;
  BrowseSession session{state, rules()};
  CreativeTools tools{session};
  QList<CreativeTools::Question> asked;
  QStringList answers;
  int reloads = 0;
  CreativeTools::KeepSelection lastKeep;
  bool cardShown = false;
  QSet<QString> cardTitles;

  Tools() {
    tools.setAsker([this](const CreativeTools::Question& q, const CreativeTools::Answer& answer) {
      asked << q;
      const QString want = answers.isEmpty() ? QString() : answers.takeFirst();
      int chosen = want.isEmpty() ? 0 : int(q.buttons.indexOf(want));
      if (want.isEmpty() && q.buttons.contains("在文件管理器中查看")) chosen = int(q.buttons.indexOf("确定"));
      if (answer) answer(chosen);
    });
    QObject::connect(&tools, &CreativeTools::reloadWanted, [this](const CreativeTools::KeepSelection& keep) {
      ++reloads;
      lastKeep = keep;
    });
    QObject::connect(&tools, &CreativeTools::progressChanged, [this] {
      if (!tools.progress().showing) return;
      cardShown = true;
      cardTitles.insert(tools.progress().title);
    });
  }
  static BrowseSession::Rules rules() {
    BrowseSession::Rules r;
    r.name = QStringLiteral("QELMode11View");
    return r;
  }
  void open(const QString& dir, const QStringList& names) {
    state.originalFolderPath = dir;
    state.folderBookmarkData = Bookmark::create(dir);
    state.imageFiles = names;
    state.selectedImageIndex = names.isEmpty() ? std::nullopt : std::optional<int>(0);
  }
  QStringList titles() const {
    QStringList t;
    for (const auto& q : asked) t << q.title;
    return t;
  }
};


}  // namespace

// Each tool says what it lacks and starts nothing.
TEST(CreativeTools, ToolsRefuseWhatTheyCannotWorkOn) {
  const QString root = TestSupport::makeTempDir("toolsRefuse");
  const QString empty = makeFolder(root + "/empty", {});
  const QString pictures = makeFolder(root + "/pictures", {"a.jpg"});
  const struct {
    const char* what;
    std::optional<QString> folder;
    QStringList files;
    void (CreativeTools::*start)();
    const char* title;
    const char* message;
  } rows[] = {
      {"grouping, no folder", std::nullopt, {}, &CreativeTools::startNameGrouping, "错误", "请先选择一个文件夹"},
      {"clean-up, no folder", std::nullopt, {}, &CreativeTools::startPrefixCleanup, "错误", "请先选择一个文件夹"},
      {"reading, no folder", std::nullopt, {}, &CreativeTools::startWatermarkReading, "错误", "请先选择一个文件夹"},
      {"copies, no folder", std::nullopt, {}, &CreativeTools::startOrganizeByAppID, "错误", "请先选择一个文件夹"},
      {"reading, no pictures", empty, {}, &CreativeTools::startWatermarkReading, "错误", "没有图像文件"},
      {"copies, no pictures", empty, {}, &CreativeTools::startOrganizeByAppID, "错误", "没有图像文件"},
      {"copies, nothing read yet", pictures, {"a.jpg"}, &CreativeTools::startOrganizeByAppID, "未找到文本识别结果",
       "未找到文本识别结果文件。\n\n请先运行「APPID 水印读取」功能。"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Tools t;
    if (row.folder) t.open(*row.folder, row.files);
    (t.tools.*row.start)();
    ASSERT_TRUE(waitUntil([&] { return !t.asked.isEmpty(); }));
    EXPECT_EQ(t.asked.first().title, QString::fromUtf8(row.title));
    EXPECT_EQ(t.asked.first().message, QString::fromUtf8(row.message));
    EXPECT_EQ(t.asked.size(), 1);
    EXPECT_FALSE(t.cardShown);
    EXPECT_EQ(t.reloads, 0);
  }
}

// Grouping asks, shows its card, renames and asks for the reload; the
// clean-up gives every name back the same way. Declined, nothing happens.
TEST(CreativeTools, GroupingAndCleanUpAskFirstAndAskForTheReload) {
  const QStringList names{"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg", "DSC_0100.jpg"};
  const QString dir = makeFolder(TestSupport::makeTempDir("toolsGroup") + "/shoot", names);
  Tools t;
  t.open(dir, names);

  t.answers = {"直接分组（不使用 MARK 类型）", "取消"};
  t.tools.startNameGrouping();
  ASSERT_TRUE(waitUntil([&] { return t.asked.size() == 2; }));
  t.asked.clear();
  EXPECT_FALSE(t.cardShown);  // declined: the run never started
  EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), names.size());

  t.state.selectedImageIndex = 2;  // culled to IMG_0003.jpg
  t.answers = {"直接分组（不使用 MARK 类型）", "继续", ""};
  t.tools.startNameGrouping();
  ASSERT_TRUE(waitUntil([&] { return t.titles().contains("分组完成"); }, 10000)) << t.titles().join(",").toStdString();
  EXPECT_EQ(t.titles(), (QStringList{"需要 Vision 分类数据", "文件名分组", "分组完成"}));
  EXPECT_EQ(t.asked[1].kind, CreativeTools::Question::Kind::warning);
  EXPECT_TRUE(t.cardTitles.contains("正在分组文件"));
  EXPECT_FALSE(t.tools.progress().showing);
  EXPECT_EQ(t.tools.progress().fraction, 1.0);
  EXPECT_EQ(t.tools.progress().total, int(names.size()));
  EXPECT_EQ(t.reloads, 1);
  QStringList grouped = QDir(dir).entryList(QDir::Files);
  for (const QString& name : grouped) EXPECT_TRUE(EDIT1_NAMEWORK::hasGroupTag(name)) << name.toStdString();
  // The reload finds the picture that was selected under its new name.
  ASSERT_TRUE(t.lastKeep);
  const auto kept = t.lastKeep(grouped);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(EDIT1_NAMEWORK::withoutGroupTag(grouped[*kept]), names[2]);

  t.state.imageFiles = grouped;  // as the reload lists it
  t.state.selectedImageIndex = int(grouped.indexOf(grouped[*kept]));
  t.asked.clear();
  t.answers = {"继续", ""};
  t.tools.startPrefixCleanup();
  ASSERT_TRUE(waitUntil([&] { return t.titles().contains("清理完成"); }, 10000)) << t.titles().join(",").toStdString();
  EXPECT_EQ(t.reloads, 2);
  QStringList onDisk = QDir(dir).entryList(QDir::Files);
  QStringList want = names;
  onDisk.sort();
  want.sort();
  EXPECT_EQ(onDisk, want);
  ASSERT_TRUE(t.lastKeep);
  EXPECT_EQ(t.lastKeep(onDisk), std::optional<int>(int(onDisk.indexOf(names[2]))));

  // Again: nothing left to clean is said as such, no failure and no reload.
  t.state.imageFiles = onDisk;
  t.asked.clear();
  t.answers = {"继续", ""};
  t.tools.startPrefixCleanup();
  ASSERT_TRUE(waitUntil([&] { return t.asked.size() == 2; }, 10000)) << t.titles().join(",").toStdString();
  EXPECT_EQ(t.asked[1].title, "无需清理");
  EXPECT_EQ(t.asked[1].kind, CreativeTools::Question::Kind::notice);
  EXPECT_EQ(t.reloads, 2);
}

// A grouping that renames some files and then stops on one it cannot rename
// says so and still asks for the reload: the list must not keep names that
// are gone.
TEST(CreativeTools, AGroupingThatStopsPartWayStillAsksForTheReload) {
  const QStringList names{"IMG_0001.jpg", "IMG_0002.jpg"};
  const QString dir = makeFolder(TestSupport::makeTempDir("toolsPartWay") + "/shoot", names);
  const QByteArray bad = QFile::encodeName(dir) + "/IMG_\377\376_bad.jpg";
  const int fd = ::open(bad.constData(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  Tools t;
  t.open(dir, names);
  t.answers = {"直接分组（不使用 MARK 类型）", "继续", ""};
  t.tools.startNameGrouping();
  ASSERT_TRUE(waitUntil([&] { return t.asked.size() == 3; }, 10000)) << t.titles().join(",").toStdString();
  EXPECT_EQ(t.asked[2].title, "分组完成（有错误）");
  EXPECT_TRUE(t.asked[2].message.contains("UTF-8")) << t.asked[2].message.toStdString();
  EXPECT_FALSE(QFile::exists(QDir(dir).filePath("IMG_0001.jpg")));
  EXPECT_EQ(t.reloads, 1);
}

// While a reading runs every other tool is refused; stopped, its card goes
// at once and its late answer tells nothing more.
TEST(CreativeTools, OneToolAtATimeAndAStoppedReadingEndsAtOnce) {
  const QStringList names{"p1.jpg", "p2.jpg"};
  const QString dir = makeFolder(TestSupport::makeTempDir("toolsBusy") + "/shoot", names);
  QList<std::pair<QString, QString>> marks;
  for (const QString& name : names) marks.append({name, "MARK_PEOPLE_PORTRAIT"});
  TestSupport::writeIndexMarks(dir, marks);
  HeldRecognizer held;

  Tools t;
  t.open(dir, names);
  t.tools.startWatermarkReading();
  ASSERT_TRUE(waitUntil([&] { return t.tools.isWatermarkRunning(); }));
  EXPECT_TRUE(t.tools.progress().showing);
  EXPECT_EQ(t.tools.progress().title, "正在提取水印");
  ASSERT_TRUE(waitUntil([&] { return held.callCount() == 2; }, 10000));

  for (void (CreativeTools::*start)() : {&CreativeTools::startNameGrouping, &CreativeTools::startPrefixCleanup,
                                         &CreativeTools::startWatermarkReading, &CreativeTools::startOrganizeByAppID}) {
    t.asked.clear();
    (t.tools.*start)();
    ASSERT_EQ(t.asked.size(), 1);
    EXPECT_EQ(t.asked.first().title, "任务进行中");
    EXPECT_TRUE(t.asked.first().message.startsWith("APPID 水印读取正在运行")) << t.asked.first().message.toStdString();
  }

  t.asked.clear();
  TestSupport::LogCapture log;
  t.tools.abortWatermarkReading();
  EXPECT_FALSE(t.tools.isWatermarkRunning());
  EXPECT_FALSE(t.tools.progress().showing);
  EXPECT_EQ(t.titles(), QStringList{"操作已取消"});
  held.releaseAll();
  ASSERT_TRUE(waitUntil([&] { return log.contains("QELMode11View - APPID 水印读取已由用户取消"); }, 10000));
  EXPECT_EQ(t.titles(), QStringList{"操作已取消"});
  EXPECT_FALSE(t.tools.progress().showing);
}

// The index run a tool asks for first: stopped, neither the card nor the
// tool goes on.
TEST(CreativeTools, AStoppedIndexRunEndsTheToolThatWaitedForIt) {
  const TestThread::KnownGuiThreadBlock known(
      "VisionIndexService reads the free memory as a run starts and lets its pool go on the GUI thread");
  const QStringList names{"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg"};
  const QString dir = makeFolder(TestSupport::makeTempDir("toolsIndex") + "/shoot", names);
  Tools t;
  t.open(dir, names);
  t.answers = {"先生成索引"};
  TestSupport::LogCapture log;
  t.tools.startNameGrouping();
  ASSERT_TRUE(waitUntil([&] { return t.tools.isIndexRunning(); }));
  EXPECT_TRUE(t.tools.progress().showing);
  EXPECT_EQ(t.tools.progress().title, "正在生成 Vision 索引");
  t.tools.abortIndexRun();
  ASSERT_TRUE(waitUntil([&] { return !t.tools.isIndexRunning(); }, 60000));
  EXPECT_TRUE(log.contains("QELMode11View - Vision 索引生成已由用户取消"));
  EXPECT_FALSE(t.tools.progress().showing);
  EXPECT_EQ(t.titles(), QStringList{"需要 Vision 分类数据"});
  EXPECT_EQ(t.reloads, 0);
  QStringList onDisk = QDir(dir).entryList(QDir::Files);
  onDisk.sort();
  EXPECT_EQ(onDisk, names);
}

// The index asked for before a grouping by MARK type cannot be made (the
// folder's parent is another user's): the person hears why, with the folder,
// and nothing is renamed unless they then choose the grouping without it.
TEST(CreativeTools, AFailedIndexRunIsToldAndRenamesNothingUnasked) {
  const TestThread::KnownGuiThreadBlock known(
      "VisionIndexService reads the free memory as a run starts and lets its pool go on the GUI thread");
  const QStringList names{"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg"};
  TestSupport::runAsOrdinaryUser(
      [&](const QString& folder) {
        const QString dir = makeFolder(folder + "/shoot", names);
        if (::geteuid() != 0) return;
        // The user's own shoot in root's folder.
        for (const QString& path : QStringList{dir} + QDir(dir).entryList(QDir::Files)) {
          ASSERT_EQ(::chown(QFile::encodeName(QDir(dir).filePath(path)).constData(), TestSupport::ordinaryUid(),
                            TestSupport::ordinaryGid()),
                    0);
        }
      },
      [&](const QString& folder) {
        const QString dir = folder + "/shoot";
        if (!TestSupport::othersFiles()) {
          ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        const auto onDisk = [&] {
          QStringList files = QDir(dir).entryList(QDir::Files);
          files.sort();
          return files;
        };
        Tools t;
        t.open(dir, names);
        t.answers = {"先生成索引", "取消"};
        t.tools.startNameGrouping();
        ASSERT_TRUE(waitUntil([&] { return t.asked.size() == 2; }, 60000)) << t.titles().join(",").toStdString();
        const CreativeTools::Question told = t.asked[1];
        EXPECT_EQ(told.title, "Vision 索引生成失败");
        EXPECT_EQ(told.kind, CreativeTools::Question::Kind::warning);
        EXPECT_TRUE(told.message.contains("“" + folder + "”")) << told.message.toStdString();
        EXPECT_TRUE(told.message.contains(TestSupport::othersFiles() ? "它属于用户 root，当前用户没有写入权限" : "没有权限"))
            << told.message.toStdString();
        EXPECT_EQ(told.buttons, (QStringList{"直接分组（不使用 MARK 类型）", "取消"}));
        EXPECT_EQ(t.asked.size(), 2);
        EXPECT_FALSE(t.cardTitles.contains("正在分组文件"));
        EXPECT_EQ(onDisk(), names);
        EXPECT_EQ(t.reloads, 0);

        // Chosen now: the grouping without MARK types runs.
        t.asked.clear();
        t.answers = {"先生成索引", "直接分组（不使用 MARK 类型）", ""};
        t.tools.startNameGrouping();
        ASSERT_TRUE(waitUntil([&] { return t.titles().contains("分组完成"); }, 60000)) << t.titles().join(",").toStdString();
        EXPECT_EQ(t.titles(), (QStringList{"需要 Vision 分类数据", "Vision 索引生成失败", "分组完成"}));
        for (const QString& name : onDisk()) EXPECT_TRUE(EDIT1_NAMEWORK::hasGroupTag(name)) << name.toStdString();
        EXPECT_EQ(t.reloads, 1);
        if (!TestSupport::othersFiles())
          QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
      });
}

// A clean-up the folder refuses names the folder and whose it is.
TEST(CreativeTools, ACleanUpTheFolderRefusesNamesTheFolderAndItsOwner) {
  TestSupport::runAsOrdinaryUser(
      [](const QString& folder) { makeFolder(folder + "/shoot", {"_G1_a.jpg"}); },
      [](const QString& folder) {
        const QString dir = folder + "/shoot";
        if (!TestSupport::othersFiles()) {
          ASSERT_TRUE(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        const auto outcome = EDIT1_NAMEWORK::cleanGroupPrefixes(dir, std::nullopt);
        if (!TestSupport::othersFiles())
          QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        EXPECT_EQ(outcome.renamed, 0);
        const QString why = TestSupport::othersFiles() ? "它属于用户 root，当前用户没有写入权限" : "没有权限";
        EXPECT_EQ(outcome.errorMessage.value_or(QString()), "文件清理失败: _G1_a.jpg - 文件夹“" + dir + "”不能写入（" + why + "）");
        EXPECT_TRUE(QFile::exists(dir + "/_G1_a.jpg"));
      });
}

// What a finished grouping and clean-up say: a run that renamed nothing
// says it failed (no "完成", no "部分"); a success does not ask for a
// refresh the list makes by itself.
TEST(CreativeTools, GroupingAndCleanUpNoticesSayWhatHappened) {
  const std::optional<QString> none;
  const std::optional<QString> allFailed = QStringLiteral("文件重命名失败: a.jpg - 权限不足");
  const std::optional<QString> someFailed = QStringLiteral("部分文件重命名失败: a.jpg - 权限不足");
  using Kind = CreativeTools::Question::Kind;
  const struct {
    const char* what;
    CreativeTools::Question notice;
    QString title;
    QString message;
    Kind kind;  // anything that went wrong is a warning
  } cases[] = {
      {"grouping, every rename failed", CreativeTools::groupingNotice(0, 0, allFailed), "分组失败",
       "没有文件被重命名。\n\n错误信息：文件重命名失败: a.jpg - 权限不足", Kind::warning},
      {"grouping, some renames failed", CreativeTools::groupingNotice(2, 5, someFailed), "分组完成（有错误）",
       "已重命名 5 个文件。\n\n错误信息：部分文件重命名失败: a.jpg - 权限不足", Kind::warning},
      {"grouping, all renamed", CreativeTools::groupingNotice(3, 6, none), "分组完成", "成功重命名 6 个文件，共分为 3 组。",
       Kind::notice},
      {"clean-up, nothing renamed", CreativeTools::cleanupNotice(0, QStringLiteral("文件清理失败: x")), "清理失败",
       "没有文件被重命名。\n\n错误信息：文件清理失败: x", Kind::warning},
      {"clean-up, part-way", CreativeTools::cleanupNotice(4, QStringLiteral("部分文件清理失败: x")), "清理完成（有错误）",
       "已处理 4 个文件。\n\n错误信息：部分文件清理失败: x", Kind::warning},
      {"clean-up, all renamed", CreativeTools::cleanupNotice(6, none), "清理完成", "成功移除 6 个文件的分类前缀。",
       Kind::notice},
      // Nothing to clean is no failure.
      {"clean-up, nothing to clean", CreativeTools::cleanupNotice(0, QStringLiteral("没有找到包含分类前缀的文件"), true),
       "无需清理", "没有找到包含分类前缀的文件，没有文件需要清理。", Kind::notice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.notice.title, c.title);
    EXPECT_EQ(c.notice.message, c.message);
    EXPECT_EQ(c.notice.kind, c.kind);
    EXPECT_EQ(c.notice.buttons, QStringList{"确定"});
    EXPECT_FALSE(c.notice.message.contains("请刷新"));
  }
}
