// Index images: sizing, the reuse rule, the run's stream and progress, the index folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSet>
#include <QThread>

#include "Leftovers.h"
#include "TestSupport.h"
#include "platform/WorkerPools.h"
#include "roll/client/RollIndexImages.h"

using TestSupport::LogCapture;
using TestSupport::makeTempDir;

namespace {

// Integer halves place the red block, so 1600x1200 gets 800x600 of it. The image has no alpha
// channel, unlike the one the saving test builds itself.
QImage picture(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QPainter p(&image);
  p.fillRect(0, 0, size.width() / 2, size.height() / 2, Qt::red);  // top left marks "upright"
  return image;
}

// `size` is that of the stored pixels. The transformation goes in as metadata, so a reader that
// honours it sees width and height swapped for a quarter turn. The explicit format wins over the
// suffix, which lets a name and its content disagree.
bool writePicture(const QString& path, QSize size, const char* format = "png",
                  QImageIOHandler::Transformations t = QImageIOHandler::TransformationNone) {
  QImageWriter writer(path, format);
  writer.setTransformation(t);
  return writer.write(picture(size));
}

// Encoded in memory so that a test can cut the bytes short, or write the same bytes many times
// over, without encoding each time.
QByteArray jpegBytes(QSize size) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture(size).save(&buffer, "jpeg", 80);
  return bytes;
}

// True only when the whole array was taken. Empty `bytes` also succeed (0 == 0) and leave an empty
// file, which the reuse test relies on; an existing file is truncated first.
bool indexImagesWriteBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

const QString kWarnPrefix = QStringLiteral("⚠️ [RollIndexAction] 图片缩放后长边不符合要求: ");

// What one run reported. `counts` and `totals` grow together, one entry per progress call, so
// equal positions belong to the same call. `finished` is the stream's state after it was drained,
// not whether the run succeeded.
struct RunResult {
  std::optional<RollSyncError> error;
  QList<int> counts;
  QList<int> totals;
  QStringList streamed;
  bool finished = false;
};

// Starts a run, blocks until its completion callback has come or the wait gives up, then empties
// the stream into the result. The callbacks hold references to locals of this function, so the
// wait has to come before anything is returned.
RunResult runAndWait(const QString& rollId, const QString& folder) {
  RunResult result;
  auto stream = std::make_shared<IndexImageStream>();
  bool done = false;
  RollIndexAction::generateIndexImages(
      rollId, folder, stream,
      [&](int c, int total) {
        // The callbacks fill `result` with no lock. That works only because they arrive on the
        // thread that is waiting here, so the thread is checked on each call.
        EXPECT_TRUE(QThread::currentThread() == qApp->thread());
        result.counts << c;
        result.totals << total;
      },
      [&](std::optional<RollSyncError> e) {
        result.error = e;
        done = true;
      });
  EXPECT_TRUE(TestSupport::waitUntil([&] { return done; }, 30000));
  while (auto path = stream->tryNext()) result.streamed << *path;
  // Read after the drain: a finished stream may still hold paths, and only finished plus empty
  // means that nothing more will come. Runs that fail early are expected to leave this false.
  result.finished = stream->isFinished();
  return result;
}

}  // namespace

// 6000x4000 scales by 800/6000 to 800x533.3, and the odd 533 drops to 532. 1089x817 is expected at
// 798, so the long edge itself can land below 800. Smaller pictures are not enlarged, only made
// even: 641x481 becomes 640x480. 3000x3 would be 0.8 high and so 0. The `{}` expected there is a
// default QSize, which is -1x-1 and not 0x0.
TEST(RollIndexSizing, LongEdgeCutTo800ThenSidesMadeEvenDownwards) {
  struct Case {
    QSize decoded;
    QSize expected;
  } const cases[] = {
      {{6000, 4000}, {800, 532}}, {{4000, 6000}, {532, 800}}, {{1089, 817}, {798, 600}},
      {{800, 600}, {800, 600}},   {{799, 600}, {798, 600}},   {{800, 601}, {800, 600}},
      {{641, 481}, {640, 480}},   {{400, 300}, {400, 300}},   {{5472, 3648}, {800, 532}},
      {{4032, 3024}, {800, 600}}, {{1, 1}, {}},               {{3000, 3}, {}},  // a side of 0: not indexable
  };
  for (const Case& c : cases)
    EXPECT_EQ(RollIndexAction::indexSize(c.decoded), c.expected) << c.decoded.width() << "x" << c.decoded.height();
}

// The processor count is clamped: 0 and 1 still give two slots, 3 stays 3, and 8 or 64 give four.
TEST(RollIndexSizing, SlotsFollowProcessorsWithinTwoToFour) {
  const std::pair<int, int> cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {4, 4}, {8, 4}, {64, 4}};
  for (auto [cpus, expectedSlots] : cases) EXPECT_EQ(RollIndexAction::slotCount(cpus), expectedSlots) << cpus;
}

// The warning depends on more than the final size. 799x600 loses one pixel to evenness, ends at
// 798 and warns, while 400x300 ends far lower and stays quiet because it was that small to begin
// with.
TEST(RollIndexImage, RedrawWarnsOnlyWhenTheLongEdgeEndsBelow799) {
  const QString dir = makeTempDir("sizing");
  struct Case {
    QSize size;
    QSize expected;
    bool warns;
  } const cases[] = {
      {{2400, 1600}, {800, 532}, false}, {{1089, 817}, {798, 600}, true}, {{799, 600}, {798, 600}, true},
      {{800, 601}, {800, 600}, false},   {{800, 600}, {800, 600}, false}, {{400, 300}, {400, 300}, false},
  };
  for (const Case& c : cases) {
    const QString path = dir + QStringLiteral("/p%1x%2.png").arg(c.size.width()).arg(c.size.height());
    ASSERT_TRUE(writePicture(path, c.size));
    // Created anew for each case, after the source was written, so that the count of one warning
    // below can't include a line from an earlier case.
    LogCapture log;
    const QImage image = RollIndexAction::processImageForIndex(path);
    EXPECT_EQ(image.size(), c.expected) << qPrintable(path);
    const QStringList warnings = log.lines().filter(kWarnPrefix);
    if (c.warns) {
      ASSERT_EQ(warnings.size(), 1) << qPrintable(path);
      // Both warning cases end at 798, so one literal serves them. The whole line is compared,
      // including the single decimal and the punctuation; a change to the log format has to be
      // made here too.
      EXPECT_EQ(warnings[0], kWarnPrefix + QStringLiteral("798.0 (期望: 800.0, 用户设置: 1600.0)"));
    } else {
      EXPECT_TRUE(warnings.isEmpty()) << qPrintable(path);
    }
  }
}

TEST(RollIndexImage, OrientationIsAppliedBeforeSizing) {
  const QString path = makeTempDir("orient") + QStringLiteral("/turned.jpg");
  // Stored landscape, EXIF says turn 90°: the index image is portrait.
  ASSERT_TRUE(writePicture(path, {1200, 600}, "jpeg", QImageIOHandler::TransformationRotate90));
  // Turned, 1200x600 is 600x1200, and a long edge of 800 makes that 400x800. If the turn were
  // ignored, the result would be 800x400.
  const QImage image = RollIndexAction::processImageForIndex(path);
  EXPECT_EQ(image.size(), QSize(400, 800));
}

// Three different failures, namely bytes that no decoder accepts, a folder with a picture's name
// and a path with nothing there, must all come back as a null image. That is the one sign of
// failure a caller has to check.
TEST(RollIndexImage, UndecodableOrEmptyPicturesGiveNoImage) {
  const QString dir = makeTempDir("bad");
  ASSERT_TRUE(indexImagesWriteBytes(dir + "/garbage.jpg", "not a picture"));
  ASSERT_TRUE(QDir().mkpath(dir + "/folder.jpg"));
  for (const QString& name : {QStringLiteral("garbage.jpg"), QStringLiteral("folder.jpg"), QStringLiteral("missing.jpg")})
    EXPECT_TRUE(RollIndexAction::processImageForIndex(dir + '/' + name).isNull()) << qPrintable(name);
}

TEST(RollIndexImage, SavedAtomicallyAsJpegWithoutTemporaries) {
  const QString dir = makeTempDir("save");
  const QString dest = dir + "/IMG_0003.PNG";  // the source's name, JPEG content
  // Fully transparent pixels have colour value 0, and JPEG stores no alpha. Simply dropping the
  // channel would turn the picture black, so the save has to lay it on white first.
  QImage withAlpha(300, 200, QImage::Format_ARGB32);
  withAlpha.fill(Qt::transparent);
  ASSERT_TRUE(RollIndexAction::saveIndexImage(withAlpha, dest));
  QImageReader reader(dest);
  // The name says PNG, so the format found by the reader shows that the content was written as
  // JPEG regardless of the suffix.
  EXPECT_EQ(reader.format(), QByteArray("jpeg"));
  const QImage back = reader.read();
  EXPECT_EQ(back.size(), QSize(300, 200));
  // The limit is 240 and not 255 to leave room for JPEG's rounding; a black background would give
  // a value near 0.
  EXPECT_GT(qGray(back.pixel(10, 10)), 240);  // transparency on white, not black
  // Hidden entries are listed as well, since a temporary with a leading dot would otherwise go
  // unnoticed. Comparing the whole list also catches a leftover under any other name.
  EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"IMG_0003.PNG"});
  EXPECT_TRUE(RollIndexAction::isCompleteIndexImage(dest));

  // A link at the name is refused, and the failure is logged.
  ASSERT_TRUE(QFile::link(dir + "/elsewhere.jpg", dir + "/link.jpg"));
  LogCapture log;
  // The link points at a file that does not exist. Writing through it would create
  // `elsewhere.jpg`, which is why the next check looks at the target and not at the link.
  EXPECT_FALSE(RollIndexAction::saveIndexImage(withAlpha, dir + "/link.jpg"));
  EXPECT_FALSE(QFileInfo::exists(dir + "/elsewhere.jpg"));
  EXPECT_EQ(log.lines().filter(QStringLiteral("❌ [RollIndexAction] 保存图片失败: ")).size(), 1);
}

// An index image counts as complete only if it is a regular file, not a link or folder, holds a
// whole JPEG and is no larger than an index image may be. Each bad file here breaks one of these
// conditions, so a failure names the condition that was lost.
TEST(RollIndexImage, OnlyCompleteIndexImagesAreReused) {
  const QString dir = makeTempDir("complete");
  const QByteArray good = jpegBytes({800, 532});
  ASSERT_TRUE(indexImagesWriteBytes(dir + "/good.jpg", good));
  // The first half still starts with a valid JPEG header that states 800x532. Reading format and
  // size alone would accept it, so the check has to notice that the end is missing.
  ASSERT_TRUE(indexImagesWriteBytes(dir + "/truncated.jpg", good.left(good.size() / 2)));
  ASSERT_TRUE(indexImagesWriteBytes(dir + "/empty.jpg", {}));
  // A whole, readable JPEG, but its long edge of 1200 is above the 800 that index images are cut
  // to.
  ASSERT_TRUE(indexImagesWriteBytes(dir + "/too-big.jpg", jpegBytes({1200, 800})));
  // At 100x100 this is within the size limit and its file will be called `.jpg`, so only its
  // content, PNG, can disqualify it.
  QByteArray png;
  {
    QBuffer b(&png);
    b.open(QIODevice::WriteOnly);
    picture({100, 100}).save(&b, "png");
  }
  ASSERT_TRUE(indexImagesWriteBytes(dir + "/png.jpg", png));
  // The target is the very file that passes as `good.jpg`; the link alone makes the difference.
  ASSERT_TRUE(QFile::link(dir + "/good.jpg", dir + "/link.jpg"));
  ASSERT_TRUE(QDir().mkpath(dir + "/folder.jpg"));

  const std::pair<const char*, bool> cases[] = {{"good.jpg", true},     {"truncated.jpg", false}, {"empty.jpg", false},
                                                {"too-big.jpg", false}, {"png.jpg", false},       {"link.jpg", false},
                                                {"folder.jpg", false},  {"missing.jpg", false}};
  for (auto [name, complete] : cases)
    EXPECT_EQ(RollIndexAction::isCompleteIndexImage(dir + '/' + name), complete) << name;
}

// The suffix decides, whatever its case. A bare `jpg` has no suffix and `.jpg` has no name before
// it, so both are left out, as is `d.raw`. Names starting with `._` are kept.
TEST(RollIndexListing, PicturesOnlyHiddenIncludedPlainStringOrder) {
  const QString dir = makeTempDir("list");
  for (const char* name : {"IMG_9.jpg", "IMG_10.jpg", "img_0002.jpg", "IMG_0001.JPG", "IMG_0003.PNG", "._IMG_0001.JPG",
                           "a.CR3", "b.heic", "c.WebP", "notes.txt", "jpg", ".jpg", "d.raw", "e.HEIF"})
    ASSERT_TRUE(indexImagesWriteBytes(dir + '/' + name, "x"));
  // Only the name is looked at, so a folder called `x.jpg` is listed too. Whoever uses the list
  // must expect entries that can't be decoded; for a folder, `processImageForIndex` gives a null
  // image.
  ASSERT_TRUE(QDir().mkpath(dir + "/x.jpg"));
  // Plain character order: `IMG_10` comes before `IMG_9` because '1' is below '9', and `img_0002`
  // comes after all the capitals. This is not the numeric order used for a roll's original order.
  EXPECT_EQ(RollIndexAction::listImageFiles(dir),
            (QStringList{"._IMG_0001.JPG", "IMG_0001.JPG", "IMG_0003.PNG", "IMG_10.jpg", "IMG_9.jpg", "a.CR3", "b.heic",
                         "c.WebP", "e.HEIF", "img_0002.jpg", "x.jpg"}));
  // A folder that does not exist gives the same empty list as one without pictures, so the caller
  // can't tell the two apart from this result.
  EXPECT_TRUE(RollIndexAction::listImageFiles(dir + "/missing").isEmpty());
}

// The trailing slash in the second case must not matter. Taken literally, the parent of
// `/Volumes/Card/JPG/` would be `JPG` itself, and the index would land among the pictures.
TEST(RollIndexFolder, BesideThePictureFolderNamedAfterTheRoll) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"R42", "/Volumes/Card/JPG", "/Volumes/Card/R42-IDX-DIR"},
      {"R42", "/Volumes/Card/JPG/", "/Volumes/Card/R42-IDX-DIR"},
      {"X", "/a/b/Shoot", "/a/b/X-IDX-DIR"},
  };
  for (auto [id, folder, expected] : cases) EXPECT_EQ(RollIndexAction::indexDirectoryPath(id, folder), expected) << folder;
}

TEST(RollIndexFolder, CreatedOnceRefusedWhenAFileOrLinkOrBadIdStandsInTheWay) {
  const QString parent = makeTempDir("idx");
  const QString folder = parent + "/Shoot";
  ASSERT_TRUE(QDir().mkpath(folder));
  {
    LogCapture log;
    EXPECT_EQ(RollIndexAction::ensureIndexDirectory("X", folder), parent + "/X-IDX-DIR");
    // The whole log is compared, so creating the folder must write exactly this one line.
    EXPECT_EQ(log.lines(), QStringList{"✅ [RollIndexAction] 创建索引目录: " + parent + "/X-IDX-DIR"});
    log.clear();
    EXPECT_EQ(RollIndexAction::ensureIndexDirectory("X", folder), parent + "/X-IDX-DIR");
    EXPECT_TRUE(log.lines().isEmpty());  // reused without a line
  }
  ASSERT_TRUE(indexImagesWriteBytes(parent + "/F-IDX-DIR", "x"));
  ASSERT_TRUE(QDir().mkpath(parent + "/elsewhere"));
  ASSERT_TRUE(QFile::link(parent + "/elsewhere", parent + "/L-IDX-DIR"));
  // F is blocked by a file, L by a link. The link leads to a real folder and is refused all the
  // same, so that index images can't end up somewhere else.
  for (const char* id : {"F", "L"}) {
    LogCapture log;
    EXPECT_FALSE(RollIndexAction::ensureIndexDirectory(id, folder)) << id;
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("⚠️ [RollIndexAction] %1-IDX-DIR 路径存在但不是目录").arg(id)});
  }
  // The id becomes part of a folder name, so one that contains a separator, steps up to the parent
  // or is empty has to be refused before anything is made.
  for (const char* id : {"../x", "a/b", ""}) {
    EXPECT_FALSE(RollIndexAction::ensureIndexDirectory(id, folder)) << id;
  }
  EXPECT_FALSE(QFileInfo::exists(parent + "/x-IDX-DIR"));
  // Joined blindly, the id `a/b` would give `a/b-IDX-DIR` and leave a folder `a` behind, even if a
  // later step then failed.
  EXPECT_FALSE(QFileInfo::exists(parent + "/a"));
}

TEST(RollIndexRun, EveryPictureCountedOnlyIndexedOnesStreamedTruncatedRenderedAgain) {
  const QString parent = makeTempDir("run");
  const QString folder = parent + "/Shoot";
  ASSERT_TRUE(QDir().mkpath(folder));
  // Kept in sorted order, because the sorted stream is compared with a list built from it. The
  // suffixes vary since an index image takes its source's name unchanged: `A_0002.png` will hold a
  // JPEG.
  const QStringList good{"A_0001.jpg", "A_0002.png", "A_0003.JPG", "A_0004.jpg", "A_0005.jpg", "A_0006.jpg",
                         "A_0007.jpg", "A_0008.jpg", "A_0009.jpg"};
  for (const QString& name : good)
    ASSERT_TRUE(writePicture(folder + '/' + name, {1600, 1200}, name.endsWith("png") ? "png" : "jpeg"));
  ASSERT_TRUE(indexImagesWriteBytes(folder + "/A_0010.jpg", "broken"));
  ASSERT_TRUE(indexImagesWriteBytes(folder + "/notes.txt", "not a picture"));

  // Earlier runs left one complete index image of this very picture (kept as
  // it is), complete ones made from no known picture or from another one, and
  // one cut short: those are rendered again.
  const QString index = parent + "/R1-IDX-DIR/Shoot";
  ASSERT_TRUE(QDir().mkpath(index));
  // 640x480 is chosen to differ from what a run makes of these 1600x1200 sources, which is
  // 800x600. The size found later therefore tells a kept image from one rendered again.
  QImage small(640, 480, QImage::Format_RGB32);
  small.fill(Qt::gray);
  // Both the stamp and the content hash match the current source. This is the only one of the
  // planted images that fulfils everything needed for reuse.
  ASSERT_TRUE(RollIndexAction::saveIndexImage(small, index + "/A_0001.jpg",
                                              RollIndexAction::sourceStamp(folder + "/A_0001.jpg"),
                                              RollIndexAction::contentHash(folder + "/A_0001.jpg")));
  EXPECT_EQ(RollIndexAction::madeFrom(index + "/A_0001.jpg"), RollIndexAction::sourceStamp(folder + "/A_0001.jpg"));
  const qint64 keptSize = QFileInfo(index + "/A_0001.jpg").size();
  const QByteArray kept = jpegBytes({640, 480});
  ASSERT_TRUE(indexImagesWriteBytes(index + "/A_0002.png", kept));
  // Cut by 100 bytes at the end, so its header still reads well. It also carries no stamp, like
  // `A_0002.png` above.
  ASSERT_TRUE(indexImagesWriteBytes(index + "/A_0003.JPG", kept.left(kept.size() - 100)));
  ASSERT_TRUE(RollIndexAction::saveIndexImage(small, index + "/A_0004.jpg", "1|2"));
  // One of this very picture made before index images carried what the picture is.
  ASSERT_TRUE(RollIndexAction::saveIndexImage(small, index + "/A_0005.jpg",
                                              RollIndexAction::sourceStamp(folder + "/A_0005.jpg")));

  LogCapture log;
  const RunResult r = runAndWait("R1", folder);
  EXPECT_FALSE(r.error.has_value());
  EXPECT_TRUE(r.finished);
  // Ten is the nine good pictures plus the broken one; `notes.txt` is not a picture and does not
  // count. It is an ASSERT because `last()` below needs a list that is not empty.
  ASSERT_EQ(r.counts.size(), 10);
  EXPECT_EQ(QSet<int>(r.counts.begin(), r.counts.end()), (QSet<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(r.counts.last(), 10);  // the GUI thread gets them in the order they were counted
  EXPECT_EQ(QSet<int>(r.totals.begin(), r.totals.end()), QSet<int>{10});
  QStringList expected;
  for (const QString& name : good) expected << index + '/' + name;
  QStringList streamed = r.streamed;
  // Pictures are worked on side by side, so the order in the stream depends on which is done
  // first. Only the set of paths is fixed, hence the sort before comparing.
  streamed.sort();
  EXPECT_EQ(streamed, expected);
  EXPECT_EQ(log.lines().filter("⚠️ [RollIndexAction] 处理图片失败: ").size(), 1);
  EXPECT_TRUE(log.contains("⚠️ [RollIndexAction] 处理图片失败: A_0010.jpg"));

  EXPECT_EQ(QFile(index + "/A_0001.jpg").size(), keptSize);  // reused, not rewritten
  EXPECT_EQ(QImageReader(index + "/A_0001.jpg").size(), QSize(640, 480));
  EXPECT_TRUE(RollIndexAction::isCompleteIndexImage(index + "/A_0003.JPG"));
  // The four planted images that didn't qualify must now have the fresh size and carry both the
  // stamp and the content of their own source; without these, the next run would render them once
  // more.
  for (const char* again : {"/A_0002.png", "/A_0003.JPG", "/A_0004.jpg", "/A_0005.jpg"}) {
    EXPECT_EQ(QImageReader(index + again).size(), QSize(800, 600)) << again;
    EXPECT_EQ(RollIndexAction::madeFrom(index + again), RollIndexAction::sourceStamp(folder + again)) << again;
    EXPECT_EQ(RollIndexAction::contentOf(index + again), RollIndexAction::contentHash(folder + again)) << again;
  }
  // For a JPEG the recorded content has to include the part about the picture itself, not just the
  // hash of the whole file.
  EXPECT_FALSE(PictureContent::fromText(RollIndexAction::contentHash(folder + "/A_0005.jpg")).image.isEmpty());
  EXPECT_EQ(QImageReader(index + "/A_0009.jpg").size(), QSize(800, 600));
  EXPECT_EQ(QImageReader(index + "/A_0002.png").format(), QByteArray("jpeg"));
  // A picture that failed leaves no file under its name, neither empty nor partial, so a later run
  // will try it again.
  EXPECT_FALSE(QFileInfo::exists(index + "/A_0010.jpg"));
  EXPECT_FALSE(QFileInfo::exists(index + "/notes.txt"));
  // Nothing but index images is left behind (no temporaries).
  EXPECT_EQ(QDir(index).entryList(QDir::Files | QDir::Hidden).size(), 9);
}

// A sync killed mid-write leaves hidden temporaries in the index folder; the
// next run removes its own stale ones and nothing else.
TEST(RollIndexRun, TemporariesOfAKilledRunGoOnTheNextRun) {
  const QString parent = makeTempDir("leftovers");
  const QString folder = parent + "/Shoot";
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(writePicture(folder + "/A_0001.jpg", {400, 300}, "jpeg"));
  const QString index = parent + "/R2-IDX-DIR/Shoot";
  ASSERT_TRUE(QDir().mkpath(index));
  const TestSupport::Leftovers left = TestSupport::plantLeftovers(index, ".qeltmp-k3j2h1");

  const RunResult r = runAndWait("R2", folder);
  EXPECT_FALSE(r.error.has_value());
  EXPECT_FALSE(QFileInfo::exists(left.stale));
  // Removing too much would be as wrong as removing too little: the planted files in `kept` have
  // to survive the same run that deletes the stale one.
  for (const QString& p : left.kept) EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
  EXPECT_TRUE(RollIndexAction::isCompleteIndexImage(index + "/A_0001.jpg"));
}

// An error comes through the completion callback only; the stream is not marked finished. A
// consumer that waited on the stream alone would not learn that the run is over.
TEST(RollIndexRun, EarlyFailuresLeaveTheStreamOpen) {
  const QString parent = makeTempDir("early");
  const QString empty = parent + "/Empty";
  ASSERT_TRUE(QDir().mkpath(empty));
  ASSERT_TRUE(indexImagesWriteBytes(empty + "/readme.txt", "x"));
  {
    const RunResult r = runAndWait("E1", empty);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(*r.error, RollSyncError::fileError("文件夹中没有图片文件"));
    EXPECT_FALSE(r.finished);
    EXPECT_TRUE(r.counts.isEmpty());
    EXPECT_TRUE(QFileInfo(parent + "/E1-IDX-DIR").isDir());  // made before the listing, and kept
  }
  ASSERT_TRUE(indexImagesWriteBytes(parent + "/E2-IDX-DIR", "x"));
  // The same folder now has a picture, so the run can no longer fail for lack of one. What remains
  // is the file standing where the index folder belongs, and the message must name both paths.
  ASSERT_TRUE(writePicture(empty + "/p.jpg", {100, 100}, "jpeg"));
  {
    const RunResult r = runAndWait("E2", empty);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(*r.error, RollSyncError::fileError("无法创建索引目录“" + parent + "/E2-IDX-DIR/Empty”：“" + parent +
                                                 "/E2-IDX-DIR”已存在，但不是文件夹"));
    EXPECT_FALSE(r.finished);
    EXPECT_TRUE(r.counts.isEmpty());
  }
}

TEST(IndexImageStreamTest, ConsumerTakesInOrderUntilFinishedAndCloseDropsTheRest) {
  IndexImageStream stream;
  stream.yield("a");
  std::thread producer([&] {
    stream.yield("b");
    stream.finish();
    stream.yield("late");  // after finish: dropped
  });
  producer.join();
  // The consumer as the upload takes it: finished first, then an empty queue is final.
  QStringList got;
  // Peeking must not take the element: "a" still has to turn up first in `got`.
  EXPECT_EQ(stream.peek(), std::optional<QString>("a"));
  // The flag is read before the queue is emptied. In the other order, a path yielded after the
  // last empty `tryNext` but before `finish` would be lost. Here the producer has already been
  // joined, so a single pass reads true, takes "a" and "b" and ends.
  for (bool finished = false; !finished;) {
    finished = stream.isFinished();
    while (auto p = stream.tryNext()) got << *p;
  }
  EXPECT_EQ(got, (QStringList{"a", "b"}));

  IndexImageStream closed;
  closed.yield("x");
  // Unlike `finish`, which leaves queued paths to be taken, `close` throws away "x" as well and
  // also counts as finished.
  closed.close();
  closed.yield("y");
  EXPECT_TRUE(closed.isFinished());
  EXPECT_FALSE(closed.tryNext().has_value());
}

// Quitting while a sync's pictures are being indexed: the drain returns, the
// pictures not started are left for the next sync, and every index image on
// disk is whole (no temporaries, none cut off).
TEST(IndexImagesDeathTest, QuittingMidRunLeavesOnlyWholeIndexImages) {
  // In this style the child process starts the test program afresh instead of continuing from a
  // fork, so threads left by earlier tests can't disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code tells the cases apart: 3 when no progress came in time, 1 when an incomplete
  // file was found, 0 when all is well. The folder is examined only after `shutdown` has returned,
  // since a worker still writing would spoil the count. 120 large pictures against at most four
  // slots make it likely that the quit falls in the middle of the run.
  EXPECT_EXIT(
      {
        alarm(60);  // a drain that hangs ends the process, failing the test
        const QString root = makeTempDir();
        const QString folder = root + "/shoot";
        QDir().mkpath(folder);
        const QByteArray bytes = jpegBytes({2400, 1600});
        for (int i = 0; i < 120; ++i) indexImagesWriteBytes(folder + QString::asprintf("/IMG_%04d.JPG", i), bytes);
        auto stream = std::make_shared<IndexImageStream>();
        bool progressed = false;
        RollIndexAction::start("r_quit01", folder, stream, [&progressed](int, int) { progressed = true; },
                               [](std::optional<RollSyncError>) {});
        if (!TestSupport::waitUntil([&] { return progressed; }, 30000)) std::_Exit(3);
        WorkerPools::shutdown();
        const QString index = RollIndexAction::folderIndexPath("r_quit01", folder);
        int bad = 0;
        for (const QFileInfo& f : QDir(index).entryInfoList(QDir::Files | QDir::Hidden))
          if (!RollIndexAction::isCompleteIndexImage(f.filePath())) ++bad;
        std::_Exit(bad == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}
