/*
 * Covers a host widget with a dimmed sheet and a centred card that puts the permission manager's
 * current request to the user. The manager holds the state: its change signal updates the texts,
 * and sync() derives the sheet's visibility from its showing flag. The two buttons only call back
 * into the manager, and the cancel path can also fade the dimming out. While that fade runs, a
 * cleared flag does not hide the sheet at once; the end of the fade calls sync() instead. Showing
 * the sheet takes the keyboard focus and starts the grant button's pulse, and hiding it undoes
 * both.
 */
#include "ui/PermissionDialogView.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "ui/NoticeBox.h"
#include "ui/WrappedLabel.h"

namespace {

// A desktop theme may lack the named icon, and Windows and macOS usually have no icon theme at
// all; the style's standard icon then stands in.
QIcon themed(const char* name, QStyle::StandardPixmap fallback) {
  QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
  return icon.isNull() ? QApplication::style()->standardIcon(fallback) : icon;
}

QFont sized(double factor, QFont::Weight weight = QFont::Normal) {
  QFont f = QApplication::font();
  // A font set in pixels reports a point size of -1; scaling that would be invalid, so such a font
  // keeps its size and only takes the weight.
  if (f.pointSizeF() > 0) f.setPointSizeF(f.pointSizeF() * factor);
  f.setWeight(weight);
  return f;
}

QLabel* iconLabel(const QIcon& icon, int size, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setPixmap(icon.pixmap(size, size));
  l->setFixedSize(size, size);
  return l;
}

// A card or box painted as a filled rounded rectangle.
class PermissionRoundedPanel : public QWidget {
 public:
  // QWidget does not take the size from the radius or fill; the layout installed on the panel, or
  // its owner, decides the geometry.
  PermissionRoundedPanel(QColor fill, double radius, QWidget* parent) : QWidget(parent), m_fill(fill), m_radius(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_fill);
    p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
  }

 private:
  QColor m_fill;
  double m_radius;
};

}  // namespace

PermissionSheetButton::PermissionSheetButton(const QIcon& icon, const QString& text, const QColor& fill,
                                             bool medium, QWidget* parent)
    : QAbstractButton(parent), m_fill(fill) {
  setIcon(icon);
  setText(text);
  setFont(sized(1.0, medium ? QFont::Medium : QFont::Normal));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  m_pulse = new QVariantAnimation(this);
  m_pulse->setDuration(1200);  // 0.6 s out and 0.6 s back
  // Start and end are both 1.0, so the endless loop has no jump where one round meets the next.
  m_pulse->setStartValue(1.0);
  m_pulse->setKeyValueAt(0.5, 1.05);
  m_pulse->setEndValue(1.0);
  m_pulse->setEasingCurve(QEasingCurve::InOutSine);
  m_pulse->setLoopCount(-1);
  connect(m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    m_scale = v.toDouble();
    update();
  });
}

// Adds up padding, an icon as tall as the text line, a gap of 6 and the text. With a line height
// of 16 and a text 60 wide the body is 122 by 36 and the hint 130 by 39, which holds the body at
// its largest scale of 1.05 (128.1 by 37.8). paintEvent repeats the same sums, so a change to the
// padding must be made in both places.
QSize PermissionSheetButton::sizeHint() const {
  const QFontMetrics fm(font());
  const int iconSize = fm.height();
  const int w = 20 + iconSize + 6 + fm.horizontalAdvance(text()) + 20;
  const int h = 10 + fm.height() + 10;
  // Room for the pulse so it is never clipped.
  return QSize(int(w * 1.06) + 1, int(h * 1.06) + 1);
}

void PermissionSheetButton::setPulsing(bool on) {
  // A running pulse is left alone, so a repeated call does not throw it back to the start.
  if (on && m_pulse->state() != QAbstractAnimation::Running) m_pulse->start();
  if (!on) {
    m_pulse->stop();
    // Stopping leaves the last animated value in place; without this reset the button would stay
    // slightly enlarged.
    m_scale = 1.0;
    update();
  }
}

bool PermissionSheetButton::isPulsing() const { return m_pulse->state() == QAbstractAnimation::Running; }

void PermissionSheetButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QFontMetrics fm(font());
  const int iconSize = fm.height();
  const QSizeF body(20 + iconSize + 6 + fm.horizontalAdvance(text()) + 20, 10 + fm.height() + 10);
  // With the origin at the widget's centre, the scale grows the button evenly on all sides and not
  // from its top left corner.
  p.translate(width() / 2.0, height() / 2.0);
  p.scale(m_scale, m_scale);
  const QRectF r(-body.width() / 2, -body.height() / 2, body.width(), body.height());
  QColor fill = m_fill;
  if (isDown()) fill = fill.darker(120);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(r, 8, 8);
  const QRectF iconRect(r.left() + 20, r.top() + 10, iconSize, iconSize);
  icon().paint(&p, iconRect.toRect());
  p.setPen(Qt::white);
  p.setFont(font());
  p.drawText(QRectF(iconRect.right() + 6, r.top(), r.right() - 20 - iconRect.right() - 6, r.height()),
             Qt::AlignVCenter | Qt::AlignLeft, text());
}

// The host becomes the Qt parent and so owns the returned view; the caller need not delete it.
PermissionDialogView* PermissionDialogView::mount(QWidget* host, PermissionManager& manager) {
  return new PermissionDialogView(manager, host);
}

PermissionDialogView::PermissionDialogView(PermissionManager& manager, QWidget* host)
    : QWidget(host), m_manager(manager), m_host(host) {
  // Keeps Qt from filling the background, so the host stays visible through the half-transparent
  // dimming.
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::StrongFocus);

  m_card = new PermissionRoundedPanel(palette().color(QPalette::Window), 16, this);
  m_card->setMaximumWidth(500);
  auto* cardLayout = new QVBoxLayout(m_card);
  cardLayout->setContentsMargins(24, 24, 24, 24);
  cardLayout->setSpacing(20);

  const QColor secondary = palette().color(QPalette::PlaceholderText);

  auto* header = new QHBoxLayout;
  // The icon is as tall as the title's text line, so the two match at any application font size.
  const int titleSize = QFontMetrics(sized(1.3, QFont::Bold)).height();
  header->addWidget(iconLabel(themed("dialog-warning", QStyle::SP_MessageBoxWarning), titleSize, m_card));
  auto* title = new QLabel(QStringLiteral("需要文件权限"), m_card);
  title->setFont(sized(1.3, QFont::Bold));
  header->addWidget(title);
  header->addStretch();
  cardLayout->addLayout(header);

  auto* messageSection = new QVBoxLayout;
  messageSection->setSpacing(12);
  // Holds file and folder names: a long one breaks anywhere, never runs past the card.
  m_message = new WrappedLabel(m_card);
  m_message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QPalette mp = m_message->palette();
  mp.setColor(QPalette::WindowText, secondary);
  m_message->setPalette(mp);
  messageSection->addWidget(m_message);

  auto* box = new PermissionRoundedPanel(QColor(128, 128, 128, 26), 8, m_card);
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->setContentsMargins(12, 12, 12, 12);
  boxLayout->setSpacing(8);
  auto* boxTitle = new QLabel(QStringLiteral("权限说明："), box);
  boxTitle->setFont(sized(1.0, QFont::DemiBold));
  boxLayout->addWidget(boxTitle);
  const QFont caption = sized(0.85);
  const int captionSize = QFontMetrics(caption).height();
  // Icon and text are both aligned to the top, so the icon stays beside the first line when the
  // text wraps.
  auto addRow = [&](const QIcon& icon, const QString& text) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* glyph = iconLabel(icon, captionSize, box);
    row->addWidget(glyph, 0, Qt::AlignTop);
    auto* label = new QLabel(text, box);
    label->setFont(caption);
    label->setWordWrap(true);
    QPalette lp = label->palette();
    lp.setColor(QPalette::WindowText, secondary);
    label->setPalette(lp);
    row->addWidget(label, 1, Qt::AlignTop);
    boxLayout->addLayout(row);
  };
  addRow(themed("emblem-ok", QStyle::SP_DialogApplyButton), QStringLiteral("授权后可以修改图像文件（旋转、编辑等）"));
  addRow(themed("emblem-locked", QStyle::SP_MessageBoxInformation),
         QStringLiteral("权限仅用于当前操作，不会影响系统安全"));
  messageSection->addWidget(box);
  cardLayout->addLayout(messageSection);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(16);
  buttons->addStretch();
  m_cancel = new PermissionSheetButton(themed("dialog-cancel", QStyle::SP_DialogCancelButton),
                                       QStringLiteral("取消"), QColor(142, 142, 147), false, m_card);
  m_grant = new PermissionSheetButton(themed("dialog-ok-apply", QStyle::SP_DialogOkButton),
                                      QStringLiteral("授权访问"), QColor(0, 122, 255), true, m_card);
  buttons->addWidget(m_cancel);
  buttons->addWidget(m_grant);
  buttons->addStretch();
  cardLayout->addLayout(buttons);

  connect(m_cancel, &QAbstractButton::clicked, this, [this] {
    // The flag is read before and after the call: the fade is asked for only if this cancel
    // cleared it. If the manager still shows a request afterwards, the sheet stays up.
    const bool wasShowing = m_manager.isShowingPermissionDialog.get();
    m_manager.cancelPermissionRequest();
    if (wasShowing && !m_manager.isShowingPermissionDialog.get()) animateClose();
  });
  connect(m_grant, &QAbstractButton::clicked, this, [this] {
    // Without a pending request the click does nothing.
    if (const auto& request = m_manager.currentPermissionRequest.get()) m_manager.grantAccess(*request);
  });

  m_fade = new QVariantAnimation(this);
  m_fade->setDuration(300);
  m_fade->setEasingCurve(QEasingCurve::InOutQuad);
  m_fade->setStartValue(1.0);
  m_fade->setEndValue(0.0);
  connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    m_opacity = v.toDouble();
    update();
  });
  // Full opacity is restored for the next showing, and sync() then hides the sheet unless the
  // manager has a request showing by now.
  connect(m_fade, &QVariantAnimation::finished, this, [this] {
    m_opacity = 1.0;
    sync();
  });

  connect(&m_manager, &Observable::changed, this, [this](int field) {
    if (field == int(PermissionManager::Field::currentPermissionRequest)) {
      // A read-only file is offered its own change, not a folder chooser.
      if (const auto& request = m_manager.currentPermissionRequest.get()) {
        m_grant->setText(PermissionManager::grantButtonText(request->need));
        m_grant->updateGeometry();
      }
    }
    if (field == int(PermissionManager::Field::permissionDialogMessage)) {
      m_message->setMessage(m_manager.permissionDialogMessage.get());
      // A hidden sheet need not be laid out here, since showEvent does it before the card is seen.
      if (isVisible()) layoutCard();
    }
    if (field == int(PermissionManager::Field::isShowingPermissionDialog)) {
      if (m_manager.isShowingPermissionDialog.get()) {
        // A new request may arrive during the fade of the previous one: end the fade and bring
        // back the card that animateClose hid.
        m_fade->stop();
        m_opacity = 1.0;
        m_card->show();
      }
      // Syncing during the fade would hide the sheet at once and cut the fade short.
      if (m_fade->state() != QAbstractAnimation::Running) sync();
    }
  });

  if (host) {
    host->installEventFilter(this);
    setGeometry(host->rect());
  }
  // A notice over the window would hide the sheet's text.
  NoticeBox::holdWhileShown(this);
  // The signal reports only later changes, so a message and a request already present when the
  // view is built are picked up here.
  m_message->setMessage(m_manager.permissionDialogMessage.get());
  sync();
}

void PermissionDialogView::sync() {
  const bool show = m_manager.isShowingPermissionDialog.get();
  if (show) {
    if (m_host) setGeometry(m_host->rect());
    raise();
  }
  setVisible(show);
}

void PermissionDialogView::animateClose() {
  // On a hidden sheet the show() below would bring it back just to fade it out.
  if (!isVisible()) return;
  show();  // the dimming fades out, the card goes at once
  m_card->hide();
  m_fade->start();
}

// Follows the host's size and stays on top of its children. Qt sends ChildAdded while the child
// may still be under construction, so the raise is queued until control returns to the event loop.
// The filter consumes nothing itself; the host still gets its events.
bool PermissionDialogView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_host) {
    if (event->type() == QEvent::Resize) setGeometry(m_host->rect());
    // Content added later must not cover the sheet.
    if (event->type() == QEvent::ChildAdded && isVisible()) QMetaObject::invokeMethod(this, [this] { raise(); }, Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, event);
}

void PermissionDialogView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(m_opacity);
  p.fillRect(rect(), QColor(0, 0, 0, 102));
  // Soft shadow around the card (radius 20, no offset).
  if (!m_card->isVisible()) return;
  const QRectF card = QRectF(m_card->geometry());
  p.setPen(Qt::NoPen);
  // Draws from the outermost ring inwards, each over the last, so the faint layers add up towards
  // the card. The alpha rises as the rings shrink: 0 at i = 20, int(4.2) = 4 at i = 10 and
  // int(7.56) = 7 at i = 2.
  for (int i = 20; i > 0; i -= 2) {
    p.setBrush(QColor(0, 0, 0, int(84.0 * (1.0 - i / 20.0) / 10.0)));
    p.drawRoundedRect(card.adjusted(-i, -i, i, i), 16 + i, 16 + i);
  }
}

// QWidget by default ignores these events, which hands them to the parent; accepting them keeps
// clicks and scrolling on the dimmed area from reaching the host.
void PermissionDialogView::mousePressEvent(QMouseEvent* e) { e->accept(); }
void PermissionDialogView::mouseReleaseEvent(QMouseEvent* e) { e->accept(); }
void PermissionDialogView::mouseDoubleClickEvent(QMouseEvent* e) { e->accept(); }
void PermissionDialogView::wheelEvent(QWheelEvent* e) { e->accept(); }

// Escape answers as the cancel button does; other keys go on to the host.
void PermissionDialogView::keyPressEvent(QKeyEvent* e) {
  // The card is hidden during the closing fade, so a second Escape in that time does not cancel
  // again.
  if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier && m_card->isVisible()) {
    m_cancel->click();
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

// The width is the sheet's less 40, kept between 200 and 500: a sheet 800 wide gives 500, one 400
// wide gives 360. The height then follows from that width, so the texts must be set before this
// runs.
void PermissionDialogView::layoutCard() {
  // Centred, at most 500 wide; a long message wraps and makes it taller.
  const int w = qMin(500, qMax(200, width() - 40));
  QLayout* layout = m_card->layout();
  // The layouts keep the heights they counted for the last message.
  for (QLayout* inner : m_card->findChildren<QLayout*>()) inner->invalidate();
  layout->invalidate();
  // Wrapped labels make the height depend on the width; the plain size hint would ignore the width
  // just chosen.
  const int h = layout->hasHeightForWidth() ? layout->totalHeightForWidth(w) : layout->sizeHint().height();
  m_card->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
}

void PermissionDialogView::resizeEvent(QResizeEvent*) { layoutCard(); }

void PermissionDialogView::showEvent(QShowEvent*) {
  // The sheet takes the keys while it asks.
  if (QWidget* focus = QApplication::focusWidget(); focus && focus != this && !isAncestorOf(focus)) m_focusBefore = focus;
  // The sheet itself takes the focus, not a button, so keyPressEvent sees Escape. A focus already
  // inside the sheet was not remembered above, since it could not take the keys once the sheet is
  // hidden.
  setFocus(Qt::OtherFocusReason);
  m_isAnimating = true;
  m_grant->setPulsing(true);
  // animateClose hides the card explicitly, and showing the parent again does not undo that.
  m_card->show();
  layoutCard();
}

void PermissionDialogView::hideEvent(QHideEvent*) {
  // The remembered widget may have been deleted or hidden meanwhile. The QPointer turns null in
  // the first case, and in the second the focus is not forced onto it.
  if (m_focusBefore && m_focusBefore->isVisible()) m_focusBefore->setFocus(Qt::OtherFocusReason);
  m_focusBefore = nullptr;
  m_isAnimating = false;
  // The pulse loops without end, so it would otherwise keep running behind a hidden sheet.
  m_grant->setPulsing(false);
}
