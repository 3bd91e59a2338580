#include "account/wechat/QRCodeGenerator.h"

#include <qrencode.h>

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

namespace QRCodeGenerator {

std::optional<QImage> generateQRCode(const QString& text, QSize size) {
  const QByteArray bytes = text.toUtf8();
  QRcode* code = QRcode_encodeData(bytes.size(), reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_H);
  if (!code) return std::nullopt;
  const int modules = code->width;
  QImage matrix(modules, modules, QImage::Format_RGB32);
  matrix.fill(Qt::white);
  for (int y = 0; y < modules; ++y)
    for (int x = 0; x < modules; ++x)
      if (code->data[y * modules + x] & 1) matrix.setPixel(x, y, qRgb(0, 0, 0));
  QRcode_free(code);
  return matrix.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

std::optional<QImage> generateQRCodeWithLabel(const QString& text, QSize size) {
  auto qr = generateQRCode(text, size);
  if (!qr) return std::nullopt;
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter p(&image);
  p.drawImage(QRect(QPoint(0, 0), size), *qr);
  QFont font;
  font.setPixelSize(16);
  font.setWeight(QFont::Medium);
  const QString label = QStringLiteral("微信");
  const QFontMetrics metrics(font);
  const QSize textSize(metrics.horizontalAdvance(label), metrics.height());
  const QRect rect((size.width() - textSize.width()) / 2, (size.height() - textSize.height()) / 2, textSize.width(),
                   textSize.height());
  p.fillRect(rect.adjusted(-4, -4, 4, 4), Qt::white);
  p.setFont(font);
  p.setPen(QColor(52, 199, 89));
  p.drawText(rect, Qt::AlignCenter, label);
  p.end();
  return image;
}

}  // namespace QRCodeGenerator
