/*
 * Shows the tag counts of a folder's latest Vision summary in a rounded panel with a header and a
 * back button. The content is a stack of four pages, and refresh() is the one place that picks
 * among them, from m_isLoading, m_errorMessage and m_tagSummaries. Code that changes this state
 * therefore calls refresh() afterwards. Loading begins when the view is shown and ends in an
 * asynchronous callback.
 */
#include "analysis/vision/views/VisionIndexTagView.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "analysis/vision/VisionSummaryService.h"
#include "analysis/vision/views/VisionTagChipGrid.h"
#include "ui/ChromeWidgets.h"
#include "core/LabelColors.h"
#include "ui/SystemColors.h"
#include "ui/Icons.h"

namespace {
// The values are the page indexes in the stack: the constructor inserts the pages in this order,
// and the names in contentState() follow it as well. Reordering one means reordering all three.
enum Page { loadingPage, errorPage, tagsPage, emptyPage };
constexpr int kMaxWidth = 800, kMaxHeight = 570;
constexpr double kTagViewCornerRadius = 10;

// A symbol above a caption, centred in the content area.
QWidget* messagePage(SymbolLabel* symbol, QLabel* text) {
  // Made without a parent: the stack adopts the page when it is inserted, and the page's layout
  // adopts the symbol and the text.
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setSpacing(8);
  column->addStretch();
  column->addWidget(symbol, 0, Qt::AlignHCenter);
  text->setFont(ChromeFonts::caption());
  text->setTextFormat(Qt::PlainText);
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  QPalette pal = text->palette();
  pal.setColor(QPalette::WindowText, SystemColors::secondaryLabel());
  text->setPalette(pal);
  // The page's width, centred in it: a label aligned in its row would be
  // given the narrow width a wrapping label guesses, and cut.
  column->addWidget(text);
  column->addStretch();
  return page;
}

QPushButton* backButton(QWidget* parent) {
  auto* button = new QPushButton(QStringLiteral("返回"), parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setIcon(Icons::tinted(QStringLiteral("chevron.left"), SystemColors::label()));
  button->setIconSize(QSize(14, 14));
  button->setFont(ChromeFonts::body());
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 4px; text-align: left; }"));
  return button;
}
}  // namespace

VisionIndexTagView::VisionIndexTagView(std::optional<QString> folderPath, Binding<bool> isVisible, QWidget* parent)
    : QWidget(parent), m_folderPath(std::move(folderPath)), m_isVisible(std::move(isVisible)) {
  setMaximumSize(kMaxWidth, kMaxHeight);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setColor(QColor(0, 0, 0, 84));
  shadow->setBlurRadius(24);
  shadow->setOffset(0, 0);
  setGraphicsEffect(shadow);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(1, 1, 1, 1);  // inside the outline
  column->setSpacing(0);

  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(16, 12, 16, 12);
  auto* back = backButton(header);
  back->setObjectName(QStringLiteral("backButton"));
  // Writes to the binding instead of hiding the view here, so visibility stays with the bound
  // value.
  connect(back, &QPushButton::clicked, this, [this] { m_isVisible.set(false); });
  auto* title = new QLabel(QStringLiteral("Vision 标签统计"), header);
  title->setFont(ChromeFonts::headline());
  // An invisible twin of the back button keeps the title centred.
  auto* twin = new QWidget(header);
  // Measured after backButton() has set text, icon, font and style. A later change to the button
  // would need a new size here, or the title drifts off centre.
  twin->setFixedSize(back->sizeHint());
  row->addWidget(back);
  row->addStretch();
  row->addWidget(title);
  row->addStretch();
  row->addWidget(twin);
  column->addWidget(header);

  auto* divider = new QFrame(this);
  divider->setFixedHeight(1);
  // A plain QFrame draws no line of its own; the line is the background filled with the palette's
  // Window colour, which needs this flag.
  divider->setAutoFillBackground(true);
  QPalette dividerPalette = divider->palette();
  dividerPalette.setColor(QPalette::Window, SystemColors::separator());
  divider->setPalette(dividerPalette);
  column->addWidget(divider);

  m_content = new QStackedWidget(this);
  auto* loading = new QWidget;
  auto* loadingLayout = new QVBoxLayout(loading);
  loadingLayout->addWidget(new Spinner(1.0, loading), 0, Qt::AlignCenter);
  m_content->insertWidget(loadingPage, loading);

  m_errorSymbol = new SymbolLabel(QStringLiteral("exclamationmark.triangle"), 34, LabelColors::orange());
  m_errorText = new QLabel;
  m_content->insertWidget(errorPage, messagePage(m_errorSymbol, m_errorText));

  auto* scroll = new QScrollArea;
  // The grid follows the viewport's width, as there is no sideways scrolling. Keeping the vertical
  // bar on stops that width from changing with the number of tags.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_grid = new VisionTagChipGrid;
  scroll->setWidget(m_grid);
  m_content->insertWidget(tagsPage, scroll);

  auto* emptyText = new QLabel(QStringLiteral("暂无识别结果"));
  m_content->insertWidget(emptyPage, messagePage(new SymbolLabel(QStringLiteral("tag"), 34, SystemColors::secondaryLabel()), emptyText));
  column->addWidget(m_content, 1);
  // Comes last because refresh() uses the stack, the error label and the grid made above.
  refresh();
}

// Equal to the maximum size, so a layout may shrink the view but not stretch it past 800 × 570.
QSize VisionIndexTagView::sizeHint() const { return {kMaxWidth, kMaxHeight}; }

void VisionIndexTagView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Each show event loads again, so a summary saved while the view was hidden is picked up the
  // next time it appears.
  loadSummary();
}

void VisionIndexTagView::loadSummary() {
  // Tests for an absent path; a present but empty string goes on to the search.
  if (!m_folderPath) {
    m_errorMessage = QStringLiteral("缺少文件夹路径");
    refresh();
    return;
  }
  // An earlier error is cleared and the flag raised before refresh(), so the spinner replaces
  // whatever page was up. Tags from an earlier load stay in m_tagSummaries meanwhile.
  m_isLoading = true;
  m_errorMessage.reset();
  refresh();
  VisionSummaryService::shared().findLatestSummaryAsync(*m_folderPath, this, [this](std::optional<VisionSummaryFileData> summary) {
    // Lowered before the refresh() below, which would otherwise stay on the spinner. A summary
    // without tags is not an error: it leads to the empty page.
    m_isLoading = false;
    if (summary)
      m_tagSummaries = summary->tagSummaries;
    else
      m_errorMessage = QStringLiteral("未找到可用的 Vision 摘要");
    refresh();
  });
}

QString VisionIndexTagView::contentState() const {
  static const char* const kNames[] = {"loading", "error", "tags", "empty"};
  return QString::fromLatin1(kNames[m_content->currentIndex()]);
}

// The order of the tests is the priority: loading hides an error, and an error hides tags kept
// from an earlier load. The empty page remains when none of the three applies.
void VisionIndexTagView::refresh() {
  if (m_isLoading) {
    m_content->setCurrentIndex(loadingPage);
  } else if (m_errorMessage) {
    m_errorText->setText(*m_errorMessage);
    m_content->setCurrentIndex(errorPage);
  } else if (!m_tagSummaries.empty()) {
    m_grid->setTags(m_tagSummaries);
    m_content->setCurrentIndex(tagsPage);
  } else {
    m_content->setCurrentIndex(emptyPage);
  }
}

void VisionIndexTagView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // Half a pixel inwards, because a pen 1 wide is centred on its path: at 800 × 570 the path runs
  // from 0.5 to 799.5 across, and the line covers exactly the outermost pixels, which the column's
  // margin of 1 leaves free.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kTagViewCornerRadius, kTagViewCornerRadius);
  // Filled before the outline is drawn; the other way round the fill would cover the inner half of
  // the line.
  p.fillPath(shape, SystemColors::windowBackground());
  p.setPen(QPen(SystemColors::separator(), 1));
  p.drawPath(shape);
}
