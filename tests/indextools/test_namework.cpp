// Name grouping and its clean-up on real folders: the grouping rules, the
// renames (never over an existing file) and the way back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "IndexToolsFixtures.h"
#include "TestSupport.h"
#include "VisionIndexMarks.h"
#include "analysis/vision/NameWork.h"
#include "analysis/vision/VisionIndexFolder.h"
#include "analysis/vision/VisionIndexService.h"
#include "CardWithoutXattrs.h"
#include "platform/Bookmark.h"
#include "platform/FileTags.h"

using namespace IndexToolsFixtures;
using NW = EDIT1_NAMEWORK;

namespace {
// The worked example's folder: six files to group, one already tagged, a sub-folder.
QString makeExampleFolder() {
  // The folder sits one level below the temporary directory, so an `_index` beside it belongs to
  // this example alone.
  const QString folder = QDir(TestSupport::makeTempDir()).filePath("shoot");
  QDir().mkpath(folder + "/raw");
  // Each file holds its own original name, so after renames the contents still tell which file it
  // was.
  for (const char* name : {"DSC_0001.JPG", "DSC_0002.JPG", "DSC_0003.JPG", "DSC_0004.NEF", "IMG_1.JPG", "IMG_12345.JPG",
                           "_G1_old.jpg", ".hidden.jpg"})
    touch(QDir(folder).filePath(name), name);
  return folder;
}

void nameworkWriteIndex(const QString& folder, const QList<std::pair<QString, QString>>& marks) {
  TestSupport::writeIndexMarks(folder, marks);
}

// Without QDir::Hidden the listing leaves out dot files, and sub-folders are not listed either.
QStringList visibleFiles(const QString& folder) { return QDir(folder).entryList(QDir::Files, QDir::Name); }

// An empty label in the tables stands for a file without one and is passed on as nullopt.
std::vector<NW::FileInfo> infos(const QList<std::pair<QString, QString>>& files) {
  std::vector<NW::FileInfo> out;
  for (const auto& [name, mark] : files)
    out.push_back(NW::makeFileInfo(name, mark.isEmpty() ? std::nullopt : std::optional<QString>(mark)));
  return out;
}

QStringList groupSizes(const std::vector<NW::GroupResult>& groups) {
  QStringList out;
  for (const auto& g : groups) out << QString::number(g.files.size());
  return out;
}
}  // namespace

TEST(NameGrouping, WorkedExampleWithAndWithoutAnIndexAndBack) {
  const QString folder = makeExampleFolder();
  nameworkWriteIndex(folder, {{"DSC_0001.JPG", "MARK_PEOPLE"}, {"DSC_0002.JPG", "MARK_PEOPLE_PORTRAIT"}, {"DSC_0003.JPG", "MARK_DOCUMENTS"}});
  std::vector<std::tuple<NW::Stage, int, int>> progress;
  std::optional<NW::Stage> stage;
  // The progress callback is not told the stage, so each step is noted with the stage last
  // announced. This works because a stage is announced before its first progress call.
  const auto outcome = NW::groupFiles(
      folder, std::nullopt, [&](int d, int t) { progress.emplace_back(stage.value_or(NW::Stage::listed), d, t); },
      [&](NW::Stage s) { stage = s; });
  // The two people labels join DSC_0001 and DSC_0002; the documents label puts DSC_0003 on its
  // own. The NEF differs in extension, the next file in prefix, and IMG_12345 is four characters
  // longer than IMG_1, which is too many. That makes five groups.
  EXPECT_EQ(outcome.groups.size(), 5u);
  EXPECT_EQ(outcome.renamed, 6);
  EXPECT_FALSE(outcome.errorMessage);
  // `_G1_old.jpg` keeps its old tag and takes no part in the grouping. New numbers still start at
  // 1, so it now shares its tag with the first new group.
  EXPECT_EQ(visibleFiles(folder), (QStringList{"_G1_DSC_0001.JPG", "_G1_DSC_0002.JPG", "_G1_old.jpg", "_G2_DSC_0003.JPG",
                                               "_G3_DSC_0004.NEF", "_G4_IMG_1.JPG", "_G5_IMG_12345.JPG"}));
  EXPECT_TRUE(QFileInfo(folder + "/raw").isDir());
  // Four stage reports, then one report for each of the six renames.
  ASSERT_EQ(progress.size(), 4u + 6u);
  // Seven are listed because the sub-folder and the hidden file do not count; filtering then drops
  // the one already tagged.
  EXPECT_EQ(progress[0], std::make_tuple(NW::Stage::listed, 0, 7));
  EXPECT_EQ(progress[1], std::make_tuple(NW::Stage::filtered, 0, 6));
  EXPECT_EQ(progress[2], std::make_tuple(NW::Stage::labelled, 0, 6));
  EXPECT_EQ(progress[3], std::make_tuple(NW::Stage::grouped, 6, 6));
  EXPECT_EQ(progress[4], std::make_tuple(NW::Stage::renaming, 1, 6));
  EXPECT_EQ(progress.back(), std::make_tuple(NW::Stage::renaming, 6, 6));
  // Every file now carries a tag.
  EXPECT_EQ(NW::groupFiles(folder, std::nullopt).errorMessage, QStringLiteral("所有文件已经处理过，或没有可处理的文件"));

  const auto cleaned = NW::cleanGroupPrefixes(folder, std::nullopt);
  // One more than the grouping renamed: the clean-up takes off every group tag, also the one
  // `_G1_old.jpg` had from the start. The way back therefore does not restore the starting state
  // exactly.
  EXPECT_EQ(cleaned.renamed, 7);
  EXPECT_FALSE(cleaned.errorMessage);
  EXPECT_EQ(visibleFiles(folder), (QStringList{"DSC_0001.JPG", "DSC_0002.JPG", "DSC_0003.JPG", "DSC_0004.NEF", "IMG_1.JPG",
                                               "IMG_12345.JPG", "old.jpg"}));
  QFile f(folder + "/DSC_0002.JPG");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("DSC_0002.JPG"));  // the same file came back

  // Without an index (a fresh folder: no `_index` beside it).
  const QString plain = makeExampleFolder();
  const auto byName = NW::groupFiles(plain, std::nullopt);
  // With no labels to split them, the three DSC JPEGs stay together; the other groups are as
  // before.
  EXPECT_EQ(groupSizes(byName.groups), (QStringList{"3", "1", "1", "1"}));
  EXPECT_EQ(visibleFiles(plain), (QStringList{"_G1_DSC_0001.JPG", "_G1_DSC_0002.JPG", "_G1_DSC_0003.JPG", "_G1_old.jpg",
                                              "_G2_DSC_0004.NEF", "_G3_IMG_1.JPG", "_G4_IMG_12345.JPG"}));
}

TEST(NameGrouping, WalkComparesWithTheGroupsFirstFile) {
  // The files are given in walking order. Each is compared with the first file of the current
  // group, not with its neighbour, and a mismatch starts a new group.
  struct Row {
    const char* what;
    QList<std::pair<QString, QString>> files;  // sorted
    QStringList sizes;
  };
  // In the first row the name lengths are 3, 4, 5 and 6. A difference of two from the group's
  // first file is still accepted, so the third joins and the fourth does not, although it is only
  // one longer than its neighbour. As for labels, only the people family separates: a people label
  // matches another people label, while other labels and no label match one another.
  const Row rows[] = {
      {"length drifts", {{"A_1.jpg", ""}, {"A_12.jpg", ""}, {"A_123.jpg", ""}, {"A_1234.jpg", ""}}, {"3", "1"}},
      {"prefix is case-sensitive", {{"IMG_0001.JPG", ""}, {"img_0002.jpg", ""}}, {"1", "1"}},
      {"extension is not", {{"IMG_0001.JPG", ""}, {"IMG_0002.jpg", ""}}, {"2"}},
      {"people labels of one family", {{"PIC_1.jpg", "MARK_PEOPLE"}, {"PIC_2.jpg", "MARK_PEOPLE_SCREENSHOT"}}, {"2"}},
      {"people and unlabelled", {{"PIC_1.jpg", "MARK_PEOPLE"}, {"PIC_2.jpg", ""}}, {"1", "1"}},
      {"illustration of people is not people", {{"PIC_1.jpg", "MARK_ILLUSTRATION_PEOPLE"}, {"PIC_2.jpg", ""}}, {"2"}},
      {"two other labels match", {{"PIC_1.jpg", "MARK_OUTDOOR"}, {"PIC_2.jpg", "MARK_DOCUMENTS"}}, {"2"}},
      {"no files", {}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(groupSizes(NW::buildGroups(infos(r.files))), r.sizes);
  }
  const std::tuple<int, int, const char*> numbers[] = {{1, 1, "1"}, {9, 9, "9"}, {1, 10, "01"}, {12, 12, "12"}, {7, 150, "007"}};
  // The number is padded to the width of the total: group 1 of 10 is "01", group 7 of 150 is
  // "007". That way the tagged names sort in group order.
  for (const auto& [n, total, text] : numbers) EXPECT_EQ(NW::formatGroupNumber(n, total), QString(text)) << n << "/" << total;

  // The extension is what follows the last dot, in lower case, so `a.tar.gz` gives "gz". The
  // prefix is the first three characters of the name, digits included if they fall there. Lengths
  // count characters rather than bytes: 夏日01 is 4.
  const auto a = NW::makeFileInfo("IMG_0001.JPG"), b = NW::makeFileInfo("a.tar.gz"), c = NW::makeFileInfo("README"),
             d = NW::makeFileInfo("夏日01.jpg");
  EXPECT_EQ(std::tie(a.nameWithoutExt, a.fileExtension, a.prefix, a.nameLength), std::make_tuple(QString("IMG_0001"), QString("jpg"), QString("IMG"), 8));
  EXPECT_EQ(std::tie(b.nameWithoutExt, b.fileExtension), std::make_tuple(QString("a.tar"), QString("gz")));
  EXPECT_EQ(std::tie(c.nameWithoutExt, c.fileExtension, c.prefix), std::make_tuple(QString("README"), QString(), QString("REA")));
  EXPECT_EQ(std::tie(d.prefix, d.nameLength), std::make_tuple(QString("夏日0"), 4));
  // The order is by character code, not natural: "IMG_10" precedes "IMG_2" because '1' is less
  // than '2', and capitals precede small letters. The grouping walk depends on this order.
  EXPECT_TRUE(NW::fileNameLess("IMG_10.JPG", "IMG_2.JPG"));
  EXPECT_TRUE(NW::fileNameLess("Z.jpg", "a.jpg"));
  for (const char* tagged : {"_G2_x.jpg", "_G01_a", "_G123__G2_x.jpg"}) EXPECT_TRUE(NW::hasGroupTag(tagged)) << tagged;
  for (const char* plain : {"_g2_x.jpg", "_G_x.jpg", "x_G2_.jpg", "_G2x.jpg"}) EXPECT_FALSE(NW::hasGroupTag(plain)) << plain;
}

TEST(NameGrouping, NeverRenamesOverAnExistingFile) {
  const QString folder = TestSupport::makeTempDir();
  touch(folder + "/DSC_0001.JPG", "new");
  // The tagged file is skipped as already grouped, but it holds the very name that DSC_0001.JPG
  // would get as the only member of group 1.
  touch(folder + "/_G1_DSC_0001.JPG", "older");
  const auto outcome = NW::groupFiles(folder, std::nullopt);
  EXPECT_EQ(outcome.renamed, 0);
  // Nothing renamed: the message says the renames failed, not "some".
  EXPECT_EQ(outcome.errorMessage, QStringLiteral("文件重命名失败: 文件已存在，跳过: _G1_DSC_0001.JPG"));
  EXPECT_EQ(visibleFiles(folder), (QStringList{"DSC_0001.JPG", "_G1_DSC_0001.JPG"}));

  // The clean-up: a taken target, a name that would be empty, a double tag.
  const QString back = TestSupport::makeTempDir();
  // Only `_G01__G02_x.jpg` can be renamed, and it loses just its outer tag. `_G1_IMG_0001.JPG`
  // finds its target taken, `_G1_` would be left without a name, and `_g12_IMG.JPG` has no tag
  // because of its small g.
  for (const char* name : {"IMG_0001.JPG", "_G1_IMG_0001.JPG", "_G1_", "_G01__G02_x.jpg", "_g12_IMG.JPG"}) touch(back + "/" + name, name);
  const auto cleaned = NW::cleanGroupPrefixes(back, std::nullopt);
  EXPECT_EQ(cleaned.renamed, 1);
  ASSERT_TRUE(cleaned.errorMessage);
  EXPECT_TRUE(cleaned.errorMessage->startsWith("部分文件清理失败: "));
  EXPECT_TRUE(cleaned.errorMessage->contains("目标文件已存在，跳过: IMG_0001.JPG"));
  EXPECT_TRUE(cleaned.errorMessage->contains("移除前缀后文件名为空，跳过: _G1_"));
  EXPECT_EQ(visibleFiles(back), (QStringList{"IMG_0001.JPG", "_G02_x.jpg", "_G1_", "_G1_IMG_0001.JPG", "_g12_IMG.JPG"}));
  QFile kept(back + "/IMG_0001.JPG");
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  // The contents prove that the untagged file was not replaced by the tagged one.
  EXPECT_EQ(kept.readAll(), QByteArray("IMG_0001.JPG"));
}

// A name on disk that is not valid UTF-8 decodes to a text that names no
// file: such files keep their names, take no group, and each is reported
// with the real reason; the others are grouped and cleaned up as usual.
TEST(NameGrouping, FilesWhoseNamesAreNotUtf8AreReportedNotRenamed) {
  const QString folder = TestSupport::makeTempDir();
  touch(folder + "/DSC_0001.JPG", "1");
  const QByteArray bytes = QFile::encodeName(folder + "/");
  // The bytes 0xff and 0xfe never occur in UTF-8. The dot after each escape also ends it; a hex
  // digit there would be read as part of the escape.
  const QByteArray bad("DSC_\xff.JPG"), tagged("_G7_\xfe.jpg");
  for (const QByteArray& name : {bad, tagged}) {
    // Opened through POSIX with the raw bytes, since a QString path cannot carry them to the file
    // system unchanged.
    const int fd = ::open((bytes + name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // Looks for the exact bytes on disk, for the same reason.
  const auto stays = [&](const QByteArray& name) { return ::access((bytes + name).constData(), F_OK) == 0; };

  const auto outcome = NW::groupFiles(folder, std::nullopt);
  EXPECT_EQ(groupSizes(outcome.groups), QStringList{"1"});
  // Only the untagged bad name is reported here; the other already has a tag and is filtered out.
  // In the clean-up it is the other way round: the tagged one fails, and the untagged one is not
  // touched.
  EXPECT_EQ(outcome.renamed, 1);
  // The failure is said once: the message's start says the renames failed.
  EXPECT_EQ(outcome.errorMessage, QStringLiteral("部分文件重命名失败: ") + QFile::decodeName(bad) +
                                      QStringLiteral(" - 文件名不是有效的 UTF-8"));
  EXPECT_TRUE(QFile::exists(folder + "/_G1_DSC_0001.JPG"));
  EXPECT_TRUE(stays(bad));

  const auto cleaned = NW::cleanGroupPrefixes(folder, std::nullopt);
  EXPECT_EQ(cleaned.renamed, 1);
  EXPECT_EQ(cleaned.errorMessage, QStringLiteral("部分文件清理失败: ") + QFile::decodeName(tagged) +
                                      QStringLiteral(" - 文件名不是有效的 UTF-8"));
  EXPECT_TRUE(QFile::exists(folder + "/DSC_0001.JPG"));
  EXPECT_TRUE(stays(bad));
  EXPECT_TRUE(stays(tagged));

  // Nothing but such a file: still a failure, never "nothing to do".
  const QString only = TestSupport::makeTempDir();
  // One assertion covers both calls: if open fails, it returns -1 and closing that fails too.
  ASSERT_EQ(::close(::open((QFile::encodeName(only + "/") + bad).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)), 0);
  const auto alone = NW::groupFiles(only, std::nullopt);
  EXPECT_EQ(alone.renamed, 0);
  ASSERT_TRUE(alone.errorMessage);
  EXPECT_TRUE(alone.errorMessage->endsWith(QStringLiteral(" - 文件名不是有效的 UTF-8")));
}

TEST(NameGrouping, ReportsEmptyFoldersAndUnreachableOnes) {
  const QString empty = TestSupport::makeTempDir();
  // Neither a hidden file nor a sub-folder counts as a file, so the folder is reported as having
  // none.
  touch(empty + "/.hidden");
  QDir().mkpath(empty + "/sub");
  EXPECT_EQ(NW::groupFiles(empty, std::nullopt).errorMessage, QStringLiteral("目录中没有找到文件"));
  EXPECT_EQ(NW::cleanGroupPrefixes(empty, std::nullopt).errorMessage, QStringLiteral("目录中没有找到文件"));
  touch(empty + "/a.jpg");
  // With a visible but untagged file the message changes: there are files, just nothing to clean
  // up.
  EXPECT_EQ(NW::cleanGroupPrefixes(empty, std::nullopt).errorMessage, QStringLiteral("没有找到包含分类前缀的文件"));
  // A folder that does not exist gets the same message as an empty one.
  EXPECT_EQ(NW::groupFiles(QDir(empty).filePath("gone"), std::nullopt).errorMessage, QStringLiteral("目录中没有找到文件"));

  // A damaged bookmark: the listing goes on with the path, the renamer stops.
  const auto outcome = NW::groupFiles(empty, QByteArray("not a bookmark"));
  // The group was built although nothing was renamed, so a caller must go by `renamed` and the
  // message, not by the groups.
  ASSERT_EQ(outcome.groups.size(), 1u);
  EXPECT_EQ(outcome.renamed, 0);
  ASSERT_TRUE(outcome.errorMessage);
  EXPECT_TRUE(outcome.errorMessage->startsWith("解析书签数据失败: "));
  EXPECT_TRUE(QFile::exists(empty + "/a.jpg"));

  // The background form delivers on the GUI thread, with a working bookmark.
  std::optional<NW::GroupOutcome> result;
  // The stage and progress callbacks may be left empty.
  NW::groupFilesAsync(empty, Bookmark::create(empty), {}, {}, [&](const NW::GroupOutcome& o) { result = o; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return result.has_value(); }));
  EXPECT_EQ(result->renamed, 1);
  EXPECT_TRUE(QFile::exists(empty + "/_G1_a.jpg"));
  std::optional<NW::RenameOutcome> cleaned;
  // Started only after the grouping has answered, because it needs the tagged name that run leaves
  // behind.
  NW::cleanGroupPrefixesAsync(empty, std::nullopt, [&](const NW::RenameOutcome& o) { cleaned = o; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return cleaned.has_value(); }));
  EXPECT_EQ(cleaned->renamed, 1);
}

// A run failing for thousands of files lists the first few and counts the
// rest (each one is in the log); the start says whether anything was renamed.
TEST(NameGrouping, AMessageListsTheFirstFailuresAndCountsTheRest) {
  QStringList failures;
  for (int i = 1; i <= 3000; ++i) failures << QStringLiteral("IMG_%1.JPG - 权限不足").arg(i);
  const QString text = NW::failureSummary(QStringLiteral("文件重命名失败: "), failures);
  EXPECT_TRUE(text.startsWith(QStringLiteral("文件重命名失败: IMG_1.JPG - 权限不足; IMG_2.JPG"))) << text.toStdString();
  // Ten entries are written out, and 3000 - 10 = 2990 are only counted.
  EXPECT_TRUE(text.contains(QStringLiteral("IMG_10.JPG - 权限不足; 另有 2990 个文件失败，完整列表见日志"))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("IMG_11.JPG")));
  // Each listed entry names the reason once, so counting the reason counts the entries.
  EXPECT_EQ(text.count(QStringLiteral("权限不足")), NW::kListedFailures);
  // With exactly ten failures nothing is left over, so the closing count must not appear.
  EXPECT_EQ(NW::failureSummary("x: ", failures.mid(0, 10)), "x: " + failures.mid(0, 10).join("; "));

  // A grouping in which no rename happens: every file gone before its turn.
  const QString folder = TestSupport::makeTempDir();
  // The groups are put together by hand for files that never existed, so each of the 25 renames
  // fails at its own turn.
  std::vector<NW::GroupResult> groups(1);
  groups[0].groupIndex = 1;
  groups[0].groupPrefix = "1";
  for (int i = 0; i < 25; ++i) groups[0].files.push_back(NW::makeFileInfo(QStringLiteral("DSC_%1.JPG").arg(i)));
  TestSupport::LogCapture log;
  const auto outcome = NW::renameGroupedFiles(groups, folder, std::nullopt, {});
  EXPECT_EQ(outcome.renamed, 0);
  ASSERT_TRUE(outcome.errorMessage);
  EXPECT_TRUE(outcome.errorMessage->startsWith(QStringLiteral("文件重命名失败: "))) << outcome.errorMessage->toStdString();
  // 25 failures less the ten listed leave 15.
  EXPECT_TRUE(outcome.errorMessage->contains(QStringLiteral("另有 15 个文件失败"))) << outcome.errorMessage->toStdString();
  EXPECT_EQ(log.lines().filter(QStringLiteral("重命名失败: DSC_")).size(), 25) << "the whole list is in the log";
}

// On a card without attributes the labels live in the folder's sidecar: a
// grouping and its clean-up carry each file's labels to its new name.
TEST(NameGrouping, LabelsInASidecarFollowTheGroupingAndTheCleanUp) {
  // Set up before the first label is written and kept to the end of the test, so that writing,
  // renaming and reading all work under the same conditions.
  TestSupport::CardWithoutXattrs card;
  const QString folder = TestSupport::makeTempDir();
  // Every labelled file has a different label, so a mix-up would show. IMG_1 has none and must not
  // pick one up from another file.
  const QList<std::pair<QString, QStringList>> labelled{
      {"DSC_0001.JPG", {"红色"}}, {"DSC_0002.JPG", {"黄色"}}, {"DSC_0003.JPG", {"橙色"}}, {"IMG_1.JPG", {}}};
  for (const auto& [name, tags] : labelled) {
    touch(QDir(folder).filePath(name), name.toUtf8());
    if (!tags.isEmpty()) {
      ASSERT_TRUE(FileTags::writeTags(QDir(folder).filePath(name), tags));
    }
  }
  const auto tagsAt = [&](const QString& name) {
    QStringList tags;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda returns a
    // list.
    EXPECT_TRUE(FileTags::readTags(QDir(folder).filePath(name), tags)) << name.toStdString();
    return tags;
  };
  const auto grouped = NW::groupFiles(folder, std::nullopt);
  // The streamed text is evaluated only when the assertion fails, and then the message is present,
  // so the dereference is valid.
  ASSERT_FALSE(grouped.errorMessage) << grouped.errorMessage->toStdString();
  ASSERT_EQ(grouped.renamed, 4);
  for (const auto& group : grouped.groups)
    for (const auto& file : group.files) {
      // The outcome keeps each file's name from before the rename, so the new name is put together
      // from it and the group's number.
      const QString renamed = QStringLiteral("_G%1_%2").arg(group.groupPrefix, file.fileName);
      ASSERT_TRUE(QFile::exists(QDir(folder).filePath(renamed))) << renamed.toStdString();
      for (const auto& [name, tags] : labelled)
        if (name == file.fileName) {
          EXPECT_EQ(tagsAt(renamed), tags) << renamed.toStdString();
        }
    }
  const auto cleaned = NW::cleanGroupPrefixes(folder, std::nullopt);
  ASSERT_FALSE(cleaned.errorMessage) << cleaned.errorMessage->toStdString();
  for (const auto& [name, tags] : labelled) EXPECT_EQ(tagsAt(name), tags) << name.toStdString();
  QFile sidecar(QDir(folder).filePath(FileTags::kSidecarName));
  ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly));
  // No original name here contains "_G", so finding it would mean an entry was left under a tagged
  // name.
  EXPECT_FALSE(sidecar.readAll().contains("_G")) << "the sidecar names no old file";
}
