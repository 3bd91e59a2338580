#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QPolygonF>
#include <QTransform>
#include <cmath>
#include <random>

#include "quality_cases.h"

namespace quality {
namespace {

QImage photo(const QString& file, int w, int h) {
  return readUpright(kOpenCv + file).scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// A caption as editors set it: white letters with a thin dark edge around
// them (the edge drawn first, so the letters keep their full width).
void caption(QImage& img, const QString& text, int px, QPoint at) {
  QFont font(cjkFamily());
  font.setPixelSize(px);
  QPainterPath path;
  path.addText(at, font, text);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.strokePath(path, QPen(QColor(30, 30, 30), std::max(2.0, px / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.fillPath(path, QColor(250, 250, 250));
}

// A white ID with a soft dark edge, as sharing apps stamp it.
void stampId(QImage& img, const QString& id, int px, QPoint at) {
  for (const QPoint d : {QPoint(1, 1), QPoint(-1, 1), QPoint(1, -1), QPoint(-1, -1)})
    drawText(img, id, px, at + d, QColor(0, 0, 0, 110));
  drawText(img, id, px, at, QColor(250, 250, 250));
}

// Blades of grass: thin, mostly upright strokes in many greens, light and dark.
QImage drawGrass(unsigned seed, QSize size) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  QImage img(size, QImage::Format_RGB32);
  img.fill(QColor(46, 74, 30));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  for (int i = 0; i < size.width() * size.height() / 45; ++i) {
    // One draw per statement: compilers order function arguments differently.
    const double y = u(rng) * (size.height() + 60), x = u(rng) * size.width();
    const double angle = -M_PI / 2 + (u(rng) - 0.5) * 0.8, length = 18 + u(rng) * 50;
    const QPointF base(x, y), tip = base + QPointF(std::cos(angle), std::sin(angle)) * length;
    const double bend = (u(rng) - 0.5) * length * 0.4;
    const int hue = int(65 + u(rng) * 45), sat = int(110 + u(rng) * 130), val = int(50 + u(rng) * 200);
    const double width = 1 + u(rng) * 3;
    p.setPen(QPen(QColor::fromHsv(hue, sat, val), width, Qt::SolidLine, Qt::RoundCap));
    QPainterPath path(base);
    path.quadTo((base + tip) / 2 + QPointF(bend, 0), tip);
    p.drawPath(path);
  }
  return img;
}

// A notice board: a coloured band with the first line, the rest in black on
// white, framed; drawn flat, then photographed at an angle by warping it
// onto `ground` so that its corners land on `quad`.
QImage drawSign(const QStringList& lines, QColor band) {
  QImage sign(640, 460, QImage::Format_RGB32);
  sign.fill(QColor(244, 244, 238));
  QPainter p(&sign);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(0, 0, 640, 130, band);
  p.setPen(QPen(band, 14));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(7, 7, 626, 446));
  QFont font(cjkFamily());
  font.setBold(true);
  for (int i = 0; i < lines.size(); ++i) {
    font.setPixelSize(i == 0 ? 80 : 70);
    p.setFont(font);
    p.setPen(i == 0 ? QColor(255, 255, 255) : QColor(20, 20, 20));
    const QRect row = i == 0 ? QRect(0, 0, 640, 130) : QRect(0, 130 + (i - 1) * 150, 640, 150);
    p.drawText(row, Qt::AlignCenter, lines[i]);
  }
  return sign;
}

QImage signAtAngle(QImage ground, const QImage& sign, const QPolygonF& quad) {
  QTransform t;
  const QPolygonF flat({QPointF(0, 0), QPointF(sign.width(), 0), QPointF(sign.width(), sign.height()), QPointF(0, sign.height())});
  QTransform::quadToQuad(flat, quad, t);
  QPainter p(&ground);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setRenderHint(QPainter::Antialiasing);
  p.setTransform(t);
  p.drawImage(0, 0, sign);
  return ground;
}

// One line of English whose word gaps are `gap` pixels wide, letters `px` high.
void drawSpacedLine(QImage& img, const QString& text, int px, int gap, QPoint at) {
  QFont font(cjkFamily());
  font.setPixelSize(px);
  const int natural = QFontMetrics(font).horizontalAdvance(QLatin1Char(' '));
  font.setWordSpacing(gap - natural);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setFont(font);
  p.setPen(QColor(20, 20, 20));
  p.drawText(at, text);
}

}  // namespace

std::vector<Case> unseenCases(const QString& dir) {
  std::vector<Case> cases;
  auto save = [&](const QImage& img, const QString& name) {
    const QString path = QDir(dir).filePath(name);
    img.save(path);
    return path;
  };
  auto have = [](const QString& file) { return QFileInfo(kOpenCv + file).isFile(); };
  const QColor ink(250, 250, 250);

  // Captions over busy photos: a city from the air, graffiti, leaves.
  if (have("data/aero3.jpg")) {
    QImage img = photo("data/aero3.jpg", 1200, 900);
    caption(img, QStringLiteral("城市上空的清晨"), 64, {70, 700});
    caption(img, QStringLiteral("Morning over the city"), 56, {70, 800});
    cases.push_back({"text: caption, busy photo", save(img, "caption_city.jpg"), QStringLiteral("城市上空的清晨 Morning over the city"), -1, {}, false});
  }
  if (have("data/graf1.png")) {
    QImage img = photo("data/graf1.png", 1000, 800);
    caption(img, QStringLiteral("街头艺术周末"), 60, {60, 610});
    caption(img, QStringLiteral("Street art weekend"), 54, {60, 710});
    cases.push_back({"text: caption, busy photo", save(img, "caption_graffiti.jpg"), QStringLiteral("街头艺术周末 Street art weekend"), -1, {}, false});
  }
  if (have("data/squirrel_cls.jpg")) {
    QImage img = photo("data/squirrel_cls.jpg", 1070, 852);
    caption(img, QStringLiteral("林间的午餐"), 60, {60, 110});
    caption(img, QStringLiteral("Lunch among the leaves"), 50, {60, 200});
    cases.push_back({"text: caption, busy photo", save(img, "caption_leaves.jpg"), QStringLiteral("林间的午餐 Lunch among the leaves"), -1, {}, false});
  }
  if (have("data/butterfly.jpg")) {
    // No outline: yellow and white straight on the picture.
    QImage img = photo("data/butterfly.jpg", 986, 712);
    drawText(img, QStringLiteral("花园里的蝴蝶"), 58, {50, 560}, QColor(255, 226, 90));
    drawText(img, QStringLiteral("Butterflies in the garden"), 48, {50, 650}, ink);
    cases.push_back({"text: caption, busy photo", save(img, "caption_butterfly.jpg"), QStringLiteral("花园里的蝴蝶 Butterflies in the garden"), -1, {}, false});
  }

  // Notice boards photographed at an angle: turned away, tilted, seen from below.
  struct Board {
    QString ground;
    QStringList lines;
    QColor band;
    QPolygonF quad;
  };
  const Board boards[] = {
      {"text/scenetext04.jpg", {QStringLiteral("注意 NOTICE"), QStringLiteral("禁止停车"), QStringLiteral("NO PARKING")}, QColor(200, 30, 36),
       QPolygonF({QPointF(330, 150), QPointF(820, 230), QPointF(820, 560), QPointF(330, 650)})},
      {"data/building.jpg", {QStringLiteral("小心 CAUTION"), QStringLiteral("小心地滑"), QStringLiteral("WET FLOOR")}, QColor(230, 160, 20),
       QPolygonF({QPointF(480, 250), QPointF(930, 170), QPointF(960, 560), QPointF(520, 580)})},
      {"data/leuvenB.jpg", {QStringLiteral("出口 EXIT"), QStringLiteral("请勿吸烟"), QStringLiteral("NO SMOKING")}, QColor(20, 120, 60),
       QPolygonF({QPointF(380, 200), QPointF(760, 230), QPointF(800, 560), QPointF(330, 540)})},
  };
  int n = 0;
  for (const Board& b : boards) {
    ++n;
    if (!have(b.ground)) continue;
    const QImage img = signAtAngle(photo(b.ground, 1200, 860), drawSign(b.lines, b.band), b.quad);
    cases.push_back({"text: sign at an angle", save(img, QStringLiteral("sign%1.jpg").arg(n)), b.lines.join(QLatin1Char(' ')), -1, {}, false});
  }

  // A large page: big letters, word gaps of about 36 pixels.
  {
    QImage img(3000, 1100, QImage::Format_RGB32);
    img.fill(QColor(252, 252, 250));
    drawSpacedLine(img, QStringLiteral("Leave your bags at the front desk."), 120, 36, {120, 600});
    cases.push_back({"text: large page, 36 px word gaps", save(img, "large_gaps_120.png"), QStringLiteral("Leave your bags at the front desk."), -1, {}, false});
  }
  {
    QImage img(3000, 1800, QImage::Format_RGB32);
    img.fill(QColor(252, 252, 250));
    drawText(img, QStringLiteral("请关好北门"), 160, {140, 520}, QColor(20, 20, 20));
    drawSpacedLine(img, QStringLiteral("Keep the north door shut."), 160, 36, {140, 1000});
    cases.push_back({"text: large page, 36 px word gaps", save(img, "large_gaps_160.png"), QStringLiteral("请关好北门 Keep the north door shut."), -1, {}, false});
  }

  {
    // The 36 px word-gap picture drawn four and a half times larger: read at
    // 3072 pixels, its letters are still over 100 pixels high.
    QImage img(160 * 30, 160 * 6, QImage::Format_RGB32);
    img.fill(Qt::white);
    drawText(img, QStringLiteral("请带上相机"), 160, {160, 320}, Qt::black);
    drawText(img, QStringLiteral("Please bring your camera. Meet at the gate."), 160, {160, 640}, Qt::black);
    cases.push_back({"text: large page, 36 px word gaps", save(img, "large_gaps_4800.png"),
                     QStringLiteral("请带上相机 Please bring your camera. Meet at the gate."), -1, {}, false});
  }
  {
    // Letters 210 px high whose gaps are still 36 px: narrow for their size.
    QImage img(3000, 1470, QImage::Format_RGB32);
    img.fill(QColor(252, 252, 250));
    drawSpacedLine(img, QStringLiteral("Please bring your camera."), 210, 36, {210, 420});
    drawSpacedLine(img, QStringLiteral("Meet at the gate."), 210, 36, {210, 840});
    cases.push_back({"text: large page, 36 px word gaps", save(img, "large_gaps_210.png"),
                     QStringLiteral("Please bring your camera. Meet at the gate."), -1, {}, false});
  }

  // IDs on grass and foliage.
  {
    QImage img = drawGrass(5, {1080, 720});
    stampId(img, QStringLiteral("@mori ID:50617283"), 22, {820, 700});
    cases.push_back({"text: watermark on grass or foliage", save(img, "watermark_grass.png"), QStringLiteral("@mori ID:50617283"), -1, {}, false});
  }
  if (have("hfs/data/002.jpg")) {
    QImage img = photo("hfs/data/002.jpg", 1440, 962);
    stampId(img, QStringLiteral("相册号：40718526"), 28, {1180, 940});
    cases.push_back({"text: watermark on grass or foliage", save(img, "watermark_field.jpg"), QStringLiteral("相册号：40718526"), -1, {}, false});
  }
  if (have("data/squirrel_cls.jpg")) {
    QImage img = photo("data/squirrel_cls.jpg", 1080, 860);
    stampId(img, QStringLiteral("@lin.photo ID:26408193"), 22, {790, 840});
    cases.push_back({"text: watermark on grass or foliage", save(img, "watermark_leaves.jpg"), QStringLiteral("@lin.photo ID:26408193"), -1, {}, false});
  }
  if (have("data/aero3.jpg")) {
    QImage img = photo("data/aero3.jpg", 1200, 900);
    stampId(img, QStringLiteral("@kite ID:91730564"), 24, {920, 878});
    cases.push_back({"text: watermark on grass or foliage", save(img, "watermark_trees.jpg"), QStringLiteral("@kite ID:91730564"), -1, {}, false});
  }
  cases.push_back({"no text: grass (drawn)", save(drawGrass(9, {1080, 720}), "grass.png"), QString(), -1, {}, false});
  return cases;
}

}  // namespace quality
