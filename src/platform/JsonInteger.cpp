#include "platform/JsonInteger.h"

#include <QVariant>
#include <cmath>

namespace JsonInteger {

std::optional<qint64> read(const QJsonValue& value, qint64 min, qint64 max) {
  if (!value.isDouble()) return std::nullopt;
  qint64 n = 0;
  // Qt keeps integer literals that fit 64 bits as integers: take them as
  // written rather than rounded through a double.
  const QVariant stored = value.toVariant();
  if (stored.typeId() == QMetaType::LongLong) {
    n = stored.toLongLong();
  } else {
    const double d = value.toDouble();
    // Casting a double outside [-2^63, 2^63) is undefined; the test also
    // refuses NaN and infinities.
    if (!(d >= -0x1p63 && d < 0x1p63) || std::trunc(d) != d) return std::nullopt;
    n = qint64(d);
  }
  if (n < min || n > max) return std::nullopt;
  return n;
}

}  // namespace JsonInteger
