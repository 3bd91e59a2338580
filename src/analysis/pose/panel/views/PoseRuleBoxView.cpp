/*
 * Paints one rounded box of styled text lines and dividers, and works out how tall it must be for
 * a given width. Both jobs run through place(), without an output list to measure and with one to
 * paint, so the height reported to a layout comes from the same line breaks that are drawn.
 * place() shapes each text line with lineLayout() and breaks it with breakLines(), while
 * naturalWidth() shapes the same lines unbroken to find the width beyond which nothing wraps. No
 * text layout is kept between calls: measuring and painting both shape the text again from the box
 * and the widget's current font.
 */
#include "analysis/pose/panel/views/PoseRuleBoxView.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <cmath>
#include <limits>

#include "core/LabelColors.h"
#include "ui/SystemColors.h"

namespace {
constexpr double kBoxInset = 10;
constexpr double kLineGap = 4;
constexpr double kDividerInset = 4;  // above and below a divider, beside the line gap
constexpr double kBoxRadius = 6;
constexpr int kLeastInnerWidth = 40;

// Every line is laid out by one rule: the spans joined by a blank, each in
// its style, broken at a word where the box is narrower than the line and
// anywhere within a word longer than the room.
std::unique_ptr<QTextLayout> lineLayout(const PoseRuleLine& line, const QFont& base) {
  QString text;
  QList<QTextLayout::FormatRange> formats;
  for (size_t i = 0; i < line.spans.size(); ++i) {
    const PoseRuleSpan& span = line.spans[i];
    QTextLayout::FormatRange range;
    range.start = int(text.size());
    text += span.text;
    // The joining blank falls inside the range of the span before it, so no character is left
    // without a format: spans "ab" and "cd" give "ab cd", with one range at 0 of length 3 and one
    // at 3 of length 2.
    if (i + 1 < line.spans.size()) text += QLatin1Char(' ');
    range.length = int(text.size()) - range.start;
    range.format.setFont(poseRuleFont(span.style, base));
    range.format.setForeground(poseRuleColor(span.style));
    formats << range;
  }
  auto layout = std::make_unique<QTextLayout>(text, line.spans.empty() ? base : poseRuleFont(line.spans.front().style, base));
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout->setTextOption(option);
  layout->setFormats(formats);
  return layout;
}

// Lays `layout` out in lines of `room`; its height.
double breakLines(QTextLayout& layout, double room) {
  double y = 0;
  layout.beginLayout();
  // createLine() turns invalid once the text is used up. A line must get its width before its
  // height is read, since the width decides what it holds.
  for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
    l.setLineWidth(room);
    l.setPosition(QPointF(0, y));
    y += l.height();
  }
  layout.endLayout();
  return y;
}
}  // namespace

QFont poseRuleFont(PoseRuleStyle style, const QFont& base) {
  QFont font = base;
  auto mono = [&font] {
    font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
  };
  switch (style) {
    case PoseRuleStyle::heading:
    case PoseRuleStyle::personHeading: font.setPixelSize(11), font.setWeight(QFont::DemiBold); break;
    case PoseRuleStyle::label: mono(), font.setPixelSize(11); break;
    case PoseRuleStyle::pose: mono(), font.setPixelSize(12), font.setBold(true); break;
    case PoseRuleStyle::detail: mono(), font.setPixelSize(10); break;
    case PoseRuleStyle::fine: mono(), font.setPixelSize(9); break;
    case PoseRuleStyle::note: font.setPixelSize(10); break;
    case PoseRuleStyle::status:
    case PoseRuleStyle::warning: font.setPixelSize(11); break;
  }
  return font;
}

QColor poseRuleColor(PoseRuleStyle style) {
  switch (style) {
    case PoseRuleStyle::heading: return SystemColors::label();
    case PoseRuleStyle::personHeading: return LabelColors::blue();
    case PoseRuleStyle::pose: return LabelColors::green();
    case PoseRuleStyle::warning: return LabelColors::orange();
    default: return SystemColors::secondaryLabel();
  }
}

PoseRuleBoxView::PoseRuleBoxView(PoseRuleBox box, QWidget* parent) : QWidget(parent), m_box(std::move(box)) {
  // Maximum makes sizeHint() the widest the box gets: a layout may shrink it but not stretch it.
  QSizePolicy policy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

PoseRuleBoxView::~PoseRuleBoxView() = default;

double PoseRuleBoxView::naturalWidth() const {
  double widest = 0;
  for (const PoseRuleLine& line : m_box.lines) {
    if (line.divider) continue;
    const auto layout = lineLayout(line, font());
    QTextOption whole = layout->textOption();
    whole.setWrapMode(QTextOption::NoWrap);
    layout->setTextOption(whole);
    layout->beginLayout();
    if (QTextLine l = layout->createLine(); l.isValid()) {
      l.setLineWidth(std::numeric_limits<int>::max() / 4);
      widest = std::max(widest, line.indent + l.naturalTextWidth());
    }
    layout->endLayout();
  }
  // Rounded up to a whole pixel, so the cast to int in sizeHint() loses nothing and the widest
  // line still fits: 131.4 gives 132 + 20 = 152.
  return std::ceil(widest) + 2 * kBoxInset;
}

double PoseRuleBoxView::place(double width, std::vector<Placed>* out) const {
  // Wider than its widest line, nothing breaks: the same lines as at that width.
  const double inner = std::min(width, naturalWidth()) - 2 * kBoxInset;
  double y = kBoxInset;
  bool first = true;
  for (const PoseRuleLine& line : m_box.lines) {
    // The gap goes between lines, not above the first. A divider between two texts therefore takes
    // 4 + 4 + 1 + 4 + 4 = 17 pixels.
    if (!first) y += kLineGap;
    first = false;
    if (line.divider) {
      y += kDividerInset;
      if (out) out->push_back({nullptr, QPointF(kBoxInset + line.indent, y), std::max(0.0, inner - line.indent)});
      y += 1 + kDividerInset;
      continue;
    }
    auto layout = lineLayout(line, font());
    // An indent in a narrow box could leave little room or a negative one, so the room has a floor
    // of 20. With an inner width of 40 and an indent of 30 the line is broken at 20, not at 10.
    const double room = std::max<double>(kLeastInnerWidth / 2, inner - line.indent);
    const double height = breakLines(*layout, room);
    if (out) out->push_back({std::move(layout), QPointF(kBoxInset + line.indent, y), 0});
    y += height;
  }
  return y + kBoxInset;
}

QSize PoseRuleBoxView::sizeHint() const {
  const int width = int(naturalWidth());
  return {width, heightForWidth(width)};
}

// Narrower than its lines it grows down (heightForWidth); the least height is
// that of its unbroken lines, so a scroll area holding it takes no more.
QSize PoseRuleBoxView::minimumSizeHint() const {
  return {kLeastInnerWidth + int(2 * kBoxInset), heightForWidth(int(naturalWidth()))};
}

int PoseRuleBoxView::heightForWidth(int width) const { return int(std::ceil(place(width, nullptr))); }

void PoseRuleBoxView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath outline;
  outline.addRoundedRect(QRectF(rect()), kBoxRadius, kBoxRadius);
  p.fillPath(outline, SystemColors::controlBackground());
  std::vector<Placed> lines;
  place(width(), &lines);
  for (const Placed& line : lines) {
    if (line.text) {
      line.text->draw(&p, line.at);
    } else {
      p.setPen(QPen(SystemColors::separator(), 1));
      // The half pixel puts the one-pixel pen in the middle of the row place() reserved; on the
      // edge, antialiasing would smear it over two rows.
      p.drawLine(QPointF(line.at.x(), line.at.y() + 0.5), QPointF(line.at.x() + line.width, line.at.y() + 0.5));
    }
  }
}
