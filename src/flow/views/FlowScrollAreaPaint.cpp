// Painting of the flow's scroll area: only what meets the visible rect.
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QScrollBar>

#include "core/OneLineName.h"
#include "flow/views/FlowScrollArea.h"
#include "flow/views/FlowScrollAreaCards.h"
#include "flow/FlowSortControls.h"
#include "flow/views/FlowView.h"
#include "flow/PropertyLabelView.h"
#include "flow/cards/FoldCardSelectionManager.h"
#include "flow/cards/views/ImageCardView.h"
#include "flow/cards/views/TopicCoverView.h"
#include "services/images/GridThumbnailLoader.h"

namespace {
// Sets the weight outright, so without the flag a bold base comes back regular. The base font
// itself is left unchanged.
QFont scaled(const QFont& base, double factor, bool bold = false) {
  QFont f = base;
  f.setPointSizeF(base.pointSizeF() * factor);
  f.setBold(bold);
  return f;
}
}  // namespace

// Repaints the whole viewport whatever region the event names. After the translation, each part
// draws with the rects relayout stored, unconverted, and skips most of what misses the visible
// rect. The helpers put the widget's font back when they change it, since they share one painter.
void FlowScrollArea::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  const QPalette& pal = palette();
  painter.fillRect(viewport()->rect(), pal.color(QPalette::Base));
  const double top = verticalScrollBar()->value();
  painter.translate(0, -top);
  const QRectF visible(0, top, viewport()->width(), viewport()->height());

  // The empty state stands alone: relayout adds no zones or other sections beside it.
  if (m_sections.contains(Section::empty)) {
    paintEmptyState(painter);
    return;
  }
  if (m_keywordRow.intersects(visible)) {
    painter.save();
    // Labels are laid out in one line without wrapping and may run past the row. Saving and
    // restoring the painter keeps this clip from cutting the sections painted after it.
    painter.setClipRect(m_keywordRow);
    // Bounded by both lists, because the model may already have changed while the labels still
    // come from the last relayout.
    for (int i = 0; i < m_keywordLabels.size() && i < m_model.propertyCards->size(); ++i)
      PropertyLabelView{m_model.propertyCards.get()[i]}.paint(painter, m_keywordLabels[i], pal);
    painter.restore();
  }
  if (m_sections.contains(Section::folders)) paintFolderSection(painter, visible);
  if (m_sections.contains(Section::images)) paintImageSection(painter, visible);
  if (m_footer.isValid() && m_footer.intersects(visible)) {
    // Just the rule across the top; the footer's button is a zone and is drawn by paintZones.
    painter.fillRect(QRectF(16, m_footer.top(), m_footer.width() - 32, 1), pal.color(QPalette::Mid));
  }
  // Last, so that the capsules lie over the headers they belong to.
  paintZones(painter, visible);
}

void FlowScrollArea::paintHeaderTitle(QPainter& painter, const QRectF& rect, const QString& icon,
                                      const QString& title) {
  // layoutFolders measures the icon and title with this same size and weight to place the first
  // button; a change here has to be made there too.
  const QFont titleFont = scaled(font(), 1.3, true);
  painter.setFont(titleFont);
  painter.setPen(palette().color(QPalette::Highlight));
  const QFontMetricsF metrics(titleFont);
  painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, icon);
  // With the header at 16 and an icon 20 wide, the title starts at 44.
  const double x = rect.left() + metrics.horizontalAdvance(icon) + 8;
  painter.setPen(palette().color(QPalette::Text));
  painter.drawText(QRectF(x, rect.top(), rect.width(), rect.height()), Qt::AlignLeft | Qt::AlignVCenter, title);
  painter.setFont(font());
}

void FlowScrollArea::paintFolderSection(QPainter& painter, const QRectF& visible) {
  const QPalette& pal = palette();
  auto& selection = FoldCardSelectionManager::shared();
  if (m_folderHeader.intersects(visible)) {
    paintHeaderTitle(painter, m_folderHeader, m_model.isFlowMode ? QStringLiteral("🖼") : QStringLiteral("📁"),
                     m_model.isFlowMode ? QStringLiteral("流动模式") : QStringLiteral("文件夹"));
    QString count;
    QColor color = pal.color(QPalette::PlaceholderText);
    // Selection mode takes precedence over the other two texts, so the number of chosen folders
    // shows while selecting. The count is aligned right, away from the buttons that follow the
    // title.
    if (selection.isSelectionMode) {
      count = QStringLiteral("已选择 %1 个").arg(selection.selectedFolders->size());
      color = QColor(255, 149, 0);
    } else if (m_model.isFlowMode) {
      count = QStringLiteral("%1 张图像").arg(m_model.flowModeImageItems->size());
    } else {
      count = QStringLiteral("%1 个").arg(m_model.topicFolders->size());
    }
    painter.setFont(scaled(font(), 0.9));
    painter.setPen(color);
    painter.drawText(m_folderHeader, Qt::AlignRight | Qt::AlignVCenter, count);
    painter.setFont(font());
  }
  const QFont small = scaled(font(), 0.85);
  // Cells come from the last relayout and folders from the model as it is now, so the index is
  // held within both.
  for (int i = 0; i < m_folderCells.size() && i < m_model.topicFolders->size(); ++i) {
    const QRectF cell = m_folderCells[i];
    if (!cell.intersects(visible)) continue;
    const TopicFolder& f = m_model.topicFolders.get()[i];
    const TopicCoverView cover{FoldCardInfo{f.url, f.subfolderCount, f.imageCount, f.coverLeft, f.coverRight, f.tagNames}};
    // A folder without this cover gives a null image. The name has to be built just as
    // requestThumbnails builds it, or the loader would be asked for a key that was not requested.
    auto thumb = [this](const std::optional<QUrl>& url) {
      return url ? m_coverLoader->image(relativeName(url->toLocalFile())) : QImage();
    };
    cover.paint(painter, cell, thumb(f.coverLeft), thumb(f.coverRight), selection.selectedFolders->contains(f.url),
                selection.isSelectionMode, pal);

    // Name row: name, tag dots, counts.
    const QRectF row(cell.left(), cell.top() + TopicCoverView::kHeight + 6, cell.width(), 18);
    // Zero parts are left out: 2 subfolders and 15 images give both parts with two spaces between
    // them, 0 and 15 give the image part alone. Two zeros get a text of their own, so the row does
    // not stay blank.
    QString counts;
    if (f.subfolderCount == 0 && f.imageCount == 0) {
      counts = QStringLiteral("0 个图像");
    } else {
      if (f.subfolderCount >= 1) counts += QStringLiteral("📁 %1").arg(f.subfolderCount);
      if (f.imageCount >= 1) counts += (counts.isEmpty() ? QString() : QStringLiteral("  ")) + QStringLiteral("🖼 %1").arg(f.imageCount);
    }
    painter.setFont(small);
    // Measured in the small font the counts are drawn with; the name further down uses the normal
    // font and its own metrics.
    const QFontMetricsF sm(small);
    const double countsWidth = sm.horizontalAdvance(counts);
    painter.setPen(pal.color(QPalette::PlaceholderText));
    painter.drawText(row, Qt::AlignRight | Qt::AlignVCenter, counts);
    const FlowTagView tags{f.tagNames};
    painter.setFont(font());
    const QFontMetricsF fm(font());
    // The 16 is a gap of 8 between name and tags and another 8 before the counts. In a row of 200
    // with counts of 60 and tags of 24, the name gets 100 and is elided beyond that. The floor of
    // 0 covers counts and tags that fill the row.
    const double nameSpace = std::max(0.0, row.width() - countsWidth - tags.width() - 16);
    const QString name = fm.elidedText(oneLineName(QFileInfo(f.url.toLocalFile()).fileName()), Qt::ElideRight, nameSpace);
    painter.setPen(pal.color(QPalette::Text));
    painter.drawText(row, Qt::AlignLeft | Qt::AlignVCenter, name);
    // The tags follow the elided name's measured width, so they stay next to a short name instead
    // of in a fixed column.
    if (!f.tagNames.isEmpty()) tags.paint(painter, QPointF(row.left() + fm.horizontalAdvance(name) + 8, row.center().y()));
  }
}

void FlowScrollArea::paintImageSection(QPainter& painter, const QRectF& visible) {
  const QPalette& pal = palette();
  // The divider is valid when folders or keyword cards lie above the images; layoutImages leaves
  // it null otherwise.
  if (m_imageDivider.isValid()) painter.fillRect(m_imageDivider, pal.color(QPalette::Midlight));
  if (m_imageHeader.intersects(visible)) {
    paintHeaderTitle(painter, m_imageHeader, QStringLiteral("🖼"), QStringLiteral("图像"));
    const QFontMetricsF title(scaled(font(), 1.3, true));
    const double x = m_imageHeader.left() + title.horizontalAdvance(QStringLiteral("🖼 图像")) + 20;
    // The number drawn is the size of the whole shown list, not of the cards built so far: with 50
    // of 500 built it reads 500.
    painter.setFont(scaled(font(), 0.9));
    painter.setPen(pal.color(QPalette::PlaceholderText));
    painter.drawText(QRectF(x, m_imageHeader.top(), 200, m_imageHeader.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::number(m_session.shownList().size()));
    FlowSortControls{&m_session.sortManager()}.paint(painter, font(), m_imageHeader, pal);
  }
  const QList<ImageItem>& list = m_session.shownList();
  // Starts true and is cleared by a visible card that is still loading. A card in another phase
  // does not hold the completion back, and neither do cards off screen.
  bool allLoaded = true;
  bool anyVisible = false;
  for (int i = 0; i < m_imageFrames.size() && i < list.size(); ++i) {
    if (!m_imageFrames[i].intersects(visible)) continue;
    anyVisible = true;
    const ImageItem& item = list[i];
    const QString name = relativeName(item.url.toLocalFile());
    if (m_imageLoader->phase(name) == GridThumbnailLoader::Phase::loading) allLoaded = false;
    const ImageCardView card{item.url, item.size, item.tagNames};
    // The earlier pixmap is passed in along with the loader's image, and a result that is not null
    // becomes the entry for the next paint. A null result leaves the stored entry as it was.
    // requestThumbnails removes entries once their cards are far from the screen.
    const QPixmap rounded = card.roundedThumbnailFor(m_imageFrames[i], m_imageLoader->image(name),
                                                     m_cardPixmaps.value(name), devicePixelRatioF());
    if (!rounded.isNull()) m_cardPixmaps.insert(name, rounded);
    card.paint(painter, m_imageFrames[i], rounded, pal);
  }
  // After the loop, so that a neighbouring card painted later cannot cover a badge or the hover
  // tool.
  m_cards->paintOverlays(painter, visible);
  // Without a visible card allLoaded would still be true, hence the separate test. The flag is set
  // before the signal, so a slot that causes another paint does not get it twice; relayout clears
  // it for new content. A directly connected slot runs inside this paint event.
  if (anyVisible && allLoaded && !m_reportedComplete) {
    m_reportedComplete = true;
    emit visibleThumbnailsComplete();
  }
}

void FlowScrollArea::paintZones(QPainter& painter, const QRectF& visible) {
  const QColor accent = palette().color(QPalette::Highlight);
  const QColor orange(255, 149, 0);
  const bool selecting = FoldCardSelectionManager::shared().isSelectionMode;
  painter.setFont(scaled(font(), 0.9));
  for (const HotZone& zone : std::as_const(m_zones)) {
    // Sort buttons are zones for their clicks alone; FlowSortControls has already painted them in
    // the image section.
    if (!zone.rect.intersects(visible) || zone.name.startsWith(QLatin1String("sort:"))) continue;
    // The labels are chosen by zone name and must match the texts layoutFolders measured. Names
    // without a branch of their own get the restore label, which suits both restore zones; a new
    // kind of button needs its own branch here.
    if (zone.name == QLatin1String("select"))
      paintCapsule(painter, zone.rect, selecting ? QStringLiteral("✓ 取消选择") : QStringLiteral("○ 选择"),
                   selecting ? orange : accent);
    else if (zone.name == QLatin1String("flow"))
      paintCapsule(painter, zone.rect, QStringLiteral("流动"), accent);
    else
      paintCapsule(painter, zone.rect, QStringLiteral("恢复"), orange);
  }
  painter.setFont(font());
}

void FlowScrollArea::paintEmptyState(QPainter& painter) {
  const QPalette& pal = palette();
  const double w = viewport()->width();
  const QColor secondary = pal.color(QPalette::PlaceholderText);
  // From 80 the icon ends at 144, the title spans 156 to 184 and the message 196 to 256, inside
  // the 280 that relayout gives the empty page.
  double y = m_emptyTop;
  painter.setFont(scaled(font(), 3.4));
  painter.setPen(secondary);
  painter.drawText(QRectF(0, y, w, 64), Qt::AlignCenter, QStringLiteral("📂"));
  y += 64 + 12;
  painter.setFont(scaled(font(), 1.3, true));
  painter.drawText(QRectF(0, y, w, 28), Qt::AlignCenter, QStringLiteral("HOME"));
  y += 28 + 12;
  painter.setFont(font());
  // The order matters: an unset HOME is named first, then a failed read with its error, and what
  // is left is a folder with nothing to show. Changes to these two model fields repaint without a
  // relayout, as the geometry does not depend on the text.
  QString message;
  if (m_model.homePath->isEmpty())
    message = QStringLiteral("请在侧边栏设置 HOME 目录");
  else if (!m_model.loadError->isEmpty())
    message = QStringLiteral("读取目录失败: ") + m_model.loadError;
  else
    message = QStringLiteral("此目录下暂无文件夹和图像文件");
  painter.drawText(QRectF(24, y, w - 48, 60), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, message);
}
