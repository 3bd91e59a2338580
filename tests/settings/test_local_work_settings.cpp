// Where imports go and how a shoot is named: stored at once, a name that is
// always one folder inside the work folder.
#include <gtest/gtest.h>

#include <QDir>

#include "TestSupport.h"
#include "platform/UserDefaults.h"
#include "settings/LocalWorkSettingsManager.h"

namespace {
using M = LocalWorkSettingsManager;
QString localWorkSettingsStorePath() { return QDir(TestSupport::makeTempDir("localwork")).filePath("defaults.plist"); }
const QDate kDay(2026, 3, 5);
}  // namespace

TEST(LocalWorkSettings, FirstLoadStoresTheDefaultsAndKeepsWhatIsStored) {
  {
    UserDefaults store(localWorkSettingsStorePath());
    M m(store);
    EXPECT_EQ(m.localWorkFolderPath.get(), "");
    EXPECT_EQ(m.authorPrefix.get(), M::hostDefault());
    EXPECT_FALSE(m.authorPrefix->isEmpty());
    EXPECT_EQ(m.timeFormat.get(), "YY_MMDD");
    for (const char* key : {M::localWorkFolderPathKey, M::authorPrefixKey, M::timeFormatKey})
      EXPECT_TRUE(store.contains(QLatin1String(key))) << key;
  }
  {  // An empty stored prefix stays empty; the name then starts with "_".
    UserDefaults store(localWorkSettingsStorePath());
    store.set(QLatin1String(M::authorPrefixKey), QString(""));
    M m(store);
    EXPECT_EQ(m.authorPrefix.get(), "");
    EXPECT_EQ(m.namingPrefix(kDay), "_26_0305");
  }
  {  // A setter saves at once; another manager on the store sees it.
    UserDefaults store(localWorkSettingsStorePath());
    M m(store);
    m.setLocalWorkFolderPath("/W");
    m.setAuthorPrefix("studio");
    EXPECT_EQ(store.string(QLatin1String(M::localWorkFolderPathKey)), "/W");
    EXPECT_EQ(M(store).authorPrefix.get(), "studio");
  }
}

TEST(LocalWorkSettings, NamesFromThePattern) {
  UserDefaults store(localWorkSettingsStorePath());
  M m(store);
  m.setAuthorPrefix("studio");
  const std::pair<const char*, const char*> rows[] = {
      {"YY_MMDD", "studio_26_0305"}, {"YYYY-MM-DD", "studio_2626-03-05"}, {"yyMMdd", "studio_yy03dd"},
      {"MMM", "studio_03M"},         {"", "studio_"},
  };
  for (const auto& [pattern, name] : rows) {
    m.setTimeFormat(pattern);
    EXPECT_EQ(m.namingPrefix(kDay), name) << pattern;
  }
  m.setTimeFormat("YY_MMDD");
  EXPECT_EQ(m.fullNamingPath(kDay), "studio_26_0305");  // no folder yet
  for (const char* folder : {"/Volumes/Work", "/Volumes/Work/"}) {
    m.setLocalWorkFolderPath(folder);
    EXPECT_EQ(m.fullNamingPath(kDay), "/Volumes/Work/studio_26_0305") << folder;
  }
}

TEST(LocalWorkSettings, PrefixAndPatternNeverLeaveTheWorkFolder) {
  UserDefaults store(localWorkSettingsStorePath());
  M m(store);
  m.setLocalWorkFolderPath("/W");
  // A "/" is kept as typed but never makes a nested folder.
  ASSERT_TRUE(m.setAuthorPrefix("../a/b"));
  ASSERT_TRUE(m.setTimeFormat("YY/MM"));
  EXPECT_EQ(m.namingPrefix(kDay), ".._a_b_26_03");
  EXPECT_EQ(m.fullNamingPath(kDay), "/W/.._a_b_26_03");
  EXPECT_FALSE(M::nameProblem("a/b").isEmpty());
  // "." and ".." are refused and the page says why.
  for (const char* bad : {".", ".."}) {
    EXPECT_FALSE(m.setAuthorPrefix(bad));
    EXPECT_FALSE(m.setTimeFormat(bad));
    EXPECT_FALSE(M::nameProblem(bad).isEmpty());
  }
  EXPECT_EQ(m.authorPrefix.get(), "../a/b");
  EXPECT_TRUE(M::nameProblem("studio").isEmpty());
  EXPECT_TRUE(M::nameProblem(QString(M::maxNameLength, QLatin1Char('x'))).isEmpty());
  EXPECT_FALSE(M::nameProblem(QString(M::maxNameLength + 1, QLatin1Char('x'))).isEmpty());
  // One stored by hand falls back like a missing one.
  store.set(QLatin1String(M::authorPrefixKey), QString(".."));
  EXPECT_EQ(M(store).authorPrefix.get(), M::hostDefault());
}

TEST(LocalWorkSettings, SummaryReportsTheNamingPrefix) {
  UserDefaults store(localWorkSettingsStorePath());
  M m(store);
  m.setLocalWorkFolderPath("/W");
  m.setAuthorPrefix("studio");
  TestSupport::LogCapture log;
  const QString text = m.applySettings();
  EXPECT_TRUE(text.startsWith("本地工作设置已应用：\n- 工作文件夹：/W\n- 作者前缀：studio\n- 时间格式：YY_MMDD\n- 完整命名格式：studio_"));
  EXPECT_EQ(log.lines().first(), "=== 本地工作设置应用 ===");
  EXPECT_EQ(log.lines().last(), "========================");
  EXPECT_EQ(store.string(QLatin1String(M::localWorkFolderPathKey)), "/W");
}
