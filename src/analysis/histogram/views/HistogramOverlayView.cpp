/*
 * Builds the floating histogram panel and keeps it in step with the selected picture. A change of
 * selection, folder or file list in the shared state leads to load(), which asks the view model
 * for the picture; each change the model reports leads to refresh(), which picks one of three
 * pages and fills it. setExpanded() shows or hides the comparison and resizes the panel. A drag
 * changes only m_offset and emits offsetChanged(); moving the widget is left to the owner.
 */
#include "analysis/histogram/views/HistogramOverlayView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "analysis/histogram/HistogramOverlayViewModel.h"
#include "analysis/histogram/views/HistogramGraphView.h"
#include "analysis/histogram/views/ToneView.h"
#include "state/QELModeState.h"
#include "ui/ChromeWidgets.h"
#include "ui/FlowLayout.h"
#include "ui/Icons.h"
#include "ui/SystemColors.h"

namespace {

using F = QELModeState::Field;
using MF = HistogramOverlayViewModel::Field;

// A time not yet measured gives an empty text, which clears the label.
QString timeText(const std::optional<double>& seconds) {
  return seconds ? QString::asprintf("%.3fs", *seconds) : QString();
}

// One line at its own font's line height: a Chinese text would otherwise
// take the taller line of the fallback font, and the collapsed panel is
// counted to the point.
QLabel* histogramLine(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
  QLabel* label = plainLabel(text, font, color, parent);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setFixedHeight(QFontMetrics(font).height());
  return label;
}

QLabel* histogramCaption(const QString& text, QWidget* parent) {
  return histogramLine(text, ChromeFonts::caption(), SystemColors::secondaryLabel(), parent);
}

// One algorithm's block: its title row over its graph; returns the time label.
// The row wraps where title, subtitle and time do not fit the panel's width,
// so none of them is cut.
QWidget* algorithmBlock(const QString& title, const QString& subtitle, QLabel*& time, HistogramGraphView*& graph,
                        QWidget* parent) {
  auto* block = new QWidget(parent);
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* rowHost = new QWidget(block);
  auto* row = new FlowLayout(rowHost, 8);
  QFont semibold = ChromeFonts::subheadline();
  semibold.setWeight(QFont::DemiBold);
  QLabel* titleLabel = histogramLine(title, semibold, SystemColors::label(), rowHost);
  QLabel* subtitleLabel = histogramCaption(subtitle, rowHost);
  // `time` and `graph` are handed out for refresh() to fill; the block owns both widgets through
  // their parents.
  time = histogramCaption(QString(), rowHost);
  // The captions centred on the title's line.
  for (QLabel* label : {titleLabel, subtitleLabel, time}) {
    label->setFixedHeight(titleLabel->height());
    row->addWidget(label);
  }
  column->addWidget(rowHost);
  column->addSpacing(12);
  graph = new HistogramGraphView(block);
  column->addWidget(graph, 0, Qt::AlignLeft);
  return block;
}

// All three channels are given the same maxValue, so they share one scale and can be compared with
// each other.
HistogramGraphModel normalized(const HistogramData& data) {
  return {normalizeChannel(data.red, data.maxValue), normalizeChannel(data.green, data.maxValue),
          normalizeChannel(data.blue, data.maxValue)};
}

}  // namespace

HistogramOverlayView::HistogramOverlayView(QELModeState& state, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), m_state(&state), m_onClose(std::move(onClose)), m_model(new HistogramOverlayViewModel(this)) {
  // Leaves the area outside the rounded card that paintEvent() draws see-through.
  setAttribute(Qt::WA_TranslucentBackground);
  auto* column = new QVBoxLayout(this);
  // The scroll bar takes the right padding, so the content keeps the full
  // width whether the bar shows or not.
  const int bar = std::clamp(style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this), 0, 16);
  // A bar of 10 leaves a right margin of 6. Header, loading and empty pages add the 10 back to
  // keep their 16; the clamp keeps the margin from going negative.
  column->setContentsMargins(16, 16, 16 - bar, 16);
  column->setSpacing(12);

  // Header: title and file, the close button.
  auto* header = new QHBoxLayout();
  header->setContentsMargins(0, 0, bar, 0);
  auto* titles = new QVBoxLayout();
  titles->setSpacing(4);
  titles->addWidget(histogramLine(QStringLiteral("直方图"), ChromeFonts::headline(), SystemColors::label(), this));
  m_file = histogramCaption(QString(), this);
  titles->addWidget(m_file);
  header->addLayout(titles, 1);
  auto* close = new ChromeButton(this);
  close->setSymbol(QStringLiteral("xmark.circle.fill"));
  close->setColors({Qt::transparent, SystemColors::secondaryLabel(), Qt::transparent});
  close->setMetrics(0, 0, 0);
  close->setAccessibleName(QStringLiteral("关闭"));
  connect(close, &QAbstractButton::clicked, this, [this] {
    // An empty std::function would throw when called, so a panel built without a handler ignores
    // the click.
    if (m_onClose) m_onClose();
  });
  m_close = close;
  header->addWidget(close, 0, Qt::AlignTop);
  column->addLayout(header);

  // The order of insertion matters: loading is page 0, the scroll area page 1, empty page 2.
  // refresh() selects the histogram by its index 1.
  m_content = new QStackedLayout();
  // Loading.
  m_loading = new QWidget(this);
  auto* loadingColumn = new QVBoxLayout(m_loading);
  loadingColumn->setContentsMargins(0, 0, bar, 0);
  loadingColumn->addStretch(1);
  loadingColumn->addWidget(new Spinner(1.0, m_loading), 0, Qt::AlignHCenter);
  loadingColumn->addWidget(histogramCaption(QStringLiteral("加载直方图..."), m_loading), 0, Qt::AlignHCenter);
  loadingColumn->addStretch(1);
  m_content->addWidget(m_loading);
  // The histogram: main block, toggle, comparison.
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  m_histogram = new QWidget(scroll);
  // 228 - 32 = 196, the panel less 16 of padding on either side.
  m_histogram->setMaximumWidth(kPanelWidth - 32);
  scroll->setWidget(m_histogram);
  m_histogram->setAutoFillBackground(false);  // setWidget turns it on; the card shows through
  auto* blocks = new QVBoxLayout(m_histogram);
  blocks->setContentsMargins(0, 4, 0, 4);
  blocks->setSpacing(0);
  QWidget* main = algorithmBlock(QStringLiteral("v01a"), QStringLiteral("归一化分布"), m_mainTime, m_mainGraph, m_histogram);
  // Only the main block gets a tone caption. It joins the block's own column below the graph,
  // which relies on algorithmBlock() using a QVBoxLayout.
  m_tone = new ToneView(main);
  // The caption sits 8 closer to the graph, the toggle 6 closer to the
  // caption than the blocks' spacing: the collapsed panel then holds both.
  auto* mainColumn = static_cast<QVBoxLayout*>(main->layout());
  mainColumn->addSpacing(12 - 8);
  mainColumn->addWidget(m_tone);
  blocks->addWidget(main);
  blocks->addSpacing(16 - 6);
  auto* toggle = new ChromeButton(m_histogram);
  toggle->setColors({Qt::transparent, SystemColors::secondaryLabel(), Qt::transparent});
  toggle->setLabelFont(ChromeFonts::caption());
  toggle->setMetrics(0, 0, 0, 4);
  toggle->setFixedHeight(20);
  connect(toggle, &QAbstractButton::clicked, this, [this] { setExpanded(!m_expanded); });
  m_toggle = toggle;
  blocks->addWidget(toggle, 0, Qt::AlignLeft);
  m_comparison = new QWidget(m_histogram);
  auto* comparison = new QVBoxLayout(m_comparison);
  comparison->setContentsMargins(0, 16, 0, 0);  // hidden, it takes no room
  comparison->setSpacing(16);
  comparison->addWidget(algorithmBlock(QStringLiteral("v01a 基础算法"), QStringLiteral("归一化分布"), m_basicTime,
                                       m_basicGraph, m_comparison));
  m_enhancedBlock = algorithmBlock(QStringLiteral("v01b 增强算法"), QStringLiteral("平滑 + Log/Gamma"), m_enhancedTime,
                                   m_enhancedGraph, m_comparison);
  comparison->addWidget(m_enhancedBlock);
  blocks->addWidget(m_comparison);
  // Takes up spare height, so the blocks stay at the top instead of spreading out.
  blocks->addStretch(1);
  m_content->addWidget(scroll);
  // Nothing to show, and why.
  m_empty = new QWidget(this);
  auto* emptyColumn = new QVBoxLayout(m_empty);
  emptyColumn->setContentsMargins(0, 0, bar, 0);
  emptyColumn->addStretch(1);
  auto* symbol = new SymbolLabel(QStringLiteral("waveform.path.ecg"), 32, SystemColors::secondaryLabel(), m_empty);
  emptyColumn->addWidget(symbol, 0, Qt::AlignHCenter);
  m_emptyText = plainLabel(QString(), ChromeFonts::caption(), SystemColors::secondaryLabel(), m_empty);
  m_emptyText->setWordWrap(true);
  m_emptyText->setAlignment(Qt::AlignHCenter);
  emptyColumn->addWidget(m_emptyText);
  emptyColumn->addStretch(1);
  m_content->addWidget(m_empty);
  column->addLayout(m_content, 1);

  // The field number is ignored because refresh() rebuilds the display from the model's whole
  // state.
  connect(m_model, &Observable::changed, this, [this](int) { refresh(); });
  connect(&state, &Observable::changed, this, [this](int field) {
    // The state reports other changes too; these three are the ones that can alter which file is
    // selected.
    if (F(field) != F::selectedImageIndex && F(field) != F::originalFolderPath && F(field) != F::imageFiles) return;
    if (!m_state) return;
    // Compared with what load() last used, so a repeated notice costs nothing. A new file list
    // passes regardless, as the same index may now stand for another file.
    const auto selection = m_state->selectedImageIndex.get();
    const auto folder = m_state->originalFolderPath.get();
    if (selection == m_seenSelection && folder == m_seenFolder && F(field) != F::imageFiles) return;
    load();
  });
  // Must come after all widgets are built, since it ends in refresh(), which writes to them. It
  // also gives the toggle its first text and the panel its first size.
  setExpanded(false);
  load();
}

HistogramOverlayView::~HistogramOverlayView() = default;

QSize HistogramOverlayView::sizeHint() const {
  // Depends on m_expanded, so setExpanded() has to store the flag before it resizes.
  return {kPanelWidth, m_expanded ? kHeightExpanded : kHeightCollapsed};
}

void HistogramOverlayView::setExpanded(bool expanded) {
  m_expanded = expanded;
  auto* toggle = static_cast<ChromeButton*>(m_toggle);
  toggle->setText(expanded ? QStringLiteral("收起") : QStringLiteral("更多 直方图算法 比较"));
  toggle->setSymbol(expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"));
  m_comparison->setVisible(expanded);
  resize(sizeHint());
  emit offsetChanged();  // the owner keeps the top edge where it is
  refresh();
}

void HistogramOverlayView::load() {
  // The QPointer turns null when the state object is destroyed; the panel then keeps what it has.
  if (!m_state) return;
  // Remembered for the change handler in the constructor, which skips notices that bring neither a
  // new index nor a new folder.
  m_seenSelection = m_state->selectedImageIndex.get();
  m_seenFolder = m_state->originalFolderPath.get();
  m_model->loadHistogram(m_seenFolder, m_state->selectedImageFileName());
  // Needed even if the model returns early and reports no change, because the file name in the
  // header comes from the state and not from the model.
  refresh();
}

void HistogramOverlayView::refresh() {
  const auto name = m_state ? m_state->selectedImageFileName() : std::nullopt;
  // Elided in the middle, so the beginning of a long name and its extension both stay readable.
  // The limit is 228 - 60 = 168.
  m_file->setText(name ? QFontMetrics(m_file->font()).elidedText(*name, Qt::ElideMiddle, kPanelWidth - 60)
                       : QStringLiteral("未选择图像"));
  const HistogramOverlayViewModel& m = *m_model;
  // Asked first because histogramV01a keeps the previous picture's counts until the new ones
  // arrive; they would otherwise appear under the new file name. It also holds the page back until
  // the enhanced curves are in.
  if (m.isLoading) {
    m_content->setCurrentWidget(m_loading);
  } else if (const auto& basic = m.histogramV01a.get()) {
    m_content->setCurrentIndex(1);
    const HistogramGraphModel graph = normalized(*basic);
    // The comparison's first graph repeats the main one, so both take the same data and time.
    m_mainGraph->setModel(graph);
    m_basicGraph->setModel(graph);
    m_mainTime->setText(timeText(m.loadTimeV01a));
    m_basicTime->setText(timeText(m.loadTimeV01a));
    m_tone->setToneType(m.toneType);
    const auto& enhanced = m.histogramV01b.get();
    // Without enhanced data the whole block goes, so that no curves of an earlier picture remain.
    m_enhancedBlock->setVisible(enhanced.has_value());
    if (enhanced) {
      m_enhancedGraph->setModel({enhanced->displayRed, enhanced->displayGreen, enhanced->displayBlue});
      m_enhancedTime->setText(timeText(m.loadTimeV01b));
    }
  } else {
    m_content->setCurrentWidget(m_empty);
    // The fallback text covers the time before any request has left a message.
    m_emptyText->setText(m.errorMessage.get().value_or(QStringLiteral("暂无直方图数据")));
  }
}

QString HistogramOverlayView::contentState() const {
  if (m_content->currentWidget() == m_loading) return QStringLiteral("loading");
  if (m_content->currentWidget() == m_empty) return QStringLiteral("empty");
  // The scroll area is the one page left once the other two are ruled out.
  return QStringLiteral("histogram");
}

QString HistogramOverlayView::emptyText() const { return m_emptyText->text(); }
QString HistogramOverlayView::fileText() const { return m_file->text(); }
QString HistogramOverlayView::mainTimeText() const { return m_mainTime->text(); }
// isHidden() reads the block's own flag, so the answer holds even while the panel is not on
// screen. That flag says nothing about the hidden parent, hence the test of m_expanded.
bool HistogramOverlayView::showsEnhancedBlock() const { return m_expanded && !m_enhancedBlock->isHidden(); }

void HistogramOverlayView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a unit inwards keeps the border, 1 wide, wholly inside the widget instead of cutting off
  // its outer half.
  const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(card, 12, 12);
  QColor ground = SystemColors::windowBackground();
  ground.setAlphaF(0.94f);
  p.fillPath(path, ground);
  p.setPen(QPen(QColor(142, 142, 147, 77), 1));
  p.drawPath(path);
}

// Dragging anywhere on the panel moves it (from 10 points on).
void HistogramOverlayView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // Taken in global coordinates, because the panel moves under the pointer during the drag and
  // local ones would shift with it.
  m_dragStart = event->globalPosition().toPoint();
  m_offsetAtDragStart = m_offset;
}

void HistogramOverlayView::mouseMoveEvent(QMouseEvent* event) {
  if (!m_dragStart) return QWidget::mouseMoveEvent(event);
  const QPoint delta = event->globalPosition().toPoint() - *m_dragStart;
  // A move of (6, 3) sums to 9 and is ignored, (6, 4) sums to 10 and starts the drag. Once the
  // offset differs from its start, smaller distances count too.
  if (m_offset == m_offsetAtDragStart && delta.manhattanLength() < 10) return;
  // Counted from the start of the drag and not added step by step, so skipped or merged move
  // events cause no drift.
  m_offset = m_offsetAtDragStart + delta;
  emit offsetChanged();
}

void HistogramOverlayView::mouseReleaseEvent(QMouseEvent* event) {
  // From here on moves go to the base class until the left button is pressed again.
  m_dragStart.reset();
  QWidget::mouseReleaseEvent(event);
}
