#include "browse/mode2/ImageThumbnailView2Style.h"

#include "core/TagColor.h"

const QHash<QString, QColor>& ImageThumbnailView2Style::tagColorMap() {
  // The colours come from the one tag colour function, so every grid paints
  // a tag alike.
  static const QHash<QString, QColor> map = [] {
    QHash<QString, QColor> m;
    for (const char* name : {"red", "红色", "orange", "橙色", "yellow", "黄色", "green", "绿色", "blue", "蓝色",
                             "purple", "紫色", "gray", "灰色", "grey"}) {
      const QString key = QString::fromUtf8(name);
      m.insert(key, tagColor(key));
    }
    return m;
  }();
  return map;
}

QColor ImageThumbnailView2Style::swatchColor(const QString& tagName) { return tagColor(tagName); }
