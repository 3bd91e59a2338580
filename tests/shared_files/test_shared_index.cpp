// Another program between two of our index runs on the `_index` folder that
// sibling folders share: what it puts there, rewrites or leaves in our way
// is never written over nor taken for ours, and a run refused is told.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <functional>

#include "SharedFilesTree.h"
#include "TestSupport.h"
#include "TestThread.h"
#include "analysis/vision/VisionIndexService.h"

namespace {

VisionIndexService::Outcome sharedIndexRun(const QString& folder) {
  std::optional<VisionIndexService::Outcome> outcome;
  VisionIndexService::shared().generateIndex({}, folder, [&](const VisionIndexService::Outcome& o) { outcome = o; });
  EXPECT_TRUE(TestSupport::waitUntil([&] { return outcome.has_value(); }, 60000));
  return outcome.value_or(VisionIndexService::Outcome{});
}


}  // namespace

TEST(SharedFiles, TheIndexFolderBetweenTwoOfOurIndexRuns) {
  const TestThread::KnownGuiThreadBlock known(
      "VisionIndexService reads the free memory as a run starts and lets its pool go on the GUI thread");
  const struct {
    const char* what;
    // Given `_index` and our first run's index file; returns the folder whose
    // files are theirs.
    std::function<QString(const QString& index, const QString& ours)> theirStep;
    bool refused;
  } cases[] = {
      {"a file of theirs put in it",
       [](const QString& index, const QString&) {
         EXPECT_TRUE(TestSupport::writeBytes(index + "/vision_index_0101000000_roll_theirs.json", "{\"theirs\": 1}"));
         return index;
       },
       false},
      {"our earlier index rewritten with bytes we never write",
       [](const QString& index, const QString& ours) {
         EXPECT_TRUE(TestSupport::writeBytes(ours, "theirs now"));
         return index;
       },
       false},
      {"removed",
       [](const QString& index, const QString&) {
         EXPECT_TRUE(QDir(index).removeRecursively());
         return QString();
       },
       false},
      {"replaced by a link to a folder of theirs",
       [](const QString& index, const QString&) {
         const QString theirs = TestSupport::makeTempDir("theirs");
         EXPECT_TRUE(TestSupport::writeBytes(theirs + "/notes.txt", "theirs"));
         EXPECT_TRUE(QDir(index).removeRecursively());
         EXPECT_TRUE(QFile::link(theirs, index));
         return theirs;
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString parent = TestSupport::makeTempDir("shoot");
    const QString folder = parent + "/roll";
    const QString index = parent + "/_index";
    QDir().mkpath(folder);
    const auto first = sharedIndexRun(folder);
    ASSERT_TRUE(first.succeeded()) << first.errorMessage.toStdString();

    const QMap<QString, QByteArray> ours{{first.indexFilePath, TestSupport::readBytes(first.indexFilePath)},
                                         {first.summaryFilePath, TestSupport::readBytes(first.summaryFilePath)}};
    const QString theirFolder = c.theirStep(index, first.indexFilePath);
    QMap<QString, QByteArray> theirs = theirFolder.isEmpty() ? QMap<QString, QByteArray>() : SharedFilesTree::filesBelow(theirFolder);
    theirs.removeIf([&](const auto& file) { return ours.value(file.key()) == file.value(); });
    const auto second = sharedIndexRun(folder);
    EXPECT_EQ(second.succeeded(), !c.refused);
    EXPECT_EQ(second.errorMessage.isEmpty(), !c.refused) << second.errorMessage.toStdString();
    // Every file of theirs is still there with its bytes.
    const auto after = theirFolder.isEmpty() ? QMap<QString, QByteArray>() : SharedFilesTree::filesBelow(theirFolder);
    for (auto it = theirs.cbegin(); it != theirs.cend(); ++it)
      EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
    if (c.refused) continue;
    // What we read back is our newest index, never a file of theirs.
    const auto found = VisionIndexService::shared().findLatest(folder);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->sourceURL, second.indexFilePath);
  }
}
