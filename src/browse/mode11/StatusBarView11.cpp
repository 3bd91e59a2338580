#include "browse/mode11/StatusBarView11.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "state/QELModeState.h"
#include "browse/common/ProfessionalStyle.h"
#include "browse/common/StatusBarComponents.h"
#include "core/LabelColors.h"
#include "services/images/RotationQueue.h"
#include "ui/ChromeWidgets.h"
#include "ui/WrappedText.h"

namespace {
using F = QELModeState::Field;

QVariantAnimation* fadeAnimation(QObject* owner, int ms, std::function<void(double)> apply) {
  auto* a = new QVariantAnimation(owner);
  a->setDuration(ms);
  a->setEasingCurve(QEasingCurve::InOutQuad);
  QObject::connect(a, &QVariantAnimation::valueChanged, owner,
                   [apply = std::move(apply)](const QVariant& v) { apply(v.toDouble()); });
  return a;
}

void animateTo(QVariantAnimation* a, double from, double to) {
  a->stop();
  a->setStartValue(from);
  a->setEndValue(to);
  a->start();
}

QFont statusBadgeFont() { return ChromeFonts::system(14, QFont::Bold); }
QFont bubbleFont() { return ChromeFonts::system(10, QFont::Bold); }
QFont errorFont() { return ChromeFonts::system(12, QFont::Medium); }
}  // namespace

// MARK: StatusBarLetterBadge

StatusBarLetterBadge::StatusBarLetterBadge(const QString& letter, const QColor& background, QWidget* parent)
    : QWidget(parent), m_letter(letter), m_background(background) {
  m_fade = fadeAnimation(this, 200, [this](double v) {
    m_opacity = v;
    update();
  });
  m_countFade = fadeAnimation(this, 200, [this](double v) {
    m_countOpacity = v;
    update();
  });
}

void StatusBarLetterBadge::setLit(bool lit, double opacity) {
  const double target = lit ? opacity : kIdleOpacity;
  if (target == m_target) return;
  m_target = target;
  animateTo(m_fade, m_opacity, target);
}

void StatusBarLetterBadge::setCount(std::optional<int> count, double opacity) {
  if (count != m_count) {
    m_count = count;
    updateGeometry();
    update();
  }
  if (opacity != m_countTarget) {
    m_countTarget = opacity;
    animateTo(m_countFade, m_countOpacity, opacity);
  }
}

QSize StatusBarLetterBadge::sizeHint() const {
  const QFontMetrics fm(statusBadgeFont());
  int w = fm.horizontalAdvance(m_letter);
  int h = fm.height();
  if (m_count) {
    const QFontMetrics bm(bubbleFont());
    w += 2 + 4 + bm.horizontalAdvance(countText()) + 4;
    h = std::max(h, 1 + bm.height() + 1);
  }
  return {6 + w + 6, 2 + h + 2};
}

void StatusBarLetterBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(m_opacity);
  p.setPen(Qt::NoPen);
  p.setBrush(m_background);
  p.drawRoundedRect(QRectF(rect()), 3, 3);

  const QFontMetrics fm(statusBadgeFont());
  const int letterWidth = fm.horizontalAdvance(m_letter);
  p.setFont(statusBadgeFont());
  p.setPen(Qt::white);
  p.drawText(QRectF(6, 0, letterWidth, height()), Qt::AlignCenter, m_letter);
  if (!m_count) return;

  const QFontMetrics bm(bubbleFont());
  const QString text = countText();
  const QRectF bubble(6 + letterWidth + 2, (height() - (bm.height() + 2)) / 2.0, 4 + bm.horizontalAdvance(text) + 4,
                      bm.height() + 2);
  p.setOpacity(m_opacity * m_countOpacity);
  p.setPen(Qt::NoPen);
  p.setBrush(LabelColors::withOpacity(LabelColors::blue(), 0.8));
  p.drawRoundedRect(bubble, 2, 2);
  p.setFont(bubbleFont());
  p.setPen(Qt::white);
  p.drawText(bubble, Qt::AlignCenter, text);
}

// MARK: error bubble

namespace {
// The message broken into lines no wider than `room`.
QStringList errorBubbleLines(const QString& text, int room) { return WrappedText::lines(text, errorFont(), room); }

// The message's width on one line, as the lines above measure it.
int errorBubbleTextWidth(const QString& text) {
  QTextLayout layout(text, errorFont());
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  if (line.isValid()) line.setLineWidth(1e6);
  const qreal width = line.isValid() ? line.naturalTextWidth() : 0;
  layout.endLayout();
  return int(std::ceil(width));
}
}  // namespace

// Fades in while scaling up from (almost) nothing; takes no room once gone.
class StatusBarView11::ErrorBubble : public QWidget {
 public:
  // `gone`: runs once it has faded out and takes no room.
  ErrorBubble(QWidget* parent, std::function<void()> gone) : QWidget(parent) {
    m_transition = fadeAnimation(this, 300, [this](double v) {
      m_presence = v;
      update();
    });
    connect(m_transition, &QVariantAnimation::finished, this, [this, gone = std::move(gone)] {
      if (m_shown) return;
      hide();
      gone();
    });
    hide();
  }

  void setMessage(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    m_twoLineWidth.reset();
    setToolTip(text);
    updateGeometry();
    update();
  }
  QString message() const { return m_text; }
  // What is drawn: the whole message, on as many lines as its width needs
  // (beside the bar's items two at most, on a line of its own below them as
  // many as it takes). A refusal is read to the end: what failed and whether
  // the file changed.
  QStringList shownLines() const {
    // As many lines as the width needs, filled evenly: no word left alone on the last.
    const int room = width() - 2 * kPadX;
    const qsizetype count = errorBubbleLines(m_text, room).size();
    int low = 1, high = std::max(1, room);
    while (count > 1 && low < high) {
      const int mid = (low + high) / 2;
      if (errorBubbleLines(m_text, mid).size() <= count) high = mid;
      else low = mid + 1;
    }
    return errorBubbleLines(m_text, count > 1 ? high : room);
  }

  void setShown(bool shown) {
    if (shown == m_shown) return;
    m_shown = shown;
    if (shown) show();
    animateTo(m_transition, m_presence, shown ? 1.0 : 0.0);
  }

  QSize sizeHint() const override { return {kPadX + errorBubbleTextWidth(m_text) + kPadX, heightFor(1)}; }
  // Narrow enough for the message on two lines.
  QSize minimumSizeHint() const override {
    if (!m_twoLineWidth) {
      const int whole = errorBubbleTextWidth(m_text);
      int low = whole / 2, high = whole;  // the least room that takes two lines, found by halves
      while (low < high) {
        const int mid = (low + high) / 2;
        if (errorBubbleLines(m_text, mid).size() <= 2) high = mid;
        else low = mid + 1;
      }
      m_twoLineWidth = kPadX + high + kPadX;
    }
    return {std::min(sizeHint().width(), *m_twoLineWidth), heightFor(1)};
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    return heightFor(std::max(1, int(errorBubbleLines(m_text, width - 2 * kPadX).size())));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_presence);
    const double scale = std::max(m_presence, 0.00001);
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(scale, scale);
    p.translate(-width() / 2.0, -height() / 2.0);
    p.setPen(Qt::NoPen);
    p.setBrush(LabelColors::withOpacity(LabelColors::red(), 0.8));
    p.drawRoundedRect(QRectF(rect()), 4, 4);
    p.setFont(errorFont());
    p.setPen(Qt::white);
    const QStringList lines = shownLines();
    const int lineHeight = QFontMetrics(errorFont()).height();
    int y = (height() - (lineHeight + (int(lines.size()) - 1) * lineStep())) / 2;
    for (const QString& line : lines) {
      p.drawText(QRect(0, y, width(), lineHeight), Qt::AlignCenter | Qt::TextDontClip, line);
      y += lineStep();
    }
  }

 private:
  static constexpr int kPadX = 8, kPadY = 4;
  // CJK fonts may space lines closer than their glyphs are tall.
  static int lineStep() {
    const QFontMetrics fm(errorFont());
    return std::max(fm.lineSpacing(), fm.height());
  }
  static int heightFor(int lines) {
    return kPadY + QFontMetrics(errorFont()).height() + (lines - 1) * lineStep() + kPadY;
  }
  QString m_text;
  mutable std::optional<int> m_twoLineWidth;
  bool m_shown = false;
  double m_presence = 0;
  QVariantAnimation* m_transition;
};

// MARK: StatusBarView11

StatusBarView11::StatusBarView11(QELModeState& state, std::function<void()> onCopyPath,
                                 std::function<void()> onOpenPath, QWidget* parent)
    : ProfessionalStatusBarBase(state, std::move(onCopyPath), std::move(onOpenPath),
                                {F::fileTags,  // the chips may need room the caption had
                                 F::isDeleteIndicatorVisible, F::deleteIndicatorOpacity, F::isRestoreIndicatorVisible,
                                 F::restoreIndicatorOpacity, F::isRestoreCountVisible, F::deletedFilesHistory,
                                 F::isRotateIndicatorVisible, F::rotateIndicatorOpacity, F::isRotateErrorVisible,
                                 F::rotateErrorMessage},
                                parent) {
  m_deleteBadge = new StatusBarLetterBadge(QStringLiteral("D"), LabelColors::withOpacity(LabelColors::red(), 0.6), this);
  m_restoreBadge =
      new StatusBarLetterBadge(QStringLiteral("Z"), LabelColors::withOpacity(LabelColors::green(), 0.6), this);
  m_rotateButton = new ChromeButton(this);
  m_rotateButton->setObjectName(QStringLiteral("rotateLeftButton"));
  m_rotateButton->setSymbol(QStringLiteral("rotate.left"));
  m_rotateButton->setSymbolFont(ChromeFonts::system(14, QFont::Medium));
  m_rotateButton->setMetrics(6, 2, 3, 0);
  m_rotateButton->setBorderWidth(0);
  m_rotateButton->setToolTip(QStringLiteral("左旋转 (L)"));
  connect(m_rotateButton, &QAbstractButton::clicked, this, [this] { rotateLeft(); });
  m_rotateBadge =
      new StatusBarLetterBadge(QStringLiteral("L"), LabelColors::withOpacity(LabelColors::orange(), 0.6), this);
  // Placed by the bar itself (placeError), outside the row's layout: its
  // width never counts in the least the bar takes.
  m_error = new ErrorBubble(this, [this] { fitItems(); });
  // The room kept beside the items is the error's, not a least width of the
  // bar's, even where the bar stands alone as a window.
  row()->setSizeConstraint(QLayout::SetNoConstraint);
  for (QWidget* w : {static_cast<QWidget*>(m_deleteBadge), static_cast<QWidget*>(m_restoreBadge),
                     static_cast<QWidget*>(m_rotateButton), static_cast<QWidget*>(m_rotateBadge)})
    addAtEnd(w);
  refresh();
}

void StatusBarView11::refreshItems() {
  const QELModeState& s = state();
  m_deleteBadge->setLit(s.isDeleteIndicatorVisible, s.deleteIndicatorOpacity);
  m_restoreBadge->setLit(s.isRestoreIndicatorVisible, s.restoreIndicatorOpacity);
  const int deleted = int(s.deletedFilesHistory->size());
  m_restoreBadge->setCount(s.isRestoreCountVisible && deleted > 0 ? std::optional<int>(deleted) : std::nullopt,
                           s.restoreIndicatorOpacity);
  m_rotateBadge->setLit(s.isRotateIndicatorVisible, s.rotateIndicatorOpacity);
  const bool canRotate = s.selectedImageIndex->has_value();
  m_rotateButton->setEnabled(canRotate);
  // The button draws no state of its own: disabled, it is dimmed here.
  const double dim = canRotate ? 1.0 : 0.35;
  m_rotateButton->setColors({LabelColors::withOpacity(LabelColors::blue(), 0.6 * dim),
                             LabelColors::withOpacity(Qt::white, dim), Qt::transparent});

  const bool newMessage = m_error->message() != s.rotateErrorMessage.get();
  m_error->setMessage(s.rotateErrorMessage);
  m_error->setShown(s.isRotateErrorVisible);
  fitItems();
  if (newMessage) updateGeometry();  // its lines may take another height
}

void StatusBarView11::fitItems() {
  // Too narrow for everything (a sidebar open beside the preview): the file
  // name is shortened first, then the image count goes (the position still
  // names it), then the tag caption, and last the selected file (the preview
  // shows it), long before anything is cut. Measured as the bar stands:
  // showing or hiding an item lays the page out again.
  if (m_fitting) return;
  m_fitting = true;
  QHBoxLayout* layout = row();
  StatusBarSelectedFileLabel* selectedLabel = selectedFileLabel();
  StatusBarImageCountLabel* countLabel = imageCountLabel();
  StatusBarTagCountRow* tags = tagCountRow();
  const bool hasFiles = !state().imageFiles->isEmpty();
  const bool hasSelection = state().selectedImageIndex->has_value() && state().selectedImageFileName().has_value();
  layout->invalidate();
  // The room kept for the error is no item's.
  const int now = layout->minimumSize().width() - m_errorRoom.left() - m_errorRoom.right();
  const int countW = countLabel->minimumSizeHint().width() + layout->spacing();
  const int captionW = tags->captionWidth();
  const int selectedW = hasSelection ? selectedLabel->minimumSizeHint().width() + layout->spacing() : 0;
  const int least = now - (countLabel->isHidden() ? 0 : countW) - (tags->showsCaption() ? captionW : 0) -
                    (selectedLabel->isHidden() ? 0 : selectedW);
  const int comfortable = least + selectedW + captionW;
  m_selectedWidth = selectedW;
  m_captionWidth = captionW;
  m_countWidth = hasFiles ? countW : 0;
  const bool widthsChanged = least != m_leastWidth || comfortable != m_comfortableWidth;
  m_leastWidth = least;
  m_comfortableWidth = comfortable;
  const bool selected = hasSelection && least + selectedW <= width();
  const bool caption = comfortable <= width();
  const bool count = hasFiles && comfortable + countW <= width();
  if (selectedLabel->isHidden() == selected) selectedLabel->setVisible(selected);
  if (countLabel->isHidden() == count) countLabel->setVisible(count);
  tags->setCaptionShown(caption);
  placeError();
  if (widthsChanged) updateGeometry();  // the page splits again
  m_fitting = false;
}

int StatusBarView11::itemsWidthAt(int width) const {
  // As fitItems decides at that width.
  const bool selected = m_selectedWidth > 0 && m_leastWidth + m_selectedWidth <= width;
  const bool caption = m_comfortableWidth <= width;
  const bool count = m_countWidth > 0 && m_comfortableWidth + m_countWidth <= width;
  return m_leastWidth + (selected ? m_selectedWidth : 0) + (caption ? m_captionWidth : 0) + (count ? m_countWidth : 0);
}

int StatusBarView11::rowHeight() const {
  // The items at their own heights, as the row lays them out.
  return std::max(minimumHeight(), row()->sizeHint().height() - m_errorRoom.top() - m_errorRoom.bottom());
}

namespace {
constexpr int kErrorGap = 4;  // between the error and the bar's edge or the items above it
}  // namespace

StatusBarView11::ErrorPlace StatusBarView11::errorPlaceAt(int width) const {
  if (m_error->isHidden()) return {};
  // Beside the items where it has the room for two lines at most; else a
  // line of its own as wide as the bar, in as many lines as that takes.
  const int room = width - itemsWidthAt(width) - row()->spacing();
  if (room >= m_error->minimumSizeHint().width()) {
    const int w = std::min(m_error->sizeHint().width(), room);
    return {ErrorPlace::beside, w, m_error->heightForWidth(w)};
  }
  const QMargins plain = row()->contentsMargins() - m_errorRoom;
  const int w = std::max(1, width - plain.left() - plain.right());
  return {ErrorPlace::below, w, m_error->heightForWidth(w)};
}

int StatusBarView11::heightForWidth(int width) const {
  const int rowH = rowHeight();
  const ErrorPlace place = errorPlaceAt(width);
  switch (place.where) {
    case ErrorPlace::beside: return std::max(rowH, place.height + 2 * kErrorGap);
    case ErrorPlace::below: return rowH + place.height + kErrorGap;
    case ErrorPlace::none: break;
  }
  return rowH;
}

void StatusBarView11::placeError() {
  const ErrorPlace place = errorPlaceAt(width());
  QMargins room;
  if (place.where == ErrorPlace::beside) {
    const int taller = std::max(0, place.height + 2 * kErrorGap - rowHeight());
    room = QMargins(0, taller / 2, row()->spacing() + place.width, taller - taller / 2);
  } else if (place.where == ErrorPlace::below) {
    room = QMargins(0, 0, 0, place.height + kErrorGap);
  }
  const QMargins plain = row()->contentsMargins() - m_errorRoom;
  if (room != m_errorRoom) {
    m_errorRoom = room;
    row()->setContentsMargins(plain + room);
    updateGeometry();  // the column gives the bar its height
  }
  if (place.where == ErrorPlace::beside)
    m_error->setGeometry(width() - plain.right() - place.width, (height() - place.height) / 2, place.width,
                         place.height);
  else if (place.where == ErrorPlace::below)
    m_error->setGeometry(plain.left(), height() - kErrorGap - place.height, place.width, place.height);
  m_error->raise();
}

// The error is no item of the row's layout, so the column asks no height for
// a width of it: the height the bar takes is the one its width now needs.
QSize StatusBarView11::minimumSizeHint() const {
  const int now = width() > 0 ? width() : sizeHint().width();
  return {m_leastWidth, std::max(QWidget::minimumSizeHint().height(), heightForWidth(now))};
}

QSize StatusBarView11::sizeHint() const {
  // The items at their ease, and the error beside them on one line.
  int w = QWidget::sizeHint().width() - m_errorRoom.left() - m_errorRoom.right();
  if (!m_error->isHidden()) w += row()->spacing() + m_error->sizeHint().width();
  return {w, heightForWidth(width() > 0 ? width() : w)};
}

void StatusBarView11::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Before the first refresh there is nothing to fit.
  if (selectedFileLabel()) fitItems();
}

QAbstractButton* StatusBarView11::rotateButton() const { return m_rotateButton; }
QString StatusBarView11::errorText() const { return m_error->isHidden() ? QString() : m_error->message(); }
QString StatusBarView11::errorShownText() const {
  return m_error->isHidden() ? QString() : m_error->shownLines().join(QLatin1Char('\n'));
}
QRect StatusBarView11::errorGeometry() const { return m_error->geometry(); }

// MARK: rotate left

void StatusBarView11::rotateLeft() { RotationQueue::shared().rotateLeft(state(), QStringLiteral("StatusBarView11 - ")); }
