#include "browse/common/StatusBarComponents.h"

#include <QFrame>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "state/QELModeState.h"
#include "browse/common/ProfessionalStyle.h"
#include "ui/ChromeWidgets.h"
#include "core/LabelColors.h"
#include "ui/SystemColors.h"
#include "platform/BackgroundAnswers.h"
#include "services/files/TagCopyService.h"

// MARK: styles

const StatusBarTagStyle& StatusBarTagStyle::light() {
  static const StatusBarTagStyle style{SystemColors::secondaryLabel(), SystemColors::label(),
                                       SystemColors::controlBackground()};
  return style;
}

const StatusBarTagStyle& StatusBarTagStyle::dark() {
  static const StatusBarTagStyle style{LabelColors::gray(), QColor(Qt::white), QColor(0, 0, 0, 128)};
  return style;
}

namespace StatusBarComponents {

const StatusBarTextColors& lightTextColors() {
  static const StatusBarTextColors colors{SystemColors::label(), SystemColors::secondaryLabel()};
  return colors;
}

const StatusBarChromeColors& lightChromeColors() {
  static const StatusBarChromeColors colors{LabelColors::withOpacity(SystemColors::controlBackground(), 0.8),
                                            SystemColors::separator()};
  return colors;
}

QHBoxLayout* barLayout(QWidget* bar) {
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(16, 8, 16, 8);
  layout->setSpacing(12);
  bar->setMinimumHeight(16 + 4 + QFontMetrics(ChromeFonts::caption()).height());
  return layout;
}

void showSelection(StatusBarSelectedFileLabel* selected, StatusBarImageCountLabel* count, QELModeState& state) {
  const auto index = state.selectedImageIndex.get();
  const auto name = index ? state.selectedImageFileName() : std::nullopt;
  const int files = int(state.imageFiles->size());
  selected->setVisible(index && name);
  if (index && name) selected->setFile(*name, *index, files);
  count->setVisible(files > 0);
  count->setCount(files);
}

void showStyledSelection(QHBoxLayout* row, QWidget* bar, QELModeState& state,
                         std::optional<ProfessionalModeStyle>& builtFor, StatusBarSelectedFileLabel*& selected,
                         StatusBarImageCountLabel*& count) {
  const ProfessionalModeStyle style = state.professionalModeStyle;
  if (builtFor != style) {
    const StatusBarTextColors colors{QColor(Qt::white), ProfessionalStyles::colors(style).secondaryText};
    delete selected;
    delete count;
    selected = new StatusBarSelectedFileLabel(colors, bar);
    count = new StatusBarImageCountLabel(colors, bar);
    row->insertWidget(0, count);
    row->insertWidget(0, selected);
    builtFor = style;
  }
  showSelection(selected, count, state);
}

QWidget* pathActionButtons(std::function<void()> onCopyPath, std::function<void()> onOpenPath,
                           const StatusBarTextColors& colors, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  const ButtonColors plain{Qt::transparent, colors.secondary, Qt::transparent};
  auto make = [&](const QString& symbol, const QString& tip, std::function<void()> action, const char* name) {
    auto* b = new ChromeButton(box);
    b->setObjectName(QString::fromLatin1(name));
    b->setSymbol(symbol);
    b->setSymbolFont(ChromeFonts::caption2());
    b->setColors(plain);
    b->setMetrics(1, 1, 0, 0);
    b->setBorderWidth(0);
    b->setToolTip(tip);
    QObject::connect(b, &QAbstractButton::clicked, b, [action] {
      if (action) action();
    });
    layout->addWidget(b);
  };
  make(QStringLiteral("doc.on.doc"), QStringLiteral("复制路径"), std::move(onCopyPath), "copyPathButton");
  make(QStringLiteral("arrow.up.right.square"), QStringLiteral("在文件管理器中打开"), std::move(onOpenPath),
       "openPathButton");
  return box;
}

// A tag counts under the colour it names however it is spelled ("红色",
// "Red"), as the frames' and cells' marks read it.
int tagCount(ImageAnnotation::Color color, const QELModeState& state) {
  const auto& tags = state.fileTags.get();
  if (tags.isEmpty()) return 0;
  int n = 0;
  for (const QString& name : state.imageFiles.get()) {
    auto it = tags.constFind(name);
    if (it == tags.constEnd()) continue;
    if (std::any_of(it->begin(), it->end(), [&](const QString& t) { return ImageAnnotation::colorOfTag(t) == color; }))
      ++n;
  }
  return n;
}

int untaggedCount(const QELModeState& state) {
  const auto& tags = state.fileTags.get();
  int n = 0;
  for (const QString& name : state.imageFiles.get()) {
    auto it = tags.constFind(name);
    if (it == tags.constEnd() || it->isEmpty()) ++n;
  }
  return n;
}

QString tagSignature(const QELModeState& state) {
  // QMap iterates its keys in ascending order already.
  QStringList parts;
  const auto& tags = state.fileTags.get();
  parts.reserve(tags.size());
  for (auto it = tags.constBegin(); it != tags.constEnd(); ++it) {
    QStringList sorted = it.value();
    sorted.sort();
    parts << it.key() + QLatin1Char(':') + sorted.join(QLatin1Char(','));
  }
  return parts.join(QLatin1Char('|'));
}

QColor dotColor(ImageAnnotation::Color color) {
  switch (color) {
    case ImageAnnotation::Color::red: return LabelColors::red();
    case ImageAnnotation::Color::yellow: return LabelColors::yellow();
    case ImageAnnotation::Color::orange: return LabelColors::orange();
    case ImageAnnotation::Color::green: return LabelColors::green();
    case ImageAnnotation::Color::blue: return LabelColors::blue();
    case ImageAnnotation::Color::purple: return LabelColors::purple();
  }
  return LabelColors::gray();
}

}  // namespace StatusBarComponents

// MARK: labels

namespace {
QLabel* captionLabel(const QString& text, const QColor& color, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setFont(ChromeFonts::caption());
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, color);
  l->setPalette(pal);
  return l;
}
}  // namespace

StatusBarSelectedFileLabel::StatusBarSelectedFileLabel(const StatusBarTextColors& colors, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  layout->addWidget(new SymbolLabel(QStringLiteral("photo"), QFontMetrics(ChromeFonts::caption()).height(),
                                    colors.secondary, this));
  m_name = new ElidedLabel(this);
  m_name->setFont(ChromeFonts::caption());
  m_name->setColor(colors.primary);
  m_name->setElideMode(Qt::ElideRight);
  layout->addWidget(m_name);
  m_position = captionLabel(QString(), colors.secondary, this);
  layout->addWidget(m_position);
}

void StatusBarSelectedFileLabel::setFile(const QString& fileName, int index, int count) {
  m_name->setText(fileName);
  // Shortened, the name keeps its first characters: "D…" tells nothing.
  constexpr int kKept = 5;
  const QString least = fileName.size() > kKept + 1 ? fileName.left(kKept) + QStringLiteral("…") : fileName;
  m_name->setMinimumWidth(QFontMetrics(m_name->font()).horizontalAdvance(least) + 2);
  m_position->setText(QStringLiteral("(%1/%2)").arg(index + 1).arg(count));
}

QString StatusBarSelectedFileLabel::fileNameText() const { return m_name->text(); }
QString StatusBarSelectedFileLabel::positionText() const { return m_position->text(); }

StatusBarImageCountLabel::StatusBarImageCountLabel(const StatusBarTextColors& colors, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  layout->addWidget(new SymbolLabel(QStringLiteral("photo.on.rectangle"),
                                    QFontMetrics(ChromeFonts::caption()).height(), colors.secondary, this));
  m_text = captionLabel(QString(), colors.secondary, this);
  layout->addWidget(m_text);
}

void StatusBarImageCountLabel::setCount(int count) { m_text->setText(QString::number(count) + QStringLiteral(" 张图像")); }
QString StatusBarImageCountLabel::text() const { return m_text->text(); }

// MARK: TagCountChip

TagCountChip::TagCountChip(ImageAnnotation::Color color, int count, QELModeState& state,
                           const StatusBarTagStyle& style, QWidget* parent)
    : QWidget(parent), m_color(color), m_count(count), m_state(&state), m_style(style) {
  m_dismissTimer = new QTimer(this);
  m_dismissTimer->setSingleShot(true);
  m_dismissTimer->setInterval(3000);
  connect(m_dismissTimer, &QTimer::timeout, this, [this] { setShowPopover(false); });
  setCursor(Qt::PointingHandCursor);
  setToolTip(ImageAnnotation::tagName(color));
}

TagCountChip::TagCountChip(int untaggedCount, const StatusBarTagStyle& style, QWidget* parent)
    : QWidget(parent), m_count(untaggedCount), m_style(style) {}

TagCountChip::~TagCountChip() { delete m_popover; }

void TagCountChip::setCount(int count) {
  if (count == m_count) return;
  m_count = count;
  if (m_popoverCount) m_popoverCount->setText(QStringLiteral("数量：") + QString::number(m_count));
  updateGeometry();
  update();
}

QWidget* TagCountChip::popover() const { return m_popover; }
QPushButton* TagCountChip::copyButton() const { return m_copyButton; }

QSize TagCountChip::sizeHint() const {
  const QFontMetrics fm(ChromeFonts::caption());
  const int w = 4 + 8 + 2 + fm.horizontalAdvance(QString::number(m_count)) + 4;
  const int h = 2 + std::max(8, fm.height()) + 2;
  return {w, h};
}

void TagCountChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(m_style.tagBackgroundColor);
  p.drawRoundedRect(QRectF(rect()), 3, 3);
  const double cy = height() / 2.0;
  p.setBrush(m_color ? StatusBarComponents::dotColor(*m_color) : LabelColors::gray());
  p.drawEllipse(QRectF(4, cy - 4, 8, 8));
  p.setPen(m_style.tagTextColor);
  p.setFont(ChromeFonts::caption());
  p.drawText(QRectF(14, 0, width() - 14, height()), Qt::AlignVCenter | Qt::AlignLeft, QString::number(m_count));
}

void TagCountChip::mousePressEvent(QMouseEvent* e) {
  // The press that just closed the popover may be handed on to the chip
  // (same event, same time stamp); any other press starts a new tap.
  if (e->timestamp() != m_closingPressTime) m_closingPressTime = 0;
  QWidget::mousePressEvent(e);
}

void TagCountChip::mouseReleaseEvent(QMouseEvent* e) {
  // A tap on the chip while the popover is open closes it and nothing more.
  const bool closedByThisTap = m_closingPressTime != 0;
  m_closingPressTime = 0;
  if (!closedByThisTap && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_color)
    togglePopover();
  QWidget::mouseReleaseEvent(e);
}

void TagCountChip::togglePopover() {
  if (!m_color) return;
  setShowPopover(!m_showPopover);
  scheduleAutoDismiss();
}

void TagCountChip::scheduleAutoDismiss() {
  if (!m_dismissTimer) return;
  m_dismissTimer->stop();
  m_dismissTimer->start();
}

void TagCountChip::buildPopover() {
  m_popover = new QFrame(nullptr, Qt::Popup);
  m_popover->setFrameShape(QFrame::StyledPanel);
  m_popover->setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(m_popover);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(8);
  auto* title = new QLabel(QStringLiteral("标签：") + ImageAnnotation::tagName(*m_color), m_popover);
  title->setTextFormat(Qt::PlainText);
  title->setFont(ChromeFonts::headline());
  layout->addWidget(title);
  m_popoverCount = new QLabel(m_popover);
  m_popoverCount->setTextFormat(Qt::PlainText);
  m_popoverCount->setFont(ChromeFonts::subheadline());
  layout->addWidget(m_popoverCount);
  m_popoverProgress = new QLabel(m_popover);
  m_popoverProgress->setTextFormat(Qt::PlainText);
  m_popoverProgress->setFont(ChromeFonts::caption());
  m_popoverProgress->setWordWrap(true);
  QPalette pal = m_popoverProgress->palette();
  pal.setColor(QPalette::WindowText, SystemColors::secondaryLabel());
  m_popoverProgress->setPalette(pal);
  layout->addWidget(m_popoverProgress);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  m_copyButton = new QPushButton(QStringLiteral("拷贝到同级新文件夹"), m_popover);
  m_copyButton->setDefault(true);
  connect(m_copyButton, &QPushButton::clicked, this, [this] { copyToSiblingFolder(); });
  row->addWidget(m_copyButton);
  layout->addLayout(row);
  m_popover->setMinimumWidth(260);
  m_popover->installEventFilter(this);
  // Closed from outside (a click elsewhere, Escape): the flag follows.
  connect(m_popover, &QObject::destroyed, this, [this] { m_popover = nullptr; });
}

void TagCountChip::syncPopover() {
  if (!m_popover) return;
  m_popoverCount->setText(QStringLiteral("数量：") + QString::number(m_count));
  m_popoverProgress->setText(m_progressText);
  m_popoverProgress->setVisible(!m_progressText.isEmpty());
  m_popover->adjustSize();
}

void TagCountChip::setShowPopover(bool on) {
  m_showPopover = on;
  if (on) {
    if (!m_popover) buildPopover();
    syncPopover();
    const QPoint below = mapToGlobal(QPoint(width() / 2, height() + 4));
    m_popover->adjustSize();
    m_popover->move(below.x() - m_popover->width() / 2, below.y());
    m_popover->show();
    // Placed once shown, when its frame is known.
    if (const QScreen* screen = this->screen()) {
      const QRect room = screen->availableGeometry();
      QRect frame = m_popover->frameGeometry();
      // A bar at the bottom of the screen: open above the chip instead.
      if (frame.bottom() > room.bottom()) frame.moveBottom(mapToGlobal(QPoint(0, 0)).y() - 4);
      // A chip near a side of the screen: the popover slides in whole.
      frame.moveLeft(std::clamp(frame.left(), room.left(), std::max(room.left(), room.right() + 1 - frame.width())));
      if (frame.topLeft() != m_popover->frameGeometry().topLeft()) m_popover->move(frame.topLeft());
    }
    scheduleAutoDismiss();
  } else if (m_popover && m_popover->isVisible()) {
    m_popover->hide();
  }
}

bool TagCountChip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_popover && event->type() == QEvent::Hide) m_showPopover = false;
  if (watched == m_popover && event->type() == QEvent::KeyPress && forwardToWindow(static_cast<QKeyEvent*>(event)))
    return true;
  if (watched == m_popover && event->type() == QEvent::MouseButtonPress) {
    const auto* press = static_cast<QMouseEvent*>(event);
    const bool onChip = rect().contains(mapFromGlobal(press->globalPosition().toPoint()));
    m_closingPressTime = onChip ? std::max<quint64>(press->timestamp(), 1) : 0;
  }
  return QWidget::eventFilter(watched, event);
}

bool TagCountChip::forwardToWindow(const QKeyEvent* key) {
  // The popover answers Escape and its own button's keys; every other key is
  // the window's, as if the popover were not there: a colour key labels the
  // selected picture (and the row that follows closes the popover).
  switch (key->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return false;
    default:
      break;
  }
  QPointer<QWidget> target = window()->focusWidget() ? window()->focusWidget() : window();
  // After the popover's own dispatch: the key may replace this chip.
  QMetaObject::invokeMethod(
      target,
      [target, type = key->type(), code = key->key(), modifiers = key->modifiers(), text = key->text(),
       autoRepeat = key->isAutoRepeat(), count = key->count(), scan = key->nativeScanCode(),
       virtualKey = key->nativeVirtualKey(), nativeModifiers = key->nativeModifiers()] {
        if (!target) return;
        QKeyEvent again(type, code, modifiers, scan, virtualKey, nativeModifiers, text, autoRepeat, count);
        QCoreApplication::sendEvent(target, &again);
      },
      Qt::QueuedConnection);
  return true;
}

void TagCountChip::hideEvent(QHideEvent* e) {
  // A chip taken off the bar takes its popover with it.
  if (m_popover && m_popover->isVisible()) m_popover->hide();
  QWidget::hideEvent(e);
}

void TagCountChip::copyToSiblingFolder() {
  if (!m_color || !m_state) return;
  const auto folder = m_state->originalFolderPath.get();
  if (!folder) return;
  // The callbacks come from the copy's worker; a chip closed meanwhile hears nothing.
  const Background::Delivery toChip(this);
  TagCopyService().copyTaggedFiles(
      *folder, m_state->folderBookmarkData.get(), ImageAnnotation::tagName(*m_color), m_state->imageFiles.get(),
      m_state->fileTags.get(),
      Background::progressOnMain(this, [this](int handled, int total) { updateProgress(handled, total); }),
      [toChip, this](const QString& fileName) { toChip([this, fileName] { m_copyingFile = fileName; }); },
      [toChip, this](bool success, const QString& message) {
        toChip([this, success, message] { reportCopyResult(success, message); });
      });
}

void TagCountChip::updateProgress(int handled, int total) {
  m_progressText = QStringLiteral("%1/%2 %3").arg(handled).arg(total).arg(m_copyingFile);
  syncPopover();
}

void TagCountChip::reportCopyResult(bool success, const QString& message) {
  if (success)
    m_progressText = QStringLiteral("完成：") + message;
  else
    m_progressText = message.isEmpty() ? QStringLiteral("失败") : message;
  syncPopover();
  scheduleAutoDismiss();
}

// MARK: StatusBarTagCountRow

void StatusBarTagCountRow::setCaptionShown(bool shown) {
  if (shown == m_captionShown) return;
  m_captionShown = shown;
  if (m_caption) m_caption->setVisible(shown);
  m_layout->invalidate();
  updateGeometry();
}

int StatusBarTagCountRow::captionWidth() const {
  return m_caption ? m_caption->sizeHint().width() + m_layout->spacing() : 0;
}

StatusBarTagCountRow::StatusBarTagCountRow(QELModeState& state, const StatusBarTagStyle& style, QWidget* parent)
    : QWidget(parent), m_state(state), m_style(style), m_layout(new QHBoxLayout(this)) {
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->setSpacing(8);
  connect(&state, &Observable::changed, this, [this](int field) {
    if (field == QELModeState::f(QELModeState::Field::imageFiles) ||
        field == QELModeState::f(QELModeState::Field::fileTags))
      refresh();
  });
  refresh();
}

QList<TagCountChip*> StatusBarTagCountRow::chips() const {
  QList<TagCountChip*> out;
  for (int i = 0; i < m_layout->count(); ++i)
    if (auto* chip = qobject_cast<TagCountChip*>(m_layout->itemAt(i)->widget())) out << chip;
  return out;
}

void StatusBarTagCountRow::clear() {
  while (QLayoutItem* item = m_layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      if (auto* chip = qobject_cast<TagCountChip*>(w)) chip->dismissPopover();
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  m_caption = nullptr;
}

void StatusBarTagCountRow::refresh() {
  if (m_state.imageFiles->isEmpty()) {
    clear();
    m_signature.clear();
    m_built = false;
    updateGeometry();
    return;
  }
  const QString signature = StatusBarComponents::tagSignature(m_state);
  if (!m_built || signature != m_signature) {
    clear();
    m_signature = signature;
    m_built = true;
    m_caption = new QLabel(QStringLiteral("标签统计:"), this);
    m_caption->setFont(ChromeFonts::caption());
    QPalette pal = m_caption->palette();
    pal.setColor(QPalette::WindowText, m_style.labelTextColor);
    m_caption->setPalette(pal);
    m_layout->addWidget(m_caption);
    m_caption->setVisible(m_captionShown);
  }

  // Same identity: keep the chips (and an open popover), follow the counts.
  QList<TagCountChip*> existing = chips();
  int position = 1;  // after the caption
  for (ImageAnnotation::Color color : ImageAnnotation::allColors()) {
    const int count = StatusBarComponents::tagCount(color, m_state);
    TagCountChip* chip = nullptr;
    for (TagCountChip* c : existing)
      if (c->color() == color) chip = c;
    if (count >= 1) {
      if (chip) {
        chip->setCount(count);
      } else {
        chip = new TagCountChip(color, count, m_state, m_style, this);
        m_layout->insertWidget(position, chip);
        chip->show();  // now, not on the next turn: the bar measures its row at once
      }
      ++position;
    } else if (chip) {
      chip->dismissPopover();
      m_layout->removeWidget(chip);
      chip->hide();
      chip->deleteLater();
    }
  }
  const int untagged = StatusBarComponents::untaggedCount(m_state);
  TagCountChip* grey = nullptr;
  for (TagCountChip* c : existing)
    if (c->isUntaggedChip()) grey = c;
  if (untagged >= 1) {
    if (grey) {
      grey->setCount(untagged);
    } else {
      grey = new TagCountChip(untagged, m_style, this);
      m_layout->insertWidget(position, grey);
      grey->show();
    }
  } else if (grey) {
    m_layout->removeWidget(grey);
    grey->hide();
    grey->deleteLater();
  }
  updateGeometry();
}
