/*
 * Drives QELModeState through its fields and methods and checks the resulting values,
 * notifications, log lines and effects on the shared thumbnail cache. Scenes are often set up by
 * writing fields directly, which skips the setters' own rules, before the method under test is
 * called. Where exact log lines matter, the capture starts or is cleared after the set-up. Some
 * changes are queued or timed, so those tests let the event loop run before they read the fields.
 * The assertions at the end check at compile time how a published field may be assigned.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <type_traits>

#include "TestSupport.h"
#include "state/QELModeState.h"
#include "services/images/ThumbnailCache.h"
#include "services/navigation/CurrentDirectory.h"

using TestSupport::LogCapture;

namespace {
// Numbering starts at 0, so the number in a name is its index: names(3) ends with IMG_2.JPG, and
// names(0) is empty.
QStringList names(int n) {
  QStringList out;
  for (int i = 0; i < n; ++i) out << QString("IMG_%1.JPG").arg(i);
  return out;
}
}  // namespace

TEST(ModeState, FreshDefaults) {
  QELModeState s;
  EXPECT_EQ(s.imagesPerRow.get(), 12);
  EXPECT_EQ(s.windowWidth.get(), 1200);
  EXPECT_EQ(s.availableBrowseWidth.get(), 800);
  EXPECT_EQ(s.professionalModeStyle.get(), ProfessionalModeStyle::style1);
  EXPECT_EQ(s.imagesPerRowOptions, (QList<int>{8, 12, 18, 20}));
  // Checks that the optional holds no value; a selection of index 0 would fail here.
  EXPECT_FALSE(s.selectedImageIndex.get());
  EXPECT_TRUE(s.imageFiles->isEmpty());
  EXPECT_EQ(s.currentDeepIndex.get(), 0);
  EXPECT_EQ(professionalModeStyleFromRaw(2), ProfessionalModeStyle::style2);
  // Numbers just outside the known styles give no style rather than the nearest one.
  EXPECT_FALSE(professionalModeStyleFromRaw(0));
  EXPECT_FALSE(professionalModeStyleFromRaw(3));
}

TEST(ModeState, SelectedFileNameLogsOncePerChange) {
  QELModeState s;
  s.setImageFiles(names(3));
  s.selectedImageIndex = 1;
  // Started after the set-up, because the lines are compared as a whole below and those of
  // setImageFiles would be in the way.
  LogCapture log;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.selectedImageFileName(), "IMG_1.JPG");
  // One past the end of three files: there is no name, and the complaint is logged once although
  // it is asked for twice.
  s.selectedImageIndex = 3;
  EXPECT_FALSE(s.selectedImageFileName());
  EXPECT_FALSE(s.selectedImageFileName());
  // Five calls leave two lines, one per state of the selection. The index is logged from zero, so
  // the second of three files reads [1/3].
  EXPECT_EQ(log.lines(), (QStringList{"\nQELModeState - selectedImageFileName: IMG_1.JPG [1/3]",
                                      "QELModeState - selectedImageFileName: 索引无效 - index: 3, count: 3"}));
}

// The label rows fit one rule: trim, split at underscores without empty parts, drop the first part
// if others follow, and join the rest with spaces. "__A__B" splits into A and B and gives "B".
// "MARK_DIVERSE_A_B" loses DIVERSE as well, and blank text gives no label.
TEST(ModeState, ClassificationLabelAndOverlay) {
  QELModeState s;
  const struct {
    std::optional<QString> in;
    std::optional<QString> out;
  } cases[] = {{"MARK_PEOPLE_PORTRAIT", "PEOPLE PORTRAIT"}, {"MARK_PEOPLE", "PEOPLE"},
               {"MARK_DIVERSE_A_B", "A B"},                 {"UNTAG", "UNTAG"},
               {"  MARK_PEOPLE\n", "PEOPLE"},               {"   ", std::nullopt},
               {"__A__B", "B"},                             {std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    s.currentVisionClassification = c.in;  // raw field write, as a view binding would
    EXPECT_EQ(s.visionClassificationLabel(), c.out) << c.in.value_or("nil").toStdString();
  }
  s.currentVisionClassification = std::nullopt;
  // With nothing to show the result is no value, not an empty string.
  EXPECT_FALSE(s.visionOverlayLines());
  s.setCurrentCompositionShot(CompositionShot::ms);
  EXPECT_EQ(s.visionOverlayLines(), "中景MS");
  s.setCurrentVisionClassification(QString("MARK_PEOPLE"));
  s.setCurrentCompositionShot(CompositionShot::cu);
  s.setCurrentVisionTags(QStringList{"a", "b"});
  s.setPoseCompositionLines(QStringList{"p1"});
  // The blank line is dropped, so the overlay below ends at "f1".
  s.setFaceCompositionLines(QStringList{"f1", " "});
  // Classification and shot share the first line, joined by " | "; the shot alone, as above, has
  // no separator. Tags stay on one line, while pose and face each get a heading with their lines
  // below it.
  EXPECT_EQ(s.visionOverlayLines(), "PEOPLE | 特写CU\nTags: a, b\nPose:\np1\nFace:\nf1");
}

TEST(ModeState, AnalysisSettersWriteOnlyChanges) {
  QELModeState s;
  int notifications = 0;
  QObject::connect(&s, &Observable::changed, [&](int) { ++notifications; });
  // Blank tags are dropped before the comparison with the stored list, so the next call with just
  // "a" counts as unchanged.
  s.setCurrentVisionTags(QStringList{" ", "a"});
  EXPECT_EQ(s.currentVisionTags.get(), QStringList{"a"});
  s.setCurrentVisionTags(QStringList{"a"});
  // Blank text counts as no classification, which the fresh state already has, so nothing is told.
  s.setCurrentVisionClassification(QString("   "));
  s.setCurrentCompositionShot(std::nullopt);
  // Of the four calls so far only the first changed a field.
  EXPECT_EQ(notifications, 1);
  // The field is a plain list, so no value is stored as an empty one.
  s.setCurrentVisionTags(std::nullopt);
  EXPECT_TRUE(s.currentVisionTags->isEmpty());
}

TEST(ModeState, EffectiveImagesPerRow) {
  QELModeState s;
  // Width decides up to the chosen number per row (options 8..20).
  struct Case {
    double width;
    int chosen;
    int expected;
  };
  // The finite widths fit (width - 32) / 128 rounded down and held between 1 and the chosen
  // number: 800 gives 6, 1055 gives 7.99 and so 7, and 3000 gives 23, cut to 20. A width that is
  // not a number must also end at 1; it has to be caught before any conversion to int, which is
  // undefined for it.
  const Case cases[] = {{800, 20, 6},  {160, 20, 1},   {100, 20, 1},  {0, 20, 1},
                        {2592, 20, 20}, {3000, 20, 20}, {1055, 20, 7}, {std::numeric_limits<double>::quiet_NaN(), 20, 1},
                        {2592, 12, 12}, {2592, 8, 8},   {800, 8, 6}};
  for (const Case& c : cases) {
    s.imagesPerRow = c.chosen;
    s.availableBrowseWidth = c.width;
    EXPECT_EQ(s.effectiveImagesPerRow(), c.expected) << c.width << " chosen " << c.chosen;
  }
}

TEST(ModeState, AnnotationJson) {
  // The half second checks that the round trip through JSON keeps fractions of a second.
  const ImageAnnotation a{ImageAnnotation::Color::purple, fromReferenceSeconds(100.5)};
  const QJsonObject obj = a.toJson();
  // QJsonObject returns its keys sorted, so this order says nothing about the order of insertion.
  EXPECT_EQ(obj.keys(), (QStringList{"color", "timestamp"}));
  EXPECT_EQ(obj.value("color").toString(), "purple");
  EXPECT_EQ(ImageAnnotation::fromJson(obj), a);
  // Only the colour differs from the object that was just read back, so the refusal must come from
  // the unknown name.
  QJsonObject bad = obj;
  bad.insert("color", "pink");
  EXPECT_FALSE(ImageAnnotation::fromJson(bad));
  EXPECT_EQ(ImageAnnotation::tagName(ImageAnnotation::Color::orange), "橙色");
}

TEST(ModeState, SetImageFilesKeepsOrResetsSelection) {
  // An index that still fits is kept: 3 of 10 stays 3. With 3 files it is one past the end and
  // goes to 0; with none the selection is cleared, which the log shows as -1.
  const struct {
    std::optional<int> selected;
    int count;
    std::optional<int> expected;
    QString resetLine;
  } cases[] = {{3, 10, 3, ""},
               {3, 3, 0, "QELModeState - 索引重置: 3 -> 0"},
               {3, 0, std::nullopt, "QELModeState - 索引重置: 3 -> -1"},
               {std::nullopt, 0, std::nullopt, ""}};
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << row++);
    QELModeState s;
    s.imageFiles = names(20);
    s.selectedImageIndex = c.selected;
    LogCapture log;
    s.setImageFiles(names(c.count));
    EXPECT_EQ(s.selectedImageIndex.get(), c.expected);
    const QStringList lines = log.lines();
    const bool logged = std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.contains("索引重置"); });
    // An empty resetLine means that no reset may be logged, so the search is for the text all
    // reset lines share.
    EXPECT_EQ(logged, !c.resetLine.isEmpty());
    if (!c.resetLine.isEmpty()) { EXPECT_TRUE(log.contains(c.resetLine)); }
  }
}

TEST(ModeState, RemoveFileSelectionRule) {
  // The selected index stays when its file goes, so the next file moves under it: 2 of 5 stays 2.
  // Removing the last file steps back from 4 to 3, and removing the only one clears the selection.
  // A file removed behind the selection leaves it alone.
  const struct {
    int count;
    std::optional<int> selected;
    int removed;
    std::optional<int> expected;
  } cases[] = {{5, 2, 2, 2}, {5, 4, 4, 3}, {5, 1, 2, 1}, {1, 0, 0, std::nullopt}, {5, std::nullopt, 1, std::nullopt}};
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << row++);
    QELModeState s;
    s.imageFiles = names(c.count);
    s.selectedImageIndex = c.selected;
    s.removeFile(c.removed);
    EXPECT_EQ(s.imageFiles->size(), c.count - 1);
    EXPECT_EQ(s.selectedImageIndex.get(), c.expected) << c.removed;
  }
  QELModeState s;
  s.imageFiles = names(5);
  LogCapture log;
  // With 5 files, index 5 is the first one out of range: nothing is removed and one line is
  // logged.
  s.removeFile(5);
  EXPECT_EQ(s.imageFiles->size(), 5);
  EXPECT_EQ(log.lines(), QStringList{"QELModeState - 删除文件索引超出范围: 5"});
}

TEST(ModeState, RemoveFileDropsOnlyThatFilesMetadata) {
  QELModeState s;
  s.imageFiles = names(3);
  s.originalFolderPath = QString("/shoot");
  s.imageAnnotations = {{"IMG_1.JPG", {ImageAnnotation::Color::red, QDateTime::currentDateTimeUtc()}},
                        {"IMG_2.JPG", {ImageAnnotation::Color::blue, QDateTime::currentDateTimeUtc()}}};
  s.fileTags = {{"IMG_1.JPG", {"红色"}}, {"IMG_2.JPG", {"蓝色"}}};
  LogCapture log;
  s.removeFile(1);
  EXPECT_EQ(s.imageAnnotations->keys(), QStringList{"IMG_2.JPG"});
  EXPECT_EQ(s.fileTags->keys(), QStringList{"IMG_2.JPG"});
  // Only the start is compared, since the measured times after it differ from run to run.
  EXPECT_TRUE(log.lines().last().startsWith("PERF-LIST-REMOVE: removeAt="));
  EXPECT_TRUE(log.contains("QELModeState - 文件删除完成，剩余文件数: 2, 当前选中索引: -1"));
}

TEST(ModeState, DeleteHistoryAndRestore) {
  QELModeState s;
  LogCapture log;
  // Seven entries go into a history of six, newest first: f6 is at the front, f0 drops out and f1
  // becomes the last.
  for (int i = 0; i < 7; ++i) s.addToDeleteHistory({QString("f%1").arg(i), i, "/d", {}, {}, {}, {}, {}});
  EXPECT_EQ(s.deletedFilesHistory->size(), 6);
  EXPECT_EQ(s.lastDeletedFile()->fileName, "f6");
  EXPECT_EQ(s.deletedFilesHistory->last().fileName, "f1");
  EXPECT_EQ(log.count("QELModeState - 删除历史已满，移除最旧的记录"), 1);

  s.imageFiles = names(5);
  s.restoreFile({"f8", 8, "/d", {}, {}, {}, {}, {}});  // beyond the end: appended, history unchanged
  EXPECT_EQ(s.imageFiles->at(5), "f8");
  EXPECT_EQ(s.selectedImageIndex.get(), 5);
  EXPECT_EQ(s.deletedFilesHistory->size(), 6);
  // The entry leaves the history although its folder is not the "/d" it was added with, so the
  // folder takes no part in the match.
  s.restoreFile({"f2", 2, "/elsewhere", {}, {}, {}, {}, {}});
  EXPECT_EQ(s.imageFiles->at(2), "f2");
  EXPECT_EQ(s.selectedImageIndex.get(), 2);
  EXPECT_EQ(s.deletedFilesHistory->size(), 5);
}

TEST(ModeState, RotationOverrideWraps) {
  QELModeState s;
  QList<double> plus, minus;
  for (int i = 0; i < 4; ++i) {
    s.setRotationOverride(90, "/a/x.jpg");
    plus << s.rotationOverrides->value("/a/x.jpg");
    s.setRotationOverride(-90, "/a/y.jpg");
    minus << s.rotationOverrides->value("/a/y.jpg");
  }
  // Turns add up with their sign and go back to 0 at a full turn: 270 + 90 gives 0, and -90 stays
  // -90 instead of becoming 270.
  EXPECT_EQ(plus, (QList<double>{90, 180, 270, 0}));
  EXPECT_EQ(minus, (QList<double>{-90, -180, -270, 0}));
  // A full turn keeps the entry with the value 0 rather than removing it.
  EXPECT_TRUE(s.rotationOverrides->contains("/a/x.jpg"));
}

TEST(ModeState, FolderPathQueuesAndResetsOutsideDeepMode) {
  QELModeState s;
  s.currentDirectory = QString("/a/b");
  LogCapture log;
  s.setFolderPath(QString("/a"), QString("b"), QString("/a/b"));
  EXPECT_FALSE(s.authorizedDirectory.get());  // queued
  TestSupport::spin(20);
  EXPECT_EQ(s.authorizedDirectory.get(), "/a");
  EXPECT_EQ(s.originalFolderPath.get(), "/a/b");
  // The authorised folder changed from none to "/a" outside deep mode, so the place reached in the
  // navigation is dropped.
  EXPECT_TRUE(s.currentDirectory->isEmpty());
  EXPECT_TRUE(log.contains("  - 授权目录: nil -> /a"));
  EXPECT_TRUE(log.contains("QELModeState - 检测到授权目录变化，重置导航状态"));

  log.clear();
  s.setFolderPath(QString("/a"), QString("c"), QString("/a/c"));
  // Counted before the event loop runs again, so these five lines come from the call itself and
  // not from its queued part.
  EXPECT_EQ(log.lines().size(), 5);

  s.setDeepMode(true);
  TestSupport::spin(20);
  // Set only after the loop has run, so that the change queued by the call for "/a/c" cannot clear
  // it.
  s.currentDirectory = QString("/a/c");
  log.clear();
  s.setFolderPath(QString("/z"), std::nullopt, QString("/z"));
  TestSupport::spin(20);
  EXPECT_TRUE(log.contains("QELModeState - 深度模式中，授权目录变化但不重置导航状态"));
  EXPECT_EQ(s.currentDirectory.get(), "/a/c");
}

TEST(ModeState, CurrentDirectoryListsSiblingFolders) {
  const QString root = TestSupport::makeTempDir();
  for (const char* d : {"b/c", "b/a", "b/.hidden", "b/Z"}) QDir().mkpath(root + "/" + d);
  QELModeState s;
  CurrentDirectory::set(s, root + "/b/c");
  // The list is filled some time after set() returns, so it is waited for instead of read at once.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !s.directoryBaseList->isEmpty(); }));
  EXPECT_EQ(s.baseDirectory.get(), root + "/b");
  // The hidden folder is left out, and the order is case-sensitive, with "Z" ahead of "a".
  EXPECT_EQ(s.directoryBaseList.get(), (QStringList{"Z", "a", "c"}));

  s.setDeepMode(true);
  CurrentDirectory::set(s, root + "/b/a");
  TestSupport::spin(30);
  EXPECT_EQ(s.currentDirectory.get(), root + "/b/a");
  EXPECT_EQ(s.baseDirectory.get(), root + "/b");
}

TEST(ModeState, ClearImageDataKeepsLabelsWhenAsked) {
  QELModeState s;
  s.imageFiles = names(2);
  s.selectedImageIndex = 1;
  s.imageAnnotations = {{"IMG_0.JPG", {ImageAnnotation::Color::green, QDateTime::currentDateTimeUtc()}}};
  s.fileTags = {{"IMG_0.JPG", {"绿色"}}};
  // With false only the annotations survive; files, selection and tags go all the same.
  s.clearImageData(false);
  TestSupport::spin(20);
  EXPECT_TRUE(s.imageFiles->isEmpty());
  EXPECT_FALSE(s.selectedImageIndex.get());
  EXPECT_TRUE(s.fileTags->isEmpty());
  EXPECT_EQ(s.imageAnnotations->size(), 1);
}

TEST(ModeState, ClearAndRemoveEmptyTheSharedCaches) {
  // The state only posts; the caches of the services layer observe it.
  ThumbnailCache& cache = ThumbnailCache::shared();
  // The pixels are left uninitialised, which is fine because only the presence of the image is
  // checked.
  const QImage image(4, 4, QImage::Format_RGB32);
  cache.setImage(image, "/shoot/IMG_0.JPG");
  cache.setImage(image, "/shoot/IMG_1.JPG");
  QELModeState s;
  s.imageFiles = names(2);
  // Cache keys are full paths, so the state needs this folder to name "/shoot/IMG_1.JPG" for the
  // file it removes.
  s.originalFolderPath = QString("/shoot");
  s.removeFile(1);
  EXPECT_TRUE(cache.image("/shoot/IMG_0.JPG"));
  EXPECT_FALSE(cache.image("/shoot/IMG_1.JPG"));
  s.clearImageData(true);
  // Read without running the event loop, so the cache has to be emptied within the call itself.
  EXPECT_FALSE(cache.image("/shoot/IMG_0.JPG"));
}

TEST(ModeState, IndicatorsHideAgain) {
  QELModeState s;
  s.showRotateError("boom");
  s.showRestoreIndicator();
  EXPECT_TRUE(s.isRotateErrorVisible.get());
  EXPECT_TRUE(s.isRestoreCountVisible.get());
  EXPECT_TRUE(TestSupport::waitUntil([&] { return !s.isRestoreIndicatorVisible.get(); }, 2000));
  EXPECT_EQ(s.restoreIndicatorOpacity.get(), 0);
  // This wait starts after the one for the restore indicator, so the error may take up to that
  // time plus 4 seconds.
  EXPECT_TRUE(TestSupport::waitUntil([&] { return !s.isRotateErrorVisible.get(); }, 4000));
  // Hiding the error leaves its text in place.
  EXPECT_EQ(s.rotateErrorMessage.get(), "boom");
}

// A second error stays its full time: the first one's timer does not hide it.
TEST(ModeState, ALaterRotateErrorIsNotCutShortByTheEarlierOnesTimer) {
  QELModeState s;
  s.showRotateError("first");
  QElapsedTimer sinceFirst;
  sinceFirst.start();
  // Waiting through the event loop keeps the first error's timer running, so it is still pending
  // when the second error is shown.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return sinceFirst.elapsed() >= 1500; }, 5000));
  s.showRotateError("second");
  QElapsedTimer sinceSecond;
  sinceSecond.start();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !s.isRotateErrorVisible.get(); }, 8000));
  // The earlier timer would have hidden it about 1.5 s in; a coarse timer
  // may fire up to 5 % early, and late under load.
  EXPECT_GE(sinceSecond.elapsed(), 2500);
  EXPECT_EQ(s.rotateErrorMessage.get(), "second");
}

// Assigning one published field to another would copy its owner and field
// number instead of the value, so later writes would notify as another field.
static_assert(!std::is_copy_assignable_v<Published<int>>, "write a = b.get()");
// Plain values must still be assignable, as the tests above do with s.selectedImageIndex = 1.
static_assert(std::is_assignable_v<Published<int>&, const int&>);
