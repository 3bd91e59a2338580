/*
 * Turns pictures a quarter to the left through the shared rotation service and checks what ends up
 * on disk: bytes, inode, colour labels and displayed colours, along with the log and the failure
 * reason. Each case writes a fixture or hand-built file into a fresh temporary folder, rotates it,
 * and compares the result with bytes or values known beforehand. The access probe, folder picker
 * and before-write hook are installed process-wide, so a test that sets one has to clear it before
 * later tests run. Log texts are compared literally, so rewording a message in the service fails
 * tests here.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QImageReader>
#include <QTransform>
#include <cerrno>
#include <cstring>

#include "ImageFixtures.h"
#include "TestSupport.h"
#include "TestThread.h"
#include "platform/Dispatch.h"
#include "platform/FileAccess.h"
#include "platform/FileTags.h"
#include "platform/ImageSource.h"
#include "platform/WriteBack.h"
#include "services/files/PermissionManager.h"
#include "services/images/ImageRotateService.h"

using TestSupport::LogCapture;

namespace {

// Tests compare this before and after a turn: an equal inode shows the file was written in place,
// not replaced by a renamed copy. A failed stat leaves the struct zeroed, so the result is then 0.
ino_t inodeOf(const QString& path) {
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  return st.st_ino;
}

// The entropy-coded picture of a JPEG: everything from its start-of-scan on.
QByteArray jpegScan(const QByteArray& b) {
  // Starts at 2 to step over the start-of-image marker, which carries no length.
  int pos = 2;
  while (pos + 4 <= b.size() && quint8(b[pos]) == 0xFF) {
    const quint8 marker = quint8(b[pos + 1]);
    if (marker == 0xDA) return b.mid(pos);
    // The big-endian length counts its own two bytes but not the marker, hence the extra 2. A
    // segment FF E0 00 10 at position 2 moves on to 2 + 2 + 16 = 20.
    pos += 2 + ((quint8(b[pos + 2]) << 8) | quint8(b[pos + 3]));
  }
  // Reached when the walk meets something other than a marker or runs out of bytes. Two empty
  // results would compare equal, so a caller has to check that the scan is not empty before
  // relying on a comparison.
  return {};
}

QStringList tagsOf(const QString& path) {
  QStringList tags;
  FileTags::readTags(path, tags);
  return tags;
}

// What the viewer sees: the colour in the displayed image's top-left quadrant.
QColor displayedTopLeft(const QString& path) {
  // Sampling at a quarter of width and height lands in the middle of the quadrant, away from the
  // borders between colours. After one left turn this spot shows what used to be at the top right,
  // which is why callers expect the palette's topRight.
  const QImage img = ImageSource::decode(path, true);
  return img.pixelColor(img.width() / 4, img.height() / 4);
}

// Lossy JPEG coding shifts colours a little, so each channel may differ by up to 59; alpha is not
// compared.
bool sameColour(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) < 60 && std::abs(a.green() - b.green()) < 60 && std::abs(a.blue() - b.blue()) < 60;
}

// Built on first use and then shared by the tests, so it is handed out as const. Width and height
// differ so that a quarter turn shows in the size: 300x200 becomes 200x300.
const QImage& upright() {
  static const QImage img = Fixtures::scene(QSize(300, 200));
  return img;
}

}  // namespace

// 1 → 8 → 3 → 6 → 1 on real JPEG and TIFF files: only the orientation value
// changes, in place, and the colour label stays.
TEST(ImageRotate, QuarterTurnsCycleWithoutTouchingPixelsOrLabels) {
  const QString folder = TestSupport::makeTempDir("rotate-cycle");
  for (const QString& name : {QStringLiteral("IMG_1.jpg"), QStringLiteral("IMG_2.TIF")}) {
    SCOPED_TRACE(name.toStdString());
    const QString path = folder + "/" + name;
    if (name.endsWith(".jpg")) {
      Fixtures::JpegOptions o;
      o.orientation = 1;
      o.thumbnailSize = QSize(160, 107);
      ASSERT_TRUE(Fixtures::writeJpeg(path, upright(), o));
    } else {
      ASSERT_TRUE(Fixtures::writeTiff(path, upright(), 1));
    }
    ASSERT_TRUE(FileTags::writeTags(path, {QStringLiteral("红色")}));
    // The baseline is read after the label is written, so whatever labelling does to the file is
    // not counted against the rotation.
    const ino_t inode = inodeOf(path);
    const QByteArray before = Fixtures::readAll(path);

    // The values expected after each successive left turn, starting from 1. The file is not
    // rewritten between turns, so each step depends on the one before.
    const int expected[] = {8, 3, 6, 1};
    for (int next : expected) {
      LogCapture log;
      ASSERT_TRUE(ImageRotateService::shared().rotateLeft(folder, name, std::nullopt));
      EXPECT_EQ(Fixtures::readExifOrientation(path), next);
      EXPECT_TRUE(log.contains(QString("ImageRotateService - 图像旋转成功: %1, 新方向: %2").arg(name).arg(next)));
      EXPECT_EQ(inodeOf(path), inode);
      EXPECT_EQ(tagsOf(path), QStringList{QStringLiteral("红色")});
      const QByteArray now = Fixtures::readAll(path);
      // The sizes must match before the loop below, which indexes both arrays with the same i. The
      // comparison is with the file before the first turn, not with the previous step.
      ASSERT_EQ(now.size(), before.size());
      int differing = 0;
      for (int i = 0; i < now.size(); ++i) differing += now[i] != before[i];
      EXPECT_LE(differing, 2);  // the orientation value and nothing else
      // Only 8 is one turn away from upright, so only there does the original top-right colour sit
      // at the top left.
      if (next == 8) { EXPECT_TRUE(sameColour(displayedTopLeft(path), Fixtures::mainPalette().topRight)); }
    }
    // The fourth turn restores the value 1, and with it the file's exact bytes.
    EXPECT_EQ(Fixtures::readAll(path), before);
  }
}

TEST(ImageRotate, JpegWithoutOrientationGetsEightAndKeepsItsPicture) {
  const QString folder = TestSupport::makeTempDir("rotate-none");
  const QString path = folder + "/plain.JPG";  // upper-case extension is accepted
  ASSERT_TRUE(Fixtures::writeJpeg(path, upright(), {}));
  // A reading of 0 means that no orientation is stored. The service treats such a picture as
  // upright, so one left turn has to store 8.
  ASSERT_EQ(Fixtures::readExifOrientation(path), 0);
  ASSERT_TRUE(FileTags::writeTags(path, {QStringLiteral("蓝色")}));
  const ino_t inode = inodeOf(path);
  // Adding the orientation changes the metadata, so whole files can't be compared here. The scan
  // alone shows that the picture was not encoded again.
  const QByteArray scan = jpegScan(Fixtures::readAll(path));
  ASSERT_FALSE(scan.isEmpty());

  ASSERT_TRUE(ImageRotateService::shared().rotateLeft(folder, "plain.JPG", std::nullopt));
  EXPECT_EQ(Fixtures::readExifOrientation(path), 8);
  EXPECT_EQ(jpegScan(Fixtures::readAll(path)), scan);
  EXPECT_EQ(inodeOf(path), inode);
  EXPECT_EQ(tagsOf(path), QStringList{QStringLiteral("蓝色")});
  EXPECT_TRUE(sameColour(displayedTopLeft(path), Fixtures::mainPalette().topRight));
  // No safety copy is left behind.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"plain.JPG"});
}

// Orientation 2 is a mirrored one and lies outside the 1, 8, 3, 6 cycle. The call must return
// false, leave the bytes alone and log no success.
TEST(ImageRotate, MirroredOrientationIsReportedAsNotRotated) {
  const QString folder = TestSupport::makeTempDir("rotate-mirror");
  const QString path = folder + "/m.jpg";
  Fixtures::JpegOptions o;
  o.orientation = 2;
  ASSERT_TRUE(Fixtures::writeJpeg(path, upright(), o));
  const QByteArray before = Fixtures::readAll(path);
  LogCapture log;
  EXPECT_FALSE(ImageRotateService::shared().rotateLeft(folder, "m.jpg", std::nullopt));
  EXPECT_EQ(Fixtures::readAll(path), before);
  EXPECT_FALSE(log.lines().filter("图像旋转成功").size());
}

TEST(ImageRotate, BmpPixelsAreTurnedAndStayBmp) {
  const QString folder = TestSupport::makeTempDir("rotate-bmp");
  const QString path = folder + "/b.bmp";
  ASSERT_TRUE(Fixtures::writeQt(path, upright(), "bmp"));
  ASSERT_TRUE(FileTags::writeTags(path, {QStringLiteral("绿色")}));
  const ino_t inode = inodeOf(path);
  // The turn is made in the pixels here, not in an orientation value, so the checks look at the
  // decoded size and colours. The inode and the label must survive even though the picture data is
  // new.
  ASSERT_TRUE(ImageRotateService::shared().rotateLeft(folder, "b.bmp", std::nullopt));
  EXPECT_EQ(QImageReader(path).format(), "bmp");
  EXPECT_EQ(ImageSource::formatOf(path), ImageSource::Format::bmp);
  const QImage turned = ImageSource::decode(path);
  EXPECT_EQ(turned.size(), QSize(200, 300));
  EXPECT_TRUE(sameColour(turned.pixelColor(turned.width() / 4, turned.height() / 4), Fixtures::mainPalette().topRight));
  EXPECT_EQ(inodeOf(path), inode);
  EXPECT_EQ(tagsOf(path), QStringList{QStringLiteral("绿色")});
}

// A palette BMP turned stays a palette BMP with the same colours: the image
// layer's full-colour decodes are not what is written back.
TEST(ImageRotate, APaletteBmpKeepsItsPalette) {
  const QString folder = TestSupport::makeTempDir("rotate-bmp8");
  const QString path = folder + "/p.bmp";
  QImage picture(30, 20, QImage::Format_Indexed8);
  picture.setColorTable({qRgb(200, 30, 40), qRgb(20, 90, 220), qRgb(250, 200, 0)});
  // Fills 10x10 blocks with indexes 0 to 2. The pixel at (29, 0) gets (2 + 0) % 3 = 2 and the one
  // at (0, 0) gets 0, so a turn in the wrong direction gives a different picture.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) picture.setPixel(x, y, (x / 10 + y / 10) % 3);
  ASSERT_TRUE(picture.save(path, "bmp"));
  ASSERT_EQ(QImageReader(path).imageFormat(), QImage::Format_Indexed8);
  ASSERT_TRUE(ImageRotateService::shared().rotateLeft(folder, "p.bmp", std::nullopt));
  // Checked on its own, because the comparison below converts to full colour and would not notice
  // a lost palette.
  EXPECT_EQ(QImageReader(path).imageFormat(), QImage::Format_Indexed8);
  // QTransform turns clockwise for positive angles, so 270 degrees is one quarter to the left.
  // Both sides are converted to RGB32 so that colours are compared, whatever order the palette has
  // in the written file. BMP is lossless here, so equality can be exact.
  const QImage expected = picture.transformed(QTransform().rotate(270)).convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(QImage(path).convertToFormat(QImage::Format_RGB32), expected);
}

TEST(ImageRotate, UnsupportedNamesTouchNothing) {
  const QString folder = TestSupport::makeTempDir("rotate-unsupported");
  ASSERT_TRUE(Fixtures::writeQt(folder + "/p.png", upright(), "png"));
  const QByteArray before = Fixtures::readAll(folder + "/p.png");
  // Only p.png exists. The other two names must still give notTurnable and not fileGone, which
  // pins the name check ahead of any look at the file.
  for (const QString& name : {QStringLiteral("p.png"), QStringLiteral("x.heic"), QStringLiteral("README")}) {
    LogCapture log;
    ImageRotateService::Failure why = ImageRotateService::Failure::none;
    EXPECT_FALSE(ImageRotateService::shared().rotateLeft(folder, name, std::nullopt, {}, &why));
    EXPECT_EQ(why, ImageRotateService::Failure::notTurnable);
    // The whole log is compared, not just searched, so a step taken after the format was refused
    // would show up as an extra line.
    EXPECT_EQ(log.lines(), QStringList({"ImageRotateService - 开始旋转图像: " + name,
                                        "ImageRotateService - 不支持的图像格式: " + name}));
  }
  EXPECT_EQ(Fixtures::readAll(folder + "/p.png"), before);
}

// The rotation after a grant changes the same value the entry changes.
TEST(ImageRotate, AfterGrantPathTurnsTheSameValue) {
  const QString folder = TestSupport::makeTempDir("rotate-after");
  const QString path = folder + "/g.jpg";
  Fixtures::JpegOptions o;
  o.orientation = 6;
  ASSERT_TRUE(Fixtures::writeJpeg(path, upright(), o));
  LogCapture log;
  // Calls the step that normally follows a grant directly, without a permission request. 6 is
  // followed by 1, as in the cycle through rotateLeft.
  ASSERT_TRUE(ImageRotateService::shared().performRotation(folder, "g.jpg", std::nullopt));
  EXPECT_EQ(Fixtures::readExifOrientation(path), 1);
  EXPECT_TRUE(log.contains("ImageRotateService - 原始方向: 6, 新方向: 1"));
  EXPECT_TRUE(log.contains("ImageRotateService - 安全范围访问状态: true"));
  EXPECT_TRUE(log.contains("ImageRotateService - 已停止安全范围访问"));
  ImageRotateService::Failure why = ImageRotateService::Failure::none;
  // rotateFile takes the full path as well as the name, and reports a missing file as fileGone.
  EXPECT_FALSE(ImageRotateService::shared().rotateFile(folder + "/gone.jpg", "gone.jpg", &why));
  EXPECT_EQ(why, ImageRotateService::Failure::fileGone);
}

// A file that is gone is told gone, and no request asks for a grant that
// could not bring it back. A folder that may not be written raises a request;
// the hotkey grant handler sees the answer first, and a grant carries the
// rotation out afterwards.
TEST(ImageRotate, PermissionRequestThenGrantRotates) {
  const QString folder = TestSupport::makeTempDir("rotate-grant");
  const QString path = folder + "/late.jpg";
  QList<bool> handled;
  // Stands in for the hotkey's grant handler. It records the answer and then has to call next,
  // since the rest of the rotation, or the handling of a refusal, hangs on that continuation.
  auto handler = [&](bool granted, const QString& fileName, const QString& folderPath,
                     ImageRotateService::Continuation next) {
    EXPECT_EQ(fileName, "late.jpg");
    EXPECT_EQ(folderPath, folder);
    handled.append(granted);
    next(granted);
  };
  PermissionManager& broker = PermissionManager::shared();
  // Whatever the main queue holds before the marker has run once it has.
  auto drainMainQueue = [] {
    bool reached = false;
    Dispatch::mainAsync([&reached] { reached = true; });
    return TestSupport::waitUntil([&reached] { return reached; });
  };
  LogCapture log;
  ImageRotateService::Failure why = ImageRotateService::Failure::none;
  EXPECT_FALSE(ImageRotateService::shared().rotateLeft(folder, "late.jpg", std::nullopt, handler, &why));
  EXPECT_EQ(why, ImageRotateService::Failure::fileGone);
  // Requests are raised on the main queue, so finding none straight after the call would prove
  // nothing. Draining the queue first makes the absence meaningful.
  ASSERT_TRUE(drainMainQueue());
  EXPECT_FALSE(broker.currentPermissionRequest.get().has_value());
  EXPECT_FALSE(log.contains("ImageRotateService - 权限不足，请求用户授权"));
  EXPECT_TRUE(handled.isEmpty());

  Fixtures::JpegOptions o;
  o.orientation = 1;
  ASSERT_TRUE(Fixtures::writeJpeg(path, upright(), o));
  const QByteArray lockedFolder = QFile::encodeName(folder);
  // Makes the folder look unwritable without changing its mode, which would not hold back root.
  // Only write checks on the folder itself fail; other queries go to the real access call. The
  // path is captured by value because the probe is kept beyond this statement.
  FileAccess::setAccessProbe([lockedFolder](const QByteArray& p, int mode) {
    if (p == lockedFolder && (mode & W_OK)) return EACCES;
    return ::access(p.constData(), mode) == 0 ? 0 : errno;
  });
  EXPECT_FALSE(ImageRotateService::shared().rotateLeft(folder, "late.jpg", std::nullopt, handler, &why));
  // awaitingGrant tells the caller that the false result is not final: the turn may still happen
  // once the request is answered.
  EXPECT_EQ(why, ImageRotateService::Failure::awaitingGrant);
  EXPECT_TRUE(log.contains("ImageRotateService - 文件夹权限: 无写入权限"));
  EXPECT_FALSE(broker.currentPermissionRequest.get().has_value());  // raised on the main queue
  ASSERT_TRUE(TestSupport::waitUntil([&] { return broker.currentPermissionRequest.get().has_value(); }));
  EXPECT_EQ(broker.currentPermissionRequest.get()->operation, "图像左旋转");

  // Refused: nothing happens to the file.
  broker.cancelPermissionRequest();
  // Checked without waiting, so the handler has to run before cancelPermissionRequest returns.
  EXPECT_EQ(handled, QList<bool>{false});
  EXPECT_TRUE(log.contains("ImageRotateService - 用户拒绝授权"));
  EXPECT_EQ(Fixtures::readExifOrientation(path), 1);

  // Asked again and granted: the folder may now be written.
  EXPECT_FALSE(ImageRotateService::shared().rotateLeft(folder, "late.jpg", std::nullopt, handler));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return broker.currentPermissionRequest.get().has_value(); }));
  // The probe goes once the request is up and before the grant, so that the resumed rotation finds
  // a folder it can write to. Removed earlier, the call would not have asked; left in place, the
  // folder would still look unwritable after the grant.
  FileAccess::setAccessProbe({});
  // Answers at once with the suggested folder, so no dialog opens and the grant covers the folder
  // that was asked for.
  broker.setFolderPicker([](const QString& initial, const QString&, const QString&,
                            std::function<void(std::optional<QString>)> answer) { answer(initial); });
  broker.grantAccess(*broker.currentPermissionRequest.get());
  // The turn is done once it says so: the file reads 8 a moment before.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return log.contains("ImageRotateService - 图像旋转成功: late.jpg, 新方向: 8"); }))
      << log.lines().join('\n').toStdString();
  EXPECT_EQ(Fixtures::readExifOrientation(path), 8);
  broker.setFolderPicker({});
  // One answer per request, in order. The first call, on the missing file, added none.
  EXPECT_EQ(handled, (QList<bool>{false, true}));
  EXPECT_TRUE(log.contains("ImageRotateService - 用户授权成功，继续旋转操作"));
  EXPECT_TRUE(log.contains("ImageRotateService - 直接执行旋转操作: late.jpg"));
}

// ---- CR2 orientation patch ----

namespace {

// A TIFF header and IFD0 of three entries, Orientation second; padded to `size`.
QByteArray cr2Bytes(bool littleEndian, quint16 type, quint32 value, int size = 256) {
  // IFD0 sits at 16: its count takes bytes 16 and 17, and the entries start at 18, 30 and 42 and
  // end at 54. The Orientation value is therefore at 30 + 8 = 38. The size must be at least 52,
  // the end of the last write; shorter files are made by cutting the result.
  QByteArray b(size, '\0');
  // Writes the low `width` bytes of v in the chosen order. put(2, 42, 2) gives 2A 00 for
  // little-endian and 00 2A for big-endian.
  auto put = [&](int at, quint32 v, int width) {
    for (int i = 0; i < width; ++i)
      b[at + i] = char((v >> (littleEndian ? 8 * i : 8 * (width - 1 - i))) & 0xFF);
  };
  b[0] = b[1] = littleEndian ? 'I' : 'M';
  put(2, 42, 2);
  put(4, 16, 4);
  b[8] = 'C';
  b[9] = 'R';
  put(16, 3, 2);
  const quint16 tags[3] = {256, 274, 257};
  for (int i = 0; i < 3; ++i) {
    const int e = 18 + 12 * i;
    put(e, tags[i], 2);
    put(e + 2, tags[i] == 274 ? type : 3, 2);
    put(e + 4, 1, 4);
    // A short value fills only the first two bytes of the four-byte field, in either byte order.
    // Writing 8 as four big-endian bytes would put zeros where a reader of type 3 looks.
    if (tags[i] == 274)
      put(e + 8, value, type == 3 ? 2 : 4);
    else
      put(e + 8, 4000, 2);
  }
  return b;
}

QString writeBytes(const QString& path, const QByteArray& bytes) {
  // The file closes when this returns, so a caller can read it back at once. An existing file is
  // emptied and refilled, which keeps its inode; the in-place save in the last test relies on
  // that.
  QFile f(path);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(bytes);
  return path;
}

}  // namespace

TEST(CR2Patch, WritesTheTurnInTheFilesByteOrderAndWidth) {
  const QString folder = TestSupport::makeTempDir("cr2");
  // 16 + 2 + 12 + 8 = 38, which the log line prints in hexadecimal as 0x26.
  const int valueOffset = 16 + 2 + 12 + 8;  // entry 1 of IFD0
  struct Case {
    bool le;
    quint16 type;
    QByteArray expected;  // the value field after turning 1 → 8
  };
  // Types 3 and 4 in both byte orders. The expected bytes are given an explicit length because
  // they contain zeros, which would otherwise end the string early.
  const Case cases[] = {
      {true, 3, QByteArray("\x08\x00", 2)},
      {false, 3, QByteArray("\x00\x08", 2)},
      {true, 4, QByteArray("\x08\x00\x00\x00", 4)},
      {false, 4, QByteArray("\x00\x00\x00\x08", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString("le=%1 type=%2").arg(c.le).arg(c.type).toStdString());
    const QString path = writeBytes(folder + "/x.cr2", cr2Bytes(c.le, c.type, 1));
    const QByteArray before = Fixtures::readAll(path);
    LogCapture log;
    const auto r = ImageRotateService::shared().patchCR2Orientation(path);
    EXPECT_TRUE(r.patched);
    EXPECT_FALSE(r.fileError.has_value());
    EXPECT_EQ(log.lines(), QStringList{QString("CR2Rotate - 已写入 Orientation=8 (原=1) at 0x%1").arg(valueOffset, 0, 16)});
    const QByteArray after = Fixtures::readAll(path);
    EXPECT_EQ(after.mid(valueOffset, c.expected.size()), c.expected);
    // Together with the next check this shows that nothing outside the four-byte value field
    // moved.
    EXPECT_EQ(after.left(valueOffset), before.left(valueOffset));
    EXPECT_EQ(after.mid(valueOffset + 4), before.mid(valueOffset + 4));

    // Four turns return to the start; the length never changes.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ImageRotateService::shared().patchCR2Orientation(path).patched);
    EXPECT_EQ(Fixtures::readAll(path), before);
  }
}

TEST(CR2Patch, RejectsWhatItCannotPatchSafely) {
  const QString folder = TestSupport::makeTempDir("cr2-bad");
  // The edits below use the offsets laid out in cr2Bytes: the IFD0 offset at 4, the entry count at
  // 16, and the Orientation entry at 30 with its type at 32 and its count at 34. Each spoils one
  // thing in an otherwise good file, so the expected log line can come from that alone. The file
  // cut at 50 bytes keeps the Orientation entry, which ends at 42, but loses the end of the third
  // entry at 54.
  QByteArray badOrder = cr2Bytes(true, 3, 1);
  badOrder[1] = 'M';
  QByteArray badMagic = cr2Bytes(true, 3, 1);
  badMagic[2] = 0x2B;
  QByteArray zeroIfd = cr2Bytes(true, 3, 1);
  zeroIfd[4] = 0;
  // The file is 70000 bytes long so that offset 65535 lies inside it. The refusal then comes from
  // the limit on what is read, not from the end of the file.
  QByteArray farIfd = cr2Bytes(true, 3, 1, 70000);
  farIfd[4] = char(0xFF);
  farIfd[5] = char(0xFF);  // 65535: its entry count would end past the bytes read
  QByteArray noTag = cr2Bytes(true, 3, 1);
  noTag[30] = char(0x13);  // tag 275
  QByteArray noEntries = cr2Bytes(true, 3, 1);
  noEntries[16] = 0;
  QByteArray twoValues = cr2Bytes(true, 3, 1);
  twoValues[34] = 2;  // count 2
  QByteArray rational = cr2Bytes(true, 5, 1);
  // Cut off inside IFD0, after its Orientation entry: the entry looks fine,
  // but a truncated IFD0 is damage and nothing is written.
  const QByteArray truncated = cr2Bytes(true, 3, 1).left(50);
  // 2000 entries end at 18 + 2000 * 12 = 24018, well within 70000 bytes, so it is the count itself
  // that is refused.
  QByteArray manyEntries = cr2Bytes(true, 3, 1, 70000);
  manyEntries[16] = char(0xD0);
  manyEntries[17] = char(0x07);  // 2000 entries, all inside the file
  // IFD0 starts inside the bytes read but its entries run past them: only
  // the bytes read are searched.
  QByteArray pastHead = cr2Bytes(true, 3, 1, 70000);
  // Copies IFD0, 2 + 3 * 12 = 38 bytes, without changing the file's length. The copied Orientation
  // entry starts at 65530 + 2 + 12 = 65544: present in the file, but beyond the part that is
  // searched.
  pastHead.replace(65530, 38, pastHead.mid(16, 38));
  pastHead[4] = char(0xFA);
  pastHead[5] = char(0xFF);  // IFD0 at 65530
  const struct {
    QString name;
    QByteArray bytes;
    QString line;
  } cases[] = {
      {"short", cr2Bytes(true, 3, 1).left(15), "CR2Rotate - 文件过小/头部不完整"},
      {"order", badOrder, "CR2Rotate - 非法字节序标记"},
      {"magic", badMagic, "CR2Rotate - 非TIFF魔数: 43"},
      {"zero", zeroIfd, "CR2Rotate - IFD0 偏移无效: 0"},
      {"far", farIfd, "CR2Rotate - IFD0 偏移无效: 65535"},
      {"notag", noTag, "CR2Rotate - 未找到 Orientation 标签"},
      {"empty", noEntries, "CR2Rotate - 未找到 Orientation 标签"},
      {"mirrored", cr2Bytes(false, 3, 2), "CR2Rotate - 新方向非法: 2"},
      {"zero value", cr2Bytes(true, 4, 0), "CR2Rotate - 新方向非法: 0"},
      {"count", twoValues, "CR2Rotate - Orientation 类型不受支持 (type=3, count=2)"},
      {"rational", rational, "CR2Rotate - Orientation 类型不受支持 (type=5, count=1)"},
      {"truncated", truncated, "CR2Rotate - IFD0 条目数异常: 3"},
      {"many entries", manyEntries, "CR2Rotate - IFD0 条目数异常: 2000"},
      {"past the head", pastHead, "CR2Rotate - 未找到 Orientation 标签"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    const QString path = writeBytes(folder + "/bad.cr2", c.bytes);
    LogCapture log;
    const auto r = ImageRotateService::shared().patchCR2Orientation(path);
    EXPECT_FALSE(r.patched);
    // A refusal because of the content leaves fileError empty. It is set when the file can't be
    // read at all, as for the missing file after the loop, so callers can tell the two apart.
    EXPECT_FALSE(r.fileError.has_value());
    // One line and no more: the patch stops at the first thing it finds wrong.
    EXPECT_EQ(log.lines(), QStringList{c.line});
    EXPECT_EQ(Fixtures::readAll(path), c.bytes);
  }
  const auto missing = ImageRotateService::shared().patchCR2Orientation(folder + "/none.cr2");
  EXPECT_TRUE(missing.fileError.has_value());
}

TEST(CR2Patch, RotateLeftOnACr2File) {
  const QString folder = TestSupport::makeTempDir("cr2-rotate");
  writeBytes(folder + "/IMG.CR2", cr2Bytes(true, 3, 6));
  ASSERT_TRUE(FileTags::writeTags(folder + "/IMG.CR2", {QStringLiteral("紫色")}));
  LogCapture log;
  EXPECT_TRUE(ImageRotateService::shared().rotateLeft(folder, "IMG.CR2", std::nullopt));
  EXPECT_TRUE(log.contains("ImageRotateService - CR2 原位更新 Orientation 成功"));
  // The low byte of the little-endian value at offset 38: 6 has become 1.
  EXPECT_EQ(Fixtures::readAll(folder + "/IMG.CR2").at(16 + 2 + 12 + 8), 1);
  EXPECT_EQ(tagsOf(folder + "/IMG.CR2"), QStringList{QStringLiteral("紫色")});

  writeBytes(folder + "/M.cr2", cr2Bytes(true, 3, 5));
  log.clear();
  ImageRotateService::Failure why = ImageRotateService::Failure::none;
  EXPECT_FALSE(ImageRotateService::shared().rotateLeft(folder, "M.cr2", std::nullopt, {}, &why));
  EXPECT_TRUE(log.contains("CR2Rotate - 新方向非法: 5"));
  // Through rotateLeft, the patch's refusal of orientation 5 reaches the caller as a reason of its
  // own, not just as a log line.
  EXPECT_EQ(why, ImageRotateService::Failure::mirrored);
}

// Damaged files: a rotation refuses them or keeps the picture, and never
// replaces a file with an unverified rewrite.
namespace {

// Offset of IFD0's Orientation entry in a little-endian TIFF.
qsizetype tiffOrientationEntry(const QByteArray& b) {
  // Reads little-endian and without bounds checks, so this helper is only for intact little-endian
  // TIFFs such as the fixture, before any damage is done to it.
  auto num = [&](qsizetype at, int width) {
    quint32 v = 0;
    for (int i = 0; i < width; ++i) v |= quint32(quint8(b[at + i])) << (8 * i);
    return v;
  };
  const qsizetype ifd = num(4, 4);
  const quint32 n = num(ifd, 2);
  for (quint32 i = 0; i < n; ++i)
    if (num(ifd + 2 + 12 * i, 2) == 274) return ifd + 2 + 12 * i;
  // No entry found. The caller asserts a positive offset before using it to place the damage.
  return -1;
}

// Overwrites bytes that must already exist; the array does not grow. Writing detaches a QByteArray
// that shares its data, so editing a copy leaves the original fixture as it was.
void putLE(QByteArray& b, qsizetype at, quint32 v, int width) {
  for (int i = 0; i < width; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}

QString writeBytesTo(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(bytes);
  return path;
}

}  // namespace

TEST(ImageRotate, DamagedFilesAreRefusedAndLeftByteForByte) {
  const QString folder = TestSupport::makeTempDir("rotate-damaged");
  ASSERT_TRUE(Fixtures::writeTiff(folder + "/t.tif", upright(), 1));
  const QByteArray tiff = Fixtures::readAll(folder + "/t.tif");
  const qsizetype entry = tiffOrientationEntry(tiff);
  ASSERT_GT(entry, 0);
  Fixtures::JpegOptions withOrientation;
  withOrientation.orientation = 1;
  ASSERT_TRUE(Fixtures::writeJpeg(folder + "/j.jpg", upright(), withOrientation));
  const QByteArray jpeg = Fixtures::readAll(folder + "/j.jpg");
  // The length is given because the signature ends in two zero bytes. The TIFF header follows at
  // exif + 6, which puts its IFD0 offset field at exif + 10.
  const qsizetype exif = jpeg.indexOf(QByteArray("Exif\0\0", 6));
  ASSERT_GT(exif, 0);

  QByteArray count254 = tiff;
  // Within an entry the type is at +2 and the count at +4; the tag itself stays, so the entry is
  // still found but makes no sense.
  putLE(count254, entry + 4, 254, 4);
  QByteArray asciiType = tiff;
  putLE(asciiType, entry + 2, 2, 2);
  QByteArray hugeIfd = tiff;
  const qsizetype ifd0 = qsizetype(quint8(tiff[4]) | quint8(tiff[5]) << 8 | quint8(tiff[6]) << 16 | quint8(tiff[7]) << 24);
  putLE(hugeIfd, ifd0, 60000, 2);
  // Cut off inside IFD0, just after the Orientation entry.
  const QByteArray cut = tiff.left(entry + 14);
  // The cut keeps the entry count, so the expected message quotes the number from the intact file:
  // the count is impossible only because the file is now too short for it.
  const QString cutWhy = QString("IFD0 has an impossible entry count (%1)").arg(quint8(tiff[ifd0]) | quint8(tiff[ifd0 + 1]) << 8);
  QByteArray farIfd0 = jpeg;
  // The embedded TIFF may be in either byte order. Both branches give an offset of at least
  // 0x7FFF0000, far beyond the end of the file.
  if (jpeg.mid(exif + 6, 2) == "II") {
    putLE(farIfd0, exif + 10, 0x7FFF0000, 4);
  } else {
    farIfd0[exif + 10] = char(0x7F);
    farIfd0[exif + 11] = char(0xFF);
  }
  const struct {
    const char* name;
    const char* file;
    QByteArray bytes;
    QString why;
  } cases[] = {
      {"TIFF Orientation with count 254", "c254.tif", count254, "malformed Orientation entry (type 3, count 254)"},
      {"TIFF Orientation of type ASCII", "ascii.tif", asciiType, "malformed Orientation entry (type 2, count 1)"},
      {"TIFF IFD0 with 60000 entries", "huge.tif", hugeIfd, "IFD0 has an impossible entry count (60000)"},
      {"JPEG whose IFD0 lies outside", "far.jpg", farIfd0, "IFD0 lies outside the file"},
      {"TIFF cut inside IFD0", "cut.tif", cut, cutWhy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = writeBytesTo(folder + "/" + c.file, c.bytes);
    LogCapture log;
    ImageRotateService::Failure why = ImageRotateService::Failure::none;
    EXPECT_FALSE(ImageRotateService::shared().rotateLeft(folder, c.file, std::nullopt, {}, &why));
    // Each case must report damaged, whichever part of the structure is broken.
    EXPECT_EQ(why, ImageRotateService::Failure::damaged);
    EXPECT_EQ(Fixtures::readAll(path), c.bytes);
    EXPECT_TRUE(log.contains(QStringLiteral("ImageRotateService - 旋转图像失败: ") + c.why));
    for (const QString& line : log.lines()) EXPECT_FALSE(line.contains("图像旋转成功")) << line.toStdString();
  }
}

// A JPEG whose first segment is DNL instead of APP0: the metadata library's
// rewrite would lose the image data, so the file is left as it was.
TEST(ImageRotate, JpegStartingWithDnlIsLeftAsItWas) {
  const QString folder = TestSupport::makeTempDir("rotate-dnl");
  const QString path = folder + "/dnl.jpg";
  ASSERT_TRUE(Fixtures::writeJpeg(path, upright(), {}));
  QByteArray bytes = Fixtures::readAll(path);
  // Makes sure that byte 3 really is the second byte of an APP0 marker, following FF D8 FF.
  // Changing it to DC then alters the segment's type and leaves its length and contents alone.
  ASSERT_EQ(quint8(bytes[3]), 0xE0);
  bytes[3] = char(0xDC);
  writeBytesTo(path, bytes);
  LogCapture log;
  EXPECT_FALSE(ImageRotateService::shared().rotateLeft(folder, "dnl.jpg", std::nullopt));
  EXPECT_EQ(Fixtures::readAll(path), bytes);
  EXPECT_TRUE(log.contains("ImageRotateService - 旋转图像失败: the rewritten file would not keep the image data"));
  // Hidden files are listed too, so a leftover temporary or safety copy would be noticed.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"dnl.jpg"});
}

// A full disk during the rewrite: the system's own words reach the log and
// the file is untouched; the person reads "磁盘已满" whatever language Qt's
// file texts are in (they are translated where the desktop is Chinese).
// Needs a small tmpfs (root in the test container).
TEST(ImageRotate, AFullDiskIsToldAsSuchInAnyLanguage) {
  // The untranslated round comes first, so a system without the Chinese texts loses only the
  // second round.
  for (const bool translated : {false, true}) {
    SCOPED_TRACE(translated ? "Qt's texts in Chinese" : "Qt's texts untranslated");
    QTranslator chinese;
    if (translated) {
      if (!chinese.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        std::cout << "[  SKIPPED ] no qtbase_zh_CN translation installed" << std::endl;
        continue;
      }
      QCoreApplication::installTranslator(&chinese);
    }
    const QString mountPoint = TestSupport::makeTempDir("rotate-full");
    // Mounting needs privileges. Where it fails, the whole test is skipped, as neither round can
    // run without a small disk.
    if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=256k") != 0)
      GTEST_SKIP() << "cannot mount a small tmpfs here";
    // Unmounts on each way out of the round, including a failed assertion. MNT_DETACH lets the
    // mount go even if something still holds a file open there.
    struct Unmount {
      QString path;
      ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
    } unmount{mountPoint};

    const QString path = mountPoint + "/full.jpg";
    // Written while there is still room, and without an orientation. Such a JPEG has to be
    // rewritten whole, which needs space; patching an existing value in place would not.
    ASSERT_TRUE(Fixtures::writeJpeg(path, Fixtures::scene(QSize(300, 200), Fixtures::mainPalette(), true), {}));
    const QByteArray before = Fixtures::readAll(path);
    {
      // Unbuffered, so each write reaches the disk and reports how much fitted. With buffering, a
      // write could appear to succeed after the disk was full. The file stays when the object
      // goes, and keeps the space taken.
      QFile filler(mountPoint + "/filler");
      ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
      const QByteArray block(4096, 'x');
      // Ends at the first short or failed write, when no full 4096-byte block fits any more.
      while (filler.write(block) == block.size()) {
      }
    }
    LogCapture log;
    ImageRotateService::Failure why = ImageRotateService::Failure::none;
    EXPECT_FALSE(ImageRotateService::shared().rotateLeft(mountPoint, "full.jpg", std::nullopt, {}, &why));
    // The translator is needed only while the service runs. By now the reason has been chosen, so
    // the checks below show that it did not depend on the language of Qt's messages.
    if (translated) QCoreApplication::removeTranslator(&chinese);
    EXPECT_EQ(why, ImageRotateService::Failure::diskFull);
    EXPECT_EQ(ImageRotateService::failureText(why), "磁盘已满");
    EXPECT_EQ(Fixtures::readAll(path), before);
    // With the translator installed the logged error may be in Chinese, so only the untranslated
    // round compares it with the system's own text.
    if (translated) continue;
    bool said = false;
    for (const QString& line : log.lines())
      said = said || (line.startsWith("ImageRotateService - 旋转图像失败: ") &&
                      line.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))));
    EXPECT_TRUE(said) << log.lines().join('\n').toStdString();
  }
}

// Another program saves the picture while we turn it, at the last moment
// before our write (by rename, as editors save, or in place): its save stays
// byte for byte, the file is not turned, nothing of ours is left beside it,
// and the reason is its own. Every way a file is turned: a JPEG's value
// patched in place, a JPEG without EXIF rewritten whole, a BMP's pixels, a
// CR2's value.
TEST(ImageRotate, AnotherProgramsSaveDuringATurnStaysAndTheFileIsNotTurned) {
  // Builds the bytes in a temporary folder of its own, so the raced folder holds just the picture
  // when its contents are listed at the end.
  const auto jpeg = [](int orientation, const Fixtures::Palette& palette) {
    Fixtures::JpegOptions o;
    o.orientation = orientation;
    const QString temp = TestSupport::makeTempDir("jpeg") + "/x.jpg";
    EXPECT_TRUE(Fixtures::writeJpeg(temp, Fixtures::scene(QSize(300, 200), palette), o));
    return Fixtures::readAll(temp);
  };
  const auto bmp = [](const QColor& colour) {
    QImage image(60, 40, QImage::Format_RGB32);
    image.fill(colour);
    const QString temp = TestSupport::makeTempDir("bmp") + "/x.bmp";
    EXPECT_TRUE(Fixtures::writeQt(temp, image, "bmp"));
    return Fixtures::readAll(temp);
  };
  // Each pair differs, so an overwritten or turned save can't pass for an untouched one. The two
  // CR2 files differ only in length, 256 against 512 bytes, and both hold orientation 1.
  const struct {
    const char* what;
    const char* name;
    QByteArray ours;
    QByteArray theirs;
  } kinds[] = {
      {"a JPEG whose value is patched", "IMG_0031.JPG", jpeg(1, Fixtures::mainPalette()),
       jpeg(6, Fixtures::thumbPalette())},
      {"a JPEG without EXIF, rewritten", "IMG_0032.JPG", jpeg(0, Fixtures::mainPalette()),
       jpeg(0, Fixtures::thumbPalette())},
      {"a BMP", "B.bmp", bmp(Qt::darkCyan), bmp(Qt::darkRed)},
      {"a CR2", "IMG_0033.CR2", cr2Bytes(true, 3, 1), cr2Bytes(true, 3, 1, 512)},
  };
  // A rename puts a new inode at the path, while saving in place keeps the old one. Running both
  // shows that the change is noticed either way.
  const struct {
    const char* what;
    bool byRename;
  } saves[] = {{"saved by rename", true}, {"saved in place", false}};
  for (const auto& kind : kinds) {
    for (const auto& save : saves) {
      SCOPED_TRACE(std::string(kind.what) + ", " + save.what);
      const QString folder = TestSupport::makeTempDir("rotate-raced");
      const QString path = folder + "/" + kind.name;
      writeBytes(path, kind.ours);
      int saved = 0;
      // Runs just before the service writes, after it has read the file, which is the moment when
      // another save would be lost.
      WriteBack::setBeforeWriteHook([&](const QString& at) {
        // The first call for this path finds saved at 0 and goes on; later ones return but still
        // count. The check for exactly 1 below therefore also shows that the write was not tried a
        // second time.
        if (at != path || saved++) return;
        if (save.byRename) {
          // Written beside the picture because a rename works only within one file system. The
          // rename also removes the hidden name, so the folder listing below can expect the
          // picture alone.
          writeBytes(folder + "/.n.jpg", kind.theirs);
          ASSERT_EQ(::rename(QFile::encodeName(folder + "/.n.jpg").constData(), QFile::encodeName(path).constData()), 0);
        } else {
          writeBytes(path, kind.theirs);
        }
      });
      LogCapture log;
      ImageRotateService::Failure why = ImageRotateService::Failure::none;
      const bool turned = ImageRotateService::shared().rotateLeft(folder, kind.name, std::nullopt, {}, &why);
      // The hook holds references to this round's variables, so it is cleared right after the
      // call, before they go out of scope.
      WriteBack::setBeforeWriteHook(nullptr);
      EXPECT_EQ(saved, 1);
      EXPECT_FALSE(turned);
      EXPECT_EQ(why, ImageRotateService::Failure::changedElsewhere);
      EXPECT_EQ(ImageRotateService::failureText(why), "文件已被其他程序修改，未旋转");
      EXPECT_EQ(Fixtures::readAll(path), kind.theirs);
      EXPECT_TRUE(log.lines().filter(QStringLiteral("图像旋转成功: ") + kind.name).isEmpty())
          << log.lines().join('\n').toStdString();
      EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{kind.name});
    }
  }
}
