/*
 * Checks drawn output by reading pixels back rather than by comparing with stored pictures. The
 * icon test walks the list from Icons::symbols(), renders each symbol in a test tint and lays a
 * black copy on a contact sheet that is saved for viewing. The spinner test paints one frame along
 * two painter paths and counts the pixels that differ.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>

#include "TestSupport.h"
#include "ui/ChromeWidgets.h"
#include "ui/Icons.h"

TEST(Icons, EverySymbolHasADrawingInTheRequestedColour) {
  const QStringList symbols = Icons::symbols();
  ASSERT_GE(symbols.size(), 80);
  const int columns = 12;
  // The row count is rounded up: 80 symbols in 12 columns need (80 + 11) / 12 = 7 rows, which
  // gives a sheet of 480 x 280.
  QImage sheet(columns * 40, int((symbols.size() + columns - 1) / columns) * 40, QImage::Format_ARGB32);
  sheet.fill(Qt::white);
  QPainter p(&sheet);
  for (int i = 0; i < symbols.size(); ++i) {
    const QString& s = symbols[i];
    EXPECT_FALSE(Icons::icon(s).isNull()) << s.toStdString();
    const QImage img = Icons::pixmap(s, 32, QColor(200, 30, 30)).toImage().convertToFormat(QImage::Format_ARGB32);
    int inked = 0;
    bool onlyTint = true;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        if (c.alpha() == 0) continue;
        ++inked;
        // Edge pixels lose a little precision to premultiplied storage.
        if (c.alpha() > 200)
          onlyTint = onlyTint && std::abs(c.red() - 200) <= 4 && std::abs(c.green() - 30) <= 4 && std::abs(c.blue() - 30) <= 4;
      }
    // A blank pixmap would pass the tint check, since onlyTint starts true, so a minimum of ink is
    // asked for as well.
    EXPECT_GT(inked, 20) << s.toStdString();
    EXPECT_TRUE(onlyTint) << s.toStdString();
    p.drawPixmap((i % columns) * 40 + 4, (i / columns) * 40 + 4, Icons::pixmap(s, 32, Qt::black));
  }
  p.end();
  // The default is an ordinary argument, so the temporary folder is requested even when the
  // variable is set.
  const QString out = qEnvironmentVariable("QEL_SCREENSHOT_DIR", TestSupport::makeTempDir(QStringLiteral("icons")));
  sheet.save(QDir(out).filePath(QStringLiteral("icons.png")));

  EXPECT_TRUE(Icons::icon(QStringLiteral("no.such.symbol")).isNull());
  EXPECT_TRUE(Icons::pixmap(QStringLiteral("no.such.symbol"), 16, Qt::black).isNull());
}

// The spinner's frames are drawn once and copied: a copy looks as the strokes
// drawn in place do (a painter that scales, however little, draws the strokes).
TEST(Spinner, ACopiedFrameLooksAsTheStrokesDrawnInPlace) {
  const struct {
    double side;
    qreal ratio;
    int step;
  } cases[] = {{20, 1, 0}, {20, 2, 5}, {24, 1, 11}, {48, 2, 3}, {20, 1.5, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.side << " px at " << c.ratio << ", step " << c.step);
    auto drawn = [&](bool inPlace) {
      QImage img(int(80 * c.ratio), int(80 * c.ratio), QImage::Format_ARGB32_Premultiplied);
      img.setDevicePixelRatio(c.ratio);
      img.fill(Qt::white);
      QPainter p(&img);
      // Across the 80 unit canvas this moves a point by less than a thousandth of a pixel, so any
      // visible difference comes from the drawing path and not from the geometry.
      if (inPlace) p.scale(1.000001, 1.000001);
      Spinner::paintSpinner(p, QRectF(10, 12, c.side, c.side), c.step, QColor(40, 60, 200));
      return img;
    };
    const QImage copied = drawn(false), inPlace = drawn(true);
    int differing = 0, inked = 0;
    for (int y = 0; y < copied.height(); ++y)
      for (int x = 0; x < copied.width(); ++x) {
        const QColor a = copied.pixelColor(x, y), b = inPlace.pixelColor(x, y);
        if (b != Qt::white) ++inked;
        if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 24) ++differing;
      }
    EXPECT_GT(inked, int(c.side * c.ratio * 2));
    // Up to one inked pixel in twenty may differ: with 200 inked pixels, 10 pass and 11 fail.
    EXPECT_LE(differing, inked / 20) << differing << " of " << inked;
  }
}
