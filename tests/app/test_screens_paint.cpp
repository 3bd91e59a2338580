// The walk of test_screens_fit over what the screens paint: at 900 x 700
// beside the side bar, at the window's first size and at 2560 x 1440, each
// screen of the table draws every picture, shape and number inside the part
// of it a user can see (scrolling down where a scroll area scrolls, never
// sideways); a page needs no sideways scrolling; and the selected picture,
// whose four corners are marked, shows all four in every preview pane.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <cmath>

#include "MarkedPicture.h"
#include "PaintRecorder.h"
#include "ScreensWalk.h"
#include "TestSupport.h"
#include "app/ContentView.h"
#include "browse/common/BrowseModeRoot.h"
#include "browse/common/PreviewImage.h"
#include "state/QELModeState.h"

namespace {

using Screens::Kind;
using Screens::Walk;

QString paintName(const QWidget* w) {
  QString n = QString::fromLatin1(w->metaObject()->className());
  if (!w->objectName().isEmpty()) n += QLatin1Char('#') + w->objectName();
  return n;
}

QString paintRectText(const QRectF& r) {
  return QStringLiteral("%1,%2 %3x%4").arg(qRound(r.x())).arg(qRound(r.y())).arg(qRound(r.width())).arg(qRound(r.height()));
}

// Scroll areas whose content is a strip that scrolls sideways by design:
// the console's week, seven cards of fixed sizes in a tile of fixed height.
bool scrollsSideways(const QAbstractScrollArea* area) {
  return area->objectName() == QLatin1String("weekDaysArea");
}

// The part of `w` a user can see or scroll to, in its own coordinates: its
// rect cut by each parent up to the window, except that the content of a
// scroll area that scrolls down far enough (by a bar in sight) is not cut
// top or bottom, nor that of a sideways strip at its sides.
QRectF seenPart(const QWidget* w) {
  QRectF seen(QPointF(0, 0), QSizeF(w->size()));
  QPointF offset(0, 0);  // w's origin in the current ancestor
  bool scrolls = false;    // inside a scroll area that brings any height in
  bool sideways = false;   // inside a strip that brings any width in
  const QWidget* child = w;
  while (!child->isWindow() && child->parentWidget()) {
    const QWidget* parent = child->parentWidget();
    offset += QPointF(child->pos());
    const auto* area =
        parent->parentWidget() ? qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()) : nullptr;
    if (area && area->viewport() == parent) {
      const QScrollBar* bar = area->verticalScrollBar();
      const int range = bar->maximum() - bar->minimum();
      scrolls |= child->height() <= parent->height() + range && (range == 0 || bar->isVisible());
      const QScrollBar* across = area->horizontalScrollBar();
      const int width = across->maximum() - across->minimum();
      sideways |= scrollsSideways(area) && child->width() <= parent->width() + width &&
                  (width == 0 || across->isVisible());
    }
    QRectF bounds(QPointF(0, 0), QSizeF(parent->size()));
    if (scrolls) {
      bounds.setTop(-1e6);
      bounds.setBottom(1e6);
    }
    if (sideways) {
      bounds.setLeft(-1e6);
      bounds.setRight(1e6);
    }
    seen = seen.intersected(bounds.translated(-offset));
    child = parent;
  }
  return seen;
}

// Whether what `w` paints is checked here: every widget's drawing but that
// of Qt's own labels and buttons, whose texts the control walk checks.
bool paintsItself(const QWidget* w) {
  const QByteArray cls = w->metaObject()->className();
  return !(cls == "QLabel" || (cls.startsWith('Q') && w->inherits("QAbstractButton")));
}

QStringList paintedFaults(QWidget* screen, Kind kind, ContentView& view) {
  QWidget* root = kind == Kind::page ? static_cast<QWidget*>(&view) : screen;
  QStringList out;
  const auto note = [&](const QString& line) {
    if (!line.isEmpty() && !out.contains(line)) out << line;
  };
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  widgets.prepend(root);
  static const QRegularExpression digit(QStringLiteral("\\d"));
  for (QWidget* w : std::as_const(widgets)) {
    if (!w->isVisible() || w->size().isEmpty() || (w != root && w->isWindow())) continue;
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w); area && !scrollsSideways(area)) {
      const QScrollBar* bar = area->horizontalScrollBar();
      if (bar->maximum() > bar->minimum())
        note(QStringLiteral("%1 needs %2 px of sideways scrolling").arg(paintName(w)).arg(bar->maximum() - bar->minimum()));
    }
    if (!paintsItself(w)) continue;
    const QRectF seen = seenPart(w);
    const QRectF own(QPointF(0, 0), QSizeF(w->size()));
    for (const PaintRecorder::Mark& m : PaintRecorder::record(w)) {
      if (m.fillsWidget) continue;
      QRectF drawn = m.rect.intersected(own);
      if (m.clip) drawn = drawn.intersected(*m.clip);
      if (drawn.isEmpty()) continue;
      if (m.kind == PaintRecorder::Mark::text) {
        if (!m.words.contains(digit)) continue;
        // A number is whole: none of it clipped by the painter, the widget
        // or what cuts the widget.
        QRectF room = own.intersected(seen);
        if (m.clip) room = room.intersected(*m.clip);
        if (!room.adjusted(-1.5, -2, 1.5, 2).contains(m.rect))
          note(QStringLiteral("%1 draws \"%2\" at %3, cut to %4")
                   .arg(paintName(w), m.words.left(30), paintRectText(m.rect), paintRectText(room)));
        continue;
      }
      if (!seen.adjusted(-1.5, -1.5, 1.5, 1.5).contains(drawn))
        note(QStringLiteral("%1 draws a %2 at %3 where only %4 is seen")
                 .arg(paintName(w), m.kind == PaintRecorder::Mark::picture ? QStringLiteral("picture") : QStringLiteral("shape"),
                      paintRectText(drawn), paintRectText(seen)));
    }
  }
  // The selected picture (IMG_0001.jpg, its corners marked) in every preview
  // and in the pose panel.
  QImage frame;
  const auto cornersSeen = [&](QWidget* picture) {
    if (frame.isNull()) frame = root->window()->grab().toImage();
    const QRect area = seenPart(picture).toAlignedRect().translated(picture->mapTo(root->window(), QPoint()));
    for (const QString& corner : MarkedPicture::missing(frame, area))
      note(QStringLiteral("%1: corner %2 of the picture not seen in %3").arg(paintName(picture), corner, paintRectText(area)));
  };
  for (PreviewImage* picture : root->findChildren<PreviewImage*>()) {
    if (!picture->isVisible() || !picture->identity().endsWith(QLatin1String("-IMG_0001.jpg"))) continue;
    if (picture->display() != PreviewImage::Display::image)
      note(QStringLiteral("%1 shows no picture yet").arg(paintName(picture)));
    else
      cornersSeen(picture);
  }
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisible() || !w->inherits("PoseAnnotationLayer")) continue;
    bool drawsPicture = false;
    for (const PaintRecorder::Mark& m : PaintRecorder::record(w))
      drawsPicture |= m.kind == PaintRecorder::Mark::picture && m.rect.width() >= 64 && m.rect.height() >= 64;
    if (drawsPicture) cornersSeen(w);
  }
  return out;
}

}  // namespace

TEST(ScreensPaint, EveryPictureShapeAndNumberIsDrawnWhereItIsSeen) {
  Walk walk;
  QElapsedTimer clock;
  clock.start();
  Screens::eachScreen(walk, [&](const QString&, const Screens::Case& c, QWidget* screen) {
    if (auto* page = qobject_cast<BrowseModeRoot*>(screen); page && page->state().selectedImageIndex.get() != 0)
      page->handleImageSelection(0);
    QStringList faults;
    TestSupport::waitUntil([&] { return (faults = paintedFaults(screen, c.kind, walk.view())).isEmpty(); }, 3000);
    EXPECT_TRUE(faults.isEmpty()) << faults.mid(0, 16).join('\n').toStdString();
  });
  RecordProperty("seconds", QString::number(clock.elapsed() / 1000.0, 'f', 1).toStdString());
}
