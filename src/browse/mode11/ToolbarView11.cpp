#include "browse/mode11/ToolbarView11.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTextDocument>
#include <QToolTip>
#include <algorithm>

#include "state/QELModeState.h"
#include "browse/common/ModeSwitcherView.h"
#include "browse/common/ProfessionalStyle.h"
#include "browse/common/ToolbarComponents.h"
#include "platform/Log.h"

namespace {
using F = QELModeState::Field;

constexpr int kChipFadeMs = 150;
constexpr int kToolbar11NarrowSpacing = 8;

// The chip's help has line breaks and may hold anything a classifier says:
// shown as written, never read as markup.
class VisionChip : public ChromeButton {
 public:
  using ChromeButton::ChromeButton;
  QString help;

 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::ToolTip) {
      if (help.isEmpty()) return true;
      QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), Qt::convertFromPlainText(help), this);
      return true;
    }
    return ChromeButton::event(e);
  }
};

ChromeButton* overlayButton(const QString& symbol, int size, const QString& help, QWidget* parent) {
  auto* b = new ChromeButton(parent);
  b->setSymbol(symbol);
  b->setSymbolFont(ChromeFonts::system(size, QFont::Medium));
  b->setColors(ToolbarComponents::darkButtonColors());
  b->setMetrics(10, 8, 6);
  b->setToolTip(help);
  b->setAccessibleName(help);
  return b;
}

void call(const std::function<void()>& fn) {
  if (fn) fn();
}
}  // namespace

ToolbarView11::ToolbarView11(QELModeState& state, Binding<bool> isFullScreen, Callbacks callbacks, QWidget* parent)
    : QWidget(parent),
      m_state(state),
      m_isFullScreen(std::move(isFullScreen)),
      m_callbacks(std::move(callbacks)),
      m_folderLog(state, QStringLiteral("ToolbarView11 - ")) {
  auto* layout = ToolbarComponents::barLayout(this);
  layout->setAlignment(Qt::AlignVCenter);
  const ToolbarComponents::FolderChooser chooser =
      ToolbarComponents::folderChooser(state, m_callbacks.onFolderSelect, this);
  m_folderButton = chooser.button;
  // The class chip is read whole first: in a narrow bar the folder's name
  // gives way, to its symbol alone (its tool tip names the folder).
  m_folderButton->setTextMayGo(true);
  m_prompts = chooser.prompts;
  layout->addWidget(m_folderButton, 0, Qt::AlignVCenter);

  m_dirPanel = overlayButton(QStringLiteral("slider.horizontal.3"), 13, QStringLiteral("DIR PANEL"), this);
  m_classifier = overlayButton(QStringLiteral("square.grid.2x2.fill"), 14, QStringLiteral("Classifier Panel"), this);
  m_histogram = overlayButton(QStringLiteral("waveform.path.ecg"), 14, QStringLiteral("直方图"), this);
  m_assistant = overlayButton(QStringLiteral("chart.bar"), 14, QStringLiteral("组照分析器"), this);
  for (ChromeButton* b : {m_dirPanel, m_classifier, m_histogram, m_assistant}) layout->addWidget(b, 0, Qt::AlignVCenter);

  // The callbacks are read at the press: the root may replace the bar from one.
  connect(m_dirPanel, &QAbstractButton::clicked, this, [this] { call(m_callbacks.onDirPanel); });
  connect(m_classifier, &QAbstractButton::clicked, this, [this] { call(m_callbacks.onClassifierPanel); });
  connect(m_histogram, &QAbstractButton::clicked, this, [this] { call(m_callbacks.onHistogram); });
  // The root prints the report's banner in its onAssistantRoll.
  connect(m_assistant, &QAbstractButton::clicked, this, [this] { call(m_callbacks.onAssistantRoll); });

  auto* chip = new VisionChip(this);
  chip->setLabelFont(ChromeFonts::system(11, QFont::DemiBold));
  chip->setColors({QColor(0, 0, 0, qRound(0.35 * 255)), QColor(Qt::white), QColor(255, 255, 255, qRound(0.3 * 255))});
  chip->setBorderWidth(0.5);
  chip->setMetrics(8, 4, 4);
  chip->setBreaksText(true);  // a two-word class takes two lines in a narrow bar, never cut
  chip->hide();
  m_chip = chip;
  // A small chip: its fade effect may stay on.
  auto* fade = new QGraphicsOpacityEffect(chip);
  fade->setOpacity(1);
  chip->setGraphicsEffect(fade);
  m_chipFade = new QPropertyAnimation(fade, "opacity", fade);
  m_chipFade->setDuration(kChipFadeMs);
  m_chipFade->setEasingCurve(QEasingCurve::InOutQuad);
  m_chipFade->setStartValue(0.0);
  m_chipFade->setEndValue(1.0);
  layout->addWidget(m_chip, 0, Qt::AlignVCenter);
  // The pose panel prints its banner as it opens: once per opening.
  connect(m_chip, &QAbstractButton::clicked, this, [this] { call(m_callbacks.onPosePanel); });
  layout->addStretch(1);
  // The page's collapsed mode switcher sits over this end of the bar.
  layout->addSpacing(ModeSwitcherView::reservedTrailingWidth());

  // The chip shows what the Vision analysis knows of the selection.
  ToolbarComponents::followState(this, state, m_folderLog,
                                 {F::currentVisionClassification, F::currentVisionTags, F::poseCompositionLines,
                                  F::currentCompositionShot, F::faceCompositionLines},
                                 [this] { m_refreshLater.request(); });
  refresh();
}

QString ToolbarView11::chipHelp(const QString& lines) { return lines + QStringLiteral(" - 点击查看姿态识别信息"); }

QString ToolbarView11::chipAccessibleName(const QString& label, const QString& lines) {
  return QStringLiteral("当前 Vision 分类 ") + label + QStringLiteral("，标签信息 ") + lines +
         QStringLiteral("，点击查看姿态识别信息");
}

bool ToolbarView11::showsVisionChip() const { return !m_chip->isHidden(); }

QString ToolbarView11::visionChipHelp() const { return static_cast<VisionChip*>(m_chip)->help; }

QString ToolbarView11::visionChipAccessibleName() const { return m_chip->accessibleName(); }

void ToolbarView11::refresh() {
  ToolbarComponents::updateFolderButton(m_folderButton, m_state, ToolbarComponents::darkButtonColors());
  m_folderButton->setToolTip(m_folderButton->text());
  refreshChip();
  fitSpacing();
  update();
}

void ToolbarView11::fitSpacing() {
  auto* row = layout();
  const auto least = [row](int spacing) {
    row->setSpacing(spacing);
    row->invalidate();
    return row->minimumSize().width();
  };
  // What the folder's name needs beyond its symbol, shortened as it may be.
  const int name = std::max(0, m_folderButton->leastWidthWithText() - m_folderButton->minimumSizeHint().width());
  const int narrow = least(kToolbar11NarrowSpacing);
  constexpr int kWide = 16;  // the bars' own spacing
  // Wide spacing only where the folder's name keeps its room.
  row->setSpacing(least(kWide) + name <= width() ? kWide : kToolbar11NarrowSpacing);
  if (narrow != m_leastWidth || narrow + name != m_comfortableWidth) {
    m_leastWidth = narrow;
    m_comfortableWidth = narrow + name;
    updateGeometry();  // the page splits again
  }
}

QSize ToolbarView11::minimumSizeHint() const {
  const QSize base = QWidget::minimumSizeHint();
  return {m_leastWidth > 0 ? m_leastWidth : base.width(), base.height()};
}

void ToolbarView11::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitSpacing();
}

void ToolbarView11::refreshChip() {
  auto* chip = static_cast<VisionChip*>(m_chip);
  const auto label = m_state.visionClassificationLabel();
  if (!label) {
    chip->hide();
    chip->setText(QString());
    chip->help.clear();
    chip->setAccessibleName(QString());
    return;
  }
  // With a label the lines are never empty: the label is their first line.
  const QString lines = m_state.visionOverlayLines().value_or(*label);
  const bool changedText = chip->isHidden() || chip->text() != *label;
  chip->setText(*label);
  chip->help = chipHelp(lines);
  chip->setAccessibleName(chipAccessibleName(*label, lines));
  chip->show();  // now: the bar measures it at once
  if (!changedText) return;
  m_chipFade->stop();
  m_chipFade->start();
}

void ToolbarView11::paintEvent(QPaintEvent*) {
  const ProfessionalColors& c = ProfessionalStyles::colors(m_state.professionalModeStyle);
  QPainter p(this);
  p.fillRect(rect(), c.background);
  ProfessionalStyles::paintEdge(p, rect(), ProfessionalStyles::Edge::bottom, c.divider);
}
