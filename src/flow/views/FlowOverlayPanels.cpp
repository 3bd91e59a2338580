/*
 * Implements three panels that float over the flow column: the channel-home offer, the repertoire
 * number badge and the channel icon picker. They read what they show from the flow model and pass
 * user actions to the session, without changing the model themselves. None of them observes the
 * model: the owner has to call refresh(), or resize and update the badge, after a change. The icon
 * picker also manages keyboard focus, taking it on opening and handing it back on closing.
 */
#include "flow/views/FlowOverlayPanels.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/ChromeWidgets.h"
#include "flow/FlowSession.h"
#include "flow/channels/views/ChannelBarWidgets.h"
#include "flow/channels/ChannelItem.h"

namespace {
// The widget takes ownership of the effect and can hold one at a time, so a second call replaces
// the first shadow. Opacity 0.15 becomes alpha 38.
void shadow(QWidget* w, double opacity, int radius, int dy) {
  auto* effect = new QGraphicsDropShadowEffect(w);
  effect->setColor(QColor(0, 0, 0, int(255 * opacity)));
  effect->setBlurRadius(radius * 2);
  effect->setOffset(0, dy);
  w->setGraphicsEffect(effect);
}

// Must be called from the widget's paintEvent(). Its painter ends on return, so the caller can
// then open its own on the same widget. The corners outside the path stay unpainted and show what
// lies behind.
void roundedBackground(QWidget* w, double radius) {
  QPainter painter(w);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(w->rect()), radius, radius);
  painter.fillPath(path, w->palette().color(QPalette::Window));
}
}  // namespace

// --- Channel-home offer ---

ChannelHomeNavPanel::ChannelHomeNavPanel(FlowSession& session, QWidget* parent) : QWidget(parent), m_session(session), m_model(session.model()) {
  setObjectName(QStringLiteral("channelHomeNav"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 8, 12, 8);
  column->setSpacing(8);
  m_lastFolder = new QLabel(this);
  m_lastFolder->setTextFormat(Qt::PlainText);
  QFont f = m_lastFolder->font();
  f.setPixelSize(12);
  f.setWeight(QFont::Medium);
  m_lastFolder->setFont(f);
  m_lastFolder->setForegroundRole(QPalette::PlaceholderText);
  m_button = new QPushButton(this);
  m_button->setObjectName(QStringLiteral("channelHomeButton"));
  m_button->setCursor(Qt::PointingHandCursor);
  m_button->setFocusPolicy(Qt::NoFocus);
  m_button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: palette(highlight); border: none;"
                                         " border-radius: 8px; padding: 10px 16px; font-size: 14px; font-weight: 500; }"));
  column->addWidget(m_lastFolder);
  column->addWidget(m_button, 0, Qt::AlignLeft);
  shadow(this, 0.15, 8, 4);
  connect(m_button, &QPushButton::clicked, &session, &FlowSession::returnToChannelHome);
  refresh();
}

// Runs again for each countdown value, since the panel has no timer of its own.
void ChannelHomeNavPanel::refresh() {
  // Without a last folder the label is hidden and takes no room in the layout, so adjustSize()
  // below shrinks the panel to the button.
  m_lastFolder->setVisible(m_model.channelHomeNavLastFolderName->has_value());
  m_lastFolder->setText(QStringLiteral("上次阅读位置: ") + m_model.channelHomeNavLastFolderName->value_or(QString()));
  // Joined with + rather than arg(), so a channel title containing "%1" is shown as it is.
  m_button->setText(QStringLiteral("🏠 去【") + m_model.channelHomeNavChannelTitle + QStringLiteral("】主页   ⏱️ ") +
                    QString::number(m_model.channelHomeNavCountdown) + QStringLiteral("秒"));
  adjustSize();
}

void ChannelHomeNavPanel::paintEvent(QPaintEvent*) { roundedBackground(this, 10); }

// --- Repertoire number badge ---

RepertoireNumberBadge::RepertoireNumberBadge(FlowSession& session, QWidget* parent) : QWidget(parent), m_session(session), m_model(session.model()) {
  setObjectName(QStringLiteral("repertoireNumberBadge"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  shadow(this, 0.2, 4, 2);
}

// Has to agree with paintEvent(): the same two fonts, 12 points of padding left and right (24) and
// 8 above and below (16). The extra 6 is the gap between "REP" and the number.
QSize RepertoireNumberBadge::sizeHint() const {
  QFont big = font();
  big.setPixelSize(24);
  big.setWeight(QFont::DemiBold);
  const int w = QFontMetrics(ChromeFonts::caption2()).horizontalAdvance(QStringLiteral("REP")) + 6 +
                QFontMetrics(big).horizontalAdvance(QString::number(m_model.repertoireNumberIndicator));
  return {w + 24, QFontMetrics(big).height() + 16};
}

void RepertoireNumberBadge::paintEvent(QPaintEvent*) {
  roundedBackground(this, 8);
  QPainter painter(this);
  painter.setFont(ChromeFonts::caption2());
  painter.setPen(palette().color(QPalette::Highlight));
  // "REP" is drawn at the left of this rect and the number at its right, so they stay apart only
  // if the badge is at least sizeHint() wide. A number going from 9 to 10 needs a resize, not just
  // a repaint.
  const QRect inner = rect().adjusted(12, 8, -12, -8);
  painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("REP"));
  QFont big = font();
  big.setPixelSize(24);
  big.setWeight(QFont::DemiBold);
  painter.setFont(big);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(inner, Qt::AlignRight | Qt::AlignVCenter, QString::number(m_model.repertoireNumberIndicator));
}

// --- Channel icon panel ---

EmojiSelectionOverlay::EmojiSelectionOverlay(FlowSession& session, QWidget* parent) : QWidget(parent), m_session(session), m_model(session.model()) {
  setObjectName(QStringLiteral("emojiSelectionOverlay"));
  // A click inside the panel leaves the keys here, not with the flow behind.
  setFocusPolicy(Qt::ClickFocus);
  m_panel = new QWidget(this);
  m_panel->setObjectName(QStringLiteral("emojiPanel"));
  m_panel->setAttribute(Qt::WA_StyledBackground);
  m_panel->setStyleSheet(QStringLiteral("#emojiPanel { background: palette(window); border-radius: 12px; }"));
  m_panel->setFixedWidth(kPanelWidth);
  // Keeps presses inside the box from travelling up to the overlay, whose mousePressEvent() would
  // treat them as backdrop clicks and close the panel.
  m_panel->setAttribute(Qt::WA_NoMousePropagation);
  shadow(m_panel, 0.2, 10, 5);
  auto* column = new QVBoxLayout(m_panel);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(8);
  auto* header = new QHBoxLayout;
  auto* title = new QLabel(QStringLiteral("选择图标"), m_panel);
  title->setFont(ChromeFonts::headline());
  m_close = new QPushButton(QStringLiteral("✕"), m_panel);
  m_close->setObjectName(QStringLiteral("emojiPanelClose"));
  m_close->setFlat(true);
  m_close->setFocusPolicy(Qt::NoFocus);
  m_close->setStyleSheet(QStringLiteral("QPushButton { border: none; color: palette(mid); }"));
  header->addWidget(title);
  header->addStretch(1);
  header->addWidget(m_close);
  column->addLayout(header);
  auto* grid = new QGridLayout;
  grid->setSpacing(8);
  const QStringList& icons = channelIconPalette();
  for (int i = 0; i < icons.size(); ++i) {
    auto* cell = new ChannelTile(m_panel);
    cell->setGlyph(icons[i], true, 24);
    cell->setFixedSize(50, 50);
    cell->setVerticalPadding(0);
    cell->setFocusPolicy(Qt::NoFocus);
    cell->setFill(QColor(0, 122, 255, 26));
    cell->setOutline(QColor(0, 122, 255, 77), 1);
    // Six cells to a row: index 7 lands in row 1, column 1. Six cells of 50 with five gaps of 8
    // take 340, which fits the 348 left inside the panel's margins.
    grid->addWidget(cell, i / 6, i % 6);
    // The index is captured by value and is the icon's position in channelIconPalette(), so the
    // session must read it against the same order.
    connect(cell, &QAbstractButton::clicked, this, [this, i] { m_session.selectEmoji(i); });
    m_cells << cell;
  }
  column->addLayout(grid);
  connect(m_close, &QPushButton::clicked, &session, &FlowSession::closeEmojiPanelFromButton);
  // Starts explicitly hidden; otherwise it would appear together with its parent, and refresh()
  // would miss the step from closed to open.
  hide();
}

// Acts on focus only when the panel opens or closes. Further calls while it is open just refit and
// raise it, so the remembered focus widget is not overwritten by the panel itself.
void EmojiSelectionOverlay::refresh() {
  const bool open = m_model.showingEmojiSelection && m_model.channelToChangeEmoji->has_value();
  if (open && !isVisible()) {
    // The panel takes the keys while it is up (Escape closes it), then gives them back.
    m_focusBefore = QApplication::focusWidget();
    setVisible(true);
    setFocus(Qt::OtherFocusReason);
  } else if (!open && isVisible()) {
    // Read before hiding, because hiding a focused widget moves the focus away. If the user had
    // already moved to another widget, focus is left there; m_focusBefore is null if its widget
    // has since been destroyed.
    const bool hadKeys = hasFocus() || isAncestorOf(QApplication::focusWidget());
    setVisible(false);
    if (hadKeys && m_focusBefore) m_focusBefore->setFocus(Qt::OtherFocusReason);
  }
  if (!open) return;
  setGeometry(parentWidget()->rect());
  m_panel->adjustSize();
  // The panel's centre at the chip's point, kept inside the column.
  QPoint topLeft = (m_model.emojiPanelPosition - QPointF(m_panel->width() / 2.0, m_panel->height() / 2.0)).toPoint();
  // In a column 400 wide the 380 wide panel can start at 0 to 20, so a chip at x = 50 gives 50 -
  // 190 = -140 and is moved to 0. The inner max() keeps the upper bound from falling below 0 in a
  // narrower column, as std::clamp requires.
  topLeft.setX(std::clamp(topLeft.x(), 0, std::max(0, width() - m_panel->width())));
  topLeft.setY(std::clamp(topLeft.y(), 0, std::max(0, height() - m_panel->height())));
  m_panel->move(topLeft);
  raise();
}

void EmojiSelectionOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, int(255 * 0.3)));
}

void EmojiSelectionOverlay::keyPressEvent(QKeyEvent* event) {
  // The panel holds the keys while it is up: none goes on to the flow behind it.
  event->accept();
  // Escape with a modifier is swallowed like other keys and does not close the panel.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) m_session.closeEmojiPanel();
}

// Nothing is hidden here: the panel disappears when refresh() next finds it closed in the model.
// Other mouse buttons are absorbed without effect.
void EmojiSelectionOverlay::mousePressEvent(QMouseEvent* event) {
  // Only the backdrop gets here: the panel takes its own clicks.
  if (event->button() == Qt::LeftButton) m_session.closeEmojiPanelFromBackground();
}
