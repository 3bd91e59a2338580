/*
 * Keeps the favourite state of one picture and paints it as a badge. Notifications and a delayed
 * first read lead to loadFavourState, which asks the store asynchronously and emits changed() once
 * the answer is applied. Hover notifications take a second path: a short timer, then a fade that
 * drives the opacity and also emits changed(). The owner repaints on that signal and calls paint,
 * which reads the stored state and does no lookup.
 */
#include "flow/cards/views/ImageCardEmoji.h"

#include <QFileInfo>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>

#include "favourites/FavourManager.h"
#include "flow/cards/views/CardPaint.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "ui/ChromeWidgets.h"

ImageCardEmoji::ImageCardEmoji(const QUrl& url, FavourManager& favourManager, QObject* parent)
    : QObject(parent),
      m_url(url),
      m_favourManager(favourManager),
      m_hideTimer(new QTimer(this)),
      m_fade(new QVariantAnimation(this)) {
  m_hideTimer->setSingleShot(true);
  // The timeout is the end of the hover delay, so it marks the card hovered, which starts the fade
  // to hidden.
  connect(m_hideTimer, &QTimer::timeout, this, [this] { setHovered(true); });
  m_fade->setDuration(300);
  m_fade->setEasingCurve(QEasingCurve::InOutQuad);
  connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    m_opacity = v.toDouble();
    emit changed();
  });

  NotificationCenter& center = NotificationCenter::defaultCenter();
  // The notification's object is a path; changes to other pictures are ignored.
  center.addObserver(QStringLiteral("FavourStateChanged"), this, [this](const Notification& n) {
    if (matchesPath(n.object)) loadFavourState();
  });
  // A replaced database may change any mark, so this one reloads without a path check.
  center.addObserver(FavourManager::databaseReplacedNotification(), this,
                     [this](const Notification&) { loadFavourState(); });
  center.addObserver(QStringLiteral("ImageCardHoverStateChanged"), this,
                     [this](const Notification& n) { handleHoverChange(n); });
  center.addObserver(QStringLiteral("FlowViewLoaded"), this, [this](const Notification&) {
    Dispatch::mainAfter(200, this, [this] { loadFavourState(); });
  });
  // Read while constructing, so the field's default applies: 0.5 becomes 500 ms. Setting
  // firstLoadDelay afterwards does not move this read.
  Dispatch::mainAfter(int(firstLoadDelay * 1000), this, [this] { loadFavourState(); });
}

// The observers capture `this` and must be gone before the object is.
ImageCardEmoji::~ImageCardEmoji() { NotificationCenter::defaultCenter().removeObservers(this); }

void ImageCardEmoji::setUrl(const QUrl& url) {
  if (url == m_url) return;
  m_url = url;
  // The old mark is dropped at once; otherwise it would show on the new picture until the read
  // returns.
  isFavour = false;
  favourType.reset();
  emit changed();
  loadFavourState();
}

bool ImageCardEmoji::matchesPath(const QVariant& object) const {
  if (object.typeId() != QMetaType::QString) return false;
  const QString path = object.toString();
  const QString plain = m_url.toLocalFile();
  // Both spellings of the path are accepted, the card's own and the standardized one the store is
  // asked with first.
  return path == plain || path == FavourManager::standardizedPath(plain);
}

std::optional<QString> ImageCardEmoji::badgeText() const {
  // A type outranks the flag: the heart appears only for a favourite without type, and with
  // neither there is no badge.
  if (!favourType) return isFavour ? std::optional<QString>(QStringLiteral("❤️")) : std::nullopt;
  return CardPaint::isLetterMark(*favourType) ? favourType->badgeSymbol() : favourType->displayName();
}

void ImageCardEmoji::loadFavourState() {
  // The store is read on its worker: a card never waits on the database.
  const QString plain = m_url.toLocalFile();
  const QString standardized = FavourManager::standardizedPath(plain);
  const QString name = QFileInfo(plain).fileName();
  QPointer<ImageCardEmoji> self(this);
  auto show = [self, plain, standardized, name](std::optional<FavourRecord> r) {
    // The card may have been given another URL, or been destroyed, while the read ran; a late
    // answer is then dropped.
    if (!self || self->m_url.toLocalFile() != plain) return;
    // A favourite of the same file name in another folder stands in (the
    // card may show a copy of a marked picture).
    if (!r)
      for (const FavourRecord& record : self->m_favourManager.favouriteRecords())
        if (QFileInfo(record.filePath).fileName() == name) {
          r = record;
          break;
        }
    // A record taken by file name passes through the last test. The flag and the type are copied
    // separately, and both are cleared when nothing matches.
    const bool matches = r && (r->filePath == standardized || r->filePath == plain ||
                               QFileInfo(r->filePath).fileName() == name);
    self->isFavour = matches && r->isFavour;
    self->favourType = matches ? r->favourType : std::nullopt;
    emit self->changed();
  };
  // The standardized path is asked first, then the plain one, and `show` falls back to the file
  // name when both find nothing.
  m_favourManager.fetchRecordAsync(standardized, [self, plain, standardized, show](std::optional<FavourRecord> r) {
    if (!self) return;
    // When both spellings are equal a second read would only repeat the first.
    if (r || plain == standardized) return show(r);
    self->m_favourManager.fetchRecordAsync(plain, show);
  });
}

void ImageCardEmoji::handleHoverChange(const Notification& n) {
  if (!matchesPath(n.object)) return;
  const QVariant value = n.userInfo.value(QStringLiteral("isHovered"));
  if (value.typeId() != QMetaType::Bool) return;
  // Stopped for either value: leaving within 0.2 s cancels the pending hide, and entering again
  // starts the delay afresh.
  m_hideTimer->stop();
  if (value.toBool())
    m_hideTimer->start(int(hideDelay * 1000));
  else
    setHovered(false);
}

bool ImageCardEmoji::isHidePending() const { return m_hideTimer->isActive(); }

void ImageCardEmoji::setHovered(bool hovered) {
  isHovered = hovered;
  m_fade->stop();
  // Starting from the present opacity avoids a jump when the pointer turns back midway: left at
  // 0.4, the badge fades from 0.4 to 1.
  m_fade->setStartValue(m_opacity);
  m_fade->setEndValue(hovered ? 0.0 : 1.0);
  m_fade->start();
}

QRectF ImageCardEmoji::badgeRect(const QRectF& area) const {
  // In an area of 200 by 150 at the origin, the 36 pixel badge starts at 156, 106, which is 8
  // short of both edges.
  return QRectF(area.right() - kInset - emojiSize, area.bottom() - kInset - emojiSize, emojiSize, emojiSize);
}

void ImageCardEmoji::paint(QPainter& painter, const QRectF& area) const {
  const std::optional<QString> text = badgeText();
  if (!text || m_opacity <= 0) return;
  const QRectF rect = badgeRect(area);
  const bool letter = favourType && CardPaint::isLetterMark(*favourType);
  painter.save();
  // Multiplied, so a painter that is already translucent stays so.
  painter.setOpacity(painter.opacity() * m_opacity);
  CardPaint::material(painter, rect, 8, 0);
  QColor color = !favourType ? CardPaint::systemRed() : letter ? CardPaint::gold() : CardPaint::systemBlue();
  painter.setPen(color);
  // At the default size a letter gets 36 * 0.7 * 1.1 = 27.72, rounded to 28 pixels; other text
  // gets 25.2, rounded to 25.
  painter.setFont(letter ? CardPaint::font(painter.font(), emojiSize * 0.7 * 1.1, QFont::DemiBold)
                         : ChromeFonts::withEmoji(CardPaint::font(painter.font(), emojiSize * 0.7, QFont::Medium), *text));
  painter.drawText(rect, Qt::AlignCenter, *text);
  painter.restore();
}
