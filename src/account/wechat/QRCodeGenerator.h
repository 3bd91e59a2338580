#pragma once
#include <QImage>
#include <QSize>
#include <QString>
#include <optional>

// QR codes through libqrencode (error correction H, so a label in the
// middle leaves the code readable).
namespace QRCodeGenerator {
// The plain code scaled to `size`; none when the text cannot be encoded.
std::optional<QImage> generateQRCode(const QString& text, QSize size);
// The same with "微信" in green on a white patch in its centre.
std::optional<QImage> generateQRCodeWithLabel(const QString& text, QSize size);
}  // namespace QRCodeGenerator
