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

}  // namespace TestSupport
