/*
 * Builds small camera card folders in temporary directories and checks what CardReco makes of
 * them. The usual path has three steps: detectCameraType looks at the folder layout, recognize
 * counts the files and looks for a camera model, and makeCardStats joins both into the
 * DigitalCardStats that goes to JSON and back. The first two steps can come back empty, which is
 * how a folder that is no camera's card is told. The expected counts depend on which folders below
 * DCIM qualify, so the file lists are chosen to fall on both sides of those rules.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "CardFixtures.h"
#include "TestSupport.h"
#include "cards/CardReco.h"

using namespace CardFixtures;

TEST(CardReco, ExampleCardGivesItsStatistics) {
  const QString card = TestSupport::makeTempDir(QStringLiteral("EOS_DIGITAL"));
  makeExampleCard(card);
  TestSupport::LogCapture log;
  const auto detection = CardReco::detectCameraType(card);
  ASSERT_TRUE(detection);
  EXPECT_EQ(detection->cameraType, CardReco::CameraType::canonR);
  const auto recognition = CardReco::recognize(*detection);
  ASSERT_TRUE(recognition);
  const auto stats = CardReco::makeCardStats(*detection, *recognition);
  ASSERT_TRUE(stats);
  // QJsonObject writes its keys in sorted order, so the compact text can be compared byte for
  // byte. The comparison would also fail on an extra key, such as one for a camera model that was
  // not found.
  EXPECT_EQ(
      QJsonDocument(stats->toJson()).toJson(QJsonDocument::Compact),
      QByteArray(
          R"({"cameraType":"Canon R","jpgCount":2,"rawCount":1,"rawFormat":"CR3","videoCount":1,"videoFormat":"MP4"})"));
  // Matched as a whole line, the three leading spaces included.
  EXPECT_TRUE(log.lines().contains(
      QStringLiteral("   匹配信息: 检测到 Canon R 系列格式化特征：/DCIM/CANONMSC/M3100.CTG 和 /MISC 目录存在")));
  // Both sides are optionals: a decoding that failed would be empty and would not equal the filled
  // statistics.
  EXPECT_EQ(DigitalCardStats::fromJson(stats->toJson()), stats);
}

TEST(CardReco, SamplePictureGivesTheCameraModel) {
  const QString card = TestSupport::makeTempDir(QStringLiteral("CARD"));
  makeExampleCard(card, QStringLiteral("Canon EOS R5"));
  TestSupport::LogCapture log;
  const auto recognition = CardReco::recognize(*CardReco::detectCameraType(card));
  ASSERT_TRUE(recognition);
  EXPECT_EQ(recognition->cameraModel, QStringLiteral("Canon EOS R5"));
  // The log names the card by the last part of its path, so the expected text takes that part from
  // the path and does not rely on makeTempDir keeping the plain name.
  EXPECT_TRUE(log.contains(QStringLiteral("📷 EXIF 拍摄设备: ") + QFileInfo(card).fileName() +
                           QStringLiteral(" - 机型: Canon EOS R5")));
}

TEST(CardReco, LayoutsAndCountingRules) {
  const QString both = TestSupport::makeTempDir(QStringLiteral("both"));
  makeCanonRLayout(both);
  // The IXUS card further down has this folder too. Here it is added to a complete Canon R layout,
  // and Canon R must win when both fit.
  QDir().mkpath(both + "/DCIM/131CANON");
  EXPECT_EQ(CardReco::detectCameraType(both)->cameraType, CardReco::CameraType::canonR);

  const QString root = TestSupport::makeTempDir(QStringLiteral("x"));
  // The card is a folder of its own below the temporary one, so that its last path part is exactly
  // canon_dc. The expected match text has CANON_DC, so the name is compared without regard to
  // case.
  const QString ixus = root + "/canon_dc";
  writeFile(ixus + "/DCIM/CANONMSC/M3100.CTG");  // no MISC: not a Canon R card
  QDir().mkpath(ixus + "/DCIM/131CANON");
  const auto detected = CardReco::detectCameraType(ixus);
  ASSERT_TRUE(detected);
  EXPECT_EQ(detected->cameraType, CardReco::CameraType::canonIXUS);
  EXPECT_TRUE(detected->matchInfo.endsWith(QStringLiteral("，磁盘名称匹配 CANON_DC")));
  // The parent folder holds a card but has no DCIM of its own; detection does not search
  // downwards.
  EXPECT_FALSE(CardReco::detectCameraType(root));

  // Counted are files directly in DCIM and in folders whose names start with three digits, with
  // extensions in either case. So 1234/c.JPG counts, while 12A (two digits), ABC, MISC, CANONMSC
  // and the nested folder inner do not. The THM file sits in a counted folder but is neither
  // picture nor video.
  for (const char* f : {"100CANON/a.jpg", "100CANON/b.JpEg", "1234/c.JPG", "100CANON/d.CR3", "100CANON/e.THM",
                        "100CANON/._IMG_0001.JPG", "CANONMSC/f.JPG", "MISC/g.JPG", "12A/h.JPG", "ABC/i.JPG",
                        "100CANON/inner/j.JPG", "k.JPG", "l.AVI", "100CANON/m.MP4"})
    writeFile(ixus + "/DCIM/" + f);
  const auto counts = CardReco::canonIXUSStats(ixus);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->jpg, 5);  // a, b, c, ._IMG_0001, k
  EXPECT_EQ(counts->avi, 1);
  // The same tree is counted a second time by the Canon R rules, although it was detected as an
  // IXUS: these functions go by the files and not by the detected type.
  const auto r = CardReco::canonRStats(ixus);
  EXPECT_EQ(r->cr3, 1);
  EXPECT_EQ(r->mp4, 1);
  // The hidden companion sorts first and is taken as the sample; it reads as nothing.
  EXPECT_EQ(CardReco::canonIXUSSampleJPG(ixus), ixus + "/DCIM/100CANON/._IMG_0001.JPG");
  const auto recognition = CardReco::recognize(*detected);
  ASSERT_TRUE(recognition);
  EXPECT_FALSE(recognition->cameraModel);
  const auto stats = CardReco::makeCardStats(*detected, *recognition);
  // d.CR3 and m.MP4 lie in counted folders, yet the IXUS statistics carry no raw format and name
  // AVI as the video format, since the detected type decides which kinds are reported.
  EXPECT_EQ(stats->rawFormat, std::nullopt);
  EXPECT_EQ(stats->videoFormat, QStringLiteral("AVI"));
  // A missing format leaves its key out altogether; it is not written as null.
  EXPECT_FALSE(stats->toJson().contains("rawFormat"));

  // A detection put together by hand gets no further than a real one would: without a DCIM folder
  // there is nothing to recognise.
  EXPECT_FALSE(CardReco::recognize({CardReco::CameraType::unknown, root, {}}));
  EXPECT_FALSE(CardReco::canonRStats(root + "/nothing"));
}

TEST(CardReco, StatsDecodingAndCameraTypeTexts) {
  // jpgCount is missing here, and a missing count makes the whole object invalid instead of being
  // read as 0.
  EXPECT_FALSE(DigitalCardStats::fromJson(QJsonObject{{"cameraType", "Canon R"}, {"rawCount", 0}, {"videoCount", 0}}));
  // A count must be a whole number; 1.5 is refused and not rounded.
  EXPECT_FALSE(DigitalCardStats::fromJson(
      QJsonObject{{"cameraType", "Canon R"}, {"jpgCount", 1.5}, {"rawCount", 0}, {"videoCount", 0}}));
  // Optional fields are read leniently: a null rawFormat is the same as none, and the unknown key
  // extra is ignored.
  const auto s = DigitalCardStats::fromJson(QJsonObject{{"cameraType", "Canon R"},
                                                        {"jpgCount", 1},
                                                        {"rawCount", 0},
                                                        {"videoCount", 0},
                                                        {"rawFormat", QJsonValue()},
                                                        {"extra", 1}});
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->rawFormat);
  EXPECT_EQ(CardReco::cameraTypeFromRaw("Canon IXUS 系列"), CardReco::CameraType::canonIXUS);
  // The stored text has to match exactly; a different case gives no type.
  EXPECT_EQ(CardReco::cameraTypeFromRaw("canon r 系列"), std::nullopt);
}

TEST(CardReco, AnyDcfCardIsRecognisedWithItsOwnKinds) {
  const QString nikon = TestSupport::makeTempDir(QStringLiteral("NIKON_Z6"));
  writeJpeg(nikon + "/DCIM/100NCZ_6/DSC_0001.JPG", QStringLiteral("NIKON CORPORATION"), QStringLiteral("NIKON Z 6"));
  // The NEF files are spread over two numbered folders and differ in the case of their extension,
  // yet must add up to 2 under the one word NEF. The XMP file and the DSC file in the card's root
  // must not show up in any count.
  writeFile(nikon + "/DCIM/100NCZ_6/DSC_0001.NEF");
  writeFile(nikon + "/DCIM/101NCZ_6/DSC_0002.nef");
  writeFile(nikon + "/DCIM/101NCZ_6/DSC_0003.MOV");
  writeFile(nikon + "/DCIM/101NCZ_6/DSC_0003.XMP");
  writeFile(nikon + "/NIKON001.DSC");

  const auto detection = CardReco::detectCameraType(nikon);
  ASSERT_TRUE(detection);
  // The type unknown is a result of its own: the folder is a camera card, of a maker without
  // special rules. An empty detection means no card at all.
  EXPECT_EQ(detection->cameraType, CardReco::CameraType::unknown);
  EXPECT_EQ(CardReco::rawValue(detection->cameraType), QStringLiteral("未知"));
  EXPECT_EQ(CardReco::cameraTypeFromRaw(QStringLiteral("未知")), CardReco::CameraType::unknown);
  const auto recognition = CardReco::recognize(*detection);
  ASSERT_TRUE(recognition);
  EXPECT_EQ(recognition->jpgCount, 1);
  EXPECT_EQ(recognition->rawCount, 2);
  EXPECT_EQ(recognition->videoCount, 1);
  EXPECT_EQ(recognition->rawFormat, QStringLiteral("NEF"));
  EXPECT_EQ(recognition->videoFormat, QStringLiteral("MOV"));
  EXPECT_EQ(recognition->cameraModel, QStringLiteral("NIKON Z 6"));
  const auto stats = CardReco::makeCardStats(*detection, *recognition);
  ASSERT_TRUE(stats);
  // The statistics show a longer text than the raw value 未知 checked above, so the two must not be
  // swapped for each other.
  EXPECT_EQ(stats->cameraType, QStringLiteral("未知相机"));
  EXPECT_EQ(stats->rawFormat, QStringLiteral("NEF"));
  EXPECT_EQ(stats->rawCount, 2);
  EXPECT_EQ(stats->videoFormat, QStringLiteral("MOV"));
  EXPECT_EQ(stats->cameraMakeModel, QStringLiteral("NIKON Z 6"));
  EXPECT_EQ(DigitalCardStats::fromJson(stats->toJson()), stats);

  // Several kinds go under one word each.
  const QString mixed = TestSupport::makeTempDir(QStringLiteral("mixed"));
  // Two raw kinds and two video kinds, and no JPEG. With more than one kind the format becomes the
  // general word RAW or 视频, and without a JPEG there is no picture to read a model from.
  for (const char* f : {"100MSDCF/A.ARW", "100MSDCF/B.DNG", "101_FUJI/C.MP4", "101_FUJI/D.MOV"})
    writeFile(mixed + "/DCIM/" + f);
  const auto mixedDetection = CardReco::detectCameraType(mixed);
  ASSERT_TRUE(mixedDetection);
  const auto both = CardReco::recognize(*mixedDetection);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->rawFormat, QStringLiteral("RAW"));
  EXPECT_EQ(both->videoFormat, QStringLiteral("视频"));
  EXPECT_EQ(both->jpgCount, 0);
  EXPECT_EQ(both->rawCount, 2);
  EXPECT_EQ(both->videoCount, 2);
  EXPECT_FALSE(both->cameraModel);
  const auto mixedStats = CardReco::makeCardStats(*mixedDetection, *both);
  EXPECT_EQ(mixedStats->cameraType, QStringLiteral("未知相机"));
  EXPECT_FALSE(mixedStats->cameraMakeModel);

  // Without a numbered folder below DCIM it is no camera's card.
  struct NotACard {
    const char* what;
    QStringList folders;
    QStringList files;
  };
  // Each entry misses the rule in a different way. In the third, the name 100CANON would do, but
  // it belongs to a file.
  const QList<NotACard> others{
      {"no DCIM", {"PHOTOS/100ABC"}, {}},
      {"DCIM without numbered folders", {"DCIM/ABC", "DCIM/12A"}, {"DCIM/IMG_0001.JPG"}},
      {"a numbered file, not a folder", {"DCIM"}, {"DCIM/100CANON"}},
      {"DCIM is a file", {}, {"DCIM"}},
  };
  for (const NotACard& c : others) {
    SCOPED_TRACE(c.what);
    const QString root = TestSupport::makeTempDir(QStringLiteral("other"));
    for (const QString& f : c.folders) QDir().mkpath(root + "/" + f);
    for (const QString& f : c.files) writeFile(root + "/" + f);
    EXPECT_FALSE(CardReco::isDcfCard(root));
    EXPECT_FALSE(CardReco::detectCameraType(root));
  }
  // The counterpart to the refusals: the Nikon card from above does pass.
  EXPECT_TRUE(CardReco::isDcfCard(nikon));
}

TEST(CardReco, LinksOnTheCardAreNotCounted) {
  const QString outside = TestSupport::makeTempDir(QStringLiteral("outside"));
  // This picture names a camera, so a sample taken through one of the links would be noticed below
  // as a camera model.
  writeJpeg(outside + "/shots/A.JPG", QStringLiteral("Canon"), QStringLiteral("Canon EOS R3"));
  for (const char* f : {"B.JPG", "C.CR3", "D.MP4"}) writeFile(outside + "/shots/" + f);

  const QString card = TestSupport::makeTempDir(QStringLiteral("EOS_DIGITAL"));
  makeCanonRLayout(card);
  writeFile(card + "/DCIM/101CANON/IMG_0001.JPG");
  writeFile(card + "/DCIM/101CANON/IMG_0001.CR3");
  // QFile::link takes the target first and the link's name second. 100CANON sorts before the real
  // 101CANON, so a search that followed links would come to it first.
  ASSERT_TRUE(QFile::link(outside + "/shots", card + "/DCIM/100CANON"));  // a linked numbered folder
  ASSERT_TRUE(QFile::link(outside + "/shots/D.MP4", card + "/DCIM/101CANON/MVI_0002.MP4"));
  ASSERT_TRUE(QFile::link(outside + "/shots/A.JPG", card + "/DCIM/TOP.JPG"));

  const auto counts = CardReco::canonRStats(card);
  ASSERT_TRUE(counts);
  // Following the links would give 4 JPEGs (IMG_0001, A, B and TOP), 2 CR3 and 2 MP4 files. The
  // expected 1, 1 and 0 are the real files alone.
  EXPECT_EQ(counts->jpg, 1);
  EXPECT_EQ(counts->cr3, 1);
  EXPECT_EQ(counts->mp4, 0);
  // The sample comes from a real folder: the linked one's pictures are not this card's.
  EXPECT_EQ(CardReco::canonIXUSSampleJPG(card), card + "/DCIM/101CANON/IMG_0001.JPG");
  const auto recognition = CardReco::recognize(*CardReco::detectCameraType(card));
  ASSERT_TRUE(recognition);
  EXPECT_FALSE(recognition->cameraModel);

  // A card whose only numbered folder is a link is no camera's card.
  const QString linked = TestSupport::makeTempDir(QStringLiteral("linked"));
  QDir().mkpath(linked + "/DCIM");
  // The name has the right form, three digits and five characters, so the refusal comes from its
  // being a link.
  ASSERT_TRUE(QFile::link(outside + "/shots", linked + "/DCIM/100ABCDE"));
  EXPECT_FALSE(CardReco::isDcfCard(linked));
  EXPECT_FALSE(CardReco::detectCameraType(linked));
}
