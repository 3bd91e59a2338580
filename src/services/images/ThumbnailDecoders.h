#pragma once
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// How each kind of thumbnail is made from its file, on the calling thread
// (the thumbnail service's workers; the board composer's cells). Every
// picture is read through the image layer, within its pixel budget; every
// failure gives a null image.
namespace ThumbnailDecoders {

// Upright, at most `maxPixelSize` on the long side (a camera's or the
// reader's own reduced copy where one is large enough); a size below 1 or not
// finite refuses the request. The flow's cards and covers, the boards.
QImage upright(const QString& path, double maxPixelSize);

// Filling a frame of `target` pixels (scaled to fill, small pictures scaled
// up), corners rounded by `radius` pixels, premultiplied, so that painting it
// is a plain copy. The favourite PNG waterfall.
QImage favouriteFrame(const QString& path, QSize target, double radius);

// A picture received as bytes (a roll's cover); `label` names it in the log.
QImage downloaded(const QByteArray& encoded, const QString& label);

}  // namespace ThumbnailDecoders
