// Creative projects: numbered roll folders, each with a "JPG" folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "TestSupport.h"
#include "platform/FileTags.h"
#include "services/navigation/CreativeProjectRecognizer.h"

namespace {

// Puts a one-byte file at the path, making its parent folders first; a parent that could not be
// made shows up as a failed open. The ASSERT leaves only this helper, so the calling test runs on
// after a failure.
void touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
}

CreativeProjectRecognizer& recognizer() { return CreativeProjectRecognizer::shared(); }

}  // namespace

TEST(CreativeProject, RollFolderNamesAndTheNearestRollToTheRoot) {
  // In these rows a name counts when lower-case "roll" is followed by exactly two characters that
  // read as a whole number. A sign takes up one of the two, so roll+7 is 7 and roll-7 is -7, while
  // roll7 is too short and roll100 too long.
  const struct {
    const char* name;
    std::optional<int> number;
  } names[] = {{"roll07", 7}, {"roll12", 12}, {"roll+7", 7}, {"roll-7", -7}, {"Roll07", std::nullopt},
               {"ROLL07", std::nullopt}, {"roll7", std::nullopt}, {"roll100", std::nullopt},
               {"rollAB", std::nullopt}, {"roll_7", std::nullopt}, {"roll 7", std::nullopt}};
  for (const auto& n : names) EXPECT_EQ(CreativeProjectRecognizer::rollNumber(n.name), n.number) << n.name;

  // The roll folder nearest the root wins: /a/roll01/b/roll02/JPG gives base /a and roll 1, not
  // roll 2. The path need not reach a JPG folder, and a trailing slash does no harm, as /x/roll03/
  // shows.
  const struct {
    const char* path;
    std::optional<QString> base;
    std::optional<int> roll;
  } paths[] = {{"/Volumes/Card/Shoot/roll03/JPG", "/Volumes/Card/Shoot", 3},
               {"/x/roll03/JPG/picked", "/x", 3},
               {"/a/roll01/b/roll02/JPG", "/a", 1},
               {"/x/roll03/", "/x", 3},
               {"/x/roll-1/JPG", "/x", -1},
               {"/x/Roll03/JPG", std::nullopt, std::nullopt},
               {"/x/roll3/JPG", std::nullopt, std::nullopt},
               {"/x/roll100/JPG", std::nullopt, std::nullopt},
               {"", std::nullopt, std::nullopt}};
  for (const auto& p : paths) {
    SCOPED_TRACE(p.path);
    const auto info = recognizer().recognizeProject(QString::fromUtf8(p.path));
    // Ends the test on a mismatch, so that past the next line both info and p.base hold a value
    // and can be dereferenced.
    ASSERT_EQ(info.has_value(), p.base.has_value());
    if (!info) continue;
    EXPECT_EQ(info->projectBasePath, *p.base);
    EXPECT_EQ(info->currentRollNumber, p.roll);
    EXPECT_TRUE(info->availableRolls.isEmpty());  // nothing on disk there
  }
  EXPECT_FALSE(recognizer().recognizeProject(std::nullopt));
  EXPECT_EQ(CreativeProjectRecognizer::displayName(7, 250), "ROLL 07 - JPG 250");
  EXPECT_TRUE(CreativeProjectRecognizer::displayName(-1, 0).startsWith("ROLL -1"));
}

TEST(CreativeProject, RollsAreListedInOrderWithTheirImagesAndColourLabels) {
  const QString base = TestSupport::makeTempDir("shoot");
  const QString jpg2 = base + "/roll02/JPG";
  touch(jpg2 + "/IMG_1.JPG");
  touch(jpg2 + "/IMG_2.cr3");
  touch(jpg2 + "/._IMG_1.JPG");  // hidden entries count
  touch(jpg2 + "/.DS_Store");
  touch(jpg2 + "/notes.txt");
  touch(jpg2 + "/IMG_3.dng");
  touch(jpg2 + "/IMG_4.HEIF");  // a picture here as in the roll sync
  QDir().mkpath(jpg2 + "/x.jpg");  // a folder, whatever its name
  // Both files carry a red label, one spelt 红色 and the other Red, yet redCount below is 1: the two
  // spellings are not counted alike. The three colour counts add up to 3 over two files, so one
  // file can count under two colours.
  ASSERT_TRUE(FileTags::writeTags(jpg2 + "/IMG_1.JPG", {"红色", "蓝色"}));
  ASSERT_TRUE(FileTags::writeTags(jpg2 + "/IMG_2.cr3", {"Red", "绿色"}));
  QDir().mkpath(base + "/roll10/JPG");
  QDir().mkpath(base + "/roll01/JPG");
  QDir().mkpath(base + "/roll+1/JPG");
  QDir().mkpath(base + "/roll05");      // no "JPG" folder: not listed
  touch(base + "/roll06/JPG");         // a file named JPG: not listed
  QDir().mkpath(base + "/roll100/JPG");  // not a roll folder name

  const auto info = recognizer().recognizeProject(base + "/roll05/JPG");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->projectBasePath, base);
  EXPECT_EQ(info->currentRollNumber, 5);  // kept although roll05 is not listed
  QList<int> numbers;
  for (const RollInfo& r : info->availableRolls) numbers << r.rollNumber;
  // Ascending by roll number, with roll01 and roll+1 both kept as 1. That puts roll02 at index 2
  // and roll10 at index 3 for the checks below.
  EXPECT_EQ(numbers, (QList<int>{1, 1, 2, 10}));
  const RollInfo& two = info->availableRolls.at(2);
  EXPECT_EQ(two.rollFolderName, "roll02");
  EXPECT_EQ(two.jpgFolderPath, jpg2);
  // The four are IMG_1.JPG, ._IMG_1.JPG, IMG_2.cr3 and IMG_4.HEIF; .DS_Store, the text file, the
  // .dng and the folder x.jpg stay out.
  EXPECT_EQ(two.imageCount, 4);
  EXPECT_EQ(two.redCount, 1);
  EXPECT_EQ(two.greenCount, 1);
  EXPECT_EQ(two.blueCount, 1);
  EXPECT_EQ(two.displayName, "ROLL 02 - JPG 4");
  EXPECT_EQ(info->availableRolls.at(3).displayName, "ROLL 10 - JPG 0");

  // Off the GUI thread, answers in the order asked.
  QList<std::optional<int>> answers;
  QObject context;
  for (const QString& path : {base + "/roll02/JPG", QStringLiteral("/nowhere"), base + "/roll10"})
    recognizer().recognizeProjectAsync(path, &context, [&](const std::optional<CreativeProjectInfo>& i) {
      // A path without a project adds an empty entry, so /nowhere keeps its place between 2 and
      // 10.
      answers << (i ? i->currentRollNumber : std::nullopt);
    });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return answers.size() == 3; }));
  EXPECT_EQ(answers, (QList<std::optional<int>>{2, std::nullopt, 10}));
}
