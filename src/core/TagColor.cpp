/*
 * Turns a tag name into a label key through one table, then the key into a fixed colour, so
 * sorting by label and drawing agree on what counts as a label.
 */
#include "core/TagColor.h"

#include <QHash>

QString labelColourKey(const QString& tagName) {
  const QString name = tagName.toLower();
  static const struct {
    const char* english;
    const char* chinese;
  } names[] = {{"red", "红色"},   {"orange", "橙色"}, {"yellow", "黄色"}, {"green", "绿色"},
               {"blue", "蓝色"}, {"purple", "紫色"}, {"gray", "灰色"}};
  for (const auto& n : names)
    if (name == QLatin1String(n.english) || name == QString::fromUtf8(n.chinese)) return QString::fromLatin1(n.english);
  if (name == QLatin1String("grey")) return QStringLiteral("gray");
  return {};
}

QColor tagColor(const QString& tagName) {
  const QString key = labelColourKey(tagName);
  if (key == QLatin1String("red")) return QColor(255, 59, 48);
  if (key == QLatin1String("orange")) return QColor(255, 149, 0);
  if (key == QLatin1String("yellow")) return QColor(255, 204, 0);
  if (key == QLatin1String("green")) return QColor(52, 199, 89);
  if (key == QLatin1String("blue")) return QColor(0, 122, 255);
  if (key == QLatin1String("purple")) return QColor(175, 82, 222);
  if (key == QLatin1String("gray")) return QColor(142, 142, 147);
  // The name is hashed as typed, not lower-cased. A hash of 725 leaves 5, a hue of 5/360 or about
  // 0.014; different names can share a hue.
  const double hue = double(qHash(tagName) % 360) / 360.0;
  return QColor::fromHsvF(float(hue), 0.7f, 0.8f, 1.0f);
}
