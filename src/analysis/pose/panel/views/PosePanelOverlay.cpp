/*
 * Shows the pose panel as a dimmed layer over a host widget, with a centred card holding the
 * picture, the rule text and the export buttons. open() creates the overlay, gives it focus and
 * then starts the model. From there control runs in a circle: keys and buttons call the model, its
 * changed signal calls refresh(), and refresh() copies the model's state into the widgets. The
 * rule views are rebuilt only when the results revision differs from the one last shown. close()
 * hides the overlay, tells the owner and defers the deletion.
 */
#include "analysis/pose/panel/views/PosePanelOverlay.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "analysis/pose/PoseCompositionAnalyzer.h"
#include "analysis/pose/panel/views/PoseAnalysisRuleView.h"
#include "analysis/pose/panel/views/PoseAnnotationLayer.h"
#include "analysis/pose/panel/PosePanelModel.h"
#include "core/LabelColors.h"
#include "ui/SystemColors.h"
#include "ui/Icons.h"

namespace {
constexpr int kCardMaxWidth = 800;
constexpr int kCardMaxHeight = 600;
constexpr int kCardMargin = 16;

// Clicks on the card stay on the card; only the backdrop closes the panel.
class Card : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // QWidget ignores presses by default and would pass them up to the overlay, whose
  // mousePressEvent closes the panel. Accepting them here also covers presses that the labels
  // inside the card let through.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(SystemColors::separator(), 1));
    p.setBrush(SystemColors::windowBackground());
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }
};

QLabel* textLabel(const QString& text, int pixelSize, bool secondary, QWidget* parent, QFont::Weight weight = QFont::Normal) {
  auto* label = new QLabel(text, parent);
  // Status messages may contain any characters, and plain text shows them as they are instead of
  // reading them as markup.
  label->setTextFormat(Qt::PlainText);
  QFont f = label->font();
  f.setPixelSize(pixelSize);
  f.setWeight(weight);
  label->setFont(f);
  if (secondary) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, SystemColors::secondaryLabel());
    label->setPalette(palette);
  }
  return label;
}

QToolButton* symbolButton(const QString& symbol, const QString& tooltip, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setIcon(Icons::icon(symbol));
  button->setIconSize(QSize(18, 18));
  button->setAutoRaise(true);
  button->setToolTip(tooltip);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

// Rounded, bordered area behind the rule views.
class RuleArea : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;

 protected:
  void paintEvent(QPaintEvent* e) override {
    // A scroll area's paint events belong to its viewport, so the painter has to open on the
    // viewport and not on the area itself.
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(SystemColors::separator(), 1));
    p.setBrush(SystemColors::windowBackground());
    p.drawRoundedRect(QRectF(viewport()->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    QScrollArea::paintEvent(e);
  }
};
}  // namespace

PosePanelOverlay* PosePanelOverlay::open(QWidget* host, QELModeState& state, std::function<void()> onClose) {
  return open(host, state, PoseCompositionAnalyzer::shared(), std::move(onClose));
}

// The model keeps state and analyzer by reference, so both must outlive the overlay. The host
// becomes its parent and must not be null; the returned pointer is not to be deleted by the
// caller, since close() sees to that.
PosePanelOverlay* PosePanelOverlay::open(QWidget* host, QELModeState& state, PoseCompositionAnalyzer& analyzer,
                                         std::function<void()> onClose) {
  PosePanelModel::featureLogBanner();
  auto* overlay = new PosePanelOverlay(host, state, analyzer, std::move(onClose));
  overlay->setGeometry(host->rect());
  overlay->show();
  overlay->raise();
  // The arrow keys reach keyPressEvent only while the overlay has focus.
  overlay->setFocus(Qt::OtherFocusReason);
  // Comes last, when the view is connected and has its size, so changes made by the first load
  // reach widgets that are ready for them.
  overlay->m_model->start();
  return overlay;
}

PosePanelOverlay::PosePanelOverlay(QWidget* host, QELModeState& state, PoseCompositionAnalyzer& analyzer,
                                   std::function<void()> onClose)
    : QWidget(host), m_model(new PosePanelModel(state, analyzer, this)), m_onClose(std::move(onClose)) {
  setObjectName(QStringLiteral("posePanelOverlay"));
  setFocusPolicy(Qt::StrongFocus);
  // The lifetime ends through deleteLater() in close(), not through Qt's own close handling.
  setAttribute(Qt::WA_DeleteOnClose, false);
  // A child widget is not resized along with its parent, so the overlay listens to the host's
  // events and follows its size in eventFilter.
  host->installEventFilter(this);
  build();
  connect(m_model, &PosePanelModel::changed, this, &PosePanelOverlay::refresh);
  // Brings the widgets to the model's initial state, since no signal has been sent yet; build()
  // must have run, as refresh() uses the widgets it creates.
  refresh();
}

// Creates the widgets once and keeps pointers to those that refresh() updates later. Texts,
// visibility and enabled states are left for refresh() to set.
void PosePanelOverlay::build() {
  m_card = new Card(this);
  m_card->setObjectName(QStringLiteral("posePanelCard"));
  auto* shadow = new QGraphicsDropShadowEffect(m_card);
  shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.33f));
  shadow->setBlurRadius(24);
  shadow->setOffset(0, 0);
  m_card->setGraphicsEffect(shadow);

  auto* column = new QVBoxLayout(m_card);
  column->setContentsMargins(kCardMargin, kCardMargin, kCardMargin, kCardMargin);
  column->setSpacing(12);

  // Header: title and status lines, then the export and close buttons.
  auto* header = new QHBoxLayout;
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(textLabel(QStringLiteral("姿态识别信息"), 15, false, m_card, QFont::DemiBold));
  m_personCount = textLabel(QString(), 11, true, m_card);
  m_exportStatus = textLabel(QString(), 10, true, m_card);
  m_batchStatus = textLabel(QString(), 10, true, m_card);
  for (QLabel* l : {m_personCount, m_exportStatus, m_batchStatus}) titles->addWidget(l);
  header->addLayout(titles);
  header->addStretch();

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  // Bar and percentage share one box so that refresh() can show or hide them with a single call.
  m_batchProgressBox = new QWidget(m_card);
  auto* progressColumn = new QVBoxLayout(m_batchProgressBox);
  progressColumn->setContentsMargins(0, 0, 8, 0);
  progressColumn->setSpacing(4);
  m_batchProgress = new QProgressBar(m_batchProgressBox);
  // Thousandths let the bar move in finer steps than the percentage below it.
  m_batchProgress->setRange(0, 1000);
  m_batchProgress->setTextVisible(false);
  m_batchProgress->setFixedSize(90, 6);
  m_batchPercent = textLabel(QString(), 10, true, m_batchProgressBox);
  progressColumn->addWidget(m_batchProgress, 0, Qt::AlignRight);
  progressColumn->addWidget(m_batchPercent, 0, Qt::AlignRight);
  m_batchButton = symbolButton(QStringLiteral("square.grid.3x3.bottomright.fill"), QStringLiteral("导出当前文件夹的姿态索引大图"), m_card);
  m_singleBusy = new QProgressBar(m_card);
  // An equal minimum and maximum of 0 turns the bar into a busy indicator without a value.
  m_singleBusy->setRange(0, 0);
  m_singleBusy->setTextVisible(false);
  m_singleBusy->setFixedSize(40, 6);
  m_singleButton = symbolButton(QStringLiteral("square.and.arrow.down.on.square"), QStringLiteral("导出 448×448 姿态索引图到 _index 目录"), m_card);
  m_closeButton = symbolButton(QStringLiteral("xmark"), QString(), m_card);
  // The casts give the list one common element type; without them the mixed widget pointers could
  // not be deduced as an initializer list.
  for (QWidget* w : {static_cast<QWidget*>(m_batchProgressBox), static_cast<QWidget*>(m_batchButton),
                     static_cast<QWidget*>(m_singleBusy), static_cast<QWidget*>(m_singleButton),
                     static_cast<QWidget*>(m_closeButton)})
    buttons->addWidget(w);
  header->addLayout(buttons);
  column->addLayout(header);

  connect(m_batchButton, &QToolButton::clicked, m_model, &PosePanelModel::startBatchIndexExport);
  connect(m_singleButton, &QToolButton::clicked, m_model, &PosePanelModel::startSingleIndexExport);
  connect(m_closeButton, &QToolButton::clicked, this, &PosePanelOverlay::close);

  // Body: picture on the left, rules on the right, each half the width.
  auto* body = new QHBoxLayout;
  body->setSpacing(16);
  auto* left = new QVBoxLayout;
  left->setSpacing(8);
  left->addWidget(textLabel(QStringLiteral("姿态标注"), 12, true, m_card));
  m_picture = new PoseAnnotationLayer(m_card);
  m_picture->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  left->addWidget(m_picture, 1);
  auto* right = new QVBoxLayout;
  right->setSpacing(8);
  right->addWidget(textLabel(QStringLiteral("分析和匹配规则"), 12, true, m_card));
  m_rulesScroll = new RuleArea(m_card);
  m_rulesScroll->setFrameShape(QFrame::NoFrame);
  // The content takes on the viewport's width, which is what makes the rules wrap.
  m_rulesScroll->setWidgetResizable(true);
  m_rulesScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The rules break into lines to the area's width: never sideways.
  m_rulesScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Leaves the corners outside the rounded frame unfilled, so the card shows through there.
  m_rulesScroll->viewport()->setAutoFillBackground(false);
  // Ignoring the width hint keeps long rule lines from claiming more than this column's half of
  // the body.
  m_rulesScroll->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
  right->addWidget(m_rulesScroll, 1);
  body->addLayout(left, 1);
  body->addLayout(right, 1);
  column->addLayout(body, 1);
}

// Runs on every change signal, so the cheap widgets are simply set again, while the rule views are
// rebuilt only on a new revision.
void PosePanelOverlay::refresh() {
  const PosePanelModel& m = *m_model;
  const auto& result = m.poseResult();
  const int persons = result ? int(result->persons.size()) : 0;
  m_personCount->setText(QStringLiteral("检测到 %1 个人体").arg(persons));
  // The count is of use just with several people; for none or one the line is hidden.
  m_personCount->setVisible(persons >= 2);
  m_exportStatus->setText(m.exportStatusMessage().value_or(QString()));
  m_exportStatus->setVisible(m.exportStatusMessage().has_value());
  m_batchStatus->setText(m.batchStatusMessage().value_or(QString()));
  m_batchStatus->setVisible(m.batchStatusMessage().has_value());

  m_batchProgressBox->setVisible(m.isExportingBatch());
  // Both conversions cut off the fraction: a progress of 0.5 gives 500 and 50%, and 0.999 still
  // reads 99%, so 100% appears only at full progress.
  m_batchProgress->setValue(int(m.batchProgress() * 1000));
  m_batchPercent->setText(QString::number(int(m.batchProgress() * 100)) + QLatin1Char('%'));
  // While an export runs, its button gives way to the progress display, which also prevents a
  // second click.
  m_batchButton->setVisible(!m.isExportingBatch());
  m_batchButton->setEnabled(m.canExportBatch());
  m_singleBusy->setVisible(m.isExportingIndex());
  m_singleButton->setVisible(!m.isExportingIndex());
  m_singleButton->setEnabled(m.canExportSingle());

  // The skeletons are withheld while the picture on show is not the one they were found in, even
  // though the picture itself is still passed on.
  m_picture->setContent(m.image(), m.showsAnnotations() ? result : std::nullopt);
  // The busy note needs all three: no picture, loading under way and no known problem. A problem
  // takes precedence, so its text appears even while the analysis is still loading.
  const bool waiting = m.image().isNull() && m.isLoading() && m.imageProblem().isEmpty();
  m_picture->setPlaceholder(m.imageProblem().isEmpty() ? QStringLiteral("暂无图像") : m.imageProblem(), waiting);

  // Export progress also triggers refresh() but leaves the revision alone, so the rule text and
  // its scroll position survive such updates.
  if (m.resultsRevision() != m_shownRevision) {
    m_shownRevision = m.resultsRevision();
    rebuildRules();
  }
}

// Builds a fresh content widget for one of three states: people found, analysis running, or
// nothing to show. A result without people counts as no result, so it shows the busy row or the
// fallback text.
void PosePanelOverlay::rebuildRules() {
  const PosePanelModel& m = *m_model;
  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(12);
  const auto& result = m.poseResult();
  if (result && !result->persons.empty()) {
    const bool multi = result->persons.size() > 1;
    for (size_t i = 0; i < result->persons.size(); ++i) {
      // The position in the persons list is the key into both result maps. A missing entry is
      // passed on as an empty optional, which the rule view words as pending for level 1 and as
      // unchanged for level 2.
      const auto l1 = m.lev1Results().find(int(i));
      const auto l2 = m.lev2Results().find(int(i));
      column->addWidget(new PoseAnalysisRuleView(
          int(i), result->persons[i],
          l1 == m.lev1Results().end() ? std::nullopt : std::optional<PoseValueLevel1Result>(l1->second),
          l2 == m.lev2Results().end() ? std::nullopt : std::optional<PoseValueLevel2Result>(l2->second), multi, content));
    }
  } else if (m.isLoading()) {
    auto* row = new QHBoxLayout;
    auto* busy = new QProgressBar(content);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(40, 6);
    row->addWidget(busy);
    row->addWidget(textLabel(QStringLiteral("正在分析..."), 12, true, content));
    row->addStretch();
    column->addLayout(row);
  } else {
    auto* pose = textLabel(QStringLiteral("POSE_VALUE_LEV1 → POSE_DIVERSE"), 13, false, content, QFont::Bold);
    QFont mono = pose->font();
    mono.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    pose->setFont(mono);
    QPalette palette = pose->palette();
    palette.setColor(QPalette::WindowText, LabelColors::green());
    pose->setPalette(palette);
    column->addSpacing(6);
    column->addWidget(pose, 0, Qt::AlignHCenter);
    column->addWidget(textLabel(QStringLiteral("暂无姿态数据，视为 POSE_DIVERSE"), 11, true, content), 0, Qt::AlignHCenter);
  }
  // Takes up the spare height, so short content stays at the top.
  column->addStretch();
  m_rulesScroll->setWidget(content);  // deletes the previous content
  // New results are read from the top, wherever the previous ones were scrolled to.
  m_rulesScroll->verticalScrollBar()->setValue(0);
}

// Centres the card with at least 20 pixels free on each side, up to its maximum size. An overlay
// of 1000 by 700 gives a card of 800 by 600 at (100, 50); one of 600 by 400 gives 560 by 360 at
// (20, 20). Below 40 pixels the size would turn negative and is held at 0.
void PosePanelOverlay::placeCard() {
  const int w = std::min(kCardMaxWidth, width() - 2 * 20), h = std::min(kCardMaxHeight, height() - 2 * 20);
  m_card->setGeometry((width() - std::max(w, 0)) / 2, (height() - std::max(h, 0)) / 2, std::max(w, 0), std::max(h, 0));
}

// Hides and notifies the owner at once, but defers the deletion: the call can come from the close
// button's signal or from the overlay's own mouse handler, which must still return into a living
// object.
void PosePanelOverlay::close() {
  hide();
  if (parentWidget()) parentWidget()->removeEventFilter(this);
  // Runs while the overlay still exists, though already hidden and detached from the host's
  // events.
  if (m_onClose) m_onClose();
  deleteLater();
}

bool PosePanelOverlay::eventFilter(QObject* watched, QEvent* event) {
  // Setting the geometry leads to resizeEvent, which places the card anew. The event is only
  // observed and still reaches the host.
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

void PosePanelOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.35f));
}

void PosePanelOverlay::mousePressEvent(QMouseEvent* event) {
  // Keeps the click from travelling on to the host below.
  event->accept();
  close();  // the card keeps its own clicks
}

// Arrow keys ask the model to move the selection; the panel then follows through the changed
// signal, not through anything done here.
void PosePanelOverlay::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Left: m_model->move(PosePanelModel::Move::left); break;
    case Qt::Key_Right: m_model->move(PosePanelModel::Move::right); break;
    case Qt::Key_Up: m_model->move(PosePanelModel::Move::up); break;
    case Qt::Key_Down: m_model->move(PosePanelModel::Move::down); break;
    // Returns before the accept below, so keys the panel has no use for can pass on to the parent.
    default: QWidget::keyPressEvent(event); return;
  }
  event->accept();
}

void PosePanelOverlay::resizeEvent(QResizeEvent*) { placeCard(); }
