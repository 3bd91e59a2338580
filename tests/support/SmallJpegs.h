#pragma once
#include <QDir>
#include <QImage>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace TestSupport {

// `dir` made, holding a small plain JPEG under each of `names`.
inline QString smallJpegFolder(const QString& dir, const QStringList& names) {
  QDir().mkpath(dir);
  QImage img(64, 48, QImage::Format_RGB32);
  img.fill(Qt::darkYellow);
  for (const QString& n : names) EXPECT_TRUE(img.save(dir + "/" + n, "JPEG")) << n.toStdString();
  return dir;
}

// A new folder of `images` small JPEGs of different colours, IMG_0001.jpg on.
inline QString colouredJpegShoot(const QString& dir, int images) {
  QDir().mkpath(dir);
  for (int i = 1; i <= images; ++i) {
    QImage img(96, 64, QImage::Format_RGB32);
    img.fill(QColor::fromHsv((i * 40) % 360, 180, 220));
    EXPECT_TRUE(img.save(QString("%1/IMG_%2.jpg").arg(dir).arg(i, 4, 10, QChar('0')), "JPG"));
  }
  return dir;
}

}  // namespace TestSupport
