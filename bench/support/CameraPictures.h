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
// 1 to `count`; exits when `sources` holds no photo. With a `preview` size
// (use 1620x1080) each file also carries the camera's own preview as cameras
// store it: a second JPEG after the main one and the MP index in APP2 that
// points to it.
void generateCamera(const QString& dir, int count, QSize size, const QString& sources, QSize preview = QSize());

}  // namespace BenchPictures
