// What the creative preview takes from one picture's Vision result.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "analysis/vision/VisionPreviewValues.h"

namespace {

TEST(VisionPreviewValues, TagsAreDistinctSortedAndFallBackToTexts) {
  struct Case {
    QStringList objects, scene, text, expected;
  };
  // Objects and scene labels are merged, so "animal" in both lists comes out once. Recognised text
  // is used only when both are empty, which is why the first row drops "ignored".
  const Case cases[] = {
      {{"dog", "animal"}, {"animal"}, {"ignored"}, {"animal", "dog"}},
      {{}, {}, {"b", "a", "b"}, {"a", "b"}},
      {{}, {"sky"}, {}, {"sky"}},
      {{}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    VisionRecognitionResult r;
    r.recognizedObjects = c.objects;
    r.sceneClassification = c.scene;
    r.recognizedText = c.text;
    EXPECT_EQ(VisionPreviewValues::visionTags(r), c.expected);
  }
}

TEST(VisionPreviewValues, MarksAndPeopleMarks) {
  EXPECT_FALSE(VisionPreviewValues::trimmedMark(" \n\t"));
  EXPECT_EQ(*VisionPreviewValues::trimmedMark(" MARK_PEOPLE\n"), "MARK_PEOPLE");
  for (const char* m : {"MARK_PEOPLE", "MARK_PEOPLE_PORTRAIT", "MARK_PEOPLE_SCREENSHOT"})
    EXPECT_TRUE(VisionPreviewValues::isPeopleMark(QString(m))) << m;
  // The mark has to begin with MARK_PEOPLE in upper case; PEOPLE further in, as in
  // MARK_ILLUSTRATION_PEOPLE, is not enough.
  for (const char* m : {"MARK_ILLUSTRATION_PEOPLE", "MARK_ELECTRONICS", "mark_people", ""})
    EXPECT_FALSE(VisionPreviewValues::isPeopleMark(QString(m))) << m;
  EXPECT_FALSE(VisionPreviewValues::isPeopleMark(std::nullopt));
}

TEST(VisionPreviewValues, ReadsTheFolderIndexOffTheGuiThread) {
  // The shoot folder is only named here, not created.
  const QString dir = TestSupport::makeTempDir("vpv") + "/shoot";
  // Needs a flag of its own: an empty index is a valid answer, so got alone could not tell it from
  // no answer yet.
  bool answered = false;
  std::optional<VisionIndexFileData> got;
  QObject context;
  VisionPreviewValues::loadIndexAsync(dir, {"a.jpg"}, &context, [&](std::optional<VisionIndexFileData> index) {
    answered = true;
    got = index;
  });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return answered; }));
  EXPECT_FALSE(got);  // no `_index` beside it
}

}  // namespace
