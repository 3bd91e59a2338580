#pragma once
#include <QSize>
#include <QString>

// Folders of numbered JPEGs for the browse benchmarks (IMG_00001.JPG, ...).
namespace BenchPictures {

QString fileName(int i);
int countJpegs(const QString& dir);

// Camera-like files: real photos from `sources` upscaled to `size` (use
// 6000x4000) with sensor-like noise at quality 92, so that they weigh and
// decode like a camera's 8-10 MB files (smooth generated pictures decode
// several times faster and hide the cost). Makes only the files missing from
// 1 to `count`; exits when `sources` holds no photo.
void generateCamera(const QString& dir, int count, QSize size, const QString& sources);

}  // namespace BenchPictures
