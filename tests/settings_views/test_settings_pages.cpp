// The SETTINGS tab: its section bar and the browse-mode, local work and about
// pages on stores of their own.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScopeGuard>
#include <QTest>
#include <optional>

#include "AllowBlocking.h"
#include "OrdinaryUser.h"
#include "TestSupport.h"
#include "core/FeatureLogManager.h"
#include "hotkeys/views/HotkeySettingsView.h"
#include "platform/ImageFormats.h"
#include "platform/NotificationCenter.h"
#include "platform/PendingNotices.h"
#include "platform/UserDefaults.h"
#include "settings/BrowseModeSettings.h"
#include "settings/LocalWorkSettingsManager.h"
#include "settings/Mode11Preferences.h"
#include "settings/views/AboutView.h"
#include "settings/views/BrowseModeSettingsView.h"
#include "settings/views/LocalWorkSettingsView.h"
#include "settings/views/SettingsView.h"
#include "ui/LabelledSwitch.h"
#include "ui/ModalAlert.h"

using TestSupport::spin;
using Section = SettingsView::SettingsSection;

namespace {
QString storePath(const char* name) { return QDir(TestSupport::makeTempDir(name)).filePath("defaults.plist"); }

struct Alerts {
  QStringList messages;
  Alerts() {
    ModalAlert::setAnswerer([this](const ModalAlert& a) {
      messages << a.title + "|" + a.message;
      return 0;
    });
  }
  ~Alerts() { ModalAlert::setAnswerer({}); }
};
}  // namespace

TEST(SettingsWindow, OpensOnAboutAndSwitchesSections) {
  SettingsView view(Section::about);
  view.resize(1000, 700);
  view.show();
  spin(20);
  EXPECT_TRUE(qobject_cast<AboutView*>(view.page()));
  EXPECT_TRUE(view.barButton(Section::about)->isChecked());
  EXPECT_FALSE(view.barButton(Section::localWork)->isChecked());

  const struct {
    Section section;
    const char* pageClass;
  } rows[] = {{Section::hotkeys, "HotkeySettingsView"},
              {Section::browse, "BrowseModeSettingsView"},
              {Section::localWork, "LocalWorkSettingsView"},
              {Section::about, "AboutView"}};
  for (const auto& r : rows) {
    QTest::mouseClick(view.barButton(r.section), Qt::LeftButton);
    spin(10);
    EXPECT_EQ(view.selectedSection(), r.section);
    EXPECT_STREQ(view.page()->metaObject()->className(), r.pageClass);
    EXPECT_TRUE(view.barButton(r.section)->isChecked());
  }
  // The selected entry again: the same page stays.
  QWidget* page = view.page();
  QTest::mouseClick(view.barButton(Section::about), Qt::LeftButton);
  EXPECT_EQ(view.page(), page);
  EXPECT_TRUE(view.barButton(Section::about)->isChecked());

  for (const char* name : {"NavigateToLocalWorkSettings", "SelectLocalWorkSection"}) {
    view.setSelectedSection(Section::about);
    NotificationCenter::defaultCenter().post(name);
    EXPECT_EQ(view.selectedSection(), Section::localWork) << name;
  }
}

TEST(SettingsWindow, BrowseModePageSwitchesAndLogSwitches) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  UserDefaults store(storePath("modespage"));
  store.set(BrowseModeSettings::kEnabledModesKey, QByteArray("[2,7,11,11]"));
  Mode11Preferences prefs(store);
  auto* settings = new BrowseModeSettings(store);
  BrowseModeSettingsView page(settings, prefs);
  settings->setParent(&page);
  page.show();
  spin(10);
  // The notes point at where the log lines really go, on no panel of this window.
  QStringList notes;
  for (QLabel* l : page.findChildren<QLabel*>())
    if (l->text().startsWith("开启后")) notes << l->text();
  ASSERT_EQ(notes.size(), 2);
  for (const QString& n : notes) {
    EXPECT_FALSE(n.contains("调试区")) << n.toStdString();
    EXPECT_TRUE(n.contains("程序日志（标准输出）")) << n.toStdString();
  }
  for (AppMode m : AppModes::allCases())
    EXPECT_EQ(page.modeSwitch(m)->isChecked(), m == AppMode::corvant || m == AppMode::creative) << int(m);
  QTest::mouseClick(page.modeSwitch(AppMode::corvant), Qt::LeftButton);
  EXPECT_EQ(store.data(BrowseModeSettings::kEnabledModesKey), QByteArray("[11]"));

  // The Vision tag switch is the creative preference, live both ways.
  EXPECT_TRUE(page.visionIndexSwitch()->isChecked());
  QTest::mouseClick(page.visionIndexSwitch(), Qt::LeftButton);
  EXPECT_FALSE(prefs.isVisionIndexEnabled);
  EXPECT_EQ(store.object(Mode11Preferences::kVisionIndexKey), QVariant(false));
  prefs.setIsVisionIndexEnabled(true);
  EXPECT_TRUE(page.visionIndexSwitch()->isChecked());

  // The roll log switch: on while its key is absent; off is stored.
  const QString key = QStringLiteral("FeatureLog_BRIMTESSA_CURATE_DELETE");
  UserDefaults::standard().remove(key);
  page.hide();
  page.show();
  EXPECT_TRUE(page.curateDeleteLogSwitch()->isChecked());
  QTest::mouseClick(page.curateDeleteLogSwitch(), Qt::LeftButton);
  EXPECT_EQ(UserDefaults::standard().object(key), QVariant(false));
  EXPECT_FALSE(FeatureLogManager::shared().isEnabled("BRIMTESSA_CURATE_DELETE"));
  UserDefaults::standard().remove(key);
}

// The log switches' labels start at their switch's leading edge: narrower
// than the label, the label ends in "…" instead of losing its beginning.
TEST(SettingsWindow, BrowseModePageLabelsKeepTheirStartWhenNarrow) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  UserDefaults store(storePath("modesnarrow"));
  Mode11Preferences prefs(store);
  auto* settings = new BrowseModeSettings(store);
  BrowseModeSettingsView page(settings, prefs);
  settings->setParent(&page);
  page.show();
  // The page beside the side bar and the section bar at 900 and 1400 wide, and narrower.
  for (const int width : {560, 420, 1060}) {
    SCOPED_TRACE(width);
    page.resize(width, 600);
    spin(20);
    for (QAbstractButton* b : {page.curateDeleteLogSwitch(), page.visionIndexSwitch()}) {
      auto* toggle = qobject_cast<LabelledSwitch*>(b);
      ASSERT_TRUE(toggle);
      EXPECT_GE(toggle->textRect().left(), 0);
      EXPECT_LE(toggle->textRect().right(), toggle->width());
      EXPECT_GE(toggle->width(), toggle->minimumSizeHint().width());
      const QString shown = toggle->shownText();
      EXPECT_TRUE(shown == toggle->text() || (shown.endsWith("…") && toggle->text().startsWith(shown.chopped(1))))
          << shown.toStdString();
    }
  }
  EXPECT_EQ(qobject_cast<LabelledSwitch*>(page.curateDeleteLogSwitch())->shownText(),
            "ROLL 归档与删除日志（BRIMTESSA_CURATE_DELETE）");
}

TEST(SettingsWindow, LocalWorkPageEditsTheSharedSettings) {
  const ScopedAllowBlockingForTesting callsTheEngine;
  UserDefaults store(storePath("localpage"));
  LocalWorkSettingsManager manager(store);
  manager.setAuthorPrefix("studio");
  LocalWorkSettingsView page(manager);
  page.show();
  spin(10);
  Alerts alerts;

  // No folder yet: nothing to confirm, and the page says why; the path is
  // the name alone.
  EXPECT_TRUE(page.folderField()->text().isEmpty());
  EXPECT_FALSE(page.showsFolderCheck());
  EXPECT_FALSE(page.saveButton()->isEnabled());
  EXPECT_FALSE(page.applyButton()->isEnabled());
  EXPECT_EQ(page.actionsHintText(), "请先选择工作文件夹");
  for (QAbstractButton* b : {page.saveButton(), page.applyButton()}) EXPECT_EQ(b->toolTip(), "请先选择工作文件夹");
  EXPECT_EQ(page.pathPreviewText(), manager.namingPrefix());

  const QString work = TestSupport::makeTempDir("work");
  page.folderChosen(work);
  EXPECT_EQ(page.folderField()->text(), work);
  // Shown as set: read-only, in the normal text colour, not greyed out; the
  // mark once it is found writable and saved.
  EXPECT_TRUE(page.folderField()->isReadOnly());
  EXPECT_TRUE(page.folderField()->isEnabled());
  EXPECT_TRUE(TestSupport::waitUntil([&] { return page.showsFolderCheck(); }));
  EXPECT_TRUE(page.folderProblemText().isEmpty());
  EXPECT_TRUE(page.saveButton()->isEnabled());
  EXPECT_TRUE(page.actionsHintText().isEmpty());
  for (QAbstractButton* b : {page.saveButton(), page.applyButton()}) EXPECT_TRUE(b->toolTip().isEmpty());
  EXPECT_EQ(page.pathPreviewText(), work + "/" + manager.namingPrefix());
  page.folderChosen(std::nullopt);  // cancelled
  EXPECT_EQ(store.string("localWorkFolderPath"), work);

  // Typing saves each keystroke; the reset comes back to the default.
  EXPECT_FALSE(page.timeResetButton()->isEnabled());
  page.timeField()->setFocus();
  page.timeField()->selectAll();
  QTest::keyClicks(page.timeField(), "YYMM");
  EXPECT_EQ(store.string("timeFormat"), "YYMM");
  EXPECT_TRUE(page.timeResetButton()->isEnabled());
  QTest::mouseClick(page.timeResetButton(), Qt::LeftButton);
  EXPECT_EQ(page.timeField()->text(), "YY_MMDD");
  EXPECT_FALSE(page.timeResetButton()->isEnabled());

  // "." is refused and said so; a "/" is said to be replaced in names.
  page.authorField()->selectAll();
  QTest::keyClicks(page.authorField(), "..");
  EXPECT_FALSE(page.authorProblemText().isEmpty());
  EXPECT_EQ(manager.authorPrefix.get(), "studio");  // neither "." nor ".." was taken
  page.authorField()->selectAll();
  QTest::keyClicks(page.authorField(), "a/b");
  EXPECT_FALSE(page.authorProblemText().isEmpty());
  EXPECT_TRUE(page.namingPreviewText().startsWith("a_b_"));
  EXPECT_FALSE(page.pathPreviewText().contains("a/b"));

  // Clearing the prefix hides the naming preview; the path preview stays.
  page.authorField()->selectAll();
  QTest::keyClick(page.authorField(), Qt::Key_Backspace);
  EXPECT_FALSE(page.showsNamingPreview());
  EXPECT_TRUE(page.pathPreviewText().startsWith(work + "/_"));

  TestSupport::LogCapture log;
  QTest::mouseClick(page.saveButton(), Qt::LeftButton);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return alerts.messages.size() == 1; }));
  QTest::mouseClick(page.applyButton(), Qt::LeftButton);
  EXPECT_EQ(alerts.messages, (QStringList{"提示|设置已保存", "提示|设置已应用，详情请查看控制台日志"}));
  EXPECT_TRUE(log.contains("=== 本地工作设置应用 ==="));
}

TEST(SettingsWindow, AWorkFolderOrSettingsFileTheUserCannotWriteIsNeverSaidSaved) {
  TestSupport::runAsOrdinaryUser(
      [](const QString& folder) {
        // Root's: the settings file and its folder, and a work folder.
        QDir().mkpath(folder + "/config");
        ScopedAllowBlockingForTesting allow;
        UserDefaults seed(folder + "/config/defaults.plist");
        seed.set("authorPrefix", "studio");
        ASSERT_TRUE(seed.flush());
        QDir().mkpath(folder + "/pictures");
      },
      [](const QString& folder) {
        if (!TestSupport::othersFiles()) {
          // The user's own files: their folders are locked by their bits.
          ASSERT_TRUE(QFile::setPermissions(folder + "/config", QFileDevice::ReadOwner | QFileDevice::ExeOwner));
          ASSERT_TRUE(QFile::setPermissions(folder + "/pictures", QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        // The store is read and awaited as the program starts and quits, not by the page.
        std::optional<UserDefaults> store;
        AllowBlocking::call([&] { store.emplace(folder + "/config/defaults.plist"); });
        const auto drop = qScopeGuard([&] { AllowBlocking::call([&] { store.reset(); }); });
        LocalWorkSettingsManager manager(*store);
        LocalWorkSettingsView page(manager);
        page.show();
        Alerts alerts;

        // An import into it would fail: no mark, and the folder and the reason said.
        page.folderChosen(folder + "/pictures");
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !page.folderProblemText().isEmpty(); }));
        EXPECT_FALSE(page.showsFolderCheck());
        EXPECT_TRUE(page.folderProblemText().contains(folder + "/pictures")) << page.folderProblemText().toStdString();
        EXPECT_TRUE(page.folderProblemText().contains(TestSupport::othersFiles() ? "属于用户 root" : "没有权限"))
            << page.folderProblemText().toStdString();

        // A folder the user may write, but the choice cannot reach the settings file.
        const QString own = TestSupport::makeTempDir("own");
        page.folderChosen(own);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return page.folderProblemText().startsWith("设置未能保存到"); }))
            << page.folderProblemText().toStdString();
        EXPECT_FALSE(page.showsFolderCheck());
        EXPECT_TRUE(page.folderProblemText().contains(folder + "/config")) << page.folderProblemText().toStdString();

        QTest::mouseClick(page.saveButton(), Qt::LeftButton);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return alerts.messages.size() == 1; }));
        EXPECT_TRUE(alerts.messages[0].startsWith("设置未能保存|设置未能保存到 " + folder + "/config/defaults.plist："))
            << alerts.messages[0].toStdString();
        EXPECT_TRUE(alerts.messages[0].contains("没有权限")) << alerts.messages[0].toStdString();
        ScopedAllowBlockingForTesting allow;
        UserDefaults onDisk(folder + "/config/defaults.plist");
        EXPECT_TRUE(onDisk.string("localWorkFolderPath").isNull());
        if (!TestSupport::othersFiles()) {
          QFile::setPermissions(folder + "/config", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
      });
}

// A settings file the user cannot read (root's, 0600, in root's folder): the
// start says it is refused, not damaged; the work folder gets no mark and
// every 保存设置 says the settings were not saved, with the file and the
// reason; the file is never written.
TEST(SettingsWindow, AnUnreadableSettingsFileIsNeverSaidSaved) {
  TestSupport::runAsOrdinaryUser(
      [](const QString& folder) {
        QDir().mkpath(folder + "/config");
        ScopedAllowBlockingForTesting allow;
        UserDefaults seed(folder + "/config/defaults.plist");
        seed.set("authorPrefix", "studio");
        ASSERT_TRUE(seed.flush());
        ASSERT_TRUE(QFile::setPermissions(folder + "/config/defaults.plist",
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner));
      },
      [](const QString& folder) {
        const QString path = folder + "/config/defaults.plist";
        if (!TestSupport::othersFiles()) {
          ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
          ASSERT_TRUE(QFile::setPermissions(folder + "/config", QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        PendingNotices notices;
        std::optional<UserDefaults> store;
        AllowBlocking::call([&] { store.emplace(path, nullptr, &notices); });
        const auto drop = qScopeGuard([&] { AllowBlocking::call([&] { store.reset(); }); });
        const QList<PendingNotices::Notice> told = notices.take();
        ASSERT_EQ(told.size(), 1);
        EXPECT_EQ(told[0].title, "设置文件无法读取");
        EXPECT_TRUE(told[0].text.contains("没有权限") && told[0].text.contains(path)) << told[0].text.toStdString();
        EXPECT_FALSE(told[0].text.contains("损坏")) << told[0].text.toStdString();

        LocalWorkSettingsManager manager(*store);
        LocalWorkSettingsView page(manager);
        page.show();
        Alerts alerts;
        page.folderChosen(TestSupport::makeTempDir("own"));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !page.folderProblemText().isEmpty(); }));
        EXPECT_FALSE(page.showsFolderCheck());
        EXPECT_TRUE(page.folderProblemText().startsWith("设置未能保存到 " + path + "：")) << page.folderProblemText().toStdString();
        for (int press = 1; press <= 2; ++press) {
          SCOPED_TRACE(press);
          QTest::mouseClick(page.saveButton(), Qt::LeftButton);
          ASSERT_TRUE(TestSupport::waitUntil([&] { return alerts.messages.size() == press; }));
          // Under the start's own title.
          EXPECT_TRUE(alerts.messages.last().startsWith("设置文件无法读取|设置未能保存到 " + path + "："))
              << alerts.messages.last().toStdString();
          EXPECT_TRUE(alerts.messages.last().contains("没有权限")) << alerts.messages.last().toStdString();
        }
        if (!TestSupport::othersFiles()) {
          QFile::setPermissions(folder + "/config", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
          QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
      });
}

TEST(SettingsWindow, AboutPageSpeaksOfThisSystem) {
  AboutView page;
  const auto facts = AboutView::facts(AllowBlocking::call([] { return SystemFacts::read(); }));
  QStringList titles;
  QString all;
  for (const auto& [t, v] : facts) {
    titles << t;
    all += v + "\n";
  }
  EXPECT_EQ(titles, (QStringList{"构建日期", "系统", "Qt 版本", "主机名", "支持格式"}));
  EXPECT_TRUE(all.contains(QString::fromLatin1(qVersion())));
  EXPECT_TRUE(all.contains("Linux"));
  EXPECT_FALSE(all.contains("macOS"));
  // The page shows the system and host names once the engine has read them
  // off the GUI thread.
  const auto shown = [&] {
    for (qsizetype i = 0; i < facts.size(); ++i)
      if (page.values().value(i) == nullptr || page.values()[i]->text() != facts[i].second) return false;
    return true;
  };
  EXPECT_TRUE(TestSupport::waitUntil(shown));

  // The formats are the ones the browser opens, from the one list.
  QStringList expected;
  for (const QString& e : ImageFormats::browsableExtensions()) expected << e.toUpper();
  const QString formats = QString(facts.last().second).replace(",\n", ", ");
  EXPECT_EQ(formats, expected.join(", "));
  for (const char* kind : {"JPG", "PNG", "HEIC", "TIFF", "WEBP", "CR2"})
    EXPECT_TRUE(formats.split(", ").contains(kind)) << kind;
  EXPECT_FALSE(formats.contains("MP4")) << "no video opens in the browser";

  // Every line of the value shows whole inside the page.
  page.resize(600, 700);
  page.show();
  const auto laidOut = [&] {
    for (QLabel* label : page.findChildren<QLabel*>())
      if (label->text() == facts.last().second) return label->height() >= label->sizeHint().height();
    return false;
  };
  EXPECT_TRUE(TestSupport::waitUntil(laidOut));
  int found = 0;
  for (QLabel* label : page.findChildren<QLabel*>())
    if (label->text() == facts.last().second) {
      ++found;
      EXPECT_GE(label->height(), label->sizeHint().height());
      EXPECT_LE(label->mapTo(&page, QPoint(label->width(), 0)).x(), page.width());
    }
  EXPECT_EQ(found, 1);
}

// Long values (a name pasted in, a settings file edited by hand, a deep work
// folder) on a small window: no page makes the window wider or taller than
// the screen, and a name field takes only what fits a folder name.
TEST(SettingsWindow, LongValuesNeverWidenTheWindowBeyondTheScreen) {
  auto& shared = LocalWorkSettingsManager::shared();
  const QString oldAuthor = shared.authorPrefix, oldFolder = shared.localWorkFolderPath;
  shared.setAuthorPrefix(QString(300, QLatin1Char('A')));
  QString deep;
  for (int i = 0; i < 40; ++i) deep += "/a-rather-long-folder-name";
  shared.setLocalWorkFolderPath(deep);

  SettingsView view(Section::localWork);
  view.resize(640, 420);
  view.show();
  spin(20);
  const QRect screen = view.screen()->availableGeometry();
  for (Section s : {Section::localWork, Section::hotkeys, Section::browse, Section::about, Section::localWork}) {
    view.setSelectedSection(s);
    spin(20);
    SCOPED_TRACE(view.page()->metaObject()->className());
    EXPECT_LE(view.width(), screen.width());
    EXPECT_LE(view.height(), screen.height());
    EXPECT_LE(view.minimumSizeHint().width(), screen.width());
  }

  // Typing or pasting a long prefix keeps what fits, and the page says why.
  auto* page = qobject_cast<LocalWorkSettingsView*>(view.page());
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->authorProblemText().isEmpty());  // the stored 300 characters are too long
  page->authorField()->selectAll();
  QTest::keyClicks(page->authorField(), QString(60, QLatin1Char('B')));
  EXPECT_EQ(shared.authorPrefix.get(), QString(LocalWorkSettingsManager::maxNameLength, QLatin1Char('B')));
  EXPECT_TRUE(page->authorProblemText().isEmpty());
  EXPECT_TRUE(page->limitText().contains(QString::number(LocalWorkSettingsManager::maxNameLength)));
  EXPECT_EQ(page->timeField()->maxLength(), LocalWorkSettingsManager::maxNameLength);
  spin(20);
  EXPECT_LE(view.width(), screen.width());
  if (!qEnvironmentVariableIsEmpty("QEL_SCREENSHOT_DIR"))
    view.grab().save(qEnvironmentVariable("QEL_SCREENSHOT_DIR") + "/settings-long-values.png");

  shared.setAuthorPrefix(oldAuthor);
  shared.setLocalWorkFolderPath(oldFolder);
}
