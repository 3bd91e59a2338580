#pragma once
#include <QByteArray>
#include <QImage>
#include <QString>

// Pictures held in memory (downloads) decoded by the image layer's rules:
// JPEG, PNG, GIF, BMP, TIFF or WebP, recognised from the bytes, and never a
// picture whose stated size exceeds ImageSource::pixelBudget(); palette
// pictures come in full colour, as ImageSource's do.
namespace ImageBytes {
// Null image on failure, with the reason in `error`; `label` names the
// picture in the log line of a refusal.
QImage decode(const QByteArray& data, const QString& label, QString* error = nullptr);
// The stated pixel size of a JPEG held in memory, from its header alone
// (invalid when there is none).
QSize jpegSize(const QByteArray& data);
// A text chunk or comment of a JPEG file by its key, from the header alone.
QString jpegText(const QString& path, const QString& key);
// The same of a JPEG held in memory; empty for bytes that are no JPEG.
QString jpegTextOf(const QByteArray& data, const QString& key);
}  // namespace ImageBytes
