#include "core/TagColor.h"

#include <QHash>

QColor tagColor(const QString& tagName) {
  const QString name = tagName.toLower();
  auto is = [&name](const char* english, const char* chinese) {
    return name == QLatin1String(english) || name == QString::fromUtf8(chinese);
  };
  if (is("red", "红色")) return QColor(255, 59, 48);
  if (is("orange", "橙色")) return QColor(255, 149, 0);
  if (is("yellow", "黄色")) return QColor(255, 204, 0);
  if (is("green", "绿色")) return QColor(52, 199, 89);
  if (is("blue", "蓝色")) return QColor(0, 122, 255);
  if (is("purple", "紫色")) return QColor(175, 82, 222);
  if (is("gray", "灰色") || name == QLatin1String("grey")) return QColor(142, 142, 147);
  const double hue = double(qHash(tagName) % 360) / 360.0;
  return QColor::fromHsvF(float(hue), 0.7f, 0.8f, 1.0f);
}
