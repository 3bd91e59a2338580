#include "browse/mode1/BrowseAreaView1.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>
#include <algorithm>

#include "core/FeatureLogManager.h"
#include "ui/Icons.h"
#include "app/state/QELModeState.h"
#include "ui/ChromeWidgets.h"
#include "ui/SystemColors.h"
#include "browse/mode1/ImageThumbnailView1.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"

namespace {
const QString kFeature = QStringLiteral("MODE1-BROWSE");
void featureLog(const QString& message) { FeatureLogManager::shared().log(kFeature, message); }
QString indexText(std::optional<int> i) { return QString::number(i ? *i : -1); }
QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
using F = QELModeState::Field;
}  // namespace

BrowseAreaView1::BrowseAreaView1(QELModeState& state, std::function<void(int)> onImageSelect, QWidget* parent)
    : QAbstractScrollArea(parent),
      m_state(state),
      m_onImageSelect(std::move(onImageSelect)),
      m_loader(new GridThumbnailLoader(this)),
      m_scrollAnimation(new QVariantAnimation(this)),
      m_spinnerTimer(new QTimer(this)) {
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::NoFocus);
  viewport()->setFocusPolicy(Qt::NoFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setAutoFillBackground(false);
  setMinimumWidth(ImageThumbnailView1::kSide + 2 * kPadding);

  m_scrollAnimation->setDuration(300);
  m_scrollAnimation->setEasingCurve(QEasingCurve::InOutQuad);
  connect(m_scrollAnimation, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { verticalScrollBar()->setValue(v.toInt()); });

  m_spinnerTimer->setInterval(100);
  connect(m_spinnerTimer, &QTimer::timeout, this, [this] {
    if (!isVisible()) return;
    m_spinnerStep = (m_spinnerStep + 1) % 12;
    const Content c = content();
    if (c == Content::loading) {
      viewport()->update();
      return;
    }
    if (c != Content::grid) return;
    const auto [first, last] = visibleRange();
    const QStringList& files = m_state.imageFiles.get();
    for (int i = first; i >= 0 && i <= last && i < files.size(); ++i)
      if (m_loader->phase(files[i]) == ImageThumbnailView1::Phase::loading) updateCell(i);
  });
  m_spinnerTimer->start();

  connect(m_loader, &GridThumbnailLoader::thumbnailReady, this, [this](const QString& name) {
    auto it = m_indexOfName.constFind(name);
    if (it != m_indexOfName.constEnd()) updateCell(*it);
  });

  m_seenSelection = state.selectedImageIndex.get();
  m_seenFiles = state.imageFiles.get();
  m_seenLoading = state.isLoadingImages.get();
  m_loader->setFolder(state.originalFolderPath->value_or(QString()), state.folderBookmarkData.get());
  connect(&state, &Observable::changed, this, [this](int field) { observe(field); });
  relayout();
}

BrowseAreaView1::~BrowseAreaView1() = default;

// MARK: geometry

BrowseAreaView1::Content BrowseAreaView1::content() const {
  if (m_state.isLoadingImages) return Content::loading;
  if (!m_state.imageFiles->isEmpty()) return Content::grid;
  return Content::empty;
}

int BrowseAreaView1::columnCount() const { return m_state.effectiveImagesPerRow(); }

int BrowseAreaView1::rowCount() const {
  const int n = int(m_state.imageFiles->size());
  return n == 0 ? 0 : (n + m_columns - 1) / m_columns;
}

// Every row keeps room for a swatch row, so labelling a picture never moves
// the grid under the pointer.
int BrowseAreaView1::rowHeight(int) const { return ImageThumbnailView1::cellHeight(true); }

int BrowseAreaView1::rowTop(int row) const { return kPadding + row * (ImageThumbnailView1::cellHeight(true) + kSpacing); }

int BrowseAreaView1::rowAt(int y) const {
  const int rows = rowCount();
  if (rows == 0) return -1;
  int lo = 0, hi = rows - 1;
  while (lo < hi) {
    const int mid = (lo + hi + 1) / 2;
    if (rowTop(mid) <= y)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

int BrowseAreaView1::contentHeight() const {
  if (content() != Content::grid) return viewport()->height();
  const int rows = rowCount();
  return rowTop(rows - 1) + rowHeight(rows - 1) + kPadding;
}

QRect BrowseAreaView1::cellRect(int index) const {
  const QStringList& files = m_state.imageFiles.get();
  if (index < 0 || index >= files.size()) return {};
  const int row = index / m_columns;
  const int col = index % m_columns;
  const double inner = viewport()->width() - 2.0 * kPadding;
  const double colWidth = (inner - kSpacing * (m_columns - 1)) / m_columns;
  const double colX = kPadding + col * (colWidth + kSpacing);
  const auto tags = m_state.fileTags->constFind(files[index]);
  const bool hasTags = tags != m_state.fileTags->constEnd() && !tags->isEmpty();
  const int h = ImageThumbnailView1::cellHeight(hasTags);
  const int x = qRound(colX + (colWidth - ImageThumbnailView1::kSide) / 2.0);
  const int y = rowTop(row);
  return QRect(x, y, ImageThumbnailView1::kSide, h);
}

QRect BrowseAreaView1::thumbnailRectInViewport(int index) const {
  const QRect r = cellRect(index);
  if (r.isNull()) return {};
  return QRect(r.x(), r.y() - verticalScrollBar()->value(), ImageThumbnailView1::kSide, ImageThumbnailView1::kSide);
}

int BrowseAreaView1::indexAt(const QPoint& pos) const {
  if (content() != Content::grid) return -1;
  const int y = pos.y() + verticalScrollBar()->value();
  const int row = rowAt(y);
  if (row < 0) return -1;
  const int n = int(m_state.imageFiles->size());
  for (int i = row * m_columns; i < std::min(n, (row + 1) * m_columns); ++i)
    if (thumbnailRectInViewport(i).contains(pos)) return i;
  return -1;
}

std::pair<int, int> BrowseAreaView1::visibleRange() const {
  if (content() != Content::grid) return {-1, -2};
  const int top = verticalScrollBar()->value();
  const int firstRow = rowAt(top);
  const int lastRow = rowAt(top + viewport()->height());
  const int n = int(m_state.imageFiles->size());
  return {firstRow * m_columns, std::min(n - 1, (lastRow + 1) * m_columns - 1)};
}

void BrowseAreaView1::rebuildIndex() {
  m_indexOfName.clear();
  const QStringList& files = m_state.imageFiles.get();
  m_indexOfName.reserve(files.size());
  for (int i = 0; i < files.size(); ++i) m_indexOfName.insert(files[i], i);
}

void BrowseAreaView1::relayout() {
  m_columns = std::max(1, columnCount());
  if (m_state.imageFiles.get() != m_indexedFiles) {
    m_indexedFiles = m_state.imageFiles.get();
    rebuildIndex();
  }
  QScrollBar* bar = verticalScrollBar();
  const int vh = viewport()->height();
  bar->setRange(0, content() == Content::grid ? std::max(0, contentHeight() - vh) : 0);
  bar->setPageStep(vh);
  bar->setSingleStep((ImageThumbnailView1::kSide + kSpacing) / 2);
  viewport()->update();
  scheduleThumbnailPass();
}

// MARK: state changes

void BrowseAreaView1::observe(int field) {
  switch (F(field)) {
    case F::selectedImageIndex:
    case F::imageFiles:
    case F::isLoadingImages:
    case F::fileTags:
    case F::availableBrowseWidth:
    case F::imagesPerRow:
    case F::originalFolderPath:
    case F::folderBookmarkData:
      break;
    default:
      return;
  }
  // Writes made together (one block on the main queue) are answered once,
  // old against new, as the view would see them.
  m_flushLater.request();
}

void BrowseAreaView1::flushChanges() {
  m_loader->setFolder(m_state.originalFolderPath->value_or(QString()), m_state.folderBookmarkData.get());
  relayout();

  const std::optional<int> selection = m_state.selectedImageIndex.get();
  if (selection != m_seenSelection) {
    const std::optional<int> old = m_seenSelection;
    m_seenSelection = selection;
    handleSelectionChange(old, selection);
  }
  const QStringList& files = m_state.imageFiles.get();
  if (files != m_seenFiles) {
    const QStringList old = m_seenFiles;
    m_seenFiles = files;
    handleImageFilesChange(old, files);
  }
  const bool loading = m_state.isLoadingImages;
  if (loading != m_seenLoading) {
    const bool old = m_seenLoading;
    m_seenLoading = loading;
    logLoadingChange(old, loading);
  }
}

void BrowseAreaView1::handleSelectionChange(std::optional<int> oldIndex, std::optional<int> newIndex) {
  const int count = int(m_state.imageFiles->size());
  featureLog(QStringLiteral("选中索引变化: %1 -> %2, 图像文件数量: %3").arg(indexText(oldIndex), indexText(newIndex)).arg(count));
  if (!newIndex || *newIndex < 0 || *newIndex >= count) {
    featureLog(QStringLiteral("索引无效，不滚动 - 索引: %1, 图像数量: %2").arg(indexText(newIndex)).arg(count));
    return;
  }
  const int n = std::max(1, columnCount());
  const int target = *newIndex;
  if (!oldIndex || *oldIndex < 0) {
    featureLog(QStringLiteral("首次加载，居中滚动到索引: %1").arg(target));
    scrollTo(target, ScrollAnchor::center);
    return;
  }
  const int old = *oldIndex;
  const int oldRow = old / n;
  const int newRow = target / n;
  const QString direction = target > old ? QStringLiteral("向下") : QStringLiteral("向上");
  featureLog(QStringLiteral("导航方向: %1, 从行%2到行%3").arg(direction).arg(oldRow).arg(newRow));
  if (newRow == oldRow) {
    featureLog(QStringLiteral("同行导航，不滚动"));
    return;
  }
  const int lower = oldRow - 1;
  const int upper = oldRow + 1;
  if (newRow >= lower && newRow <= upper) {
    featureLog(QStringLiteral("精确边缘检测：目标行%1在可视区域内(%2-%3)，方向%4，只移动光标，不滚动")
                   .arg(newRow)
                   .arg(lower)
                   .arg(upper)
                   .arg(direction));
    return;
  }
  featureLog(QStringLiteral("精确边缘检测：目标行%1不在可视区域内(%2-%3)，方向%4，触发滚动到索引: %5")
                 .arg(newRow)
                 .arg(lower)
                 .arg(upper)
                 .arg(direction)
                 .arg(target));
  scrollTo(target, target > old ? ScrollAnchor::bottom : ScrollAnchor::top);
}

void BrowseAreaView1::handleImageFilesChange(const QStringList& oldFiles, const QStringList& newFiles) {
  featureLog(QStringLiteral("图像文件列表更新: %1 -> %2").arg(oldFiles.size()).arg(newFiles.size()));
  // Thumbnails of files that left the list are let go.
  const QSet<QString> remaining(newFiles.begin(), newFiles.end());
  for (const QString& name : oldFiles)
    if (!remaining.contains(name)) m_loader->forget(name);

  const std::optional<int> selection = m_state.selectedImageIndex.get();
  if (selection && *selection >= 0 && *selection < newFiles.size()) {
    const int index = *selection;
    featureLog(QStringLiteral("图像加载完成后滚动到索引: %1").arg(index));
    QPointer<BrowseAreaView1> self(this);
    Dispatch::mainAfter(100, this, [self, index] {
      if (self) self->scrollTo(index, ScrollAnchor::center);
    });
  }
}

void BrowseAreaView1::logLoadingChange(bool oldValue, bool newValue) {
  Log::line(QStringLiteral("BrowseAreaView - 加载状态更新: ") + boolText(oldValue) + QStringLiteral(" -> ") +
            boolText(newValue));
}

// MARK: scrolling

void BrowseAreaView1::scrollTo(int index, ScrollAnchor anchor) {
  m_scrollRequests.append({index, anchor});
  const QRect cell = cellRect(index);
  if (cell.isNull() || content() != Content::grid) return;
  const int vh = viewport()->height();
  int target = 0;
  switch (anchor) {
    case ScrollAnchor::center: target = cell.center().y() - vh / 2; break;
    case ScrollAnchor::top: target = cell.top(); break;
    case ScrollAnchor::bottom: target = cell.bottom() + 1 - vh; break;
  }
  QScrollBar* bar = verticalScrollBar();
  target = std::clamp(target, bar->minimum(), bar->maximum());
  m_scrollAnimation->stop();
  if (!isVisible()) {
    bar->setValue(target);
    return;
  }
  m_scrollAnimation->setStartValue(bar->value());
  m_scrollAnimation->setEndValue(target);
  m_scrollAnimation->start();
}

bool BrowseAreaView1::isScrollAnimating() const { return m_scrollAnimation->state() == QAbstractAnimation::Running; }

void BrowseAreaView1::scrollContentsBy(int, int) {
  viewport()->update();
  scheduleThumbnailPass();
}

void BrowseAreaView1::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  relayout();
}

void BrowseAreaView1::showEvent(QShowEvent* e) {
  QAbstractScrollArea::showEvent(e);
  relayout();
}

// MARK: thumbnails

void BrowseAreaView1::scheduleThumbnailPass() {
  if (m_passQueued) return;
  m_passQueued = true;
  QPointer<BrowseAreaView1> self(this);
  Dispatch::mainAsync([self] {
    if (!self) return;
    self->m_passQueued = false;
    self->thumbnailPass();
  });
}

void BrowseAreaView1::thumbnailPass() {
  if (content() != Content::grid || viewport()->height() <= 0 || !isVisible()) return;
  const QStringList& files = m_state.imageFiles.get();
  const int n = int(files.size());
  const auto [first, last] = visibleRange();
  if (first < 0) return;
  // Visible cells first, then a screenful below and one above; images stay
  // held for two screenfuls either way.
  const int perScreen = std::max(m_columns, last - first + 1);
  QStringList wanted;
  for (int i = first; i <= last; ++i) wanted << files[i];
  const int urgent = int(wanted.size());
  for (int i = last + 1; i < std::min(n, last + 1 + perScreen); ++i) wanted << files[i];
  for (int i = first - 1; i >= std::max(0, first - perScreen); --i) wanted << files[i];
  QSet<QString> retain;
  for (int i = std::max(0, first - 2 * perScreen); i < std::min(n, last + 1 + 2 * perScreen); ++i) retain.insert(files[i]);
  if (m_loader->request(wanted, urgent, retain)) viewport()->update();
}

void BrowseAreaView1::updateCell(int index) {
  const QRect r = cellRect(index);
  if (r.isNull()) return;
  viewport()->update(r.translated(0, -verticalScrollBar()->value()).adjusted(-2, -2, 2, 2));
}

// MARK: painting and input

void BrowseAreaView1::paintMessage(QPainter& p, bool loading) {
  const QRect area = viewport()->rect().adjusted(50, 50, -50, -50);
  const QColor secondary = SystemColors::secondaryLabel();
  QList<QPair<QFont, QString>> lines;
  int iconSize = 0;
  if (loading) {
    iconSize = 24;
    lines = {{ChromeFonts::subheadline(), QStringLiteral("正在加载图像...")}};
  } else {
    iconSize = 48;
    lines = {{ChromeFonts::headline(), QStringLiteral("请选择包含图像的文件夹")},
             {ChromeFonts::caption(), QStringLiteral("支持 JPG、PNG、HEIC 等格式")}};
  }
  int total = iconSize;
  for (const auto& l : lines) total += 16 + QFontMetrics(l.first).height();
  int y = area.center().y() - total / 2;
  const int cx = area.center().x();
  if (loading)
    Spinner::paintSpinner(p, QRectF(cx - iconSize / 2.0, y, iconSize, iconSize), m_spinnerStep, secondary);
  else
    p.drawPixmap(cx - iconSize / 2, y,
                 Icons::pixmap(QStringLiteral("photo.on.rectangle.angled"), iconSize, secondary, devicePixelRatioF()));
  y += iconSize;
  for (const auto& [font, text] : lines) {
    y += 16;
    const int h = QFontMetrics(font).height();
    p.setFont(font);
    p.setPen(secondary);
    p.drawText(QRect(area.left(), y, area.width(), h), Qt::AlignCenter, text);
    y += h;
  }
}

void BrowseAreaView1::paintEvent(QPaintEvent* e) {
  QPainter p(viewport());
  p.fillRect(e->rect(), SystemColors::controlBackground());
  const Content c = content();
  if (c != Content::grid) {
    paintMessage(p, c == Content::loading);
    return;
  }
  const QStringList& files = m_state.imageFiles.get();
  const int scroll = verticalScrollBar()->value();
  const QRect dirty = e->rect();
  const int firstRow = rowAt(scroll + dirty.top());
  const int lastRow = rowAt(scroll + dirty.bottom());
  const std::optional<int> selected = m_state.selectedImageIndex.get();
  const auto& fileTags = m_state.fileTags.get();
  for (int row = firstRow; row >= 0 && row <= lastRow; ++row) {
    for (int i = row * m_columns; i < std::min<int>(files.size(), (row + 1) * m_columns); ++i) {
      const QRect r = cellRect(i).translated(0, -scroll);
      if (!r.adjusted(-2, -2, 2, 2).intersects(dirty)) continue;
      const QString& name = files[i];
      ImageThumbnailView1::Cell cell;
      cell.isSelected = selected && *selected == i;
      cell.isFocused = cell.isSelected;
      cell.fileTags = fileTags.value(name);
      cell.phase = m_loader->phase(name);
      if (cell.phase == ImageThumbnailView1::Phase::loaded) cell.image = m_loader->image(name);
      if (cell.phase == ImageThumbnailView1::Phase::failed) cell.tooLargeSize = m_loader->tooLargeSize(name);
      ImageThumbnailView1::paint(p, r.topLeft(), cell, m_spinnerStep);
    }
  }
}

void BrowseAreaView1::mousePressEvent(QMouseEvent* e) {
  m_pressedIndex = e->button() == Qt::LeftButton ? indexAt(e->position().toPoint()) : -1;
}

void BrowseAreaView1::mouseReleaseEvent(QMouseEvent* e) {
  const int index = indexAt(e->position().toPoint());
  if (e->button() == Qt::LeftButton && index >= 0 && index == m_pressedIndex && m_onImageSelect)
    m_onImageSelect(index);
  m_pressedIndex = -1;
}
