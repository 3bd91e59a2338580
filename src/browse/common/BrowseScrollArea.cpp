/*
 * Carries what the scrolling grids share: it follows the browse state, scrolls to the selection,
 * schedules thumbnail work and paints either the cells or a centred message. State changes pass
 * through observe, which gathers them, and flushChanges, which compares the state with the m_seen
 * values and calls the selection and file list handlers. Resizing and showing lay the grid out
 * again and check that the selection is still in view. Scrolls made through scrollToY refresh the
 * range first, and movement of the bar leads to a repaint and a queued thumbnail pass.
 */
#include "browse/common/BrowseScrollArea.h"

#include <QFileInfo>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>
#include <algorithm>
#include <utility>

#include "state/QELModeState.h"
#include "ui/ChromeWidgets.h"
#include "ui/WrappedText.h"
#include "browse/common/ProfessionalStyle.h"
#include "core/LabelColors.h"
#include "ui/SystemColors.h"
#include "platform/BackgroundAnswers.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "services/images/GridThumbnailLoader.h"
#include "services/images/ThumbnailReloadService.h"
#include "ui/Icons.h"

namespace {
using F = QELModeState::Field;

// One line as it is drawn, with its own font and the space above it: 16 before the first line of a
// text, 0 before the lines it wraps into.
struct BrowseMessageLine {
  QFont font;
  QString text;
  int gapAbove = 16;
};
using MessageLines = QList<BrowseMessageLine>;

// The message, each of its texts broken into the lines of `width` (a narrow
// grid beside the side bar): its own lines close, the texts 16 apart.
MessageLines messageLines(bool loading, int width) {
  const QList<QPair<QFont, QString>> texts =
      loading ? QList<QPair<QFont, QString>>{{ChromeFonts::subheadline(), QStringLiteral("正在加载图像...")}}
              : QList<QPair<QFont, QString>>{{ChromeFonts::headline(), QStringLiteral("请选择包含图像的文件夹")},
                                            {ChromeFonts::caption(), QStringLiteral("支持 JPG、PNG、HEIC 等格式")}};
  MessageLines out;
  for (const auto& [font, text] : texts) {
    const QStringList lines = WrappedText::lines(text, font, width);
    for (int i = 0; i < lines.size(); ++i) out.append({font, lines[i], i == 0 ? 16 : 0});
  }
  return out;
}

// The icon and the lines below it.
int messageHeight(const MessageLines& lines, int iconSize) {
  // Example: an icon of 48 and two unwrapped texts with line heights 20 and 14 give 48 + 16 + 20 +
  // 16 + 14 = 114.
  int total = iconSize;
  for (const auto& line : lines) total += line.gapAbove + QFontMetrics(line.font).height();
  return total;
}

// The texts' room: the viewport less a little at each side.
int messageWidth(const QWidget* viewport) { return std::max(1, viewport->width() - 16); }

// Shared by paintMessage and placeEmptyAccessory; with different sizes the accessory would no
// longer sit right below the text.
constexpr int kEmptyIconSide = 48;
}  // namespace

BrowseScrollArea::BrowseScrollArea(QELModeState& state, std::function<void(int)> onImageSelect,
                                   const QString& logPrefix, QWidget* parent)
    : QAbstractScrollArea(parent),
      m_state(state),
      m_onImageSelect(std::move(onImageSelect)),
      m_logPrefix(logPrefix),
      m_loader(new GridThumbnailLoader(this)),
      m_scrollAnimation(new QVariantAnimation(this)),
      m_spinnerTimer(new QTimer(this)) {
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::NoFocus);
  viewport()->setFocusPolicy(Qt::NoFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setAutoFillBackground(false);

  m_scrollAnimation->setDuration(300);
  m_scrollAnimation->setEasingCurve(QEasingCurve::InOutQuad);
  connect(m_scrollAnimation, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { verticalScrollBar()->setValue(v.toInt()); });

  // Twelve steps of 100 ms make one turn of the spinner in 1.2 seconds.
  m_spinnerTimer->setInterval(100);
  connect(m_spinnerTimer, &QTimer::timeout, this, [this] {
    // The timer runs as long as the area lives, so a hidden page leaves here without repainting.
    if (!isVisible()) return;
    m_spinnerStep = (m_spinnerStep + 1) % 12;
    if (content() == Content::loading)
      viewport()->update();
    else if (content() == Content::cells)
      updateSpinningCells();
  });
  m_spinnerTimer->start();

  connect(m_loader, &GridThumbnailLoader::thumbnailReady, this, [this](const QString& name) { updateFile(name); });

  // A file rewritten on disk (a rotation) gets its thumbnail made anew.
  // Posted from any thread, while this area may be going.
  NotificationCenter::defaultCenter().addObserver(
      QString::fromLatin1(ThumbnailReloadService::kNotificationName), this,
      [toArea = Background::Delivery(this), this](const Notification& n) {
        // The user info is copied into the block, as `n` is only a reference and delivery may come
        // after the posting call has returned.
        toArea([this, info = n.userInfo] { thumbnailReloadRequested(info); });
      });

  // The seen values start as the present state, so the first flush reports only what changed after
  // construction.
  m_seenSelection = state.selectedImageIndex.get();
  m_seenFiles = state.imageFiles.get();
  m_seenLoading = state.isLoadingImages.get();
  m_seenFolder = state.originalFolderPath.get();
  m_loader->setFolder(state.originalFolderPath->value_or(QString()), state.folderBookmarkData.get());
  connect(&state, &Observable::changed, this, [this](int field) { observe(field); });
}

BrowseScrollArea::~BrowseScrollArea() { NotificationCenter::defaultCenter().removeObservers(this); }

void BrowseScrollArea::log(const QString& text) const { Log::line(m_logPrefix + text); }

BrowseScrollArea::Content BrowseScrollArea::content() const {
  // Loading is tested first: files still listed from before do not show as cells while a load
  // runs.
  if (m_state.isLoadingImages) return Content::loading;
  if (!m_state.imageFiles->isEmpty()) return Content::cells;
  return Content::empty;
}

void BrowseScrollArea::observe(int field) {
  switch (F(field)) {
    case F::selectedImageIndex:
    case F::imageFiles:
    case F::isLoadingImages:
    case F::fileTags:
    case F::imageAnnotations:
    case F::availableBrowseWidth:
    case F::imagesPerRow:
    case F::originalFolderPath:
    case F::folderBookmarkData:
      break;
    case F::professionalModeStyle:
      viewport()->update();
      return;
    default:
      return;
  }
  // Writes made together (one block on the main queue) are answered once,
  // old against new.
  m_flushLater.request();
}

void BrowseScrollArea::flushChanges() {
  // The loader learns the folder before anything below can ask for thumbnails, and the layout is
  // renewed before the handlers run, as scrolling needs the current cell positions.
  m_loader->setFolder(m_state.originalFolderPath->value_or(QString()), m_state.folderBookmarkData.get());
  relayout();
  placeEmptyAccessory();

  const bool loading = m_state.isLoadingImages;
  if (loading != m_seenLoading) {
    log(QStringLiteral("加载状态更新: ") + Log::boolText(m_seenLoading) + QStringLiteral(" -> ") + Log::boolText(loading));
    m_seenLoading = loading;
  }
  const auto folder = m_state.originalFolderPath.get();
  if (folder != m_seenFolder) {
    log(QStringLiteral("文件夹路径更新: ") + m_seenFolder.value_or(QStringLiteral("nil")) + QStringLiteral(" -> ") +
        folder.value_or(QStringLiteral("nil")));
    m_seenFolder = folder;
  }
  // Records that a handler has dealt with the change, so keepSelectionInView only notes the new
  // layout and does not scroll a second time.
  bool answered = false;
  const std::optional<int> selection = m_state.selectedImageIndex.get();
  if (selection != m_seenSelection) {
    const std::optional<int> old = m_seenSelection;
    // Stored before the handler runs, so code reached from it already sees this selection as the
    // seen one.
    m_seenSelection = selection;
    handleSelectionChange(old, selection);
    answered = true;
  }
  const QStringList& files = m_state.imageFiles.get();
  if (files != m_seenFiles) {
    const QStringList old = m_seenFiles;
    m_seenFiles = files;
    // Only names that left the list are forgotten: going from a, b, c to a, c drops b and keeps
    // the other two. The set saves searching the whole list for each old name.
    const QSet<QString> remaining(files.begin(), files.end());
    for (const QString& name : old)
      if (!remaining.contains(name)) m_loader->forget(name);
    handleImageFilesChange(old, files);
    answered = true;
  }
  keepSelectionInView(answered);
}

void BrowseScrollArea::keepSelectionInView(bool answered) {
  if (!isVisible() || viewport()->height() <= 0) return;  // judged again when shown
  if (content() != Content::cells) {
    // Without a mark, the selection counts as never shown when cells return, and is centred if it
    // is out of view.
    m_layoutMark.reset();
    return;
  }
  const std::optional<int> index = m_state.selectedImageIndex.get();
  const std::optional<SelectionPlace> place = selectionPlace();
  const LayoutMark mark{index, place ? place->span : GridScrollRules::Span{}, viewport()->height()};
  // The mark is replaced even when the next line returns, so the following call compares with this
  // layout and not with an older one.
  const std::optional<LayoutMark> before = std::exchange(m_layoutMark, mark);
  // A change still waiting for the state's batch is answered with it.
  if (answered || !place || index != m_seenSelection || m_state.imageFiles.get() != m_seenFiles) return;
  // Same selection, same place, same height: nothing moved it, so a user who scrolled away from
  // the selection is not pulled back.
  if (before == mark) return;
  const auto anchor = GridScrollRules::bringIn(place->span, viewSpan());
  if (!anchor) return;
  // A selection this grid never showed (a page built anew) is centred as a
  // first one is; one it showed comes back with the least scroll.
  const auto a = before && before->index == index ? *anchor : GridScrollRules::Anchor::center;
  scrollToY(GridScrollRules::scrollPosition(a, place->span, viewport()->height()), {place->target, a}, false);
}

void BrowseScrollArea::scrollAfterListChange(const QStringList& newFiles, std::function<void(int)> scroll,
                                             const std::function<void(const QString&)>& logLine) {
  const std::optional<int> selection = m_state.selectedImageIndex.get();
  // The new list may be shorter than the old one, so an index outside it is dropped before any
  // scroll is planned.
  if (!selection || *selection < 0 || *selection >= newFiles.size()) return;
  const int index = *selection;
  const QString line = QStringLiteral("图像加载完成后滚动到索引: %1").arg(index);
  if (logLine)
    logLine(line);
  else
    log(line);
  // Only for the selection it was made for: a key pressed meanwhile has been
  // kept in view already, and scrolling back to the old index would hide it.
  Dispatch::mainAfter(100, this, [this, scroll = std::move(scroll), index] {
    if (m_state.selectedImageIndex.get() == std::optional<int>(index)) scroll(index);
  });
}

void BrowseScrollArea::updateScrollRange() {
  QScrollBar* bar = verticalScrollBar();
  const int vh = viewport()->height();
  // A content height of 5000 in a viewport of 800 scrolls from 0 to 4200. Content that fits, and
  // the message views, get an empty range.
  bar->setRange(0, content() == Content::cells ? std::max(0, contentHeight() - vh) : 0);
  bar->setPageStep(vh);
  bar->setSingleStep(44);
  viewport()->update();
  // Needed even if the bar's value stays put, since a taller viewport or a new layout can bring
  // other cells into view.
  scheduleThumbnailPass();
}

void BrowseScrollArea::scrollToY(int y, const ScrollRequest& request, bool animated) {
  // Recorded before clamping, so the list holds what was asked for even if the bar does not move.
  m_scrollRequests.append(request);
  // The range may lag the layout (sizes still arriving, a resize not yet
  // laid out): clamped to a stale range, the selection would stay off screen.
  updateScrollRange();
  QScrollBar* bar = verticalScrollBar();
  const int target = std::clamp(y, bar->minimum(), bar->maximum());
  // Read before stop(), after which the animation no longer counts as running. Stopping also
  // matters for the direct jump below: a later tick would overwrite the value just set.
  const bool moving = isScrollAnimating();
  m_scrollAnimation->stop();
  if (!animated || !isVisible()) {
    bar->setValue(target);
    return;
  }
  // A scroll that takes over a running one keeps its speed instead of easing
  // in again, so a held key glides row by row.
  m_scrollAnimation->setEasingCurve(moving ? QEasingCurve::OutQuad : QEasingCurve::InOutQuad);
  m_scrollAnimation->setStartValue(bar->value());
  m_scrollAnimation->setEndValue(target);
  m_scrollAnimation->start();
}

bool BrowseScrollArea::isScrollAnimating() const {
  return m_scrollAnimation->state() == QAbstractAnimation::Running;
}

int BrowseScrollArea::scrollTargetY() const {
  // During an animation the resting place counts, not the passing one: with the bar at 300 on its
  // way to 900 this gives 900, so a further key press is judged against the view the user is about
  // to have.
  return isScrollAnimating() ? m_scrollAnimation->endValue().toInt() : verticalScrollBar()->value();
}

GridScrollRules::Span BrowseScrollArea::viewSpan() const {
  const int top = scrollTargetY();
  return {top, top + viewport()->height()};
}

void BrowseScrollArea::scheduleThumbnailPass() {
  if (m_passQueued) return;
  m_passQueued = true;
  Background::onMain(this, [this] {
    // Cleared before the pass, so a request made during it queues another one. The conditions are
    // tested here and not when queuing, because the area may have been hidden or emptied
    // meanwhile.
    m_passQueued = false;
    if (content() == Content::cells && isVisible() && viewport()->height() > 0) thumbnailPass();
  });
}

void BrowseScrollArea::scrollContentsBy(int, int) {
  // The cells are painted, not moved as child widgets, so the whole viewport is drawn again at the
  // new position.
  viewport()->update();
  scheduleThumbnailPass();
}

void BrowseScrollArea::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  relayout();
  placeEmptyAccessory();
  keepSelectionInView(false);
}

void BrowseScrollArea::showEvent(QShowEvent* e) {
  QAbstractScrollArea::showEvent(e);
  relayout();
  placeEmptyAccessory();
  // While hidden, keepSelectionInView returns early, so a selection changed in that time is
  // brought into view here.
  keepSelectionInView(false);
}

BrowseScrollArea::Look BrowseScrollArea::look() const {
  const auto colors = ProfessionalStyles::colors(m_state.professionalModeStyle);
  return {colors.background, colors.secondaryText, Qt::white, 29, LabelColors::gray()};
}

void BrowseScrollArea::paintMessage(QPainter& p, bool loading) {
  // The margins are equal on opposite sides, so they leave the centre where it is. In a viewport
  // 600 high the centre is at 299, and a message 114 high starts at 299 - 57 = 242.
  const QRect area = viewport()->rect().adjusted(50, 50, -50, -50);
  const Look l = look();
  const QColor text = l.text;
  const MessageLines lines = messageLines(loading, messageWidth(viewport()));
  const int iconSize = loading ? l.spinnerSide : kEmptyIconSide;
  const int total = messageHeight(lines, iconSize);
  int y = area.center().y() - total / 2;
  const int cx = area.center().x();
  if (loading)
    Spinner::paintSpinner(p, QRectF(cx - iconSize / 2.0, y, iconSize, iconSize), m_spinnerStep, l.spinner);
  else
    p.drawPixmap(cx - iconSize / 2, y,
                 Icons::pixmap(QStringLiteral("photo.on.rectangle.angled"), iconSize, l.symbol, devicePixelRatioF()));
  y += iconSize;
  const int textLeft = (viewport()->width() - messageWidth(viewport())) / 2;
  for (const BrowseMessageLine& line : lines) {
    y += line.gapAbove;
    const int h = QFontMetrics(line.font).height();
    p.setFont(line.font);
    p.setPen(text);
    p.drawText(QRect(textLeft, y, messageWidth(viewport()), h), Qt::AlignCenter, line.text);
    y += h;
  }
}

void BrowseScrollArea::setEmptyAccessory(QWidget* accessory) {
  // A replaced accessory is hidden but not deleted; it stays a child of the viewport.
  if (m_emptyAccessory && m_emptyAccessory != accessory) m_emptyAccessory->hide();
  m_emptyAccessory = accessory;
  if (!accessory) return;
  // Makes the viewport its parent and thus its owner. Qt hides a widget on reparenting, so the
  // placing below has to show it again.
  if (accessory->parentWidget() != viewport()) accessory->setParent(viewport());
  placeEmptyAccessory();
}

void BrowseScrollArea::placeEmptyAccessory() {
  if (!m_emptyAccessory) return;
  const bool shown = content() == Content::empty;
  if (shown) {
    // Under the empty view's last line, as far below it as its lines are apart.
    const QRect area = viewport()->rect().adjusted(50, 50, -50, -50);
    const int total = messageHeight(messageLines(false, messageWidth(viewport())), kEmptyIconSide);
    // Follows the same arithmetic as paintMessage, halving included, so the two agree for odd
    // heights too. With a centre of 299 and a total of 114 the accessory starts at 299 - 57 + 114
    // + 16 = 372.
    const int top = area.center().y() - total / 2 + total + 16;
    const QSize size = m_emptyAccessory->sizeHint().expandedTo(m_emptyAccessory->minimumSize());
    m_emptyAccessory->setGeometry(area.center().x() - size.width() / 2, top, size.width(), size.height());
  }
  m_emptyAccessory->setVisible(shown);
}

void BrowseScrollArea::paintEvent(QPaintEvent* e) {
  QPainter p(viewport());
  p.fillRect(e->rect(), SystemColors::controlBackground());
  // Painted over the system background, which shows through if the style's colour is translucent.
  p.fillRect(e->rect(), look().background);
  const Content c = content();
  if (c != Content::cells) {
    paintMessage(p, c == Content::loading);
    return;
  }
  paintCells(p, e->rect());
}

void BrowseScrollArea::thumbnailReloadRequested(const QVariantMap& userInfo) {
  const QString path = userInfo.value(QStringLiteral("filePath")).toString();
  if (path.isEmpty()) return;
  const QFileInfo info(path);
  // The key built from the loader's folder and the file name must equal the full path, so a file
  // of the same name in another folder is ignored.
  if (GridThumbnailLoader::cacheKey(m_loader->folderPath(), info.fileName()) != path) return;
  // The old picture is dropped before the cell is updated and the pass queued; otherwise the pass
  // could find it still in place and make nothing new.
  m_loader->forget(info.fileName());
  updateFile(info.fileName());
  scheduleThumbnailPass();
}
