/*
 * Runs the toolbar and type selector of the one image card set by setUrl(). Hover calls feed two
 * timers: the first shows the toolbar, the second takes its background away. Clicks and mark keys
 * end in the same three marking methods, which send asynchronous writes to the favourites store;
 * the shown fields follow when an answer is back, while the m_wanted fields run ahead and are the
 * base of the next mark. A generation number per card keeps late answers from touching another
 * card's state. Hit testing and painting share the static geometry functions, so what is drawn and
 * what reacts must change together.
 */
#include "flow/cards/views/ImageCardHoverTool.h"

#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <utility>

#include "favourites/FavourManager.h"
#include "flow/cards/views/CardPaint.h"
#include "flow/cards/MarkKeys.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "ui/ChromeWidgets.h"

namespace {
// The same value as kToolbarHeight: a panel that fits ends exactly where the toolbar begins.
constexpr double kPanelBottomInset = 36;
constexpr double kPanelSideInset = 16;
constexpr double kHoverToolCellHeight = 50;
constexpr double kCellSpacing = 12;
constexpr double kColumnSpacing = 8;
// Eleven types and the trash make 12 cells, so three rows of four. kPanelHeight (238) counts on
// three rows; a thirteenth cell would open a row the panel has no room for.
constexpr int kColumns = 4;
// Close row (8 + 20), spacing 12, grid padding 8 + three rows + 16.
constexpr double kPanelHeight = 28 + 12 + 8 + 3 * kHoverToolCellHeight + 2 * kCellSpacing + 16;

}  // namespace

ImageCardHoverTool::ImageCardHoverTool(FavourManager& favourManager, QObject* parent)
    : QObject(parent),
      m_favourManager(favourManager),
      m_showDelayTimer(new QTimer(this)),
      m_mouseMoveTimer(new QTimer(this)),
      m_markKeys(new MarkKeyHandler([this](QChar key) { handleMarkKey(key); }, this)) {
  // Single shot, so a start() while waiting begins the wait anew and gives one timeout.
  m_showDelayTimer->setSingleShot(true);
  m_mouseMoveTimer->setSingleShot(true);
  // Exact, so the time left tells a restart (a coarse one rounds long waits to seconds).
  m_mouseMoveTimer->setTimerType(Qt::PreciseTimer);
  connect(m_showDelayTimer, &QTimer::timeout, this, &ImageCardHoverTool::showDelayFired);
  connect(m_mouseMoveTimer, &QTimer::timeout, this, &ImageCardHoverTool::semiHideFired);
  // The notification carries the plain local path, not the standardized one, so it is compared
  // with toLocalFile(). The check for an empty URL keeps a notification with an empty path from
  // matching a tool that has no card.
  NotificationCenter::defaultCenter().addObserver(QStringLiteral("ImageCardMouseMoved"), this,
                                                  [this](const Notification& n) {
                                                    if (!m_url.isEmpty() && n.object.typeId() == QMetaType::QString &&
                                                        n.object.toString() == m_url.toLocalFile())
                                                      restartSemiHideTimer();
                                                  });
}

// The observer's lambda holds a bare this, so it must be gone before the tool is.
ImageCardHoverTool::~ImageCardHoverTool() { NotificationCenter::defaultCenter().removeObservers(this); }

// Setting the same URL again keeps the state and the answers still awaited. For a new one the
// generation must rise before loadFavourState(), which captures it. The counters restart at 0
// because answers of an older generation return without counting down: with one write pending for
// the old card, its late answer leaves the new card's count at 0 instead of taking it to -1.
void ImageCardHoverTool::setUrl(const QUrl& url) {
  if (url == m_url) return;
  m_url = url;
  ++m_generation;  // answers for the previous card are dropped
  m_pendingWrites = m_pendingReads = 0;
  m_stateKnown = false;
  m_waitingForState.clear();  // asked for the previous card
  isFavour = false;
  favourType.reset();
  m_wantedFavour = false;
  m_wantedType.reset();
  loadFavourState();
  emit changed();
}

QString ImageCardHoverTool::standardizedPath() const { return FavourManager::standardizedPath(m_url.toLocalFile()); }

QString ImageCardHoverTool::fileName() const { return QFileInfo(m_url.toLocalFile()).fileName(); }

// For the bool fields on which painting or the mark keys depend. An unchanged value emits nothing,
// which spares a repaint; the keys are switched before changed(), so listeners find them in step
// with the field.
void ImageCardHoverTool::setState(bool& field, bool value) {
  if (field == value) return;
  field = value;
  updateMarkKeys();
  emit changed();
}

void ImageCardHoverTool::updateMarkKeys() { m_markKeys->setActive(markKeysActive()); }

bool ImageCardHoverTool::markKeysActive() const { return isHovered && showToolbar; }

bool ImageCardHoverTool::isShowDelayPending() const { return m_showDelayTimer->isActive(); }

bool ImageCardHoverTool::isSemiHideTimerRunning() const { return m_mouseMoveTimer->isActive(); }

int ImageCardHoverTool::semiHideRemainingMs() const { return m_mouseMoveTimer->remainingTime(); }

void ImageCardHoverTool::post(const QString& standardizedPath) {
  NotificationCenter::defaultCenter().post(QStringLiteral("FavourStateChanged"), standardizedPath);
}

// MARK: show and hide

void ImageCardHoverTool::handleCardHover(bool hovered) {
  // Entering again while the delay runs starts it over: with showDelay 0.3 the pointer has 300 ms
  // to wait from the last call. Over the toolbar the call is ignored, as the toolbar already
  // shows.
  if (hovered) {
    if (isHoveringToolbar) return;
    setState(isHovered, true);
    m_showDelayTimer->start(int(showDelay * 1000));
    return;
  }
  // Leaving the card does not count while the pointer is on the toolbar or the selector is open;
  // otherwise the tool would vanish under the pointer.
  if (isHoveringToolbar || showTypeSelector) return;
  m_showDelayTimer->stop();
  m_mouseMoveTimer->stop();
  // Set directly rather than through setState(), so three fields change with a single changed().
  // The keys then need their own update.
  isHovered = false;
  showToolbar = false;
  isSemiHidden = false;
  updateMarkKeys();
  emit changed();
}

// If the pointer reached the toolbar before the delay ended, handleToolbarHover() has shown it
// already and nothing is left to do here. Otherwise the semi-hide wait begins only now, when there
// is something to see.
void ImageCardHoverTool::showDelayFired() {
  if (!isHovered || isHoveringToolbar) return;
  setState(showToolbar, true);
  restartSemiHideTimer();
}

// Stops first and starts only when the conditions hold, so a call made over the toolbar or with
// the selector open just cancels the wait.
void ImageCardHoverTool::restartSemiHideTimer() {
  m_mouseMoveTimer->stop();
  if (!isHoveringToolbar && !showTypeSelector && showToolbar) m_mouseMoveTimer->start(int(semiHideDelay * 1000));
}

// Only the background goes: showToolbar stays true, so the buttons still take clicks and the mark
// keys stay active.
void ImageCardHoverTool::semiHideFired() {
  if (isHovered && !isHoveringToolbar && !showTypeSelector) setState(isSemiHidden, true);
}

// On entry isHoveringToolbar is set before restartSemiHideTimer(), which therefore only stops the
// countdown. Leaving clears the flag and starts no timer; the next movement reported for this card
// does that.
void ImageCardHoverTool::handleToolbarHover(bool hovered) {
  if (isHoveringToolbar == hovered) return;
  isHoveringToolbar = hovered;
  if (!hovered) return;
  setState(isSemiHidden, false);
  restartSemiHideTimer();
  setState(showToolbar, true);
}

// MARK: actions

void ImageCardHoverTool::openTypeSelector() {
  Log::line(QStringLiteral("🏷️ [btn-middle] 打开类型选择层: ") + fileName());
  setState(showTypeSelector, true);
  m_mouseMoveTimer->stop();
}

void ImageCardHoverTool::closeTypeSelector() {
  // The flag has to be cleared first: restartSemiHideTimer() does not start the wait while the
  // selector is open.
  setState(showTypeSelector, false);
  restartSemiHideTimer();
}

// The marks are written on the store's worker, in order. What is shown
// changes when a write is back; the next mark starts from the state the
// writes asked for so far, so two quick clicks on the heart still toggle twice.

void ImageCardHoverTool::toggleFavour() {
  // A toggle needs the stored state: it waits for the card's first read.
  if (deferUntilKnown([this] { toggleFavour(); })) return;
  // Taken from the wanted state, not from isFavour, which may still be behind. On an unmarked card
  // a first click wants true; a second one before any answer reads true here and wants false.
  const bool old = m_wantedFavour;
  const bool now = !old;
  auto word = [](bool f) { return f ? QStringLiteral("已收藏") : QStringLiteral("未收藏"); };
  Log::line(QStringLiteral("❤️ [btn-left] 切换收藏: ") + fileName() + QStringLiteral(" - ") + word(old) +
            QStringLiteral(" -> ") + word(now));
  // Taking the favourite away drops the type with it; setting it keeps a type that is already
  // wanted.
  const std::optional<FavourType> type = old ? std::nullopt : m_wantedType;
  const QString name = fileName();
  const quint64 generation = m_generation;
  want(now, type);
  ++m_pendingWrites;
  const quint64 write = ++m_writesAsked;
  // Path, name and generation are captured now because m_url may name another card when the answer
  // comes. The QPointer covers a tool deleted meanwhile.
  m_favourManager.saveFavourAsync(standardizedPath(), name, now, type,
                                  [self = QPointer(this), generation, name, path = standardizedPath(), now,
                                   old, write](bool ok, const QString& why) {
                                    if (!ok) Log::line(QStringLiteral("❌ [btn-left] 保存收藏状态失败，回滚状态: ") + name);
                                    // Told before the generation is checked, so a refusal is
                                    // reported even when the pointer has moved on to another card.
                                    // A listener might delete the tool, hence the second look at
                                    // self below.
                                    if (self && !ok) emit self->writeRefused(why, write);
                                    if (self && self->finishWrite(generation)) {
                                      // The shown fields were not changed yet, but the wanted ones
                                      // ran ahead. Reading the store again brings them back to
                                      // what it holds, unless a new mark is made while the read is
                                      // under way.
                                      if (!ok) return self->loadFavourState();
                                      self->isFavour = now;
                                      if (old) self->favourType.reset();
                                      emit self->changed();
                                    }
                                    // Outside the check for the current card: the store has
                                    // changed, so observers of this path are told even if the tool
                                    // shows another card or no longer exists.
                                    if (ok) post(path);
                                  });
}

// A type implies the favourite: choosing one on an unmarked card also fills the heart. It does not
// toggle, so choosing the current type again writes the same mark once more.
void ImageCardHoverTool::selectFavourType(FavourType type) {
  if (deferUntilKnown([this, type] { selectFavourType(type); })) return;
  Log::line(QStringLiteral("🏷️ [btn-middle] 选择类型: ") + fileName() + QStringLiteral(" - ") + type.displayName());
  const quint64 generation = m_generation;
  want(true, type);
  ++m_pendingWrites;
  const quint64 write = ++m_writesAsked;
  m_favourManager.saveFavourAsync(standardizedPath(), fileName(), true, type,
                                  [self = QPointer(this), generation, path = standardizedPath(), type, write](
                                      bool ok, const QString& why) {
                                    if (self && !ok) emit self->writeRefused(why, write);
                                    if (self && self->finishWrite(generation)) {
                                      if (!ok) return self->loadFavourState();
                                      self->isFavour = true;
                                      self->favourType = type;
                                      emit self->changed();
                                    }
                                    if (ok) post(path);
                                  });
}

void ImageCardHoverTool::clearFavourType() {
  if (deferUntilKnown([this] { clearFavourType(); })) return;
  Log::line(QStringLiteral("🏷️ [btn-middle] 清除类型: ") + fileName());
  const quint64 generation = m_generation;
  // Numbered before the lambda is built, since the lambda captures the number.
  const quint64 write = ++m_writesAsked;
  auto done = [self = QPointer(this), generation, path = standardizedPath(), write](bool ok, const QString& why) {
    if (!ok) Log::line(QStringLiteral("❌ 清除收藏类型失败"));
    if (self && !ok) emit self->writeRefused(why, write);
    // Kept in a variable because finishWrite() counts down and may run only once per answer, while
    // the result is needed twice.
    const bool current = self && self->finishWrite(generation);
    if (current) {
      if (!ok) return self->loadFavourState();
      self->favourType.reset();
      emit self->changed();
    }
    if (ok) post(path);
    if (current && self && self->debugLoggingEnabled) Log::line(QStringLiteral("✅ 收藏类型已清除"));
  };
  // A favourite keeps its record and loses only the type. Without the favourite nothing would be
  // left to store, so the whole record is deleted.
  const bool favour = m_wantedFavour;
  want(favour, std::nullopt);
  ++m_pendingWrites;
  if (favour)
    m_favourManager.saveFavourAsync(standardizedPath(), fileName(), true, std::nullopt, std::move(done));
  else
    m_favourManager.deleteRecordAsync(standardizedPath(), std::move(done));
}

void ImageCardHoverTool::handleMarkKey(QChar key) {
  Log::line(QStringLiteral("⌨️ [热键] 按下: ") + key + QStringLiteral(" - ") + MarkKeyManager::keyLabel(key));
  // The clear key is tested before the type lookup. A key that is neither returns early and leaves
  // an open selector as it is; a valid one closes it, even when the mark itself still waits for
  // the card's first read.
  if (MarkKeyManager::index(key) == MarkKeyManager::kClearIndex) {
    clearFavourType();
  } else if (const auto type = MarkKeyManager::favourType(key)) {
    selectFavourType(*type);
  } else {
    Log::line(QStringLiteral("⚠️ [热键] 无效的类型: ") + key);
    return;
  }
  if (showTypeSelector) closeTypeSelector();
}

// The serial rises even if the values stay the same: it tells a running read that a mark was made
// after it was asked for, so the read must not overwrite the wanted state.
void ImageCardHoverTool::want(bool favour, std::optional<FavourType> type) {
  m_wantedFavour = favour;
  m_wantedType = type;
  ++m_wantSerial;
}

bool ImageCardHoverTool::finishWrite(quint64 generation) {
  if (generation != m_generation) return false;  // written for a card left since
  --m_pendingWrites;
  return true;
}

// Used for the first read of a card and again after a refused write. The serial captured here
// decides whether the answer may also set the wanted state.
void ImageCardHoverTool::loadFavourState() {
  const QString path = standardizedPath();
  const quint64 generation = m_generation;
  const quint64 wantSerial = m_wantSerial;
  ++m_pendingReads;
  m_favourManager.fetchRecordAsync(path, [self = QPointer(this), path, generation,
                                          wantSerial](const std::optional<FavourRecord>& record) {
    if (!self || self->m_generation != generation) return;
    --self->m_pendingReads;
    // No record, or one filed under another path, means not a favourite and no type.
    const bool matches = record && record->filePath == path;
    self->isFavour = matches && record->isFavour;
    self->favourType = matches ? record->favourType : std::nullopt;
    // Marks made while this read waited start from what they asked for.
    if (self->m_wantSerial == wantSerial) {
      self->m_wantedFavour = self->isFavour;
      self->m_wantedType = self->favourType;
    }
    emit self->changed();
    // The flag must be set before the waiting marks run, or each would defer itself again. They
    // run in the order they were made and after the wanted state is filled: two heart clicks on an
    // unmarked card ask for true, then false. The list is emptied before the loop starts.
    if (!self->m_stateKnown) {
      self->m_stateKnown = true;
      for (const auto& action : std::exchange(self->m_waitingForState, {})) action();
    }
  });
}

// True tells the caller to return at once; the stored action calls the same method again when the
// state is known.
bool ImageCardHoverTool::deferUntilKnown(std::function<void()> action) {
  if (m_stateKnown) return false;
  m_waitingForState << std::move(action);
  return true;
}

// MARK: geometry

QRectF ImageCardHoverTool::toolbarRect(const QRectF& area) {
  return QRectF(area.left(), area.bottom() - kToolbarHeight, area.width(), kToolbarHeight);
}

// In an area 300 high the panel starts 300 - 36 - 238 = 26 below the top. In one 160 high that
// would be -114, so it starts at the top and reaches 78 below the area; paintedRect() allows for
// this.
QRectF ImageCardHoverTool::selectorPanelRect(const QRectF& area) {
  // A short card cannot hold the panel above its toolbar: the panel then
  // starts at the card's top and reaches down, rather than off the card above.
  const double top = std::max(area.top(), area.bottom() - kPanelBottomInset - kPanelHeight);
  return QRectF(area.left() + kPanelSideInset, top, std::max(0.0, area.width() - 2 * kPanelSideInset), kPanelHeight);
}

QRectF ImageCardHoverTool::closeButtonRect(const QRectF& area) {
  const QRectF panel = selectorPanelRect(area);
  return QRectF(panel.right() - 12 - 20, panel.top() + 8, 20, 20);
}

// For an area 220 wide the panel is 188, the room inside its padding 156, and less three gaps of 8
// each cell gets 132 / 4 = 33. Index 5 lands in row 1, column 1. The order is that of allCases(),
// which hitTest() and paintSelector() rely on to turn an index into a type.
QList<QRectF> ImageCardHoverTool::selectorCellRects(const QRectF& area) {
  const QRectF panel = selectorPanelRect(area);
  const double left = panel.left() + 16;
  const double width = std::max(0.0, panel.width() - 32);
  const double cell = std::max(0.0, (width - (kColumns - 1) * kColumnSpacing) / kColumns);
  const double top = panel.top() + 28 + 12 + 8;
  QList<QRectF> cells;
  for (int i = 0; i < FavourType::allCases().size() + 1; ++i) {
    const int row = i / kColumns, column = i % kColumns;
    cells << QRectF(left + column * (cell + kColumnSpacing), top + row * (kHoverToolCellHeight + kCellSpacing), cell, kHoverToolCellHeight);
  }
  return cells;
}

// Tested from the top layer down. The panel comes before the area because it can reach out of a
// short card, and cells and close button come before the bare panel. While the selector is open
// the toolbar's buttons cannot be hit: a point on them counts as the panel or the dimmed area.
ImageCardHoverTool::Hit ImageCardHoverTool::hitTest(const QRectF& area, const QPointF& point) const {
  if (showTypeSelector) {
    const QRectF panel = selectorPanelRect(area);
    if (panel.contains(point)) {
      if (closeButtonRect(area).contains(point)) return {Part::close};
      const QList<QRectF> cells = selectorCellRects(area);
      for (int i = 0; i < cells.size(); ++i)
        if (cells[i].contains(point)) return i == cells.size() - 1 ? Hit{Part::trash} : Hit{Part::typeCell, i};
      return {Part::panel};
    }
    if (area.contains(point)) return {Part::dimmedArea};
    return {};
  }
  if (!showToolbar) return {};
  const QRectF bar = toolbarRect(area);
  if (!bar.contains(point)) return {};
  // The thirds match those in paintToolbar(). In a bar 220 wide each is about 73, so x = 100 from
  // the left hits the type button; a point exactly on a border belongs to the part on its right.
  const double third = bar.width() / 3;
  if (point.x() < bar.left() + third) return {Part::heart};
  if (point.x() < bar.left() + 2 * third) return {Part::typeButton};
  return {Part::toolbar};
}

// The empty third and the gaps of the panel do nothing but still return true, so the click is not
// passed on to the card beneath.
bool ImageCardHoverTool::click(const QRectF& area, const QPointF& point) {
  const Hit hit = hitTest(area, point);
  switch (hit.part) {
    case Part::none: return false;
    case Part::toolbar:
    case Part::panel: return true;
    case Part::heart: toggleFavour(); return true;
    case Part::typeButton: openTypeSelector(); return true;
    case Part::dimmedArea:
    case Part::close: closeTypeSelector(); return true;
    case Part::typeCell:
      // typeIndex is valid for this part only. The selector closes without waiting for the write;
      // the toolbar shows the new type when the answer is back.
      selectFavourType(FavourType::allCases()[hit.typeIndex]);
      closeTypeSelector();
      return true;
    case Part::trash:
      clearFavourType();
      closeTypeSelector();
      return true;
  }
  return false;
}

QRectF ImageCardHoverTool::paintedRect(const QRectF& area) const {
  return showTypeSelector ? area.united(selectorPanelRect(area)) : area;
}

// MARK: painting

void ImageCardHoverTool::paint(QPainter& painter, const QRectF& area) const {
  // An open selector brings the toolbar with it whatever showToolbar says, and is drawn second
  // because it dims the whole area, toolbar included.
  if (showToolbar || showTypeSelector) paintToolbar(painter, area);
  if (showTypeSelector) paintSelector(painter, area);
}

void ImageCardHoverTool::paintToolbar(QPainter& painter, const QRectF& area) const {
  const QRectF bar = toolbarRect(area);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(area, 10, 10);
  // Intersected, not replaced, so a clip the caller has set still holds; the rounding gives the
  // bar the card's lower corners.
  painter.setClipPath(clip, Qt::IntersectClip);
  // Without a blurring material a gray symbol on a thin gray bar vanishes on
  // light and dark pictures alike: a darker bar, light symbols with a rim.
  if (!isSemiHidden) CardPaint::material(painter, bar, 0, 0.45);
  const double third = bar.width() / 3;
  const QRectF heart(bar.left(), bar.top(), third, bar.height());
  const QRectF type(bar.left() + third, bar.top(), third, bar.height());
  const QColor light(235, 235, 240);
  if (isFavour)
    CardPaint::symbolOnPicture(painter, heart, QStringLiteral("heart.fill"), 18, CardPaint::systemRed());
  else
    CardPaint::symbolOnPicture(painter, heart, QStringLiteral("heart"), 18, light, QStringLiteral("♡"));
  // The button shows one of three things: a tag without a type, the gold badge for a letter mark,
  // or the type's name in blue.
  if (!favourType) {
    CardPaint::symbolOnPicture(painter, type, QStringLiteral("tag"), 18, light);
  } else if (CardPaint::isLetterMark(*favourType)) {
    painter.setFont(CardPaint::font(painter.font(), 15.4, QFont::DemiBold));
    painter.setPen(CardPaint::gold());
    painter.drawText(type, Qt::AlignCenter, favourType->badgeSymbol());
  } else {
    painter.setFont(ChromeFonts::withEmoji(CardPaint::font(painter.font(), 14, QFont::Medium), favourType->displayName()));
    painter.setPen(CardPaint::systemBlue());
    painter.drawText(type, Qt::AlignCenter, favourType->displayName());
  }
  painter.restore();
}

void ImageCardHoverTool::paintSelector(QPainter& painter, const QRectF& area) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath dim;
  dim.addRoundedRect(area, 10, 10);
  painter.fillPath(dim, QColor::fromRgbF(0, 0, 0, 0.3f));
  const QRectF panel = selectorPanelRect(area);
  CardPaint::material(painter, panel, 12, 0.6);
  CardPaint::symbol(painter, closeButtonRect(area), QStringLiteral("xmark.circle.fill"), 20, Qt::white);

  const QList<QRectF> cells = selectorCellRects(area);
  const QList<FavourType>& types = FavourType::allCases();
  for (int i = 0; i < cells.size(); ++i) {
    const QRectF cell = cells[i];
    const bool isTrash = i == types.size();
    // The trash index is one past the end of types, so isTrash has to be tested before types[i] is
    // read. The mark follows favourType, the confirmed state, and so moves only when a write or
    // read is answered.
    const bool selected = !isTrash && favourType && favourType->rawValue() == types[i].rawValue();
    QPainterPath shape;
    shape.addRoundedRect(cell, 8, 8);
    painter.fillPath(shape, selected ? QColor::fromRgbF(0, 0.48f, 1, 0.5f) : QColor::fromRgbF(1, 1, 1, 0.1f));
    if (selected) painter.strokePath(shape, QPen(CardPaint::systemBlue(), 2));
    if (isTrash) {
      CardPaint::symbol(painter, cell, QStringLiteral("trash"), 16, QColor::fromRgbF(1, 1, 1, 0.8f));
      continue;
    }
    const FavourType t = types[i];
    QRectF text = cell;
    // Makes room for the check mark: in a cell 50 high the text is centred in the upper 36.
    if (selected) text.setBottom(cell.bottom() - 14);
    if (CardPaint::isLetterMark(t)) {
      painter.setFont(CardPaint::font(painter.font(), 17.6, QFont::DemiBold));
      painter.setPen(CardPaint::gold());
      painter.drawText(text, Qt::AlignCenter, t.badgeSymbol());
    } else {
      painter.setFont(ChromeFonts::withEmoji(CardPaint::font(painter.font(), 16, QFont::Medium), t.displayName()));
      painter.setPen(Qt::white);
      painter.drawText(text, Qt::AlignCenter, painter.fontMetrics().elidedText(t.displayName(), Qt::ElideRight, int(cell.width())));
    }
    if (selected)
      CardPaint::symbol(painter, QRectF(cell.left(), cell.bottom() - 18, cell.width(), 14),
                        QStringLiteral("checkmark.circle.fill"), 12, CardPaint::systemGreen());
  }
  painter.restore();
}
