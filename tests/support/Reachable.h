#pragma once
// Whether a user can see every part of a page: each shown widget lies inside
// its parents up to the page, except where a parent is a scroll area's
// viewport; there the scroll area's range must cover its whole content and,
// in a direction it scrolls, show its scroll bar. For screens' tests only.
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QWidget>

namespace Reachable {

inline QString name(const QWidget* w) {
  QString n = QString::fromLatin1(w->metaObject()->className());
  if (!w->objectName().isEmpty()) n += QLatin1Char('#') + w->objectName();
  return n;
}

inline QString rectText(const QRect& r) {
  return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Why `area`'s content cannot all be brought into view, or empty.
inline QString scrollFault(const QAbstractScrollArea* area, const QWidget* content) {
  const QWidget* viewport = area->viewport();
  const struct {
    const QScrollBar* bar;
    int content, shown;
    const char* way;
  } ways[] = {{area->horizontalScrollBar(), content->width(), viewport->width(), "sideways"},
              {area->verticalScrollBar(), content->height(), viewport->height(), "down"}};
  for (const auto& w : ways) {
    const int range = w.bar->maximum() - w.bar->minimum();
    if (w.content > w.shown + range)
      return QStringLiteral("%1 scrolls %2 by %3 but its content needs %4")
          .arg(name(area), QLatin1String(w.way))
          .arg(range)
          .arg(w.content - w.shown);
    if (range > 0 && !w.bar->isVisible())
      return QStringLiteral("%1 has %2 px to scroll %3 but no scroll bar").arg(name(area)).arg(range).arg(QLatin1String(w.way));
  }
  return {};
}

// One line for each shown widget of `page` that cannot be reached.
inline QStringList faults(QWidget* page) {
  QStringList out;
  const auto note = [&](const QString& line) {
    if (!out.contains(line)) out.append(line);
  };
  for (QWidget* w : page->findChildren<QWidget*>()) {
    if (w->isWindow() || !w->isVisibleTo(page) || w->size().isEmpty()) continue;
    const QWidget* child = w;
    QRect rect = w->rect();
    while (child != page) {
      const QWidget* parent = child->parentWidget();
      if (!parent) break;
      const auto* area = parent->parentWidget() ? qobject_cast<const QAbstractScrollArea*>(parent->parentWidget())
                                                : nullptr;
      if (area && area->viewport() == parent) {
        // Content of a scroll area: reachable when the area can bring it in.
        if (const QString fault = scrollFault(area, child); !fault.isEmpty()) note(fault);
        rect = area->rect();
        child = area;
        continue;
      }
      rect.translate(child->pos());
      if (!parent->rect().contains(rect)) {
        note(QStringLiteral("%1 at %2 is cut by %3 (%4)")
                 .arg(name(w), rectText(rect), name(parent), rectText(parent->rect())));
        break;
      }
      child = parent;
    }
  }
  return out;
}

}  // namespace Reachable
