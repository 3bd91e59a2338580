// Creative mode's bottom bar: its items and its rotate-left button.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdio>
#include <QFile>
#include <QImage>
#include <QMutex>
#include <QThread>

#include "AllowBlocking.h"
#include "ModeHost.h"
#include "TestSupport.h"
#include "state/QELModeState.h"
#include "browse/common/PreviewImage.h"
#include "browse/common/StatusBarComponents.h"
#include "browse/mode11/QELMode11View.h"
#include "browse/mode11/StatusBarView11.h"
#include "core/LabelColors.h"
#include "platform/ImageMetadataWriter.h"
#include "platform/ImageSource.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/WriteBack.h"
#include "services/images/PreviewPreloadService.h"
#include "services/images/RotationQueue.h"
#include "services/images/ThumbnailCache.h"
#include "ui/ChromeWidgets.h"

using TestSupport::spin;
using TestSupport::waitUntil;

namespace {

struct BarFixture {
  QELModeState state;
  QString dir = TestSupport::makeTempDir(QStringLiteral("bar11"));
  StatusBarView11 bar{state, [] {}, [] {}};

  explicit BarFixture(const QStringList& files) {
    state.originalFolderPath = std::optional<QString>(dir);
    state.imageFiles = files;
    spin(20);
  }
  QString path(const QString& name) const { return dir + QLatin1Char('/') + name; }
  void select(std::optional<int> index) {
    state.selectedImageIndex = index;
    spin(20);
  }
  // Presses the button and lets the work after it run out.
  void press() {
    bar.rotateLeft();
    AllowBlocking::call([&] { return RotationQueue::shared().waitForPending(); });
    spin(20);
  }
};

bool writeJpeg(const QString& path, int orientation = 0) {
  QImage img(40, 30, QImage::Format_RGB32);
  img.fill(Qt::darkCyan);
  if (!img.save(path, "jpeg")) return false;
  return orientation == 0 || AllowBlocking::call([&] { return ImageMetadataWriter::writeOrientation(path, orientation); });
}

void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

struct ReloadNotices {
  QObject context;
  QStringList paths;
  ReloadNotices() {
    NotificationCenter::defaultCenter().addObserver("ThumbnailNeedsReload", &context, [this](const Notification& n) {
      paths << n.userInfo.value("filePath").toString();
    });
  }
};

}  // namespace

TEST(StatusBar11, ShowsTheSelectionCountAndIdleBadges) {
  BarFixture f({"A.NEF", "B.jpg", "C.jpg"});
  // No selection: no file item, the button cannot be pressed, badges dim.
  EXPECT_FALSE(f.bar.showsSelectedFile());
  EXPECT_TRUE(f.bar.showsImageCount());
  EXPECT_EQ(f.bar.imageCountLabel()->text(), "3 张图像");
  EXPECT_FALSE(f.bar.rotateButton()->isEnabled());
  EXPECT_EQ(f.bar.rotateButton()->toolTip(), "左旋转 (L)");
  for (auto* badge : {f.bar.deleteBadge(), f.bar.restoreBadge(), f.bar.rotateBadge()})
    EXPECT_DOUBLE_EQ(badge->targetOpacity(), StatusBarLetterBadge::kIdleOpacity) << badge->letter().toStdString();

  // The disabled button looks it: its symbol is far dimmer than when it can be pressed.
  const auto brightestOfButton = [&] {
    f.bar.resize(700, f.bar.sizeHint().height());
    spin(20);
    const QImage shot = f.bar.grab().toImage();
    const QRect r = f.bar.rotateButton()->geometry();
    int brightest = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) brightest = std::max(brightest, qGray(shot.pixel(x, y)));
    return brightest;
  };
  const int disabled = brightestOfButton();

  f.select(1);
  EXPECT_TRUE(f.bar.showsSelectedFile());
  EXPECT_EQ(f.bar.selectedFileLabel()->fileNameText(), "B.jpg");
  EXPECT_EQ(f.bar.selectedFileLabel()->positionText(), "(2/3)");
  EXPECT_TRUE(f.bar.rotateButton()->isEnabled());
  const int enabled = brightestOfButton();
  EXPECT_GT(enabled, 200);
  EXPECT_LT(disabled, enabled - 80);

  // A lit badge takes the state's opacity; the restore count needs both the
  // flag and a history.
  f.state.isDeleteIndicatorVisible = true;
  f.state.deleteIndicatorOpacity = 0.8;
  f.state.isRestoreCountVisible = true;
  spin(20);
  EXPECT_DOUBLE_EQ(f.bar.deleteBadge()->targetOpacity(), 0.8);
  EXPECT_EQ(f.bar.restoreBadge()->countText(), "");
  DeletedFileInfo deleted;
  deleted.fileName = QStringLiteral("x.jpg");
  f.state.deletedFilesHistory = QList<DeletedFileInfo>(3, deleted);
  spin(20);
  EXPECT_EQ(f.bar.restoreBadge()->countText(), "3");

  // Style 2 recolours the chrome and the secondary texts.
  EXPECT_EQ(f.bar.backgroundColor(), QColor(0, 0, 0, 204));
  f.state.professionalModeStyle = ProfessionalModeStyle::style2;
  spin(20);
  EXPECT_EQ(f.bar.backgroundColor(), QColor::fromRgbF(0.1f, 0.1f, 0.15f, 1.0f));
  EXPECT_EQ(f.bar.dividerColor(), LabelColors::withOpacity(LabelColors::blue(), 0.6));
  EXPECT_EQ(f.bar.secondaryTextColor(), LabelColors::withOpacity(LabelColors::gray(), 0.8));
  EXPECT_EQ(f.bar.selectedFileLabel()->fileNameText(), "B.jpg");  // made anew in the new colours

  // An empty folder shows neither the count nor the chips.
  f.state.imageFiles = QStringList();
  f.select(std::nullopt);
  EXPECT_FALSE(f.bar.showsImageCount());
  EXPECT_FALSE(f.bar.showsSelectedFile());
  EXPECT_FALSE(f.bar.tagCountRow()->hasContent());
}

TEST(StatusBar11, RawFilesGetADisplayRotationUnderTheirFullPath) {
  BarFixture f({"B.jpg", "A.NEF"});
  const QByteArray raw("not really a NEF");
  writeBytes(f.path("A.NEF"), raw);
  ThumbnailCache::shared().setImage(QImage(4, 4, QImage::Format_RGB32), f.path("A.NEF"));
  ReloadNotices notices;
  TestSupport::LogCapture log;
  f.select(1);

  for (double expected : {-90.0, -180.0, -270.0, 0.0}) {
    f.press();
    EXPECT_EQ(f.state.rotationOverrides->value(f.path("A.NEF"), 99), expected);
    EXPECT_TRUE(f.state.isRotateIndicatorVisible);
    // The selection comes back 0.05 s later; then the button works again.
    ASSERT_TRUE(waitUntil([&] { return f.state.selectedImageIndex.get() == std::optional<int>(1); }, 2000));
  }
  EXPECT_FALSE(f.state.rotationOverrides->contains("A.NEF"));
  EXPECT_EQ(f.state.rotationOverrides->size(), 1);
  EXPECT_EQ(TestSupport::readBytes(f.path("A.NEF")), raw);
  EXPECT_TRUE(ThumbnailCache::shared().image(f.path("A.NEF")).has_value());
  spin(300);
  EXPECT_TRUE(notices.paths.isEmpty());
  EXPECT_EQ(log.count("StatusBarView11 - 已对RAW文件应用显示旋转覆盖: A.NEF"), 4);
  EXPECT_EQ(log.count("StatusBarView11 - 准备旋转图像: A.NEF [1]"), 4);
}

TEST(StatusBar11, RewritableFilesAreTurnedOnDiskOffTheGuiThread) {
  BarFixture f({"IMG_0001.JPG"});
  const QString path = f.path("IMG_0001.JPG");
  ASSERT_TRUE(writeJpeg(path));
  ThumbnailCache::shared().setImage(QImage(4, 4, QImage::Format_RGB32), path);
  ReloadNotices notices;

  struct Line {
    QString text;
    bool onMain;
  };
  QMutex mutex;
  QList<Line> lines;
  QThread* mainThread = QCoreApplication::instance()->thread();
  Log::setSink([&](const QString& text) {
    QMutexLocker lock(&mutex);
    lines << Line{text, QThread::currentThread() == mainThread};
  });
  f.select(0);
  f.press();
  ASSERT_TRUE(waitUntil([&] { return !notices.paths.isEmpty(); }, 2000));
  spin(50);
  Log::setSink({});

  EXPECT_EQ(AllowBlocking::call([&] { return ImageSource::readProperties(path); }).orientation, 8);
  EXPECT_TRUE(f.state.rotationOverrides->isEmpty());
  EXPECT_FALSE(ThumbnailCache::shared().image(path).has_value());
  EXPECT_EQ(notices.paths, QStringList{path});
  EXPECT_EQ(f.state.selectedImageIndex.get(), std::optional<int>(0));

  QStringList ours;
  for (const Line& l : lines) {
    if (l.text.startsWith("ImageRotateService - ")) { EXPECT_FALSE(l.onMain) << l.text.toStdString(); }
    if (l.text.startsWith("StatusBarView11 - ")) ours << l.text;
  }
  EXPECT_EQ(ours, QStringList({"StatusBarView11 - 执行图像左旋转操作",
                               "StatusBarView11 - 准备旋转图像: IMG_0001.JPG [0]",
                               "StatusBarView11 - 图像旋转成功: IMG_0001.JPG",
                               "StatusBarView11 - 已清除文件缓存: " + path,
                               "StatusBarView11 - 旋转操作完成",
                               "StatusBarView11 - 已请求缩略图重载(去重): IMG_0001.JPG"}));

  // Pressed twice at once: both turns land, one after the other.
  f.bar.rotateLeft();
  f.bar.rotateLeft();
  AllowBlocking::call([&] { return RotationQueue::shared().waitForPending(); });
  EXPECT_EQ(AllowBlocking::call([&] { return ImageSource::readProperties(path); }).orientation, 6);
}

TEST(StatusBar11, RefusalsChangeNothing) {
  const struct {
    const char* file;
    std::optional<int> index;
    bool folder;
    const char* line;
    const char* told;  // what the person reads, for a picture the key cannot turn
  } cases[] = {
      {"A.png", 0, true, "StatusBarView11 - 不支持的图像格式: A.png", "无法旋转 A.png：不支持旋转此格式的文件，文件未改动"},
      {"A.heic", 0, true, "StatusBarView11 - 不支持的图像格式: A.heic", "无法旋转 A.heic：不支持旋转此格式的文件，文件未改动"},
      {"A.NEF", 1, true, "StatusBarView11 - 选中的索引超出范围: 1, 总图像数: 1", nullptr},
      {"A.NEF", std::nullopt, true, "StatusBarView11 - 没有选中的图像索引", nullptr},
      {"A.NEF", 0, false, "StatusBarView11 - 没有文件夹路径", nullptr},
  };
  for (const auto& c : cases) {
    BarFixture f({c.file});
    writeBytes(f.path(c.file), "x");
    if (!c.folder) f.state.originalFolderPath = std::nullopt;
    f.select(c.index);
    TestSupport::LogCapture log;
    f.press();
    EXPECT_TRUE(waitUntil([&] { return log.contains(c.line); })) << c.line;
    EXPECT_TRUE(f.state.rotationOverrides->isEmpty()) << c.line;
    EXPECT_FALSE(f.state.isRotateIndicatorVisible) << c.line;
    EXPECT_EQ(f.state.isRotateErrorVisible.get(), c.told != nullptr) << c.line;
    if (c.told) {
      EXPECT_EQ(f.state.rotateErrorMessage.get(), QString(c.told));
    }
    EXPECT_EQ(TestSupport::readBytes(f.path(c.file)), "x") << c.line;
  }
}

namespace {
// The bubble's lines as drawn, and whether they fit inside it.
QStringList bar11ErrorLines(const StatusBarView11& bar) { return bar.errorShownText().split(QLatin1Char('\n')); }
QString bar11Unwrapped(const QStringList& lines) { return lines.join(QString()).remove(QLatin1Char(' ')); }
bool bar11LinesFit(const StatusBarView11& bar) {
  const QFontMetrics fm(ChromeFonts::system(12, QFont::Medium));
  const QStringList lines = bar11ErrorLines(bar);
  const QRect bubble = bar.errorGeometry();
  bool fits = fm.height() + (lines.size() - 1) * fm.lineSpacing() <= bubble.height();
  for (const QString& line : lines) fits &= fm.horizontalAdvance(line) <= bubble.width() - 16;
  return fits && bar.rect().contains(bubble);
}
}  // namespace

// On a bar too narrow for the whole refusal on one line it takes a second:
// what failed and that the file was left alone are read to the end, inside
// the bar.
TEST(StatusBar11, ANarrowBarWrapsTheErrorWhole) {
  BarFixture f({"DSC_0001.JPG", "DSC_0002.JPG", "DSC_0003.JPG"});
  f.select(1);
  const QString message = QStringLiteral("无法旋转 DSC_0002.JPG：镜像方向的图像不重新编码就无法旋转，文件未改动");
  f.bar.show();
  spin(20);
  const int leastWithout = f.bar.minimumSizeHint().width();
  f.state.rotateErrorMessage = message;  // held: no 3 s timer under a busy machine
  f.state.isRotateErrorVisible = true;
  spin(20);
  // Room for all, then less, down to the least the bar takes: no more than
  // without the error (the preview beside the bar keeps its room).
  const int wide = f.bar.sizeHint().width() + 40, least = f.bar.minimumSizeHint().width();
  EXPECT_EQ(least, leastWithout);
  ASSERT_LT(least, wide - 200);
  for (const int width : {wide, (wide + least) / 2, least}) {
    SCOPED_TRACE(width);
    f.bar.resize(width, f.bar.heightForWidth(width));
    spin(50);
    ASSERT_TRUE(waitUntil([&] { return !f.bar.errorShownText().isEmpty(); }, 2000));
    const QStringList lines = bar11ErrorLines(f.bar);
    EXPECT_EQ(bar11Unwrapped(lines), QString(message).remove(QLatin1Char(' '))) << f.bar.errorShownText().toStdString();
    // Beside the items on two lines at most; where they leave no room for
    // that, on a line of its own below them, across the bar.
    const bool below = f.bar.errorGeometry().top() >= f.bar.rotateBadge()->geometry().bottom();
    if (!below) {
      EXPECT_LE(lines.size(), 2);
    }
    if (width == wide) {
      EXPECT_EQ(lines.size(), 1);
    }
    if (width == least) {
      EXPECT_TRUE(below) << "at " << f.bar.errorGeometry().y() << " in a bar " << f.bar.height()
                         << " high, the items' foot at " << f.bar.rotateBadge()->geometry().bottom();
    }
    EXPECT_TRUE(bar11LinesFit(f.bar)) << f.bar.errorShownText().toStdString();
  }
  EXPECT_EQ(f.bar.errorText(), message);
}

// In the mode's window a refusal naming a long file is read whole: the bar
// grows a line for it.
TEST(StatusBar11, ALongRefusalIsWholeInTheWindow) {
  ModeHost<QELMode11View> host;
  const QString dir = TestSupport::makeTempDir(QStringLiteral("bar11win"));
  const QString name = QStringLiteral("DSC_1004_mirrored.JPG");
  ASSERT_TRUE(writeJpeg(dir + QLatin1Char('/') + name));
  ASSERT_TRUE(host.open(dir, 1));
  StatusBarView11* bar = host.view->statusBar();
  const QString message = QStringLiteral("无法旋转 %1：镜像方向的图像不重新编码就无法旋转，文件未改动").arg(name);
  host.state.rotateErrorMessage = message;
  host.state.isRotateErrorVisible = true;
  ASSERT_TRUE(waitUntil([&] { return bar->errorText() == message && bar11LinesFit(*bar); }))
      << bar->errorShownText().toStdString() << " in a bar " << bar->width() << " x " << bar->height();
  EXPECT_EQ(bar11Unwrapped(bar11ErrorLines(*bar)), QString(message).remove(QLatin1Char(' ')));
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->mapTo(&host.window, QPoint(0, bar->height())).y(), host.window.height());  // the bar's foot on the window's
}

// Another program saves the picture by rename while the button turns it: its
// save stays, the bar says the file was changed and not turned, and the
// picture it saved is shown.
TEST(StatusBar11, AnotherProgramsSaveDuringATurnIsKeptAndTold) {
  BarFixture f({"IMG_0031.JPG"});
  const QString path = f.path("IMG_0031.JPG");
  ASSERT_TRUE(writeJpeg(path));
  QImage edited(40, 30, QImage::Format_RGB32);
  edited.fill(Qt::darkRed);
  ASSERT_TRUE(edited.save(f.path(".n.jpg"), "jpeg"));
  const QByteArray theirs = TestSupport::readBytes(f.path(".n.jpg"));
  WriteBack::setBeforeWriteHook([&](const QString& at) {
    if (at == path) std::rename(QFile::encodeName(f.path(".n.jpg")).constData(), QFile::encodeName(path).constData());
  });
  ReloadNotices notices;
  f.select(0);
  f.press();
  WriteBack::setBeforeWriteHook(nullptr);
  ASSERT_TRUE(waitUntil([&] { return !f.bar.errorText().isEmpty(); }, 2000));
  EXPECT_EQ(f.bar.errorText(), "无法旋转 IMG_0031.JPG：文件已被其他程序修改，未旋转");
  EXPECT_EQ(TestSupport::readBytes(path), theirs);
  // What the file holds now is shown: its picture read again.
  EXPECT_TRUE(waitUntil([&] { return notices.paths.contains(path); }, 3000)) << notices.paths.join(' ').toStdString();
}

namespace {
// The colour the preview paints in the middle of its picture; invalid while
// it shows none.
QColor previewMiddle(PreviewImage* picture) {
  if (picture->display() != PreviewImage::Display::image) return {};
  const QImage shot = picture->grab().toImage();
  return shot.pixelColor(picture->imageRect().center().toPoint());
}
bool reddish(const QColor& c) { return c.isValid() && c.red() > 100 && c.green() < 80 && c.blue() < 80; }
bool cyanish(const QColor& c) { return c.isValid() && c.red() < 60 && c.blue() > 90; }
}  // namespace

// Another program saves the picture on screen while its turn is refused, the
// preview having come from memory (read ahead beside its neighbour): the pane
// reads the file again and paints their picture, and the next turn shows
// their picture turned.
TEST(StatusBar11, AfterAnotherProgramsSaveThePreviewPaintsTheirPicture) {
  ModeHost<QELMode11View> host;
  const QString dir = TestSupport::makeTempDir(QStringLiteral("bar11theirs"));
  for (const QString& name : {QStringLiteral("IMG_0037.JPG"), QStringLiteral("IMG_0038.JPG")})
    ASSERT_TRUE(writeJpeg(dir + QLatin1Char('/') + name));
  ASSERT_TRUE(host.open(dir, 2));
  auto* picture = host.view->findChild<PreviewImage*>();
  ASSERT_NE(picture, nullptr);
  const QString key = PreviewPreloadService::key(dir, 1, QStringLiteral("IMG_0038.JPG"));
  ASSERT_TRUE(waitUntil([&] { return PreviewPreloadService::shared().preloadCache().contains(key); }));
  host.view->handleImageSelection(1);
  ASSERT_TRUE(waitUntil([&] {
    return picture->identity().endsWith(QLatin1String("IMG_0038.JPG")) && cyanish(previewMiddle(picture));
  })) << previewMiddle(picture).name().toStdString();

  const QString path = dir + QStringLiteral("/IMG_0038.JPG");
  const QString theirs = dir + QStringLiteral("/.n.jpg");
  QImage edited(40, 30, QImage::Format_RGB32);
  edited.fill(QColor(170, 20, 20));
  ASSERT_TRUE(edited.save(theirs, "jpeg"));
  WriteBack::setBeforeWriteHook([&](const QString& at) {
    if (at == path) std::rename(QFile::encodeName(theirs).constData(), QFile::encodeName(path).constData());
  });
  StatusBarView11* bar = host.view->statusBar();
  bar->rotateLeft();
  AllowBlocking::call([&] { return RotationQueue::shared().waitForPending(); });
  WriteBack::setBeforeWriteHook(nullptr);
  ASSERT_TRUE(waitUntil([&] { return !bar->errorText().isEmpty(); }, 2000));
  EXPECT_EQ(bar->errorText(), "无法旋转 IMG_0038.JPG：文件已被其他程序修改，未旋转");
  EXPECT_TRUE(waitUntil([&] { return !picture->isLoading() && reddish(previewMiddle(picture)); }, 5000))
      << "the preview paints " << previewMiddle(picture).name().toStdString();

  // The next press turns what the file holds: their picture, turned.
  bar->rotateLeft();
  AllowBlocking::call([&] { return RotationQueue::shared().waitForPending(); });
  EXPECT_TRUE(waitUntil([&] { return picture->orientation() == 8 && reddish(previewMiddle(picture)); }, 5000))
      << "orientation " << picture->orientation() << ", paints " << previewMiddle(picture).name().toStdString();
}

TEST(StatusBar11, AFailedRewriteShowsItsErrorForAWhile) {
  BarFixture f({"broken.jpg", "mirror.jpg", "A.CR2"});
  writeBytes(f.path("broken.jpg"), "not a jpeg");
  ASSERT_TRUE(writeJpeg(f.path("mirror.jpg"), 2));
  ReloadNotices notices;

  f.select(0);
  f.press();
  ASSERT_TRUE(waitUntil([&] { return !f.bar.errorText().isEmpty(); }, 2000));
  // The rotation's own reason, not a guess at a lock or a permission.
  EXPECT_EQ(f.bar.errorText(), "无法旋转 broken.jpg：不是可以旋转的图片，文件未改动");
  EXPECT_EQ(f.state.selectedImageIndex.get(), std::optional<int>(0));  // left as it was
  EXPECT_EQ(TestSupport::readBytes(f.path("broken.jpg")), "not a jpeg");
  // Gone after 3 s, once its transition has run.
  ASSERT_TRUE(waitUntil([&] { return f.bar.errorText().isEmpty(); }, 4500));

  // A mirrored picture is refused on purpose: the text says so.
  f.select(1);
  f.press();
  ASSERT_TRUE(waitUntil([&] { return !f.bar.errorText().isEmpty(); }, 2000));
  EXPECT_EQ(f.bar.errorText(), "无法旋转 mirror.jpg：镜像方向的图像不重新编码就无法旋转，文件未改动");
  EXPECT_EQ(AllowBlocking::call([&] { return ImageSource::readProperties(f.path("mirror.jpg")); }).orientation, 2);

  // CR2 is on both lists: it goes to the rewrite, never to a display rotation.
  writeBytes(f.path("A.CR2"), "short");
  f.select(2);
  f.press();
  ASSERT_TRUE(waitUntil([&] { return f.bar.errorText().contains("A.CR2"); }, 2000));
  EXPECT_TRUE(f.state.rotationOverrides->isEmpty());
  spin(300);
  EXPECT_TRUE(notices.paths.isEmpty());
}

TEST(StatusBar11, AfterAGrantTheRetriedRotationDecidesWhatIsShown) {
  BarFixture f({"A.jpg"});
  f.select(0);
  // The retried rotation failed: its error, and none of the success steps.
  RotationQueue::shared().finishAfterGrant(f.state, "StatusBarView11 - ", "A.jpg", f.dir, false,
                                           ImageRotateService::Failure::diskFull);
  EXPECT_TRUE(waitUntil([&] { return f.bar.errorText() == "无法旋转 A.jpg：磁盘已满，文件未改动"; }))
      << f.bar.errorText().toStdString();
  EXPECT_FALSE(f.state.isRotateIndicatorVisible);
  EXPECT_EQ(f.state.selectedImageIndex.get(), std::optional<int>(0));

  // It turned the file: the indicator, and the picture loaded again.
  ReloadNotices notices;
  RotationQueue::shared().finishAfterGrant(f.state, "StatusBarView11 - ", "A.jpg", f.dir, true);
  ASSERT_TRUE(waitUntil([&] { return bool(f.state.isRotateIndicatorVisible); }, 1000));
  ASSERT_TRUE(waitUntil([&] { return f.state.selectedImageIndex.get() == std::optional<int>(0); }, 1000));
  ASSERT_TRUE(waitUntil([&] { return !notices.paths.isEmpty(); }, 1500));
  EXPECT_EQ(notices.paths.first(), f.path("A.jpg"));
}

// With a sidebar open the bar is narrow: the file name is shortened, then the
// image count and then the tag caption make room, and nothing is cut below
// the width it needs ("标签统i", "DS…").
TEST(StatusBar11, ANarrowBarShortensTheNameThenDropsTheCountAndCaptionBeforeCuttingAnything) {
  QELModeState state;
  QStringList files;
  QMap<QString, QStringList> tags;
  const QStringList colours{"红色", "黄色", "橙色", "绿色", "蓝色", "紫色"};
  for (int i = 0; i < 1200; ++i) {
    files << QStringLiteral("DSC_%1.JPG").arg(1000 + i);
    if (i < 600) tags.insert(files.last(), {colours[i % 6]});
  }
  state.originalFolderPath = std::optional<QString>(TestSupport::makeTempDir(QStringLiteral("bar11narrow")));
  state.imageFiles = files;
  state.fileTags = tags;
  state.selectedImageIndex = 999;
  QWidget host;
  host.resize(1200, 80);
  auto* bar = new StatusBarView11(state, [] {}, [] {}, &host);
  host.show();
  spin(30);

  const struct {
    int width;
    bool caption, count;
  } rows[] = {{1100, true, true}, {800, true, true}, {720, true, false}, {700, false, false}, {650, false, false},
              {1100, true, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.width);
    bar->setGeometry(0, 0, row.width, bar->sizeHint().height());
    spin(30);
    EXPECT_EQ(bar->tagCountRow()->showsCaption(), row.caption);
    EXPECT_EQ(bar->showsImageCount(), row.count);
    EXPECT_GT(bar->selectedFileLabel()->findChild<ElidedLabel*>()->displayedText().size(), 4);
    for (QWidget* w : bar->findChildren<QWidget*>())
      if (w->isVisible() && w->minimumSizeHint().isValid()) {
        EXPECT_GE(w->width(), w->minimumSizeHint().width()) << w->metaObject()->className();
      }
  }
}
