// The merge on real folder trees: sources are only read, nothing in the
// output is replaced, and every picture found is either copied or reported.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QThread>
#include <cerrno>
#include <memory>
#include <optional>

#include "AllowBlocking.h"
#include "CardWithoutXattrs.h"
#include "FileSizeLimit.h"
#include "FolderTree.h"
#include "Leftovers.h"
#include "OrdinaryUser.h"
#include "TestSupport.h"
#include "platform/Background.h"
#include "platform/FileAccess.h"
#include "platform/FileTags.h"
#include "platform/WorkerPools.h"
#include "tools/MergeFolders.h"

// Merges go through the asynchronous call, but analyze, makeOutputFolder, the snapshots and the
// set-up of the trees do their file work right on the GUI thread, where strict threads would
// otherwise stop the program.
QEL_TESTS_BLOCK_ON_MAIN_THREAD("its tests call the engine directly");

using FolderTree::snapshot;
using FolderTree::write;

namespace {

// A merge run to its end: the event loop runs until its answer comes.
MergeFolders::Result merged(const QString& source, const QString& output, const QString& namingFormat) {
  QObject context;
  std::optional<MergeFolders::Result> result;
  MergeFolders::runAsync(source, output, namingFormat, &context, {},
                         [&](const MergeFolders::Result& r) { result = r; });
  // Waits up to two minutes. A function that returns a value cannot use ASSERT, so a merge without
  // an answer is recorded with ADD_FAILURE and the caller gets a result whose error is set,
  // instead of reading an empty optional.
  if (!TestSupport::waitUntil([&] { return result.has_value(); }, 120000)) {
    ADD_FAILURE() << "the merge never answered";
    MergeFolders::Result none;
    none.error = QStringLiteral("no answer");
    return none;
  }
  return *result;
}

}  // namespace

TEST(MergeFolders, SizeText) {
  // Units step at 1024: 1023 is still plain bytes, while 1024 becomes "1.00 KB". Bytes are whole
  // numbers and larger units carry two decimals; 1610612736 is 1.5 x 1024 x 1024 x 1024.
  const struct {
    qint64 bytes;
    const char* text;
  } cases[] = {{0, "0 B"},           {512, "512 B"},          {1023, "1023 B"},         {1024, "1.00 KB"},
               {1048576, "1.00 MB"}, {1073741824, "1.00 GB"}, {1610612736, "1.50 GB"}};
  for (const auto& c : cases) EXPECT_EQ(MergeFolders::formatBytes(c.bytes), c.text) << c.bytes;
}

TEST(MergeFolders, NamingFormats) {
  // The format is judged part by part between slashes: no part may be empty, "." or "..", and a
  // leading slash is refused. Dots inside a longer part are harmless, so "a..b" passes where "../"
  // does not. A format without any placeholder, such as "x", is valid too; the clash numbering
  // then has to keep the copies apart.
  const struct {
    const char* format;
    bool valid;
  } cases[] = {{"#子文件夹-#文件名", true}, {"#文件名", true},          {"x", true},
               {"#子文件夹/#文件名", true},  {"年/#子文件夹/#文件名", true}, {"a..b", true},
               {"a..b/#文件名", true},       {"../#文件名", false},         {"#子文件夹/../x", false},
               {"/tmp/#文件名", false},      {"#子文件夹//#文件名", false}, {"./#文件名", false},
               {"#子文件夹/", false},        {"", false}};
  for (const auto& c : cases) {
    QString why;
    EXPECT_EQ(MergeFolders::isValidNamingFormat(QString::fromUtf8(c.format), &why), c.valid) << c.format;
    // The reason is filled exactly when the format is refused, so a caller can rely on there being
    // a text to show.
    EXPECT_EQ(why.isEmpty(), c.valid) << c.format;
  }
}

TEST(MergeFolders, TargetNamesUseThePathBelowTheSource) {
  // A real absolute path is used, because one case below repeats the whole source path inside the
  // source.
  const QString s = TestSupport::makeTempDir(QStringLiteral("merge")) + "/S";
  // The folder placeholder becomes the first folder below the source ("A" for A/B/x.JPG), or
  // "root" for a picture directly in it. The name placeholder leaves the extension out, and it is
  // put back at the end: "a.b.jpg" gives "a.b_A.jpg". A folder that is itself named like a
  // placeholder is kept as it is; replacing one placeholder after the other would turn
  // "#文件名-c.jpg" into "c-c.jpg".
  const struct {
    QString file;
    const char* format;
    const char* name;
  } cases[] = {
      {s + "/A/B/x.JPG", "#子文件夹-#文件名", "A-x.JPG"},
      {s + "/y.jpg", "#子文件夹-#文件名", "root-y.jpg"},
      {s + "/A/x.JPG", "#文件名", "x.JPG"},
      {s + "/A/a.b.jpg", "#文件名_#子文件夹", "a.b_A.jpg"},
      // The source's path again deeper down is an ordinary folder name.
      {s + "/b" + s + "/c.jpg", "#子文件夹-#文件名", "b-c.jpg"},
      {s + "/#文件名/c.jpg", "#子文件夹-#文件名", "#文件名-c.jpg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MergeFolders::targetName(s, c.file, QString::fromUtf8(c.format)), QString::fromUtf8(c.name)) << c.file.toStdString();
    // The source with a trailing slash has to give the same names, or the first folder would be
    // cut in the wrong place.
    EXPECT_EQ(MergeFolders::targetName(s + "/", c.file, QString::fromUtf8(c.format)), QString::fromUtf8(c.name));
  }
  // The first clash carries no number, "-dup-", and counting starts at 2 with the second. The
  // suffix goes before the extension, so the copy is still recognised as a picture.
  EXPECT_EQ(MergeFolders::clashName("A-x.JPG", 1), "A-x-dup-.JPG");
  EXPECT_EQ(MergeFolders::clashName("A-x.JPG", 2), "A-x-dup-2.JPG");
}

TEST(MergeFolders, RunOnATreeCopiesEveryPictureOnce) {
  const QString root = TestSupport::makeTempDir(QStringLiteral("merge"));
  const QString s = root + "/S";
  const QString out = root + "/OUT";
  write(s + "/A/B/x.JPG", "ABx");
  write(s + "/y.jpg", "y");
  write(s + "/A/z.dng", "Az");
  write(s + "/A/clip.mov", "movie");
  write(s + "/A/notes.txt", "notes");
  write(s + "/.hidden.jpg", "hidden");
  write(s + "/.cache/h.jpg", "in hidden folder");
  write(s + "/A/.idx_rollid", "roll");
  // The source's own path appears again below "b". Cutting it out wherever it occurs, and not just
  // at the front, would give the wrong folder; the expected name is "b-c.jpg".
  write(s + "/b" + s + "/c.jpg", "deep");
  QDir().mkpath(s + "/dir.jpg");  // a folder, whatever its name says
  write(s + "/dir.jpg/w.png", "w");
  ASSERT_TRUE(QFile::link(s + "/A", s + "/LinkedA"));  // not entered
  // Taken after the whole tree is laid out, to prove at the end that the merge changed no source
  // file.
  const auto sourceBefore = snapshot(s);

  const MergeFolders::Result result = merged(s, out, MergeFolders::defaultNamingFormat());
  ASSERT_TRUE(result.ok()) << result.error.toStdString();
  // The five are x.JPG, y.jpg, z.dng, c.jpg and w.png. The film, the text file, the hidden files
  // and the picture in a hidden folder are not counted, and entering LinkedA would have copied A's
  // two pictures twice.
  EXPECT_EQ(result.total, 5);
  EXPECT_EQ(result.copied, 5);
  EXPECT_EQ(result.failed, 0);
  EXPECT_EQ(snapshot(out), (QMap<QString, QByteArray>{{"A-x.JPG", "ABx"},
                                                      {"root-y.jpg", "y"},
                                                      {"A-z.dng", "Az"},
                                                      {"b-c.jpg", "deep"},
                                                      {"dir.jpg-w.png", "w"}}));
  EXPECT_EQ(snapshot(s), sourceBefore);
  EXPECT_EQ(MergeFolders::doneText(result), QStringLiteral("合并完成：5 个文件"));
}

TEST(MergeFolders, ClashesGetNumberedNamesAndNothingIsReplaced) {
  const QString root = TestSupport::makeTempDir(QStringLiteral("merge"));
  const QString s = root + "/S";
  const QString out = root + "/OUT";
  // Three pictures with one name, each holding its folder's letter, so the output shows which
  // source got which name.
  for (const char* sub : {"A", "B", "C"}) write(s + "/" + sub + "/IMG_0001.jpg", QByteArray(sub));
  // Takes the name the second clash would get. C must therefore move on to "-dup-3" and leave this
  // file alone.
  write(out + "/IMG_0001-dup-2.jpg", "already there");

  const MergeFolders::Result first = merged(s, out, QStringLiteral("#文件名"));
  EXPECT_EQ(first.copied, 3);
  // A keeps its plain name; only B and C had to take another one.
  EXPECT_EQ(first.renamed, 2);
  EXPECT_EQ(snapshot(out), (QMap<QString, QByteArray>{{"IMG_0001.jpg", "A"},
                                                      {"IMG_0001-dup-.jpg", "B"},
                                                      {"IMG_0001-dup-2.jpg", "already there"},
                                                      {"IMG_0001-dup-3.jpg", "C"}}));

  // A second run into the same folder adds copies; the earlier ones stay.
  const auto before = snapshot(out);
  const MergeFolders::Result second = merged(s, out, QStringLiteral("#文件名"));
  EXPECT_EQ(second.copied, 3);
  const auto after = snapshot(out);
  // Four files were there and three more copies are added. The names of the new ones are left
  // open; what counts is that each earlier name still has its contents.
  EXPECT_EQ(after.size(), 7);
  for (auto it = before.begin(); it != before.end(); ++it) EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
}

// A "/" in the format makes folders inside the output, never a link's target.
TEST(MergeFolders, SlashesMakeFoldersInsideTheOutput) {
  const QString root = TestSupport::makeTempDir(QStringLiteral("merge"));
  const QString s = root + "/S";
  const QString out = root + "/OUT";
  write(s + "/A/IMG_0001.jpg", "A1");
  // Its first folder below the source is A, not "deep", so it lands beside the other IMG_0001 in
  // OUT/A and becomes "-dup-". B's picture of the same name keeps it, because it goes into a
  // folder of its own.
  write(s + "/A/deep/IMG_0001.jpg", "A2");
  write(s + "/B/IMG_0001.jpg", "B1");
  write(s + "/top.jpg", "top");
  write(s + "/L/x.jpg", "L");
  write(root + "/elsewhere/keep.txt", "keep");
  ASSERT_TRUE(QDir().mkpath(out));
  // The output already has an "L" that leads outside it. Writing through this link would put x.jpg
  // into "elsewhere", so that copy has to fail.
  ASSERT_TRUE(QFile::link(root + "/elsewhere", out + "/L"));

  const MergeFolders::Result result = merged(s, out, QStringLiteral("#子文件夹/#文件名"));
  // ok() says the run itself was not refused, and it holds here although one copy failed;
  // complete() is the stricter question.
  ASSERT_TRUE(result.ok()) << result.error.toStdString();
  EXPECT_EQ(result.copied, 4);
  EXPECT_EQ(result.failed, 1);
  EXPECT_EQ(snapshot(out), (QMap<QString, QByteArray>{{"A/IMG_0001.jpg", "A1"},
                                                      {"A/IMG_0001-dup-.jpg", "A2"},
                                                      {"B/IMG_0001.jpg", "B1"},
                                                      {"root/top.jpg", "top"}}));
  // Checked separately, because the snapshot of the output does not follow links and would not
  // show a file written through "L".
  EXPECT_EQ(snapshot(root + "/elsewhere"), (QMap<QString, QByteArray>{{"keep.txt", "keep"}}));
  EXPECT_TRUE(MergeFolders::doneText(result).contains(QStringLiteral("「L」不是文件夹"))) << MergeFolders::doneText(result).toStdString();
}

TEST(MergeFolders, CopiesKeepTimeAndLabels) {
  const QString root = TestSupport::makeTempDir(QStringLiteral("merge"));
  const QString photo = root + "/S/A/IMG_0100.JPG";
  write(photo, "photo");
  // A fixed moment in the past and a whole second: a copy that got the current time would differ,
  // and a file system with coarse times cannot blur the comparison.
  const QDateTime shot = QDateTime::fromSecsSinceEpoch(1717243200);
  QFile f(photo);
  // ReadWrite keeps the contents, where WriteOnly would empty the picture. The file has to be open
  // to set its time, and this comes after the writing, which would change the time again.
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(shot, QFileDevice::FileModificationTime));
  f.close();
  // Two characters of three UTF-8 bytes each make the 6. Some file systems refuse user attributes;
  // the labels are then not checked, and the time still is.
  const bool xattrs = ::setxattr(QFile::encodeName(photo).constData(), "user.xdg.tags", "红色", 6, 0) == 0;

  ASSERT_EQ(merged(root + "/S", root + "/OUT", MergeFolders::defaultNamingFormat()).copied, 1);
  const QString copy = root + "/OUT/A-IMG_0100.JPG";
  EXPECT_EQ(QFileInfo(copy).lastModified(), shot);
  if (xattrs) {
    // Larger than the 6 bytes expected, so a slightly longer value shows up as a wrong length.
    char value[16] = {};
    EXPECT_EQ(::getxattr(QFile::encodeName(copy).constData(), "user.xdg.tags", value, sizeof value), 6);
    EXPECT_EQ(QByteArray(value, 6), QByteArray("红色"));
  }
}

// A card without attributes keeps labels in each folder's sidecar: every
// copy takes its picture's labels into the output folder's sidecar.
TEST(MergeFolders, CopiesFromACardKeepTheSidecarLabels) {
  // Declared first, and it lasts to the end of the test: the labels are written, copied and read
  // back under the same conditions.
  TestSupport::CardWithoutXattrs card;
  const QString root = TestSupport::makeTempDir(QStringLiteral("mergeSidecar"));
  write(root + "/S/A/IMG_0100.JPG", "a");
  write(root + "/S/B/IMG_0200.JPG", "b");
  write(root + "/S/B/IMG_0201.JPG", "c");
  ASSERT_TRUE(FileTags::writeTags(root + "/S/A/IMG_0100.JPG", {QStringLiteral("红色")}));
  // Two labels, compared as a list below, so their order must survive the copy as well.
  ASSERT_TRUE(FileTags::writeTags(root + "/S/B/IMG_0200.JPG", {QStringLiteral("黄色"), QStringLiteral("橙色")}));

  ASSERT_EQ(merged(root + "/S", root + "/OUT", MergeFolders::defaultNamingFormat()).copied, 3);
  const auto tagsOf = [](const QString& path) {
    QStringList tags;
    // EXPECT and not ASSERT, because the lambda returns a value. Reading has to succeed for a
    // picture without labels too, with an empty list as the answer.
    EXPECT_TRUE(FileTags::readTags(path, tags)) << path.toStdString();
    return tags;
  };
  EXPECT_EQ(tagsOf(root + "/OUT/A-IMG_0100.JPG"), QStringList{QStringLiteral("红色")});
  EXPECT_EQ(tagsOf(root + "/OUT/B-IMG_0200.JPG"), (QStringList{QStringLiteral("黄色"), QStringLiteral("橙色")}));
  // This picture comes from a folder whose sidecar holds labels for its neighbour; none of them
  // may rub off on it.
  EXPECT_TRUE(tagsOf(root + "/OUT/B-IMG_0201.JPG").isEmpty());
  EXPECT_EQ(tagsOf(root + "/S/A/IMG_0100.JPG"), QStringList{QStringLiteral("红色")}) << "the source keeps its own";
}

TEST(MergeFolders, RefusedFormatsCopyNothing) {
  const QString root = TestSupport::makeTempDir(QStringLiteral("merge"));
  write(root + "/S/A/x.jpg", "x");
  for (const char* format : {"../#文件名", "/tmp/#文件名", "#子文件夹/../../#文件名", ""}) {
    const MergeFolders::Result result = merged(root + "/S", root + "/OUT", QString::fromUtf8(format));
    EXPECT_FALSE(result.ok()) << format;
    EXPECT_EQ(result.copied, 0);
    EXPECT_TRUE(MergeFolders::doneText(result).startsWith(QStringLiteral("合并失败：")));
  }
  EXPECT_TRUE(snapshot(root + "/OUT").isEmpty());
  // Only the source picture is left anywhere below root, so the formats with ".." have not put a
  // copy beside the output folder either.
  EXPECT_EQ(snapshot(root).size(), 1);
}

// Copies that fail are reported with the system's reason (the first one met,
// and how many share it); the ones that fit are whole, nothing partial stays
// in the output, and a run with failures never says it is done.
TEST(MergeFolders, FailedCopiesSayWhyAndARunWithFailuresIsNotDone) {
  // 8192 bytes against a limit of 4096 make the copy fail part of the way through, which is when a
  // partial file could stay behind.
  const QByteArray big(8192, 'b');  // past the file-size limit below: a full disk
  // The source name has 204 characters and can be made. Doubled by the format it has 200 + 1 + 200
  // + 4 = 405, past the 255 bytes that common Linux file systems allow for a name.
  const QString longName = QString(200, QLatin1Char('n'));  // too long once doubled
  // In the first case four pictures give one copy and three failures. The long name in A is met
  // before the big files in B, so its reason is the one shown, with the 1 file that shares it.
  // When all failures have one reason, the text drops that count; when nothing was copied, it says
  // failed instead of not finished.
  const struct {
    const char* what;
    QMap<QString, QByteArray> files;
    const char* format;
    int copied;
    const char* text;
  } cases[] = {
      {"two reasons", {{"A/" + longName + ".jpg", "long"}, {"A/ok.jpg", "ok"}, {"B/big1.jpg", big}, {"B/big2.jpg", big}},
       "#文件名-#文件名", 1,
       "合并未完成：已复制 1 个文件，3 个文件未能复制，首个原因：文件名或路径过长（1 个文件同此原因）"},
      {"one reason", {{"A/ok.jpg", "ok"}, {"B/big1.jpg", big}, {"B/big2.jpg", big}}, "#文件名", 1,
       "合并未完成：已复制 1 个文件，2 个文件未能复制，原因：文件过大"},
      {"nothing copied", {{"B/big1.jpg", big}}, "#文件名", 0, "合并失败：1 个文件未能复制，原因：文件过大"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString root = TestSupport::makeTempDir(QStringLiteral("merge"));
    for (auto it = c.files.cbegin(); it != c.files.cend(); ++it) write(root + "/S/" + it.key(), it.value());
    QDir().mkpath(root + "/OUT");
    MergeFolders::Result result;
    {
      // The limit spans the merge only. The sources are larger than it and are written outside
      // this block, also in the next round of the loop.
      TestSupport::FileSizeLimit full(4096);
      result = merged(root + "/S", root + "/OUT", QString::fromUtf8(c.format));
    }
    EXPECT_EQ(result.total, c.files.size());
    EXPECT_EQ(result.copied, c.copied);
    EXPECT_EQ(result.failed, c.files.size() - c.copied);
    // One message for each failed picture, even where the closing text sums several up under one
    // reason.
    EXPECT_EQ(result.messages.size(), result.failed);
    EXPECT_EQ(MergeFolders::doneText(result), QString::fromUtf8(c.text));
    const auto out = snapshot(root + "/OUT");  // hidden temporaries would show here
    EXPECT_EQ(out.size(), c.copied);
    for (const QByteArray& contents : out) EXPECT_EQ(contents, "ok");
  }
}

// A folder the walk cannot read would keep its pictures while the merge
// said it was complete: the run is refused before the first copy.
TEST(MergeFolders, AFolderThatCannotBeReadRefusesTheRunBeforeAnyCopy) {
  // Root reads every folder: run as an ordinary user.
  TestSupport::runAsOrdinaryUser([] {
    // Mode 0300 allows entering the folder and writing in it but not listing it, so its picture
    // cannot be found by walking.
    const struct {
      const char* what;
      QByteArray folder;
      mode_t mode;
      QString why;
    } cases[] = {
        {"a name that is not UTF-8", QByteArray("bad\xff"), 0755, QStringLiteral("文件名不是有效的 UTF-8")},
        {"no read permission", QByteArray("Locked"), 0300, FileAccess::userReason(EACCES)},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const QString root = TestSupport::makeTempDir(QStringLiteral("merge"));
      write(root + "/S/A/ok.jpg", "ok");
      // Joined as bytes: the byte 0xff never occurs in valid UTF-8, so a QString could not carry
      // this folder name to the disk.
      const QByteArray folder = QFile::encodeName(root + "/S/") + c.folder;
      ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
      const int fd = ::open((folder + "/in.jpg").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ::close(fd);
      // The mode is set once the picture is inside; it is put back to 0755 after the merge so that
      // the folder can be listed and removed again.
      ASSERT_EQ(::chmod(folder.constData(), c.mode), 0);
      QDir().mkpath(root + "/OUT");
      const MergeFolders::Result result = merged(root + "/S", root + "/OUT", MergeFolders::defaultNamingFormat());
      ::chmod(folder.constData(), 0755);
      EXPECT_FALSE(result.ok());
      // Only the beginning and the end are compared, because the name in between cannot be spelled
      // reliably when it is not UTF-8.
      EXPECT_TRUE(result.error.startsWith("无法读取：" + root + "/S/")) << result.error.toStdString();
      EXPECT_TRUE(result.error.endsWith("（" + c.why + "）")) << result.error.toStdString();
      EXPECT_TRUE(MergeFolders::doneText(result).startsWith("合并失败：无法读取："));
      // A/ok.jpg could be read without trouble and still must not be copied: the walk has to
      // finish before the first copy starts.
      EXPECT_TRUE(snapshot(root + "/OUT").isEmpty());
    }
  });
}

// An output folder that cannot be made, beside the source (自动生成) or where
// the person typed it: the refusal names the folder that refused and whose
// it is.
TEST(MergeFolders, AnOutputFolderThatCannotBeMadeNamesWhereAndWhy) {
  TestSupport::runAsOrdinaryUser([](const QString& folder) { write(folder + "/S/A/x.jpg", "x"); },
                                 [](const QString& folder) {
                                   if (!TestSupport::othersFiles()) {
                                     // Nobody else's files are at hand in this case, so the
                                     // folder's write permission is taken away to get a refusal.
                                     // The expected reason changes with it, from the owner's name
                                     // to the plain permission text.
                                     ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
                                   }
                                   const QString why = TestSupport::othersFiles()
                                                           ? QStringLiteral("它属于用户 root，当前用户没有写入权限")
                                                           : FileAccess::userReason(EACCES);
                                   const MergeFolders::OutputFolder out = MergeFolders::makeOutputFolder(folder + "/S");
                                   EXPECT_FALSE(out.ok());
                                   EXPECT_EQ(out.error, "无法在“" + folder + "”中创建文件夹“S_MERGED”（" + why + "）");
                                   // Two levels are missing here. The text names the nearest
                                   // folder that exists, which is the one that refused, and then
                                   // everything that was to be made below it, "new/OUT".
                                   const MergeFolders::Result result =
                                       merged(folder + "/S", folder + "/new/OUT", MergeFolders::defaultNamingFormat());
                                   EXPECT_EQ(result.error,
                                             "创建输出文件夹失败：无法在“" + folder + "”中创建文件夹“new/OUT”（" + why + "）");
                                   // The source picture is still the only file, so neither refusal
                                   // left anything behind.
                                   EXPECT_EQ(snapshot(folder).keys(), QStringList{"S/A/x.jpg"});
                                   ::chmod(QFile::encodeName(folder).constData(), 0755);
                                 });
}

// A merge killed mid-copy leaves hidden temporaries in its output; the next
// merge into that folder removes its own stale ones and nothing else.
TEST(MergeFolders, TemporariesOfAKilledMergeGoOnTheNextRun) {
  const QString root = TestSupport::makeTempDir(QStringLiteral("merge"));
  write(root + "/S/A/x.jpg", "x");
  QDir().mkpath(root + "/OUT");
  // Planted in the output folder before the merge: one stale temporary that has to go, and others
  // that have to stay.
  const TestSupport::Leftovers left = TestSupport::plantLeftovers(root + "/OUT", ".qelcopy-0a1b2c3d");
  ASSERT_EQ(merged(root + "/S", root + "/OUT", MergeFolders::defaultNamingFormat()).copied, 1);
  EXPECT_FALSE(QFileInfo::exists(left.stale));
  for (const QString& p : left.kept) EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
  // Only the one entry is looked up, since the leftovers that were kept may appear in the same
  // snapshot.
  EXPECT_EQ(snapshot(root + "/OUT").value("A-x.jpg"), "x");
}

// Copies into the source itself, or into a folder of it, would land beside
// the originals (and that folder's own pictures be left out): refused by
// every spelling before anything is made or copied.
TEST(MergeFolders, AnOutputFolderThatIsTheSourceOrInsideItIsRefused) {
  const QString root = TestSupport::makeTempDir(QStringLiteral("merge"));
  const QString s = root + "/S";
  write(s + "/A/x.jpg", "x");
  write(s + "/y.jpg", "y");
  ASSERT_TRUE(QFile::link(s, root + "/LinkToS"));
  ASSERT_TRUE(QFile::link(s + "/A", root + "/LinkToA"));
  // The refusal ends with the output path as it was passed in, slashes and links included, so each
  // case appends c.output and not a cleaned-up path.
  const QString same = QStringLiteral("输出文件夹不能是源文件夹：");
  const QString inside = QStringLiteral("输出文件夹不能位于源文件夹内：");
  // Comparing the texts would miss several of these: a trailing slash, "/.", a doubled slash and
  // links on either side all lead to the same folder. An output that does not exist yet has to be
  // judged by the folders above it, as with LinkToS/OUT, which would end up inside S.
  const struct {
    QString source, output, refusal;
  } cases[] = {
      {s, s, same},
      {s, s + "/", same},
      {s + "/", s, same},
      {s, s + "/.", same},
      {s, root + "//S/./", same},
      {s, root + "/LinkToS", same},
      {root + "/LinkToS/", s, same},
      {s, s + "/A", inside},
      {s, s + "/A/./", inside},
      {s, s + "/OUT", inside},          // not made yet: it stays unmade
      {s, s + "/new/deeper", inside},
      {s, root + "/LinkToA", inside},
      {s, root + "/LinkToS/OUT", inside},
  };
  const auto before = snapshot(root);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output.toStdString());
    const MergeFolders::Result result = merged(c.source, c.output, MergeFolders::defaultNamingFormat());
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.copied, 0);
    EXPECT_EQ(MergeFolders::doneText(result), QStringLiteral("合并失败：") + c.refusal + c.output);
    EXPECT_EQ(snapshot(root), before);
  }
  // Snapshots list files only, so an empty folder made before the refusal would go unnoticed there
  // and is looked for by name.
  EXPECT_FALSE(QFileInfo::exists(s + "/OUT"));
  EXPECT_FALSE(QFileInfo::exists(s + "/new"));

  // Beside the source, and named like it, is fine.
  for (const QString& output : {root + "/S_MERGED", root + "/S2", root + "/SA"}) {
    // All three paths begin with the text of the source path, so a plain test for a common
    // beginning would wrongly refuse them; a whole folder name has to match.
    const MergeFolders::Result result = merged(s, output, MergeFolders::defaultNamingFormat());
    EXPECT_TRUE(result.complete()) << output.toStdString() << ": " << result.error.toStdString();
    EXPECT_EQ(result.copied, 2);
  }
}

// A name on disk that is not valid UTF-8 decodes to a text that names no
// file: the picture is counted, not copied, and the reason is the real one.
TEST(MergeFolders, APictureWhoseNameIsNotUtf8IsReportedAsSuch) {
  const QString root = TestSupport::makeTempDir(QStringLiteral("merge"));
  const QString s = root + "/S";
  write(s + "/A/ok.jpg", "ok");
  const QByteArray folder = QFile::encodeName(s + "/A/");
  // Written by raw bytes, as neither name can be spelled through QString. A folder with such a
  // name refuses the whole run, because its contents stay unknown; a single picture with one is
  // only counted as failed.
  ASSERT_TRUE(FolderTree::writeBytesNamed(folder + "bad\xff.jpg", "bad1"));
  ASSERT_TRUE(FolderTree::writeBytesNamed(folder + "bad\xfe\xfd.jpg", "bad2"));
  ASSERT_TRUE(FolderTree::writeBytesNamed(folder + "notes\xff.txt", "not a picture"));

  // The three are ok.jpg and the two badly named pictures. The text file is left out by its
  // ending, although its name is just as broken.
  EXPECT_EQ(MergeFolders::analyze(s).imageFileCount, 3);
  const MergeFolders::Result result = merged(s, root + "/OUT", MergeFolders::defaultNamingFormat());
  ASSERT_TRUE(result.ok()) << result.error.toStdString();
  EXPECT_EQ(result.total, 3);
  // 1 copied and 2 failed make up the 3 that the analysis announced, so no picture disappears from
  // the count unnoticed.
  EXPECT_EQ(result.copied, 1);
  EXPECT_EQ(result.failed, 2);
  EXPECT_EQ(result.messages.size(), 2);
  EXPECT_FALSE(result.complete());
  EXPECT_EQ(MergeFolders::doneText(result),
            QStringLiteral("合并未完成：已复制 1 个文件，2 个文件未能复制，原因：文件名不是有效的 UTF-8"));
  EXPECT_EQ(snapshot(root + "/OUT"), (QMap<QString, QByteArray>{{"A-ok.jpg", "ok"}}));
}

TEST(MergeFolders, Analysis) {
  // Each file holds one byte, so the expected bytes equal the number of pictures, and the film
  // z.mov adds nothing. In the last row folder A does exist, but holds only a hidden picture and a
  // text file, and the subfolder count is 0.
  const struct {
    QStringList files;
    QStringList folders;
    int subfolders;
    int pictures;
    qint64 bytes;
  } cases[] = {
      {{"A/x.jpg", "B/y.jpg"}, {}, 2, 2, 2},
      {{"A/B/x.jpg"}, {"C"}, 2, 1, 1},
      {{"x.jpg", "y.PNG", "z.mov"}, {}, 0, 2, 2},
      {{".h/x.jpg", "A/.y.jpg", "A/z.txt"}, {}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const QString s = TestSupport::makeTempDir(QStringLiteral("analysis"));
    for (const QString& f : c.files) write(s + "/" + f, "1");
    for (const QString& d : c.folders) QDir().mkpath(s + "/" + d);
    const MergeFolders::Analysis a = MergeFolders::analyze(s);
    EXPECT_TRUE(a.analyzed);
    EXPECT_EQ(a.subfolderCount, c.subfolders) << c.files.join(",").toStdString();
    EXPECT_EQ(a.imageFileCount, c.pictures) << c.files.join(",").toStdString();
    EXPECT_EQ(a.totalBytes, c.bytes);
  }
  // A source that does not exist gives zero pictures rather than an error the caller would have to
  // handle.
  const MergeFolders::Analysis missing = MergeFolders::analyze("/nonexistent/qel-merge");
  EXPECT_EQ(missing.imageFileCount, 0);
}

TEST(MergeFolders, OutputFolderNames) {
  // A name is taken whether a folder or a file has it, and an existing S_MERGED is not used again
  // even when empty. Numbering starts at 2 and goes up to the first free name, so a folder and a
  // file together lead to "S_MERGED_3".
  const struct {
    QStringList folders;
    QStringList files;
    const char* made;
  } cases[] = {
      {{}, {}, "S_MERGED"},
      {{"S_MERGED"}, {}, "S_MERGED_2"},
      {{"S_MERGED", "S_MERGED_2"}, {}, "S_MERGED_3"},
      {{"S_MERGED"}, {"S_MERGED_2"}, "S_MERGED_3"},
      {{}, {"S_MERGED"}, "S_MERGED_2"},
  };
  for (const auto& c : cases) {
    const QString root = TestSupport::makeTempDir(QStringLiteral("out"));
    QDir().mkpath(root + "/S");
    for (const QString& d : c.folders) QDir().mkpath(root + "/" + d);
    for (const QString& f : c.files) write(root + "/" + f, "taken");
    // The trailing slash must not hide the name "S" or put the new folder inside the source.
    const MergeFolders::OutputFolder out = MergeFolders::makeOutputFolder(root + "/S/");
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.path, root + "/" + c.made);
    EXPECT_TRUE(QFileInfo(out.path).isDir());
    for (const QString& f : c.files) EXPECT_EQ(snapshot(root).value(f), "taken");
  }
  // An empty source path has neither a name nor a parent to build on, and is refused.
  EXPECT_FALSE(MergeFolders::makeOutputFolder({}).ok());
}

TEST(MergeFolders, AsyncWrappersAnswerOnTheGuiThread) {
  const QString root = TestSupport::makeTempDir(QStringLiteral("merge"));
  write(root + "/S/A/x.jpg", "x");
  write(root + "/S/B/y.jpg", "y");
  QObject context;
  bool onGui = true;
  // Once false, the flag stays false, so a single check at the end covers every callback of the
  // three calls. The context was made on the GUI thread, which makes its thread the one to compare
  // with.
  auto check = [&] { onGui = onGui && QThread::currentThread() == context.thread(); };

  MergeFolders::Analysis analysis;
  MergeFolders::analyzeAsync(root + "/S", &context, [&](const MergeFolders::Analysis& a) {
    check();
    analysis = a;
  });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return analysis.analyzed; }));
  EXPECT_EQ(analysis.imageFileCount, 2);

  QString made;
  MergeFolders::makeOutputFolderAsync(root + "/S", &context, [&](const MergeFolders::OutputFolder& o) {
    check();
    made = o.path;
  });
  // Ends only when a path arrives; a refusal has an empty one and would show as a time-out.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !made.isEmpty(); }));

  QList<int> steps;
  bool done = false;
  MergeFolders::runAsync(
      root + "/S", made, MergeFolders::defaultNamingFormat(), &context,
      [&](int handled, int) {
        check();
        steps << handled;
      },
      [&](const MergeFolders::Result& r) {
        check();
        EXPECT_EQ(r.copied, 2);
        done = true;
      });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return done; }));
  EXPECT_TRUE(onGui);
  // Compared after the final answer, so both progress calls must have been delivered before it, in
  // rising order.
  EXPECT_EQ(steps, (QList<int>{1, 2}));
  EXPECT_EQ(made, root + "/S_MERGED");
}

namespace {
// The merge's helper lane held until the test ends.
struct HeldCopyLane {
  // Shared with the posted job, which holds its own copy: the semaphore stays alive for a job that
  // is still waiting when this struct is gone.
  std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>();
  HeldCopyLane() {
    // The semaphore starts at zero, so the job blocks in acquire and keeps the lane occupied.
    // Capturing the pointer by value avoids a reference to this object from the other thread.
    Background::post(MergeFolders::copyHelperLane(), [gate = gate] { gate->acquire(); });
  }
  // Lets the job end, so the lane is free for later merges. If the job has not started yet, the
  // released permit waits for it and acquire returns at once.
  ~HeldCopyLane() { gate->release(); }
};

// Writes the pictures into folder A of the source and returns what the output should hold,
// "A-p00.jpg" and so on, ready to compare with a snapshot. Two digits keep the order of names the
// same as the order of numbers for counts up to 100.
QMap<QString, QByteArray> mergeTestPictures(const QString& source, int count, int bytes) {
  QMap<QString, QByteArray> merged;  // what the default format makes of them
  for (int i = 0; i < count; ++i) {
    const QString name = QString::asprintf("p%02d.jpg", i);
    QByteArray contents(bytes, char('a' + i % 26));
    // The fill letter repeats after 26 pictures, so the name is put at the front to make each one
    // different. It takes 7 bytes, which `bytes` should not fall below.
    contents.replace(0, name.size(), name.toUtf8());
    write(source + "/A/" + name, contents);
    merged.insert("A-" + name, contents);
  }
  return merged;
}
}  // namespace

TEST(MergeFolders, AMergeEndsWhileItsHelperLaneIsBusyElsewhere) {
  const QString root = TestSupport::makeTempDir(QStringLiteral("merge"));
  const auto expected = mergeTestPictures(root + "/S", 6, 64);
  // Lives until the test returns, so the lane is blocked for the whole merge. Copies handed only
  // to that lane, or a wait for a helper to begin, would let the time below run out.
  HeldCopyLane held;
  QObject context;
  QList<int> steps;
  std::optional<MergeFolders::Result> result;
  MergeFolders::runAsync(root + "/S", root + "/OUT", MergeFolders::defaultNamingFormat(), &context,
                         [&](int handled, int) { steps << handled; },
                         [&](const MergeFolders::Result& r) { result = r; });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return result.has_value(); }, 30000));
  EXPECT_TRUE(result->complete());
  EXPECT_EQ(result->copied, 6);
  // All six steps arrive in order although no helper could take part.
  EXPECT_EQ(steps, (QList<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(snapshot(root + "/OUT"), expected);
}

// A merge asked for while another copies starts once that one's answer is
// on its way, and an output folder asked for after both comes last.
TEST(MergeFolders, MergesAndOutputFoldersFollowOneAnotherInTheOrderAsked) {
  const QString root = TestSupport::makeTempDir(QStringLiteral("merge"));
  // Large copies first: a second merge started early would overtake them.
  const auto first = mergeTestPictures(root + "/S1", 4, 8 << 20);
  // 20 x 64 bytes are done in a moment next to 4 x 8 MiB, so if both merges ran at once, a "B"
  // would appear among the "A" events.
  const auto second = mergeTestPictures(root + "/S2", 20, 64);
  QObject context;
  QStringList events;
  // The tag is captured by value, because this lambda's arguments are gone by the time the
  // callbacks run; the list is captured by reference and outlives them.
  const auto merge = [&](const QString& source, const QString& output, const QString& tag) {
    MergeFolders::runAsync(
        source, output, MergeFolders::defaultNamingFormat(), &context, [&events, tag](int, int) { events << tag; },
        [&events, tag](const MergeFolders::Result& r) {
          events << tag + (r.complete() ? " done" : " failed");
        });
  };
  merge(root + "/S1", root + "/OUT1", "A");
  merge(root + "/S2", root + "/OUT2", "B");
  QString made;
  MergeFolders::makeOutputFolderAsync(root + "/S2", &context, [&](const MergeFolders::OutputFolder& o) {
    events << "folder";
    made = o.path;
  });
  // The folder was asked for last and must be answered last, so waiting for it alone is enough to
  // have all 4 + 1 + 20 + 1 + 1 = 27 events in the list.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !made.isEmpty(); }, 60000));
  QStringList expected;
  for (int i = 0; i < 4; ++i) expected << "A";
  expected << "A done";
  for (int i = 0; i < 20; ++i) expected << "B";
  expected << "B done" << "folder";
  EXPECT_EQ(events, expected);
  EXPECT_EQ(snapshot(root + "/OUT1"), first);
  EXPECT_EQ(snapshot(root + "/OUT2"), second);
  EXPECT_EQ(made, root + "/S2_MERGED");
}

// Quitting while one merge copies and another waits: the pools' drain
// returns, and neither leaves a temporary or a missing copy behind (a merge
// is never cancelled; one asked for still runs).
TEST(MergeFoldersDeathTest, AQuitMidMergeDoesNotHang) {
  // The child starts the test program afresh instead of continuing from a fork, which would carry
  // over only the forking thread and leave the pools without their workers.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child quits at the first progress call, when most of the 40 pictures of 1 MiB are likely
  // still to come and the second merge is queued. Exit code 0 needs both outputs to equal the
  // expected maps exactly, so a missing copy or a hidden temporary gives 1; 3 means no progress
  // was seen. If the drain hangs, the alarm's signal ends the process, which is no exit with code
  // 0. Both merges run without a context object.
  EXPECT_EXIT(
      {
        alarm(60);  // a drain that hangs ends the process, failing the test
        const QString root = TestSupport::makeTempDir(QStringLiteral("quit"));
        const auto first = mergeTestPictures(root + "/S1", 40, 1 << 20);
        const auto second = mergeTestPictures(root + "/S2", 5, 64);
        bool progressed = false;
        MergeFolders::runAsync(root + "/S1", root + "/OUT1", MergeFolders::defaultNamingFormat(), nullptr,
                               [&](int, int) { progressed = true; }, {});
        MergeFolders::runAsync(root + "/S2", root + "/OUT2", MergeFolders::defaultNamingFormat(), nullptr, {}, {});
        if (!TestSupport::waitUntil([&] { return progressed; }, 60000)) std::_Exit(3);
        WorkerPools::shutdown();
        std::_Exit(snapshot(root + "/OUT1") == first && snapshot(root + "/OUT2") == second ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}
