/*
 * Paints a small numbered square that runs a callback when clicked and offers reveal, copy-path
 * and remove actions for one file on right click. Hover events go through setHovered, which
 * animates m_fill, and paintEvent reads m_fill as the opacity of the accent background. The
 * position, name and path are set once in the constructor. The menu entries call the same public
 * methods that other code can call directly.
 */
#include "repertoire/views/RepertoireButton.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QVariantAnimation>

#include "repertoire/RepertoireStore.h"
#include "services/files/PathUtils.h"
#include "ui/ChromeWidgets.h"
#include "ui/Icons.h"
#include "ui/SystemColors.h"

RepertoireButton::RepertoireButton(qint64 position, const QString& fileName, const QString& filePath,
                                   std::function<void()> onClick, QWidget* parent)
    : QAbstractButton(parent),
      m_position(position),
      m_fileName(fileName),
      m_filePath(filePath),
      m_onClick(std::move(onClick)) {
  setObjectName(QStringLiteral("repertoireButton"));
  setFixedSize(32, 32);
  setCursor(Qt::PointingHandCursor);
  setText(QString::number(position));
  // Names come from files: markup in one is shown as its characters.
  setToolTip(Qt::mightBeRichText(fileName) ? QStringLiteral("<p>") + fileName.toHtmlEscaped() + QStringLiteral("</p>") : fileName);
  setAttribute(Qt::WA_Hover);
  m_fade = new QVariantAnimation(this);
  m_fade->setDuration(150);
  m_fade->setEasingCurve(QEasingCurve::InOutQuad);
  // m_fill follows the animation frame by frame, so it holds the opacity on screen even when a
  // fade is cut short. setHovered relies on that.
  connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    m_fill = v.toReal();
    update();
  });
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (m_onClick) m_onClick();
  });
}

void RepertoireButton::setHovered(bool hovered) {
  if (m_hovered == hovered) return;
  m_hovered = hovered;
  m_fade->stop();
  m_fade->setStartValue(m_fill);
  m_fade->setEndValue(hovered ? 0.2 : 0.1);
  m_fade->start();
}

void RepertoireButton::enterEvent(QEnterEvent* event) {
  setHovered(true);
  QAbstractButton::enterEvent(event);
}

void RepertoireButton::leaveEvent(QEvent* event) {
  setHovered(false);
  QAbstractButton::leaveEvent(event);
}

void RepertoireButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = SystemColors::accent();
  fill.setAlphaF(m_fill);
  QPainterPath square;
  square.addRoundedRect(QRectF(rect()), 6, 6);
  p.fillPath(square, fill);
  QFont f = font();
  f.setPixelSize(14);
  f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.setPen(SystemColors::accent());
  p.drawText(rect(), Qt::AlignCenter, QString::number(m_position));
}

QMenu* RepertoireButton::createContextMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->addAction(Icons::icon(QStringLiteral("folder")), QStringLiteral("在文件管理器中打开"), this,
                  [this] { revealInFinder(); });
  menu->addSeparator();
  // A menu entry is one line: the middle of a long path gives way.
  const QString path = QFontMetrics(menu->font()).elidedText(m_filePath, Qt::ElideMiddle, 480);
  QAction* pathAction = menu->addAction(Icons::icon(QStringLiteral("doc.text")), QStringLiteral("路径: ") + mnemonicFree(path),
                                        this, [this] { copyPath(); });
  pathAction->setToolTip(m_filePath);
  menu->addSeparator();
  menu->addAction(Icons::icon(QStringLiteral("trash")), QStringLiteral("移除"), this, [this] { removeFromToolbar(); });
  return menu;
}

// popup() returns at once, so the menu has to outlive this handler. WA_DeleteOnClose frees it when
// it closes; otherwise each right click would leave another menu parented to the button.
void RepertoireButton::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createContextMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

// Splits the path into folder and last component: "/a/b/c.kelvra" is passed as "/a/b" and
// "c.kelvra".
void RepertoireButton::revealInFinder() const {
  const QFileInfo info(m_filePath);
  PathUtils::revealInFinder(info.path(), info.fileName());
}

void RepertoireButton::copyPath() const { PathUtils::copyPathToPasteboard(m_filePath); }

void RepertoireButton::removeFromToolbar() const {
  // The store posts "QEL_RepertoireToolbarDidUpdate"; the toolbar rebuilds and drops this button.
  RepertoireStore().removeFromToolbar(m_filePath, m_filePath);
}
