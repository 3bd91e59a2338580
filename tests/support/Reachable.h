#pragma once
// Whether a user can see every part of a page: each shown widget lies inside
// its parents up to the page, except where a parent is a scroll area's
// viewport; there the scroll area's range must cover its whole content and,
// in a direction it scrolls, show its scroll bar. And whether each control
// can be clicked and each text read whole. For screens' tests only.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFontMetrics>
#include <algorithm>
#include <cmath>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QStringList>
#include <QTabBar>
#include <QTextLayout>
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

// Why `w` cannot be brought into view inside `page`, or empty: a parent cuts
// it, or a scroll area cannot scroll it in (`scrollFault`).
inline QString cutFault(const QWidget* w, const QWidget* page) {
  const QWidget* child = w;
  QRect rect = w->rect();
  while (child != page) {
    const QWidget* parent = child->parentWidget();
    if (!parent) break;
    const auto* area =
        parent->parentWidget() ? qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()) : nullptr;
    if (area && area->viewport() == parent) {
      // Content of a scroll area: reachable when the area can bring it in.
      if (const QString fault = scrollFault(area, child); !fault.isEmpty()) return fault;
      rect = area->rect();
      child = area;
      continue;
    }
    rect.translate(child->pos());
    if (!parent->rect().contains(rect))
      return QStringLiteral("%1 at %2 is cut by %3 (%4)").arg(name(w), rectText(rect), name(parent), rectText(parent->rect()));
    child = parent;
  }
  return {};
}

inline bool shown(const QWidget* w, const QWidget* page) {
  return !w->isWindow() && w->isVisibleTo(page) && !w->size().isEmpty();
}

// One line for each shown widget of `page` that cannot be reached.
inline QStringList faults(QWidget* page) {
  QStringList out;
  for (QWidget* w : page->findChildren<QWidget*>()) {
    if (!shown(w, page)) continue;
    if (const QString fault = cutFault(w, page); !fault.isEmpty() && !out.contains(fault)) out.append(fault);
  }
  return out;
}

// What a user acts on: buttons (check boxes, tabs, chips), fields, menus,
// spin boxes, sliders and tab bars; a scroll area's own bars are its part.
inline bool isControl(const QWidget* w) {
  if (qobject_cast<const QScrollBar*>(w)) return false;
  return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
         qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
         qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QTabBar*>(w);
}

// Whether the middle of `w` is on screen now: inside every scroll area's
// viewport above it (one scrolled away is `cutFault`'s business).
inline bool middleInView(const QWidget* w) {
  const QPoint middle = w->rect().center();
  for (const QWidget* p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget()) {
    const auto* area = p->parentWidget() ? qobject_cast<const QAbstractScrollArea*>(p->parentWidget()) : nullptr;
    if (area && area->viewport() == p && !p->rect().contains(w->mapTo(p, middle))) return false;
  }
  return true;
}

// Why text that `w` draws is cut, or empty: a label narrower than its text
// or lower than its ink (a wrapping one: than its lines, less a line's
// leading), a button narrower than its least width. A label that shortens
// its text with "…" asks for no more than it has.
inline QString textFault(const QWidget* w) {
  if (const auto* label = qobject_cast<const QLabel*>(w)) {
    const QString text = label->text();
    if (text.isEmpty()) return {};
    const QFontMetrics fm(label->font());
    QSize need, slack(1, 1);
    if (label->wordWrap()) {
      // Its lines as the label breaks them: a word longer than a line runs past the edge.
      QTextLayout layout(text, label->font());
      QTextOption option;
      option.setWrapMode(QTextOption::WordWrap);
      layout.setTextOption(option);
      const int room = label->contentsRect().width() - 2 * label->margin() - std::max(0, label->indent());
      int widest = 0;
      layout.beginLayout();
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(room);
        widest = std::max(widest, int(std::ceil(line.naturalTextWidth())));
      }
      layout.endLayout();
      need = QSize(widest + label->width() - room, label->heightForWidth(label->width()));
      slack.setHeight(std::max(2, fm.height() / 5));
    } else if (label->textFormat() == Qt::RichText) {
      need = label->sizeHint();
    } else if (text.contains(QLatin1Char('\n'))) {
      // Its lines as drawn, whatever the label says it needs.
      const QMargins m = label->contentsMargins();
      const QRect lines = fm.boundingRect(QRect(0, 0, 1 << 20, 1 << 20), Qt::AlignLeft | Qt::AlignTop, text);
      need = QSize(lines.width() + m.left() + m.right(), lines.height() + m.top() + m.bottom());
    } else {
      const QMargins m = label->contentsMargins();
      need = QSize(label->sizeHint().width(), fm.tightBoundingRect(text).height() + m.top() + m.bottom());
    }
    if (need.width() > label->width() + slack.width() || need.height() > label->height() + slack.height())
      return QStringLiteral("label \"%1\" needs %2x%3 but has %4x%5")
          .arg(text.left(40))
          .arg(need.width())
          .arg(need.height())
          .arg(label->width())
          .arg(label->height());
  }
  if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
    const QSize least = button->minimumSizeHint();
    if (least.isValid() && (button->width() + 1 < least.width() || button->height() + 1 < least.height()))
      return QStringLiteral("%1 \"%2\" needs %3x%4 but has %5x%6")
          .arg(name(button), button->text().left(40))
          .arg(least.width())
          .arg(least.height())
          .arg(button->width())
          .arg(button->height());
  }
  return {};
}

// One line for each control of `screen` a user cannot reach (cut, or under
// another widget at its middle), each text of it that is cut and each
// label a parent cuts or another widget covers.
inline QStringList controlFaults(QWidget* screen) {
  QWidget* window = screen->window();
  QStringList out;
  const auto note = [&](const QString& line) {
    if (!line.isEmpty() && !out.contains(line)) out.append(line);
  };
  QList<QWidget*> widgets = screen->findChildren<QWidget*>();
  widgets.prepend(screen);
  for (QWidget* w : std::as_const(widgets)) {
    if (w != screen && !shown(w, window)) continue;
    if (!w->isVisible()) continue;
    note(textFault(w));
    const auto* label = qobject_cast<const QLabel*>(w);
    const bool text = label && !label->text().isEmpty();
    if (!text && (!isControl(w) || !w->isEnabled())) continue;
    if (w != window) note(cutFault(w, window));
    if (!middleInView(w)) continue;
    // What a click at its middle reaches: itself or a part of it; a widget
    // that lets clicks through shows its parent there.
    QWidget* at = window->childAt(w->mapTo(window, w->rect().center()));
    if (at && at != w && !w->isAncestorOf(at) && !at->isAncestorOf(w))
      note(QStringLiteral("%1 \"%2\" lies under %3").arg(name(w), text ? label->text().left(30) : w->accessibleName(), name(at)));
  }
  return out;
}

}  // namespace Reachable
