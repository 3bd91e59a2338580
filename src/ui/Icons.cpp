/*
 * Turns symbol names into icons and coloured pixmaps. icon() prefers the desktop theme and falls
 * back to the bundled SVG, while pixmap() always renders the SVG, recolours it pixel by pixel and
 * caches the result; tinted() collects such pixmaps into one icon. Each of these checks has()
 * first, which builds the lookup table and registers the icon resource before a drawing is loaded.
 */
#include "ui/Icons.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include "platform/Log.h"

// The resource lives in the static library; referencing its initialiser keeps
// the linker from dropping it.
static void initIconResource() { Q_INIT_RESOURCE(icons); }

namespace {

struct Entry {
  const char* symbol;
  const char* theme;  // freedesktop name, "" when none fits
};

// Symbol name -> theme icon. The bundled drawing is ":/icons/<symbol>.svg".
const Entry kTable[] = {
    {"arrow.clockwise", "view-refresh"},
    {"arrow.down", "go-down"},
    {"arrow.down.right.and.arrow.up.left", "view-restore"},
    {"arrow.left", "go-previous"},
    {"arrow.right", "go-next"},
    {"arrow.up", "go-up"},
    {"arrow.up.left.and.arrow.down.right", "view-fullscreen"},
    {"arrow.up.right.square", "document-open"},
    {"arrow.uturn.backward", "edit-undo"},
    {"arrow.uturn.backward.circle", "edit-undo"},
    {"arrowshape.turn.up.right.circle.fill", "mail-forward"},
    {"bookmark", "bookmark-new"},
    {"calendar", "x-office-calendar"},
    {"camera.filters", ""},
    {"camera.raw", "camera-photo"},
    {"chart.bar", ""},
    {"checkmark", "object-select"},
    {"checkmark.circle", "emblem-ok"},
    {"checkmark.circle.fill", "emblem-ok"},
    {"checkmark.square.fill", "checkbox-checked"},
    {"chevron.down", "go-down"},
    {"chevron.left", "go-previous"},
    {"chevron.right", "go-next"},
    {"chevron.up", "go-up"},
    {"circle", ""},
    {"circle.fill", ""},
    {"clock.arrow.circlepath", "document-open-recent"},
    {"doc.badge.plus", "document-new"},
    {"doc.on.doc", "edit-copy"},
    {"doc.text", "text-x-generic"},
    {"eject", "media-eject"},
    {"exclamationmark.triangle", "dialog-warning"},
    {"exclamationmark.triangle.fill", "dialog-warning"},
    {"eye", ""},
    {"eye.circle", ""},
    {"face.smiling", "face-smile"},
    {"folder", "folder"},
    {"folder.badge.gearshape", "folder"},
    {"folder.badge.minus", "folder"},
    {"folder.badge.plus", "folder-new"},
    {"folder.badge.questionmark", "folder"},
    {"folder.fill", "folder"},
    {"gearshape", "preferences-system"},
    {"heart", "emblem-favorite"},
    {"heart.fill", "emblem-favorite"},
    {"house", "go-home"},
    {"house.fill", "go-home"},
    {"info.circle", "dialog-information"},
    {"keyboard", "input-keyboard"},
    {"link", "insert-link"},
    {"list.bullet.rectangle", "view-list-details"},
    {"lock.fill", "changes-prevent"},
    {"magnifyingglass", "edit-find"},
    {"metronome", ""},
    {"minus.circle", "list-remove"},
    {"paintbrush.fill", ""},
    {"pencil", "document-edit"},
    {"person.2", "system-users"},
    {"person.text.rectangle", ""},
    {"person.text.rectangle.fill", ""},
    {"photo", "image-x-generic"},
    {"photo.on.rectangle", "image-x-generic"},
    {"photo.on.rectangle.angled", "image-x-generic"},
    {"photo.on.rectangle.fill", "image-x-generic"},
    {"photo.stack", "folder-pictures"},
    {"play.circle.fill", "media-playback-start"},
    {"plus", "list-add"},
    {"plus.circle", "list-add"},
    {"plus.circle.fill", "list-add"},
    {"questionmark.circle", "help-browser"},
    {"rectangle.3.group", ""},
    {"rectangle.grid.2x2", "view-grid"},
    {"rectangle.grid.2x2.fill", "view-grid"},
    {"rectangle.grid.3x2", "view-grid"},
    {"rectangle.stack", ""},
    {"rectangle.stack.fill", ""},
    {"rotate.left", "object-rotate-left"},
    {"sidebar.leading", "sidebar-show"},
    {"sidebar.left", "sidebar-show"},
    {"slider.horizontal.3", "preferences-other"},
    {"square.and.arrow.down", "document-save"},
    {"square.and.arrow.down.on.square", "document-save-as"},
    {"square.and.pencil", "document-edit"},
    {"square.grid.2x2", "view-grid"},
    {"square.grid.2x2.fill", "view-grid"},
    {"square.grid.3x3.bottomright.fill", "view-grid"},
    {"square.stack.3d.up", ""},
    {"tag", "tag"},
    {"text.bubble", ""},
    {"trash", "user-trash"},
    {"trash.circle", "user-trash"},
    {"tray", "mail-inbox"},
    {"waveform.path.ecg", ""},
    {"wrench.and.screwdriver", "preferences-system"},
    {"xmark", "window-close"},
    {"xmark.circle", "window-close"},
    {"xmark.circle.fill", "window-close"},
};

// Built once, at the first lookup. The resource is registered here so that no path under
// ":/icons/" is opened before it.
const QHash<QString, QString>& table() {
  static const QHash<QString, QString> map = [] {
    initIconResource();
    QHash<QString, QString> m;
    for (const Entry& e : kTable) m.insert(QString::fromLatin1(e.symbol), QString::fromLatin1(e.theme));
    return m;
  }();
  return map;
}

QString resourcePath(const QString& symbol) { return QStringLiteral(":/icons/") + symbol + QStringLiteral(".svg"); }

// Rendered drawings are small and asked for on every repaint: keep them
// (pixmaps, so the GUI thread's alone).
QHash<QString, QPixmap>& pixmapCache() {
  static QHash<QString, QPixmap> cache;
  return cache;
}

}  // namespace

namespace Icons {

QStringList symbols() {
  // A hash has no order of its own, hence the sort.
  QStringList names = table().keys();
  names.sort();
  return names;
}

bool has(const QString& symbol) { return table().contains(symbol); }

QString themeName(const QString& symbol) { return table().value(symbol); }

QIcon icon(const QString& symbol) {
  // Only this function logs an unknown symbol; pixmap() and tinted() return a null result
  // silently.
  if (!has(symbol)) {
    Log::line(QStringLiteral("Icons - 未知的符号: ") + symbol);
    return {};
  }
  const QIcon bundled(resourcePath(symbol));
  const QString theme = themeName(symbol);
  if (theme.isEmpty()) return bundled;
  // The bundled drawing is passed as the fallback, used when the current theme lacks the name.
  return QIcon::fromTheme(theme, bundled);
}

QPixmap pixmap(const QString& symbol, int size, const QColor& color, qreal dpr) {
  if (!has(symbol) || size <= 0) return {};
  // Size and ratio are both in the key: 16 at ratio 2 and 32 at ratio 1 are each 32 pixels wide
  // but are drawn at different sizes. rgba() keeps colours apart that differ only in opacity.
  const QString key = QStringLiteral("%1|%2|%3|%4").arg(symbol).arg(size).arg(color.rgba()).arg(dpr);
  if (auto it = pixmapCache().constFind(key); it != pixmapCache().constEnd()) return *it;
  // Size 15 at ratio 1.25 is 18.75, rounded to 19 pixels; the lower bound keeps a tiny product
  // from giving an empty image.
  const int px = qMax(1, qRound(size * dpr));
  // Alpha is not premultiplied in this format, so the loop below can write the plain tint beside
  // any alpha.
  QImage canvas(px, px, QImage::Format_ARGB32);
  canvas.fill(Qt::transparent);
  {
    // The block ends the painter before the pixels are read and rewritten directly.
    QSvgRenderer renderer(resourcePath(symbol));
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, px, px));
  }
  // Dark parts take the colour, light parts (details cut into filled shapes)
  // become transparent.
  const QRgb tint = color.rgb();
  const int tintAlpha = color.alpha();
  for (int y = 0; y < px; ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(canvas.scanLine(y));
    for (int x = 0; x < px; ++x) {
      const QRgb s = line[x];
      const int a = qAlpha(s);
      if (a == 0) continue;
      const int lum = qGray(s);
      // Coverage is the pixel's alpha scaled by its darkness: opaque black gives 255, opaque white
      // 0, and a mid grey of 128 gives 127. With a tint alpha of 128 that grey ends at 127 * 128 /
      // 255 = 63. A soft black edge of alpha 100 keeps its 100, so smoothing survives.
      const int coverage = a * (255 - lum) / 255;
      line[x] = qRgba(qRed(tint), qGreen(tint), qBlue(tint), coverage * tintAlpha / 255);
    }
  }
  QPixmap result = QPixmap::fromImage(canvas);
  // Makes a 32-pixel canvas rendered for size 16 at ratio 2 count as 16 units wide when drawn.
  result.setDevicePixelRatio(dpr);
  // Bounds the cache by emptying it whole: it grows to 513 entries, and the next new key starts it
  // afresh. Pixmaps already handed out stay valid, since each holds its own reference to the
  // shared data.
  if (pixmapCache().size() > 512) pixmapCache().clear();
  pixmapCache().insert(key, result);
  return result;
}

// The colour is fixed when the icon is made; a changed colour needs a new icon.
QIcon tinted(const QString& symbol, const QColor& color) {
  if (!has(symbol)) return {};
  QIcon icon;
  // Seven sizes at two ratios give fourteen pixmaps, all taken from or added to the cache, so that
  // QIcon finds a near match for common sizes on normal and high-density screens.
  for (int size : {12, 16, 20, 24, 32, 48, 64}) {
    icon.addPixmap(pixmap(symbol, size, color, 1.0));
    icon.addPixmap(pixmap(symbol, size, color, 2.0));
  }
  return icon;
}

}  // namespace Icons
