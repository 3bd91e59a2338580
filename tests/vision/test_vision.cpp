// The local vision layer: text, scene identifiers, body pose and face
// landmarks. Tests that need an installed model skip when it is missing
// (scripts/setup.sh installs them); sample photos come from Debian's
// opencv-doc (or python3-skimage) and are skipped when absent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRegularExpression>
#include <QTransform>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <opencv2/core/utility.hpp>
#include <thread>

#include "TestSupport.h"
#include "platform/ImageMetadataWriter.h"
#include "platform/ImageSource.h"
#include "platform/vision/BodyPoseDetector.h"
#include "platform/vision/FaceLandmarkDetector.h"
#include "platform/vision/SceneClassifier.h"
#include "platform/vision/TextRecognizer.h"
#include "platform/vision/VisionAnalyzer.h"
#include "platform/vision/VisionMemory.h"
#include "platform/vision/VisionSupport.h"

using namespace vision;

namespace {

// Tries two passes over the installed fonts, so a sans face wins over another "CJK SC" family that
// happens to be listed earlier. An empty result means no such font; the tests that compare Chinese
// text use it as their signal to skip.
QString cjkFamily() {
  for (const QString& f : QFontDatabase::families())
    if (f.contains(QLatin1String("Sans CJK SC"))) return f;
  for (const QString& f : QFontDatabase::families())
    if (f.contains(QLatin1String("CJK SC"))) return f;
  return QString();
}

// Puts one line of text every two letter heights, starting one letter height from the left edge.
// Nothing wraps or grows, so the caller picks a size that holds the lines: at px 40 two lines sit
// on baselines 80 and 160, which fit in a height of 260.
QImage drawText(QSize size, const QStringList& lines, int px, QColor paper = QColor(250, 250, 250)) {
  QImage img(size, QImage::Format_RGB32);
  img.fill(paper);
  QPainter p(&img);
  QFont font(cjkFamily());
  font.setPixelSize(px);
  p.setFont(font);
  p.setPen(QColor(20, 20, 20));
  // drawText takes the baseline and not the top of the letters, so starting at twice the font size
  // leaves about one letter height of empty paper above the first line.
  int y = px * 2;
  for (const QString& l : lines) {
    p.drawText(px, y, l);
    y += px * 2;
  }
  return img;
}

// Takes out whitespace of any kind, so a comparison of Chinese text does not depend on gaps the
// reader may leave between characters. English lines are compared without it where the word gaps
// matter.
QString squeeze(QString s) {
  s.remove(QRegularExpression(QStringLiteral("\\s")));
  return s;
}

// A Debian sample photo with people in it, or empty.
QString samplePhoto(const QStringList& candidates) {
  // The order of the candidates is the order of preference: the first one that exists as a file
  // wins.
  for (const QString& c : candidates)
    if (QFileInfo(c).isFile()) return c;
  return QString();
}
const QString kBasketball = QStringLiteral("/usr/share/doc/opencv-doc/examples/data/basketball1.png");
const QString kAstronaut = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");

// Both ends of the range count as inside, so a box that touches the edge of the picture passes.
bool inUnit(const QPointF& p) { return p.x() >= 0 && p.x() <= 1 && p.y() >= 0 && p.y() <= 1; }

// Fur: short, roughly parallel strands in light and dark shades, no text.
QImage drawFur(unsigned seed) {
  // The seed fixes the sequence, and each draw moves it on by one step. Adding, dropping or
  // swapping a draw in the loop therefore changes all strands after it, and with them the picture
  // the test relies on.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  QImage img(900, 700, QImage::Format_RGB32);
  img.fill(QColor(118, 92, 64));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // One strand for 60 pixels of area: 900 * 700 / 60 gives 10500 strands, each 12 to 42 pixels
  // long, so they overlap heavily and little of the ground is left plain.
  for (int i = 0; i < 900 * 700 / 60; ++i) {
    // Draws are named one by one: argument order differs between compilers,
    // and the picture must be the same whichever built the test.
    const double ay = u(rng) * 700, ax = u(rng) * 900;
    const QPointF a(ax, ay);
    // 1.05 radians is about 60 degrees, and the draw moves it by at most 0.45 either way, which
    // keeps the strands roughly parallel. Declarators in one declaration are initialised left to
    // right, so the angle is drawn before the length.
    const double angle = 1.05 + (u(rng) - 0.5) * 0.9, length = 12 + u(rng) * 30;
    const QPointF b = a + QPointF(std::cos(angle), std::sin(angle)) * length;
    const double dy = u(rng) - 0.5, dx = u(rng) - 0.5;
    // The control point of the curve lies off the middle of the strand by up to a quarter of its
    // length on each axis (0.5 * 0.5), so the strands curve gently.
    const QPointF bend = (a + b) / 2 + QPointF(dx, dy) * length * 0.5;
    // The shade runs from 40 to 239. Green gets four fifths and blue three fifths of it in the pen
    // below, which keeps light and dark strands alike brown: 200 becomes (200, 160, 120).
    const int shade = int(40 + u(rng) * 200);
    p.setPen(QPen(QColor(shade, shade * 4 / 5, shade * 3 / 5), 1 + u(rng) * 2.5, Qt::SolidLine, Qt::RoundCap));
    QPainterPath path(a);
    path.quadTo(bend, b);
    p.drawPath(path);
  }
  return img;
}

// A busy ground of coloured blobs and grain (leaves, crowds, stalls at a
// small scale).
QImage drawBusyGround(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  QImage img(1080, 720, QImage::Format_RGB32);
  img.fill(QColor(90, 110, 80));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // 1080 * 720 / 250 in integers gives 3110 blobs.
  for (int i = 0; i < 1080 * 720 / 250; ++i) {
    // One draw per statement, so every compiler paints the same ground.
    const int value = int(30 + u(rng) * 225), saturation = int(u(rng) * 200), hue = int(u(rng) * 359);
    p.setBrush(QColor::fromHsv(hue, saturation, value));
    const double r = 3 + u(rng) * 14;
    // The radius r lies between 3 and 17 and the squash between 0.4 and 1.4, so the ellipses range
    // from flat to upright.
    const double squash = 0.4 + u(rng), cy = u(rng) * 720, cx = u(rng) * 1080;
    p.drawEllipse(QPointF(cx, cy), r, r * squash);
  }
  // The grain goes on after the blobs, so it roughens them as well as the ground between them. It
  // takes one draw for each pixel, row by row, from the same generator that placed the blobs.
  for (int y = 0; y < img.height(); ++y) {
    // Reading a row as QRgb works because Format_RGB32 stores each pixel as one 32-bit value.
    // Another image format would need another way in.
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const int n = int((u(rng) - 0.5) * 40);
      // The same n goes to the three channels, so the grain changes brightness and hardly the hue.
      // The clamp is needed because qRgb keeps just the low eight bits: 250 + 19 would wrap round
      // to 13 and leave a dark speck.
      line[x] = qRgb(std::clamp(qRed(line[x]) + n, 0, 255), std::clamp(qGreen(line[x]) + n, 0, 255),
                     std::clamp(qBlue(line[x]) + n, 0, 255));
    }
  }
  return img;
}

// A white ID in a soft dark edge, 22 px, in the bottom-right corner.
void stampId(QImage& img, const QString& id) {
  // The position is fixed for a picture of 1080 x 720: the text starts at x 820, about 0.76 of the
  // width, with its baseline 20 pixels above the bottom. The tests' bounds of 0.7 and 0.1 on the
  // box rest on these numbers.
  QPainter p(&img);
  QFont font(cjkFamily());
  font.setPixelSize(22);
  p.setFont(font);
  p.setPen(QColor(0, 0, 0, 110));
  // Four passes of half-clear black, each one pixel off on a diagonal, build the soft edge. The
  // white text has to come last, or the dark passes would lie on top of the letters.
  for (const QPoint d : {QPoint(1, 1), QPoint(-1, 1), QPoint(1, -1), QPoint(-1, -1)}) p.drawText(QPoint(820, 700) + d, id);
  p.setPen(QColor(250, 250, 250));
  p.drawText(QPoint(820, 700), id);
}

// The ID is stamped after the ground is finished, so the grain does not touch its letters.
QImage drawBusyCornerId(unsigned seed, const QString& id) {
  QImage img = drawBusyGround(seed);
  stampId(img, id);
  return img;
}

// Blades of grass: thin, mostly upright strokes in many greens, light and dark.
QImage drawGrass(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  QImage img(1080, 720, QImage::Format_RGB32);
  img.fill(QColor(46, 74, 30));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // 1080 * 720 / 45 gives 17280 blades, far denser than the blobs of the busy ground.
  for (int i = 0; i < 1080 * 720 / 45; ++i) {
    // One draw per statement, so every compiler paints the same blades.
    const double y = u(rng) * 780, x = u(rng) * 1080;
    // Minus a quarter turn points upward, since y grows downward in the picture, and a blade leans
    // at most 0.4 radians to either side. Roots may lie as low as y 780, below the edge at 720, so
    // that blades also grow into the picture from under its bottom edge.
    const double angle = -M_PI / 2 + (u(rng) - 0.5) * 0.8, length = 18 + u(rng) * 50;
    const QPointF base(x, y), tip = base + QPointF(std::cos(angle), std::sin(angle)) * length;
    // The control point moves sideways by up to a fifth of the blade's length (0.5 * 0.4), which
    // bends the blade without turning it.
    const double bend = (u(rng) - 0.5) * length * 0.4;
    // Hues from 65 to 109 run from yellowish green to green. The value from 50 to 249 gives blades
    // nearly as bright as the white letters stamped on them, and others much darker.
    const int hue = int(65 + u(rng) * 45), sat = int(110 + u(rng) * 130), val = int(50 + u(rng) * 200);
    const double width = 1 + u(rng) * 3;
    p.setPen(QPen(QColor::fromHsv(hue, sat, val), width, Qt::SolidLine, Qt::RoundCap));
    QPainterPath path(base);
    path.quadTo((base + tip) / 2 + QPointF(bend, 0), tip);
    p.drawPath(path);
  }
  return img;
}

// White letters with a thin dark edge, as captions are set over photos.
void drawCaption(QImage& img, const QString& text, int px, QPoint at) {
  // The text becomes a path, because an outline needs the shape of the letters. The point given as
  // `at` is the start of the baseline, not the top-left corner.
  QFont font(cjkFamily());
  font.setPixelSize(px);
  QPainterPath path;
  path.addText(at, font, text);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // The pen is a twelfth of the letter height, about 5.3 pixels at 64. It is centred on the
  // outline, so half of it falls inside the letter; the fill that follows covers that half and
  // leaves the thin outer edge. In the other order the edge would eat into the strokes.
  p.strokePath(path, QPen(QColor(30, 30, 30), px / 12.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.fillPath(path, QColor(250, 250, 250));
}

// A notice board (a red band with the first line, the rest black on white)
// drawn flat and seen at an angle: its corners land on `quad` in `ground`.
QImage drawBoardAtAngle(QImage ground, const QStringList& lines, const QPolygonF& quad) {
  QImage board(640, 460, QImage::Format_RGB32);
  board.fill(QColor(244, 244, 238));
  {
    // The block ends this painter before the board is used as a source below; an image should be
    // finished before it is drawn into another one.
    QPainter p(&board);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(0, 0, 640, 130, QColor(200, 30, 36));
    // A pen 14 wide on a rectangle set in by 7 fills exactly the outer 14 pixels of the board,
    // from 0 to 14 on the left and from 626 to 640 on the right.
    p.setPen(QPen(QColor(200, 30, 36), 14));
    p.drawRect(QRectF(7, 7, 626, 446));
    QFont font(cjkFamily());
    font.setBold(true);
    for (int i = 0; i < lines.size(); ++i) {
      font.setPixelSize(i == 0 ? 80 : 70);
      p.setFont(font);
      p.setPen(i == 0 ? QColor(255, 255, 255) : QColor(20, 20, 20));
      // The first line is centred in the red band from 0 to 130, the second in 130 to 280 and the
      // third in 280 to 430. A fourth would start at 430 on a board 460 high, so three lines are
      // the limit.
      p.drawText(i == 0 ? QRect(0, 0, 640, 130) : QRect(0, 130 + (i - 1) * 150, 640, 150), Qt::AlignCenter, lines[i]);
    }
  }
  QTransform t;
  // The corners are paired by position, so `quad` has to run the same way: top left, top right,
  // bottom right, bottom left. Another order would mirror or twist the board.
  QTransform::quadToQuad(QPolygonF({QPointF(0, 0), QPointF(640, 0), QPointF(640, 460), QPointF(0, 460)}), quad, t);
  QPainter p(&ground);
  p.setRenderHints(QPainter::SmoothPixmapTransform | QPainter::Antialiasing);
  p.setTransform(t);
  // The board is drawn at its own origin; the transform alone puts it in place. With the quad used
  // in the tests, the board's corner (640, 0) lands on (820, 200).
  p.drawImage(0, 0, board);
  return ground;
}

// The bar between lines keeps a search for a phrase from matching across two lines, and lets a
// caller split the text into lines again. It also serves as the message when a check fails.
QString allLines(const std::vector<TextObservation>& lines) {
  QStringList all;
  for (const auto& l : lines) all << l.string;
  return all.join('|');
}

}  // namespace

// ---- text recognition

TEST(VisionText, ReadsChineseAndEnglishLinesWithBoxesFromTheTop) {
  if (cjkFamily().isEmpty()) GTEST_SKIP() << "no CJK font (fonts-noto-cjk)";
  if (!TextRecognizer::shared().isAvailable()) GTEST_SKIP() << "tesseract chi_sim/eng data missing";
  const QImage img = drawText({900, 260}, {QStringLiteral("今天天气很好，我们去公园拍照。"), QStringLiteral("Photos from the park")}, 40);
  const auto lines = TextRecognizer::shared().recognize(img);
  // A fatal check, because the lines are indexed below; with fewer than two the test must stop
  // here.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(squeeze(lines[0].string), QStringLiteral("今天天气很好，我们去公园拍照。"));
  // Compared as read, without squeeze, so the gaps between the English words are part of the
  // check.
  EXPECT_EQ(lines[1].string, QStringLiteral("Photos from the park"));
  for (const auto& l : lines) {
    EXPECT_GT(l.confidence, 0.6f);
    EXPECT_TRUE(inUnit(l.boundingBox.topLeft()) && inUnit(l.boundingBox.bottomRight()));
  }
  // Origin at the bottom left: the first (upper) line has the larger y.
  EXPECT_GT(lines[0].boundingBox.y(), lines[1].boundingBox.y());
  // drawText starts its lines one letter height in, here 40 of 900 pixels or 0.044. The tolerance
  // of 0.03 allows the box to be 27 pixels off.
  EXPECT_NEAR(lines[0].boundingBox.x(), 40.0 / 900, 0.03);
}

TEST(VisionText, SmallWatermarkStripIsRead) {
  if (cjkFamily().isEmpty()) GTEST_SKIP() << "no CJK font (fonts-noto-cjk)";
  if (!TextRecognizer::shared().isAvailable()) GTEST_SKIP() << "tesseract chi_sim/eng data missing";
  // The bottom-right strip of a 1080 x 1440 picture, light text on grey.
  QImage strip(324, 115, QImage::Format_RGB32);
  // The strip has the proportions of a corner cut: 324 is 30 % of 1080, and 115 is 8 % of 1440
  // (115.2) rounded down.
  strip.fill(QColor(96, 110, 120));
  QPainter p(&strip);
  QFont font(cjkFamily());
  font.setPixelSize(22);
  p.setFont(font);
  p.setPen(QColor(240, 240, 240));
  p.drawText(20, 70, QStringLiteral("小红书号：95271234"));
  // The painter is ended by hand because the image is read while the painter is still in scope.
  p.end();
  const auto lines = TextRecognizer::shared().recognize(strip);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].string.contains(QStringLiteral("95271234"))) << lines[0].string.toStdString();
  EXPECT_TRUE(lines[0].string.startsWith(QStringLiteral("小红书号"))) << lines[0].string.toStdString();
}

TEST(VisionText, EnglishWordGapsAreKeptBesideChinese) {
  if (cjkFamily().isEmpty()) GTEST_SKIP() << "no CJK font (fonts-noto-cjk)";
  if (!TextRecognizer::shared().isAvailable()) GTEST_SKIP() << "tesseract chi_sim/eng data missing";
  // The Chinese model runs English words together at some sizes
  // ("bringyour", "Bringthe").
  for (int px : {16, 22, 30, 40}) {
    // Adds the letter size to the message of a failing check, which would otherwise not tell which
    // round of the loop it came from.
    SCOPED_TRACE(px);
    // The picture grows with the letters, so the layout is the same at each size: baselines at two
    // and four letter heights in a picture six high. At 16 that is 480 x 96 pixels with baselines
    // at 32 and 64.
    const QImage img = drawText({px * 30, px * 6}, {QStringLiteral("请带上相机"), QStringLiteral("Please bring your camera. Meet at the gate.")}, px,
                                Qt::white);
    const auto lines = TextRecognizer::shared().recognize(img);
    ASSERT_EQ(lines.size(), 2u);
    // An exact comparison, since a lost or added gap between words is just what this test looks
    // for.
    EXPECT_EQ(lines[1].string, QStringLiteral("Please bring your camera. Meet at the gate."));
  }
}

TEST(VisionText, WatermarkInTheCornerOfAPhotoIsRead) {
  const QString field = QStringLiteral("/usr/share/doc/opencv-doc/examples/hfs/data/002.jpg");
  if (!QFileInfo(field).isFile()) GTEST_SKIP() << "no sample photo (opencv-doc)";
  if (!TextRecognizer::shared().isAvailable()) GTEST_SKIP() << "tesseract chi_sim/eng data missing";
  // White on grass, small, in the bottom-right corner.
  QImage photo = QImage(field).scaled(1080, 722, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
  QPainter p(&photo);
  QFont font(cjkFamily());
  font.setPixelSize(22);
  p.setFont(font);
  p.setPen(QColor(250, 250, 250));
  // The text starts at 810 of 1080 pixels, or 0.75 of the width, with its baseline 22 pixels above
  // the bottom edge. The bounds on the box at the end of the test leave room around that place.
  p.drawText(810, 700, QStringLiteral("@name ID:88204617"));
  p.end();
  const auto lines = TextRecognizer::shared().recognize(photo);
  QStringList all;
  for (const auto& l : lines) all << l.string;
  ASSERT_TRUE(all.join('|').contains(QStringLiteral("@name"))) << all.join('|').toStdString();
  ASSERT_TRUE(all.join('|').contains(QStringLiteral("D:88204617"))) << all.join('|').toStdString();
  // The result of find_if is used without a check against end(). That holds because the assertion
  // above found the digits, and they cannot span two lines, as the joined text has a bar between
  // lines.
  const auto& line = *std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.string.contains("88204617"); });
  EXPECT_GT(line.boundingBox.x(), 0.6);
  EXPECT_LT(line.boundingBox.y(), 0.1);
}

TEST(VisionText, CombinedAnalysisReadsAPanoramaStripLikeTheTextService) {
  if (cjkFamily().isEmpty()) GTEST_SKIP() << "no CJK font (fonts-noto-cjk)";
  if (!TextRecognizer::shared().isAvailable()) GTEST_SKIP() << "tesseract chi_sim/eng data missing";
  // Letters 60 px high on a strip 8000 px long: at the analysis' working
  // size they would shrink to 15 px.
  QImage strip(8000, 120, QImage::Format_RGB32);
  strip.fill(QColor(245, 245, 240));
  QPainter p(&strip);
  QFont font(cjkFamily());
  font.setPixelSize(60);
  p.setFont(font);
  p.setPen(Qt::black);
  p.drawText(100, 85, QStringLiteral("Harbour panorama at dawn"));
  // The second text starts past the middle of the strip, thousands of pixels after the first, so
  // the reading has to cover the whole length and not one end.
  p.drawText(4200, 85, QStringLiteral("港口全景"));
  p.end();
  const auto alone = TextRecognizer::shared().recognize(strip);
  // Classification is asked for together with text, so the picture goes through the combined path;
  // the texts that come out must be the ones the recognizer gives by itself.
  const auto combined = VisionAnalyzer::analyze(strip, VisionAnalyzer::text | VisionAnalyzer::classification).texts;
  // The loop below indexes both results with one counter, so equal sizes have to be certain first.
  ASSERT_EQ(alone.size(), combined.size());
  for (size_t i = 0; i < alone.size(); ++i) EXPECT_EQ(alone[i].string, combined[i].string);
  QStringList all;
  for (const auto& l : alone) all << l.string;
  // Looking at one of the two results is enough here, since the loop has just compared the other
  // with it line by line. This check keeps two equally empty readings from passing.
  EXPECT_TRUE(all.join('|').contains(QStringLiteral("Harbour panorama at dawn"))) << all.join('|').toStdString();
}

TEST(VisionText, CleanLineJoinsChineseButKeepsWordGaps) {
  // Each row is an input and the text wanted from it. A gap goes when a Chinese character or the
  // full-width colon stands on either side ("ID 小红书 abc" becomes "ID小红书abc"), a run of spaces
  // between English words shrinks to one, and a line of whitespace alone becomes empty.
  const std::vector<std::pair<QString, QString>> cases = {
      {QStringLiteral(" 中 文  字 "), QStringLiteral("中文字")},
      {QStringLiteral("Hello   world"), QStringLiteral("Hello world")},
      {QStringLiteral("号 ： 123"), QStringLiteral("号：123")},
      {QStringLiteral("ID 小红书 abc"), QStringLiteral("ID小红书abc")},
      {QStringLiteral("\n"), QString()},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(TextRecognizer::cleanLine(in), want) << in.toStdString();
  EXPECT_EQ(TextRecognizer::joinWords({"Car", "Parks"}), QStringLiteral("Car Parks"));
  // The same rule applied to separate words: no gap goes in beside Chinese text or its colon, and
  // the blank word at the end leaves no trailing space.
  EXPECT_EQ(TextRecognizer::joinWords({"小红书号", "：", "95271234", " "}), QStringLiteral("小红书号：95271234"));
  // Panorama strips keep their letters; other pictures are read at 3072.
  EXPECT_EQ(TextRecognizer::textSide({6000, 4000}), 3072);
  // The long side of a strip stops at 16000. A strip of 20000 x 200 comes down by a factor of 0.8,
  // which would leave it 160 pixels high, while one 8000 long lies under the limit and keeps its
  // size.
  EXPECT_EQ(TextRecognizer::textSide({20000, 200}), 16000);
  EXPECT_EQ(TextRecognizer::textSide({8000, 120}), 8000);
}

TEST(VisionText, FurIsNotReadAsLetters) {
  // No font check here: the picture is made of strokes and holds no text.
  if (!TextRecognizer::shared().isAvailable()) GTEST_SKIP() << "tesseract chi_sim/eng data missing";
  // Strands on a ground full of edges were read as "SN" or "ANN NSN".
  for (const unsigned seed : {11u, 3u}) {
    SCOPED_TRACE(seed);
    QStringList all;
    for (const auto& l : TextRecognizer::shared().recognize(drawFur(seed))) all << l.string;
    // Any line at all is a failure, however short or doubtful; the message shows what was read
    // into the strands.
    EXPECT_TRUE(all.isEmpty()) << all.join('|').toStdString();
  }
}

TEST(VisionText, IdInABusyCornerIsRead) {
  if (cjkFamily().isEmpty()) GTEST_SKIP() << "no CJK font (fonts-noto-cjk)";
  if (!TextRecognizer::shared().isAvailable()) GTEST_SKIP() << "tesseract chi_sim/eng data missing";
  // At the corner's first size this ground gives no word at all; at half of
  // it the ID is read.
  const auto lines = TextRecognizer::shared().recognize(drawBusyCornerId(3, QStringLiteral("@luna ID:73920418")));
  QStringList all;
  for (const auto& l : lines) all << l.string;
  const auto line = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.string.contains("73920418"); });
  // The iterator is dereferenced in the checks that follow, so a reading without the ID has to end
  // the test here, with the lines that were found in the message.
  ASSERT_NE(line, lines.end()) << all.join('|').toStdString();
  EXPECT_TRUE(line->string.startsWith(QStringLiteral("@luna"))) << line->string.toStdString();
  EXPECT_GT(line->boundingBox.x(), 0.7);
  EXPECT_LT(line->boundingBox.y(), 0.1);
}

TEST(VisionText, IdOnGrassIsReadWhole) {
  if (cjkFamily().isEmpty()) GTEST_SKIP() << "no CJK font (fonts-noto-cjk)";
  if (!TextRecognizer::shared().isAvailable()) GTEST_SKIP() << "tesseract chi_sim/eng data missing";
  // Cut out of the whole strip, thin letters broke up among the blades
  // ("Ven ri iD:50617283"); read as a row with its ground cleared they stay whole.
  QImage img = drawGrass(5);
  stampId(img, QStringLiteral("@mori ID:50617283"));
  const auto lines = TextRecognizer::shared().recognize(img);
  const auto line = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.string.contains("50617283"); });
  ASSERT_NE(line, lines.end()) << allLines(lines).toStdString();
  // The whole line must match. Searching for the digits would also pass when the name before them
  // had broken up.
  EXPECT_EQ(line->string, QStringLiteral("@mori ID:50617283"));
  EXPECT_GT(line->boundingBox.x(), 0.7);
}

TEST(VisionText, CaptionOverABusyGroundKeepsBothLines) {
  if (cjkFamily().isEmpty()) GTEST_SKIP() << "no CJK font (fonts-noto-cjk)";
  if (!TextRecognizer::shared().isAvailable()) GTEST_SKIP() << "tesseract chi_sim/eng data missing";
  QImage img = drawBusyGround(5);
  // The captions sit on baselines 100 pixels apart and share their left edge, so the two lines lie
  // close together without touching.
  drawCaption(img, QStringLiteral("城市上空的清晨"), 64, {70, 480});
  drawCaption(img, QStringLiteral("Morning over the city"), 56, {70, 580});
  const QString all = allLines(TextRecognizer::shared().recognize(img));
  EXPECT_TRUE(all.contains(QStringLiteral("Morning over the city"))) << all.toStdString();
  // Just the first four of the caption's seven characters are asked for, so the reading may slip
  // in the rest of the line.
  EXPECT_TRUE(squeeze(all).contains(QStringLiteral("城市上空"))) << all.toStdString();
}

TEST(VisionText, NoticeBoardSeenAtAnAngleIsRead) {
  if (cjkFamily().isEmpty()) GTEST_SKIP() << "no CJK font (fonts-noto-cjk)";
  if (!TextRecognizer::shared().isAvailable()) GTEST_SKIP() << "tesseract chi_sim/eng data missing";
  // The left edge of the board is 500 pixels high (120 to 620) and the right edge 330 (200 to
  // 530), so letters shrink by about a third from left to right and the rows slope towards each
  // other.
  const QImage img = drawBoardAtAngle(drawBusyGround(9), {QStringLiteral("注意 NOTICE"), QStringLiteral("禁止停车"), QStringLiteral("NO PARKING")},
                                      QPolygonF({QPointF(330, 120), QPointF(820, 200), QPointF(820, 530), QPointF(330, 620)}));
  const auto lines = TextRecognizer::shared().recognize(img);
  const QString all = allLines(lines);
  // Splitting at the bars makes this a comparison with whole lines: "NO PARKING" must stand alone
  // on its line. The two checks after it search inside the joined text and accept extra characters
  // around the words.
  EXPECT_TRUE(all.split('|').contains(QStringLiteral("NO PARKING"))) << all.toStdString();
  EXPECT_TRUE(squeeze(all).contains(QStringLiteral("禁止停车"))) << all.toStdString();
  EXPECT_TRUE(all.contains(QStringLiteral("NOTICE"))) << all.toStdString();
}

TEST(VisionText, TallLettersAreReadAtASizeTheEngineReadsWell) {
  if (cjkFamily().isEmpty()) GTEST_SKIP() << "no CJK font (fonts-noto-cjk)";
  if (!TextRecognizer::shared().isAvailable()) GTEST_SKIP() << "tesseract chi_sim/eng data missing";
  // Letters 160 px high: read at that size 关 came out as 天 and 门 as |.
  const QImage page = drawText({3000, 1200}, {QStringLiteral("请关好北门"), QStringLiteral("Keep the north door shut.")}, 160, Qt::white);
  const auto lines = TextRecognizer::shared().recognize(page);
  ASSERT_EQ(lines.size(), 2u) << allLines(lines).toStdString();
  EXPECT_EQ(squeeze(lines[0].string), QStringLiteral("请关好北门"));
  EXPECT_EQ(lines[1].string, QStringLiteral("Keep the north door shut."));
}

// ---- body pose: joint mapping

TEST(VisionPose, KeypointsMapToNineteenJointsWithMidpointsAndBottomLeftOrigin) {
  // The keypoints are filled in by hand, so the mapping is tested without a model and gives the
  // same result on each machine.
  BodyPoseDetector::Keypoints kp;
  for (int i = 0; i < 17; ++i) {
    // A different place for each of the 17 keypoints, so that a joint taken from the wrong index
    // would show. Index 0, the nose, lies at the top edge (y 0) and must come out at y 1 once the
    // origin is at the bottom.
    kp.location[i] = QPointF(0.1 + 0.04 * i, 0.05 * i);  // top-left origin
    kp.score[i] = 0.9f;
  }
  // The shoulders and hips get places of their own to make the midpoints easy to check: the neck
  // lies at x (0.60 + 0.40) / 2 = 0.50 and y (0.30 + 0.32) / 2 = 0.31, the root at x 0.50 and y
  // 0.71.
  kp.location[5] = {0.60, 0.30};  // left shoulder
  kp.location[6] = {0.40, 0.32};  // right shoulder
  kp.location[11] = {0.56, 0.70};
  kp.location[12] = {0.44, 0.72};
  // The two shoulders now differ in score, which shows that the neck takes the lower one and not
  // the mean, 0.85.
  kp.score[6] = 0.8f;
  const auto obs = BodyPoseDetector::makeObservation(kp, 0.7f);
  // The 17 keypoints plus the two computed joints, neck and root.
  EXPECT_EQ(obs.joints.size(), 19u);
  EXPECT_FLOAT_EQ(obs.confidence, 0.7f);
  const auto neck = obs.point(BodyJoint::neck), root = obs.point(BodyJoint::root);
  ASSERT_TRUE(neck && root);
  EXPECT_NEAR(neck->location.x(), 0.50, 1e-9);
  // Subtracting from 1 turns the distance from the top into a distance from the bottom, so the
  // neck's 0.31 becomes 0.69.
  EXPECT_NEAR(neck->location.y(), 1.0 - 0.31, 1e-9);
  EXPECT_FLOAT_EQ(neck->confidence, 0.8f);  // the weaker shoulder
  EXPECT_NEAR(root->location.x(), 0.50, 1e-9);
  EXPECT_NEAR(root->location.y(), 1.0 - 0.71, 1e-9);
  // Shoulders above hips once y grows upward.
  EXPECT_GT(obs.point(BodyJoint::leftShoulder)->location.y(), obs.point(BodyJoint::leftHip)->location.y());
  EXPECT_NEAR(obs.point(BodyJoint::nose)->location.y(), 1.0, 1e-9);
}

TEST(VisionPose, WeakKeypointsAreNotFoundAndTakeTheirMidpointWithThem) {
  BodyPoseDetector::Keypoints kp;
  // The locations are not set, as this test depends on the scores alone.
  for (int i = 0; i < 17; ++i) kp.score[i] = 0.9f;
  kp.score[6] = 0.29f;   // right shoulder below the threshold
  kp.score[15] = 0.0f;   // left ankle
  const auto obs = BodyPoseDetector::makeObservation(kp, 0.5f);
  EXPECT_FALSE(obs.point(BodyJoint::rightShoulder));
  // The neck needs both shoulders. With the right one gone it is not guessed from the left, while
  // the root stays because both hips are strong.
  EXPECT_FALSE(obs.point(BodyJoint::neck));
  EXPECT_FALSE(obs.point(BodyJoint::leftAnkle));
  EXPECT_TRUE(obs.point(BodyJoint::leftShoulder));
  EXPECT_TRUE(obs.point(BodyJoint::root));
  // Of 19 joints three are missing: the right shoulder, the left ankle and the neck that depended
  // on the shoulder.
  EXPECT_EQ(obs.joints.size(), 16u);
  // A joint that was not found is absent from the map, rather than present with a low confidence.
  EXPECT_EQ(obs.recognizedPoints().count(QStringLiteral("right_shoulder_1_joint")), 0u);
  EXPECT_EQ(obs.recognizedPoints().count(QStringLiteral("left_shoulder_1_joint")), 1u);
}

TEST(VisionPose, RawJointNamesGiveTheStoredNamesOnceSuffixesAreCut) {
  // The list runs parallel to allBodyJoints(), and the loop compares the two by index. A joint
  // that is added or moved there has to be added or moved here as well.
  const QStringList stored = {"root", "neck", "head", "left_eye", "right_eye", "left_ear", "right_ear",
                              "left_shoulder", "right_shoulder", "left_forearm", "right_forearm", "left_hand",
                              "right_hand", "left_upLeg", "right_upLeg", "left_leg", "right_leg", "left_foot",
                              "right_foot"};
  ASSERT_EQ(int(allBodyJoints().size()), kBodyJointCount);
  for (int i = 0; i < kBodyJointCount; ++i) {
    const BodyJoint j = allBodyJoints()[size_t(i)];
    QString name = rawJointName(j);
    // The name must also lead back to the same joint, which fails if two joints share a raw name.
    EXPECT_EQ(bodyJointFromRawName(name), j);
    // The order of the two cuts matters: "left_shoulder_1_joint" first loses "_joint" and then
    // "_1". Tried the other way round, "_1" would not stand at the end and would stay in the name.
    if (name.endsWith(QLatin1String("_joint"))) name.chop(6);
    if (name.endsWith(QLatin1String("_1"))) name.chop(2);
    EXPECT_EQ(name, stored[i]);
  }
  // The shortened name is not accepted as a raw one, so the two kinds of name cannot be mixed up
  // unnoticed.
  EXPECT_FALSE(bodyJointFromRawName(QStringLiteral("left_shoulder")));
}

// ---- scene identifiers

TEST(VisionScene, EveryObjectClassMapsToScenewords) {
  ASSERT_EQ(SceneClassifier::cocoLabels().size(), 80);
  // Lower-case letters and underscores, beginning with a letter. A label with a space in it fails,
  // so "cell phone" cannot slip through unchanged.
  const QRegularExpression word(QStringLiteral("^[a-z][a-z_]*$"));
  for (const QString& label : SceneClassifier::cocoLabels()) {
    const QStringList ids = SceneClassifier::identifiersForObject(label);
    ASSERT_FALSE(ids.isEmpty()) << label.toStdString();
    for (const QString& id : ids) EXPECT_TRUE(word.match(id).hasMatch()) << id.toStdString();
  }
  EXPECT_EQ(SceneClassifier::identifiersForObject(QStringLiteral("couch")), QStringList{QStringLiteral("sofa")});
  EXPECT_EQ(SceneClassifier::identifiersForObject(QStringLiteral("cell phone")), QStringList{QStringLiteral("phone")});
  // Shows the general handling of a label: capitals become small letters and the space becomes an
  // underscore. The two lines above it show labels that are replaced by another word.
  EXPECT_EQ(SceneClassifier::identifiersForObject(QStringLiteral("Fire Truck")), QStringList{QStringLiteral("fire_truck")});
}

TEST(VisionScene, ComposeTurnsFactsIntoIdentifiers) {
  // The identifiers are kept in the order in which compose returns them, so the comparisons below
  // check the order as well as the words.
  auto ids = [](const SceneClassifier::Facts& f) {
    QStringList out;
    for (const auto& o : SceneClassifier::compose(f)) out << o.identifier;
    return out;
  };
  SceneClassifier::Facts none;
  EXPECT_TRUE(ids(none).isEmpty());

  SceneClassifier::Facts faces;
  // Faces alone are enough for "people", with no body or object found, and five of them also give
  // "crowd".
  faces.faceCount = 5;
  faces.faceScore = 0.9f;
  EXPECT_EQ(ids(faces), (QStringList{"people", "crowd"}));

  SceneClassifier::Facts dog;
  // The dog brings the broader word "animal" with it. The person at 0.2 and the cup at 0.29 are
  // too weak and leave no trace in the result.
  dog.objects = {{"dog", 0.8f}, {"person", 0.2f}, {"cup", 0.29f}};
  EXPECT_EQ(ids(dog), (QStringList{"dog", "animal"}));

  SceneClassifier::Facts page;
  page.textLines = 20;
  page.wideTextLines = 18;
  page.textCoverage = 0.2;
  page.wordLines = 18;
  page.paperFraction = 0.7;
  page.cameraMetadata = true;  // a photographed page: never a screenshot
  EXPECT_EQ(ids(page), (QStringList{"document", "printed_page", "text"}));

  // Few lines on a mostly flat picture: the facts that a screenshot and a rendered page have in
  // common. The cases below change one fact at a time to show which one decides.
  SceneClassifier::Facts screen;
  screen.textLines = 4;
  screen.wordLines = 4;
  screen.textCoverage = 0.03;
  screen.flatFraction = 0.8;
  screen.flatColours = 1;
  // Flat with one colour and no screen layout: a rendered page, not a screen.
  EXPECT_EQ(ids(screen), (QStringList{"text"}));
  // Goes through pointers to the two layout flags, so each is tried without the other. Either is
  // enough for "screenshot".
  for (auto layout : {&SceneClassifier::Facts::screenSize, &SceneClassifier::Facts::statusBand}) {
    // Works on a copy, so the flag set in one round does not carry over into the next or into the
    // check after the loop.
    SceneClassifier::Facts s = screen;
    s.*layout = true;
    EXPECT_EQ(ids(s), (QStringList{"screenshot", "text"}));
    // Camera metadata outweighs the layout: with the same facts, the word "screenshot" goes away
    // again.
    s.cameraMetadata = true;
    EXPECT_EQ(ids(s), (QStringList{"text"}));
  }
  // Several flat colours give "screenshot" with neither layout flag set.
  screen.flatColours = 3;  // background, bubbles, bars
  EXPECT_EQ(ids(screen), (QStringList{"screenshot", "text"}));

  // Lines that do not read as words (texture) give no "text".
  SceneClassifier::Facts fur;
  fur.textLines = 2;
  fur.wordLines = 0;
  EXPECT_TRUE(ids(fur).isEmpty());

  // Outdoor signals.
  SceneClassifier::Facts lake;
  // The blue part equals the whole sky, so the sky counts as blue. In the street case below the
  // blue part is left unset, and "cloudy" comes out instead.
  lake.skyFraction = lake.blueSkyFraction = 0.3;
  lake.waterFraction = 0.4;
  EXPECT_EQ(ids(lake), (QStringList{"water_body", "sky", "blue_sky", "outdoor"}));
  SceneClassifier::Facts street;
  street.skyFraction = 0.2;  // grey: overcast
  street.longLines = 8;
  street.verticalLines = 3;
  EXPECT_EQ(ids(street), (QStringList{"sky", "outdoor", "building", "structure", "cloudy"}));
  // A person filling 0.8 of the picture takes "building" away, although the counts of long and
  // vertical lines are unchanged.
  street.largestPerson = 0.8;  // a portrait in front of a wall
  EXPECT_FALSE(ids(street).contains("building"));
  SceneClassifier::Facts field;
  field.greenFraction = 0.5;
  field.grassFraction = 0.4;
  EXPECT_EQ(ids(field), (QStringList{"vegetation", "plant", "grass", "outdoor"}));
  // The same green as before, now with 0.6 of the picture flat, gives no words at all: flatness
  // overrules the outdoor signals.
  field.flatFraction = 0.6;  // a drawing in green: no scene outdoors
  EXPECT_TRUE(ids(field).isEmpty());

  // Confidences are in 0..1 and sorted.
  dog.faceCount = 1;
  // The dog's facts from above are used again. The face at 0.95 outranks the dog at 0.8, so
  // "people" has to come first after sorting.
  dog.faceScore = 0.95f;
  const auto all = SceneClassifier::compose(dog);
  ASSERT_EQ(all.front().identifier, QStringLiteral("people"));
  for (size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i - 1].confidence, all[i].confidence);
}

TEST(VisionScene, ScreenSizesAndWordLines) {
  EXPECT_TRUE(SceneClassifier::isScreenSize(1170, 2532));
  // The sides may come in either order, so a phone screen counts both upright and on its side.
  EXPECT_TRUE(SceneClassifier::isScreenSize(2532, 1170));
  EXPECT_TRUE(SceneClassifier::isScreenSize(1920, 1080));
  EXPECT_FALSE(SceneClassifier::isScreenSize(1240, 1754));  // A4 page at 150 dpi
  EXPECT_FALSE(SceneClassifier::isScreenSize(6000, 4000));
  // Confidence alone does not decide: "NS" fails at 0.9 while "公园" passes at 0.8. Two Chinese
  // characters make a word where two or three Latin letters here do not.
  const std::vector<std::pair<TextObservation, bool>> lines = {
      {{QStringLiteral("NS"), 0.9f, {}}, false},
      {{QStringLiteral("wit"), 0.5f, {}}, false},
      {{QStringLiteral("| ee"), 0.9f, {}}, false},
      {{QStringLiteral("Car Parks"), 0.8f, {}}, true},
      {{QStringLiteral("公园"), 0.8f, {}}, true},
      {{QStringLiteral("ID:88204617"), 0.9f, {}}, true},
  };
  for (const auto& [line, word] : lines) EXPECT_EQ(SceneClassifier::isWordLine(line), word) << line.string.toStdString();
}

TEST(VisionText, ACancelFlagStopsTheReadingAndOneNeverRaisedChangesNothing) {
  if (cjkFamily().isEmpty()) GTEST_SKIP() << "no CJK font (fonts-noto-cjk)";
  if (!TextRecognizer::shared().isAvailable()) GTEST_SKIP() << "tesseract chi_sim/eng data missing";
  const QImage img = drawText({900, 260}, {QStringLiteral("今天天气很好，我们去公园拍照。"), QStringLiteral("Photos from the park")}, 40);
  // Neither flag changes during the test: one is up before the reading starts and the other stays
  // down throughout, so the result does not depend on timing.
  const std::atomic<bool> raised{true}, lowered{false};
  auto strings = [](const std::vector<TextObservation>& lines) {
    QStringList s;
    // The confidence goes into the string too, so a reading that finds the same words but rates
    // them differently counts as changed.
    for (const auto& l : lines) s << l.string + QLatin1Char('@') + QString::number(l.confidence);
    return s;
  };
  const QStringList plain = strings(TextRecognizer::shared().recognize(img));
  ASSERT_EQ(plain.size(), 2);
  EXPECT_EQ(strings(TextRecognizer::shared().recognize(img, &lowered)), plain);
  EXPECT_TRUE(TextRecognizer::shared().recognize(img, &raised).empty());

  const auto requests = VisionAnalyzer::classification | VisionAnalyzer::text;
  // The third argument is the camera metadata setting; it has to be given here to reach the cancel
  // flag behind it.
  const auto whole = VisionAnalyzer::analyze(img, requests, false, &lowered);
  EXPECT_EQ(strings(whole.texts), plain);
  EXPECT_FALSE(whole.classifications.empty());
  const auto stopped = VisionAnalyzer::analyze(img, requests, false, &raised);
  // With the flag raised the classification is empty as well, although the line before showed that
  // this picture does give some.
  EXPECT_TRUE(stopped.texts.empty() && stopped.classifications.empty());
}

// ---- degenerate input: nothing found, nothing crashes

TEST(VisionEdge, EmptyAndBlankImagesGiveNothing) {
  auto filled = [](int w, int h, QImage::Format format, QColor c) {
    QImage img(w, h, format);
    img.fill(c);
    return img;
  };
  // A null image, a single pixel, a clear strip too narrow to hold anything, and a blank page of
  // ordinary size.
  const std::vector<QImage> images = {QImage(), filled(1, 1, QImage::Format_RGB32, Qt::black),
                                      filled(3, 500, QImage::Format_ARGB32, Qt::transparent),
                                      filled(640, 480, QImage::Format_RGB32, Qt::white)};
  for (const QImage& img : images) {
    // The detectors are not asked whether they are available first: an empty answer is right here
    // with or without the models.
    EXPECT_TRUE(TextRecognizer::shared().recognize(img).empty());
    EXPECT_TRUE(BodyPoseDetector::shared().detect(img).empty());
    EXPECT_TRUE(FaceLandmarkDetector::shared().detect(img).empty());
    const auto a = VisionAnalyzer::analyze(img, VisionAnalyzer::all);
    EXPECT_TRUE(a.texts.empty() && a.bodies.empty() && a.faces.empty());
    // A blank picture may still be given some identifier; what it must not give is people.
    for (const auto& c : a.classifications) EXPECT_NE(c.identifier, QStringLiteral("people"));
  }
}

TEST(VisionEdge, UnreadableFileReportsWhy) {
  const QString dir = TestSupport::makeTempDir();
  const QString bogus = QDir(dir).filePath("broken.jpg");
  QFile f(bogus);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not a picture");
  // Closing writes the buffered bytes out. Until then the file could still look empty to the
  // readers below.
  f.close();
  // Two ways to fail: a file that is there but is no picture, and a path with no file behind it.
  for (const QString& path : {bogus, QDir(dir).filePath("missing.png")}) {
    QString error;
    EXPECT_TRUE(TextRecognizer::shared().recognize(path, &error).empty());
    EXPECT_FALSE(error.isEmpty());
    // Cleared so that the next check sees a message from the analyzer and not the one the
    // recognizer left behind.
    error.clear();
    const auto a = VisionAnalyzer::analyze(path, VisionAnalyzer::all, &error);
    EXPECT_TRUE(a.classifications.empty() && a.bodies.empty());
    EXPECT_FALSE(error.isEmpty());
  }
}

TEST(VisionEdge, MissingModelsAreLoggedOnceAndGiveNothing) {
  // An empty folder stands in for the model folder, so this test runs the same whether or not
  // models are installed.
  const QString empty = TestSupport::makeTempDir(QStringLiteral("nomodels"));
  // Made before the detectors, so that messages written while they are constructed are caught too.
  TestSupport::LogCapture log;
  BodyPoseDetector pose(empty);
  FaceLandmarkDetector faces(empty);
  SceneClassifier scene(empty);
  QImage img(320, 240, QImage::Format_RGB32);
  img.fill(QColor(30, 120, 200));
  // Several rounds, because a single call could not show whether the warning is repeated.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(pose.detect(img).empty());
    EXPECT_TRUE(faces.detect(img).empty());
  }
  EXPECT_FALSE(pose.isAvailable());
  EXPECT_FALSE(faces.isAvailable());
  EXPECT_FALSE(scene.isAvailable());
  auto countPrefix = [&](const QString& prefix) {
    int n = 0;
    for (const QString& l : log.lines()) n += l.startsWith(prefix) ? 1 : 0;
    return n;
  };
  EXPECT_EQ(countPrefix(QStringLiteral("BodyPoseDetector - ⚠️")), 1);
  EXPECT_EQ(countPrefix(QStringLiteral("SceneClassifier - ⚠️")), 1);
  EXPECT_GE(countPrefix(QStringLiteral("FaceLandmarkDetector - ⚠️")), 1);  // one line per missing file
  // The upper limit of two stays below the three calls made above, so a warning on each call would
  // fail here.
  EXPECT_LE(countPrefix(QStringLiteral("FaceLandmarkDetector - ⚠️")), 2);
}

// ---- real pictures (models and sample photos installed)

TEST(VisionPhotos, FaceWithItsTwelveRegions) {
  // The first candidate is a portrait; the picture with players serves when that one is not
  // installed.
  const QString photo = samplePhoto({kAstronaut, kBasketball});
  if (photo.isEmpty()) GTEST_SKIP() << "no sample photo (opencv-doc)";
  if (!FaceLandmarkDetector::shared().isAvailable()) GTEST_SKIP() << "face models not installed";
  const auto faces = FaceLandmarkDetector::shared().detect(photo);
  ASSERT_GE(faces.size(), 1u);
  const FaceObservation& face = faces.front();
  EXPECT_GT(face.confidence, 0.5f);
  EXPECT_TRUE(inUnit(face.boundingBox.topLeft()) && inUnit(face.boundingBox.bottomRight()));
  // Fatal, since the loop that follows indexes the regions up to 11. It also expects them in the
  // order of the list of names.
  ASSERT_EQ(face.landmarks.size(), 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(face.landmarks[size_t(i)].name, faceLandmarkRegionNames()[i]);
  EXPECT_EQ(face.region("leftPupil")->points.size(), 1);
  EXPECT_EQ(face.region("faceContour")->points.size(), 21);
  // A face turned to the camera: the person's left eye is on the picture's
  // right, the eyes above the lips (y grows upward), each pupil inside its eye.
  auto centre = [](const FaceLandmarkRegion* r) {
    QPointF c;
    for (const QPointF& p : r->points) c += p;
    return c / r->points.size();
  };
  EXPECT_GT(centre(face.region("leftEye")).x(), centre(face.region("rightEye")).x());
  EXPECT_GT(centre(face.region("leftEye")).y(), centre(face.region("outerLips")).y());
  for (const QString& eye : {QStringLiteral("left"), QStringLiteral("right")}) {
    const QPointF pupil = face.region(eye + "Pupil")->points.front();
    const auto& contour = face.region(eye + "Eye")->points;
    // The limits start the wrong way round, lowest at 1 and highest at 0, so the first point of
    // the contour replaces both; coordinates lie between 0 and 1.
    double x0 = 1, x1 = 0;
    for (const QPointF& p : contour) {
      x0 = std::min(x0, p.x());
      x1 = std::max(x1, p.x());
    }
    EXPECT_GT(pupil.x(), x0);
    EXPECT_LT(pupil.x(), x1);
  }
  // The three angles are optional values, and roll is read on the next line, so they have to be
  // present first.
  ASSERT_TRUE(face.roll && face.yaw && face.pitch);
  // 0.35 radians is about 20 degrees: the head may be tilted slightly but not lying on its side.
  EXPECT_LT(std::abs(*face.roll), 0.35f);
}

TEST(VisionPhotos, PersonWithShouldersAndHips) {
  if (!QFileInfo(kBasketball).isFile()) GTEST_SKIP() << "no sample photo (opencv-doc)";
  if (!BodyPoseDetector::shared().isAvailable()) GTEST_SKIP() << "pose model not installed";
  const auto people = BodyPoseDetector::shared().detect(kBasketball);
  ASSERT_GE(people.size(), 1u);
  // Taking the first one relies on the order by confidence that the end of this test checks.
  const auto& p = people.front();  // the player facing the camera on the left
  for (BodyJoint j : {BodyJoint::leftShoulder, BodyJoint::rightShoulder, BodyJoint::leftHip, BodyJoint::rightHip,
                      BodyJoint::neck, BodyJoint::root})
    ASSERT_TRUE(p.point(j)) << rawJointName(j).toStdString();
  EXPECT_LT(p.point(BodyJoint::root)->location.x(), 0.35);
  EXPECT_GT(p.point(BodyJoint::leftShoulder)->location.x(), p.point(BodyJoint::rightShoulder)->location.x());
  EXPECT_GT(p.point(BodyJoint::neck)->location.y(), p.point(BodyJoint::root)->location.y());
  // The ankle is not among the joints asserted above, so it may be missing; a default point then
  // takes its place instead of an empty optional being read.
  EXPECT_GT(p.point(BodyJoint::root)->location.y(), p.point(BodyJoint::leftAnkle).value_or(RecognizedPoint{}).location.y());
  // Sorted best first.
  for (size_t i = 1; i < people.size(); ++i) EXPECT_GE(people[i - 1].confidence, people[i].confidence);
}

TEST(VisionPhotos, OrientationSixFileIsAnalysedUpright) {
  if (!QFileInfo(kBasketball).isFile()) GTEST_SKIP() << "no sample photo (opencv-doc)";
  if (!BodyPoseDetector::shared().isAvailable()) GTEST_SKIP() << "pose model not installed";
  const QImage upright(kBasketball);
  // Stored turned a quarter to the left; orientation 6 turns it back.
  const QString path = QDir(TestSupport::makeTempDir()).filePath("turned.jpg");
  // Qt turns clockwise for positive angles, so -90 is the quarter turn to the left. The save comes
  // first, because the orientation is then written into the file that it made.
  ASSERT_TRUE(upright.transformed(QTransform().rotate(-90)).save(path, "JPEG", 95));
  ASSERT_TRUE(ImageMetadataWriter::writeOrientation(path, 6));
  // Reading the value back tells a failed write apart from an analysis that ignores the
  // orientation.
  ASSERT_EQ(ImageSource::readProperties(path).orientation, 6);

  const auto fromFile = VisionAnalyzer::analyze(path, VisionAnalyzer::bodyPose);
  // The reference comes from the upright picture in memory. The other path went through JPEG, so
  // the joints may differ by 0.03 of the picture and no more.
  const auto direct = BodyPoseDetector::shared().detect(upright);
  ASSERT_FALSE(fromFile.bodies.empty());
  ASSERT_FALSE(direct.empty());
  for (BodyJoint j : {BodyJoint::neck, BodyJoint::root, BodyJoint::leftShoulder}) {
    const auto a = fromFile.bodies.front().point(j), b = direct.front().point(j);
    ASSERT_TRUE(a && b);
    EXPECT_NEAR(a->location.x(), b->location.x(), 0.03);
    EXPECT_NEAR(a->location.y(), b->location.y(), 0.03);
  }
}

TEST(VisionPhotos, PageOfTextIsADocumentWithoutPeople) {
  if (cjkFamily().isEmpty()) GTEST_SKIP() << "no CJK font (fonts-noto-cjk)";
  if (!TextRecognizer::shared().isAvailable()) GTEST_SKIP() << "tesseract chi_sim/eng data missing";
  const QStringList chinese = {QStringLiteral("本合同自双方签字之日起生效。"), QStringLiteral("甲方应按时支付全部费用。"),
                                QStringLiteral("乙方负责拍摄与后期制作。"), QStringLiteral("照片版权归双方共同所有。"),
                                QStringLiteral("如有争议，双方协商解决。")};
  const QStringList english = {QStringLiteral("This agreement takes effect when signed."),
                               QStringLiteral("Payment is due within thirty days."),
                               QStringLiteral("The photographer keeps the raw files."),
                               QStringLiteral("Prints are delivered on archival paper."),
                               QStringLiteral("Disputes are settled by negotiation.")};
  QStringList lines;
  // Chinese and English lines alternate, 20 in all, with the English list shifted by two. The page
  // therefore opens with chinese[0] followed by english[2], which the last two checks rely on. At
  // 30 pixels the final baseline is at 1200, well inside the height of 1754.
  for (int i = 0; i < 10; ++i) lines << chinese[i % 5] << english[(i + 2) % 5];
  const QImage page = drawText({1240, 1754}, lines, 30);
  const auto a = VisionAnalyzer::analyze(page, VisionAnalyzer::all, /*cameraMetadata=*/true);
  QStringList ids;
  for (const auto& c : a.classifications) ids << c.identifier;
  EXPECT_TRUE(ids.contains("document")) << ids.join(',').toStdString();
  EXPECT_TRUE(ids.contains("printed_page"));
  EXPECT_FALSE(ids.contains("people"));
  EXPECT_FALSE(ids.contains("screenshot"));
  EXPECT_TRUE(a.bodies.empty());
  EXPECT_TRUE(a.faces.empty());
  // Two of the 20 lines may be lost or joined to others without failing the test.
  EXPECT_GE(a.texts.size(), 18u);
  EXPECT_EQ(squeeze(a.texts.front().string), QStringLiteral("本合同自双方签字之日起生效。"));
  EXPECT_EQ(a.texts[1].string, english[2]);
}

TEST(VisionPhotos, PhotoOfPeopleIsClassifiedAsPeople) {
  if (!QFileInfo(kBasketball).isFile()) GTEST_SKIP() << "no sample photo (opencv-doc)";
  if (!BodyPoseDetector::shared().isAvailable()) GTEST_SKIP() << "pose model not installed";
  const auto labels = SceneClassifier::shared().classify(kBasketball);
  ASSERT_FALSE(labels.empty());
  // The classification is sorted by confidence, so this asks for "people" as the strongest word
  // and not just somewhere in the list.
  EXPECT_EQ(labels.front().identifier, QStringLiteral("people"));
  for (const auto& l : labels) EXPECT_NE(l.identifier, QStringLiteral("document"));
}

TEST(VisionPhotos, MostPeopleInAStreetAreFound) {
  if (!BodyPoseDetector::shared().isAvailable() || !SceneClassifier::shared().isAvailable())
    GTEST_SKIP() << "pose or object model not installed";
  // Seven pedestrians, each under a tenth of the frame high (a frame of
  // opencv-doc's vtest.avi).
  const QString street = QDir::cleanPath(QStringLiteral(QEL_TEST_DATA "/../vision/data/street.jpg"));
  const auto alone = BodyPoseDetector::shared().detect(street);
  // The limits allow two missed and two extra people around the seven in the picture.
  EXPECT_GE(alone.size(), 5u);
  EXPECT_LE(alone.size(), 9u);
  // The same limits must hold when the pose search runs as part of a combined request, where
  // people this small could be lost if the picture were worked on at a smaller size.
  const auto a = VisionAnalyzer::analyze(street, VisionAnalyzer::bodyPose | VisionAnalyzer::classification);
  EXPECT_GE(a.bodies.size(), 5u);
  EXPECT_LE(a.bodies.size(), 9u);
  QStringList ids;
  for (const auto& c : a.classifications) ids << c.identifier;
  EXPECT_TRUE(ids.contains("crowd")) << ids.join(',').toStdString();
  EXPECT_TRUE(ids.contains("grass")) << ids.join(',').toStdString();
}

TEST(VisionPhotos, OutdoorPhotosGetSceneWords) {
  if (!SceneClassifier::shared().isAvailable()) GTEST_SKIP() << "object model not installed";
  const QString d = QStringLiteral("/usr/share/doc/opencv-doc/examples/");
  struct Row {
    QString file;
    // Words that must appear and words that must not; others may come out without failing a row.
    // The name ends in an underscore because `not` is a reserved word in C++.
    QStringList want, not_;
  };
  const std::vector<Row> rows = {
      {d + "data/home.jpg", {"building", "sky", "blue_sky", "outdoor"}, {"text", "screenshot"}},
      {d + "data/leuvenA.jpg", {"sky", "outdoor"}, {"screenshot"}},
      {d + "hfs/data/001.jpg", {"water_body", "sky", "outdoor"}, {"building"}},
      {d + "hfs/data/002.jpg", {"sky", "grass", "outdoor"}, {"water_body", "building"}},
      {d + "data/baboon.jpg", {}, {"text", "screenshot", "sky"}},
      {d + "data/stuff.jpg", {}, {"sky", "cloudy", "outdoor"}},
      {d + "data/imageTextN.png", {"text"}, {"screenshot", "sky"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file.toStdString());
    // GTEST_SKIP returns from the test body, so a missing file ends the loop there and the rows
    // after it are not run.
    if (!QFileInfo(r.file).isFile()) GTEST_SKIP() << "no sample photo (opencv-doc)";
    QStringList ids;
    // Looping over a member of the returned value is fine: the reference the loop holds to the
    // member keeps the whole result alive until the loop ends.
    for (const auto& c : VisionAnalyzer::analyze(r.file, VisionAnalyzer::all).classifications) ids << c.identifier;
    for (const QString& w : r.want) EXPECT_TRUE(ids.contains(w)) << w.toStdString() << " in " << ids.join(',').toStdString();
    for (const QString& w : r.not_) EXPECT_FALSE(ids.contains(w)) << w.toStdString() << " in " << ids.join(',').toStdString();
  }
}

TEST(VisionThreads, ConcurrentRequestsGiveTheSameAnswers) {
  if (!QFileInfo(kBasketball).isFile()) GTEST_SKIP() << "no sample photo (opencv-doc)";
  const QImage photo(kBasketball);
  const QImage text = drawText({700, 200}, {QStringLiteral("并发识别 concurrent")}, 36);
  // The expected answers are taken before any thread starts, one after another, so they are free
  // of interference.
  const auto wantPose = BodyPoseDetector::shared().detect(photo);
  const auto wantFaces = FaceLandmarkDetector::shared().detect(photo);
  const auto wantText = TextRecognizer::shared().recognize(text);
  // The threads just count differences; the one check is made on the main thread after they have
  // been joined.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2; ++i) {
        if (BodyPoseDetector::shared().detect(photo).size() != wantPose.size()) ++mismatches;
        if (FaceLandmarkDetector::shared().detect(photo).size() != wantFaces.size()) ++mismatches;
        const auto got = TextRecognizer::shared().recognize(text);
        // The order of the tests guards the indexing: sizes are compared first, and with equal
        // sizes a non-empty result means that both have a first line.
        if (got.size() != wantText.size() || (!got.empty() && got[0].string != wantText[0].string)) ++mismatches;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(VisionThreads, RunTogetherWordsAreCutFromSeveralThreadsAtOnce) {
  if (cjkFamily().isEmpty()) GTEST_SKIP() << "no CJK font (fonts-noto-cjk)";
  if (!TextRecognizer::shared().isAvailable()) GTEST_SKIP() << "tesseract chi_sim/eng data missing";
  // Every engine looks words up in the one English dictionary.
  const QString want = QStringLiteral("Please bring your camera. Meet at the gate.");
  // Sized before the threads start. Each thread writes its own element and the vector does not
  // grow, so no lock is needed.
  std::vector<QString> got(4);
  std::vector<std::thread> threads;
  const int sizes[] = {16, 22, 30, 40};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // t is captured by value, since the loop goes on changing its own t while the thread runs.
      // Each thread thus reads a different letter size.
      const int px = sizes[t];
      const auto lines = TextRecognizer::shared().recognize(
          drawText({px * 30, px * 6}, {QStringLiteral("请带上相机"), want}, px, Qt::white));
      // With another number of lines the element stays empty, and the comparison after the join
      // reports it together with the size.
      if (lines.size() == 2) got[size_t(t)] = lines[1].string;
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(got[size_t(t)], want) << sizes[t] << " px";
}

TEST(VisionThreads, PreparedPoolLendsWhatWasMadeAhead) {
  // Workers that each prepare one ahead of a batch of two make two between
  // them, and the requests that follow make none of their own.
  std::atomic<int> made{0};
  // The pool calls this function whenever it needs a new instance, so the counter shows how many
  // were made.
  detail::Pool<int> pool([&] {
    ++made;
    return std::make_unique<int>(0);
  });
  std::vector<std::thread> workers;
  // The argument is the number the pool should hold in total, not how many to add: three workers
  // asking for 2 must end up with 2 and not 6.
  for (int t = 0; t < 3; ++t) workers.emplace_back([&] { pool.prepare(2); });
  for (auto& th : workers) th.join();
  EXPECT_EQ(made.load(), 2);
  {
    // Both leases are held at the same time, so one instance handed out twice could not serve
    // them.
    auto a = pool.acquire(), b = pool.acquire();
    EXPECT_TRUE(a && b);
    EXPECT_EQ(made.load(), 2) << "a request made an instance though one was ready";
  }
  // A failed making leaves nothing counted.
  detail::Pool<int> failing([]() -> std::unique_ptr<int> { return nullptr; });
  EXPECT_FALSE(failing.prepare(1));
  EXPECT_FALSE(failing.acquire());
}

TEST(VisionThreads, BoundedPoolLendsNoMoreThanItsCapacity) {
  // A failed making leaves its place free (else the next caller would wait
  // for ever).
  bool fail = true;
  // std::exchange returns the old value and stores false, so the first making fails and the later
  // ones succeed. The last argument limits the pool to one instance.
  detail::Pool<int> one(
      [&]() -> std::unique_ptr<int> { return std::exchange(fail, false) ? nullptr : std::make_unique<int>(1); }, 1);
  EXPECT_FALSE(one.acquire());
  // If the failed making above still counted against the capacity of one, this call would wait for
  // an instance that nobody can give back.
  EXPECT_TRUE(one.acquire());

  std::atomic<int> made{0}, inUse{0}, most{0};
  detail::Pool<int> pool(
      [&] {
        ++made;
        return std::make_unique<int>(0);
      },
      2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        // The lease ends with the round of the loop, which gives the instance back for the next
        // caller; six threads take turns on two instances this way.
        auto lease = pool.acquire();
        if (!lease) continue;
        // Counted up after the lease is taken and down before it ends, so the count can fall short
        // of the leases in use but not exceed them. A value above 2 would be a real breach.
        const int now = ++inUse;
        // Keeps the highest count seen without a lock. When another thread changes `most` first,
        // the exchange fails and loads the new value into m, and the loop tries again until m is
        // no smaller than now.
        for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
        }
        // Holding the lease for a moment makes the threads overlap; without it they might pass
        // through one by one and prove nothing about the limit.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        --inUse;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_LE(most.load(), 2);
  // Shows that leases were handed out at all; if each request had come back empty, the upper limit
  // would hold as well.
  EXPECT_GE(most.load(), 1);
  // Up to 120 requests are served by at most two instances, so the pool reuses them.
  EXPECT_LE(made.load(), 2);
}

TEST(VisionMemory, AvailableMemoryIsRead) {
  const qint64 available = availableMemoryBytes();
  EXPECT_GT(available, 0);
  // Pages times page size is the machine's physical memory, which the available part cannot
  // exceed. The cast makes the product 64 bits wide even where long is shorter.
  EXPECT_LE(available, qint64(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE));
}

TEST(VisionMemory, BatchThreadsTurnOpenCvsTeamOffUntilTheLastOneGoes) {
  // Three is neither one nor the likely default, so the check at the end can tell a restored
  // setting from one that was left alone or reset.
  cv::setNumThreads(3);
  {
    BatchThreads first;
    EXPECT_EQ(cv::getNumThreads(), 1);
    {
      // The inner object goes first. Its end must not bring the three threads back, because the
      // outer one still needs OpenCV to stay at one.
      BatchThreads second;  // a second run beside the first
      EXPECT_EQ(cv::getNumThreads(), 1);
    }
    EXPECT_EQ(cv::getNumThreads(), 1) << "the first run still works";
  }
  EXPECT_EQ(cv::getNumThreads(), 3);
  // A negative number returns OpenCV to its default, so the tests that run later in this process
  // do not inherit the setting.
  cv::setNumThreads(-1);
}

// ---- the same picture reads the same way every time

namespace {
// Everything a reading gives: texts, confidences and boxes.
QString reading(const std::vector<TextObservation>& lines) {
  QStringList s;
  for (const auto& l : lines) {
    const QRectF& b = l.boundingBox;
    // Confidence and box are written with four decimals, so two readings count as equal when they
    // agree to that precision; anything coarser shows up as a different string.
    s << QStringLiteral("%1 %2 [%3 %4 %5 %6]").arg(l.string).arg(double(l.confidence), 0, 'f', 4).arg(b.x(), 0, 'f', 4).arg(b.y(), 0, 'f', 4)
             .arg(b.width(), 0, 'f', 4).arg(b.height(), 0, 'f', 4);
  }
  return s.join('|');
}
}  // namespace

TEST(VisionThreads, APictureReadsTheSameAloneAfterOthersUnderLoadAndBesideOthers) {
  if (cjkFamily().isEmpty()) GTEST_SKIP() << "no CJK font (fonts-noto-cjk)";
  if (!TextRecognizer::shared().isAvailable()) GTEST_SKIP() << "tesseract chi_sim/eng data missing";
  QImage grass = drawGrass(5);
  stampId(grass, QStringLiteral("@mori ID:50617283"));
  const std::vector<QImage> pictures = {
      grass,
      drawBoardAtAngle(drawBusyGround(9), {QStringLiteral("注意 NOTICE"), QStringLiteral("禁止停车"), QStringLiteral("NO PARKING")},
                       QPolygonF({QPointF(330, 120), QPointF(820, 200), QPointF(820, 530), QPointF(330, 620)})),
      drawText({36 * 30, 36 * 6}, {QStringLiteral("请带上相机"), QStringLiteral("Please bring your camera. Meet at the gate.")}, 36, Qt::white),
  };
  // Each read first by an engine that has read nothing before.
  std::vector<QString> want;
  for (const QImage& p : pictures) {
    // Constructed anew for each picture, so nothing from an earlier reading can have shaped the
    // expected answer.
    TextRecognizer fresh;
    want.push_back(reading(fresh.recognize(p)));
    // An empty reading would make the later comparisons pass without having shown anything.
    ASSERT_FALSE(want.back().isEmpty());
  }
  // One after another on the shared engines, while every core is busy and
  // an index run holds OpenCV to one thread.
  {
    std::atomic<bool> stop{false};
    std::vector<std::thread> spinners;
    // Eight threads that do nothing but count, to take processor time away from the readings.
    for (int t = 0; t < 8; ++t)
      spinners.emplace_back([&] {
        // volatile obliges the compiler to carry out the counting, so the loop keeps its core
        // busy.
        volatile unsigned spins = 0;
        while (!stop.load(std::memory_order_relaxed)) spins = spins + 1;
      });
    // Lives until the end of the block, so the readings side by side that follow are made without
    // its limit on OpenCV's threads.
    const BatchThreads indexRun;
    // In the second round each picture is read by engines that have already read the others, which
    // would bring out anything carried over from one reading to the next.
    for (int round = 0; round < 2; ++round)
      for (size_t i = 0; i < pictures.size(); ++i) EXPECT_EQ(reading(TextRecognizer::shared().recognize(pictures[i])), want[i]) << "picture " << i;
    // The flag has to be raised before the joins; the spinners have no other way out, and join
    // would wait for ever.
    stop = true;
    for (auto& t : spinners) t.join();
  }
  // All at once, each beside the others' readings.
  std::vector<QString> got(pictures.size() * 2);
  std::vector<std::thread> readers;
  // Two readers for each picture, six at once: k and k + 3 read the same one. Each writes its own
  // element of a vector that is already at full size.
  for (size_t k = 0; k < got.size(); ++k)
    readers.emplace_back([&, k] { got[k] = reading(TextRecognizer::shared().recognize(pictures[k % pictures.size()])); });
  for (auto& t : readers) t.join();
  for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], want[k % pictures.size()]) << "picture " << k % pictures.size();
}
