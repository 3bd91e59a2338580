/*
 * Draws a category tab as a rounded button and turns a file dropped on it into a favourite move. A
 * drag with a local file highlights the tab; the drop clears the highlight and goes through
 * performDrop() to handleDrop(), which hands the move to FavouriteMove in the background. The
 * result comes back to a callback that alerts on failure, reports to onMoveFinished and, after a
 * complete move, to onDropComplete. The tab can be destroyed meanwhile, so that callback works
 * through guarded pointers.
 */
#include "repertoire/views/CategoryDropTarget.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "core/FeatureLogManager.h"
#include "platform/BackgroundAnswers.h"
#include "ui/ModalAlert.h"
#include "ui/SystemColors.h"

namespace {
void categoryDropTargetLog(const QString& message) {
  FeatureLogManager::shared().log(QString::fromLatin1(FavouriteMove::kLogFeature), message, true);
}

// One local file among several URLs is enough, the same test dropEvent() uses to filter, so a drag
// accepted here leaves it at least one file.
bool carriesFileUrl(const QMimeData* mime) {
  if (!mime || !mime->hasUrls()) return false;
  const QList<QUrl> urls = mime->urls();
  return std::any_of(urls.cbegin(), urls.cend(), [](const QUrl& u) { return u.isLocalFile(); });
}

}  // namespace

CategoryDropTarget::CategoryDropTarget(const QString& category, const QString& bundlePath, QWidget* parent)
    : QAbstractButton(parent), m_category(category), m_bundlePath(bundlePath) {
  setObjectName(QStringLiteral("categoryDropTarget"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setAcceptDrops(true);
  setText(labelText());
  // onSelect is looked up at click time, so it may be assigned after construction or left empty.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (onSelect) onSelect();
  });
}

// The size hint depends on the count: "(9)" to "(10)" adds a digit, and leaving 0 switches the
// font to medium weight. Hence updateGeometry() as well as update().
void CategoryDropTarget::setCount(int count) {
  m_count = count;
  setText(labelText());
  updateGeometry();
  update();
}

void CategoryDropTarget::setSelected(bool selected) {
  m_selected = selected;
  update();
}

QString CategoryDropTarget::labelText() const {
  return m_category + QStringLiteral(" (") + QString::number(m_count) + QLatin1Char(')');
}

QFont CategoryDropTarget::labelFont() const {
  QFont f = font();
  f.setPixelSize(12);
  f.setWeight(isEmpty() ? QFont::Normal : QFont::Medium);
  return f;
}

// Measures with the font paintEvent() uses. As the text is centred, the extra 20 and 12 leave 10
// pixels at each side and 6 above and below.
QSize CategoryDropTarget::sizeHint() const {
  const QFontMetrics fm(labelFont());
  return {fm.horizontalAdvance(labelText()) + 20, fm.height() + 12};
}

void CategoryDropTarget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor accent = SystemColors::accent();
  QColor fill, text;
  double opacity = 1.0;
  // A hovering drag wins over selection, and selection over the empty look. The painter's opacity
  // dims fill and text together, on top of the fill's own alpha.
  if (m_targeted) {
    fill = SystemColors::withAlpha(accent, 0.3);
    text = accent;
  } else if (m_selected) {
    fill = SystemColors::withAlpha(accent, 0.2);
    text = accent;
    opacity = isEmpty() ? 0.6 : 1.0;
  } else if (!isEmpty()) {
    fill = SystemColors::windowBackground();
    text = SystemColors::label();
  } else {
    fill = SystemColors::withAlpha(SystemColors::windowBackground(), 0.5);
    text = SystemColors::secondaryLabel();
    opacity = 0.6;
  }
  p.setOpacity(opacity);
  QPainterPath shape;
  // The inset of 1 leaves room for the outline: a pen 2 wide reaches 1 pixel beyond the path and
  // would otherwise be clipped at the widget's edge.
  shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
  p.fillPath(shape, fill);
  if (m_targeted) {
    p.setPen(QPen(accent, 2));
    p.drawPath(shape);
  }
  p.setFont(labelFont());
  p.setPen(text);
  p.drawText(rect(), Qt::AlignCenter, labelText());
}

void CategoryDropTarget::dragEnterEvent(QDragEnterEvent* event) {
  if (!carriesFileUrl(event->mimeData())) return event->ignore();
  m_targeted = true;
  update();
  event->acceptProposedAction();
}

void CategoryDropTarget::dragMoveEvent(QDragMoveEvent* event) {
  if (carriesFileUrl(event->mimeData())) event->acceptProposedAction();
}

void CategoryDropTarget::dragLeaveEvent(QDragLeaveEvent*) {
  m_targeted = false;
  update();
}

void CategoryDropTarget::dropEvent(QDropEvent* event) {
  // Qt sends no leave event after a drop, so the highlight is cleared here too.
  m_targeted = false;
  update();
  QList<QUrl> urls;
  if (event->mimeData()) {
    // Filtering first means a web link ahead of a file does not take the place of the one URL
    // performDrop() uses.
    for (const QUrl& u : event->mimeData()->urls())
      if (u.isLocalFile()) urls.append(u);
  }
  if (performDrop(urls)) event->acceptProposedAction();
  else event->ignore();
}

bool CategoryDropTarget::performDrop(const QList<QUrl>& urls) {
  categoryDropTargetLog(QStringLiteral("onDrop 触发，providers 数量: ") + QString::number(urls.size()));
  if (urls.isEmpty()) {
    categoryDropTargetLog(QStringLiteral("⚠️ 没有有效的 provider"));
    return false;
  }
  categoryDropTargetLog(QStringLiteral("开始加载 URL..."));
  const QUrl url = urls.first();
  if (!url.isLocalFile() || url.toLocalFile().isEmpty()) {
    categoryDropTargetLog(QStringLiteral("⚠️ URL 为空"));
    // Still true: the return value says that URLs arrived, not that a move was started.
    return true;
  }
  categoryDropTargetLog(QStringLiteral("✅ 成功加载 URL: ") + url.fileName());
  const QString path = url.toLocalFile();
  Background::onMain(this, [this, path] { handleDrop(path); });
  return true;
}

void CategoryDropTarget::handleDrop(const QString& pngPath) {
  QPointer<CategoryDropTarget> self(this);
  // Copied out of the members, so the move does not depend on this tab staying alive.
  const QString bundle = m_bundlePath, target = m_category;
  // The page may be gone when the move ends; the move itself always finishes.
  QWidget* alertParent = window();
  QPointer<QWidget> parentGuard(alertParent);
  // Moves run one after another, in the order the drops came, off the GUI thread.
  FavouriteMove::handleDropInBackground(pngPath, bundle, target, [self, parentGuard](const FavouriteMove::Result& result) {
    if (result.outcome == FavouriteMove::Outcome::failed) {
      // Everything was put back; the user still has to know it did not move.
      ModalAlert alert;
      alert.style = ModalAlert::Style::warning;
      alert.title = QStringLiteral("移动失败");
      alert.message = result.error;
      // Shown even if the tab is gone; if the window went too, the guard yields null.
      alert.run(parentGuard.data());
    }
    // Tested after the alert, so a tab destroyed while it was open is noticed as well.
    if (!self) return;
    if (self->onMoveFinished) self->onMoveFinished(result);
    if (result.complete() && self->onDropComplete) {
      // Runs after this block, like the move's own queued reload.
      Background::onMain(self.data(), [target = self.data()] {
        // Checked again because the handler may have been replaced or cleared before this runs.
        if (target->onDropComplete) target->onDropComplete();
      });
    }
  });
}
