/*
 * Builds the widgets of a row once and refills them on each setValues(). The buttons' click
 * handlers look up their action in m_values when clicked, so new values need no new connections;
 * only the detail labels are deleted and made again, as their number varies. Badge and tile
 * receive values worked out by the static derived functions, which prefer the mounted disk to the
 * remembered one. startsImport() decides for the tooltip, the double click and Return alike, so
 * the hint and the action agree.
 */
#include "cards/views/StorageRow.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/ChromeWidgets.h"
#include "ui/FlowLayout.h"
#include "cards/views/CapacityBadgeView.h"
#include "cards/views/DigitalCardView.h"
#include "cards/views/StorageStyle.h"
#include "cards/views/StorageTexts.h"
#include "ui/Icons.h"

namespace {

QColor fillColor(double percent) {
  using namespace StorageStyle;
  switch (StorageTexts::fillLevel(percent)) {
    case StorageTexts::FillLevel::low:
      return green();
    case StorageTexts::FillLevel::medium:
      return orange();
    case StorageTexts::FillLevel::high:
      return red();
  }
  // Reached only by a value outside the three levels; it also gives each path a return value.
  return green();
}

// The fields the details line reads, from a mounted or a remembered disk.
struct DetailSource {
  QString format;
  qint64 total = 0, available = 0;
  std::optional<QString> vendor, connectionType, cardType;
  std::optional<double> readSpeed, writeSpeed;
};
// Works for both disk types because they use the same member names.
template <typename Disk>
DetailSource detailSource(const Disk& d) {
  // The values are matched by position, so their order must follow the struct. Total and available
  // capacity have the same type, and swapping them would compile without complaint.
  return {d.format, d.totalCapacity, d.availableCapacity, d.vendor, d.connectionType, d.cardType, d.readSpeed, d.writeSpeed};
}

}  // namespace

StorageRow::StorageRow(QWidget* parent) : QWidget(parent) {
  using namespace StorageStyle;
  setObjectName(QStringLiteral("storageRow"));
  // Lets the row take the focus by Tab or click; without the focus, Return would not reach
  // keyPressEvent().
  setFocusPolicy(Qt::StrongFocus);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 8, 10, 8);
  row->setSpacing(12);

  m_badge = new CapacityBadgeView(this);
  row->addWidget(m_badge);
  m_tile = new DigitalCardView(this);
  row->addWidget(m_tile);

  m_textBlock = new QWidget(this);
  auto* text = new QVBoxLayout(m_textBlock);
  text->setContentsMargins(0, 0, 0, 0);
  text->setSpacing(4);
  // A long name is shortened, never holds the row wider than the page.
  m_title = new ElidedLabel(m_textBlock);
  m_title->setFont(headline());
  m_title->setColor(primaryText());
  m_title->setObjectName(QStringLiteral("rowTitle"));
  text->addWidget(m_title);

  auto* subtitleLine = new QHBoxLayout();
  subtitleLine->setSpacing(4);
  m_subtitle = new ElidedLabel(m_textBlock);
  m_subtitle->setFont(caption());
  m_subtitle->setColor(secondaryText());
  m_subtitle->setObjectName(QStringLiteral("rowSubtitle"));
  subtitleLine->addWidget(m_subtitle, 0);
  m_model = label(QString(), caption2(), secondaryText(), m_textBlock);
  m_model->setObjectName(QStringLiteral("rowModel"));
  subtitleLine->addWidget(m_model);
  // The stretch takes up the spare width and pushes the folder button to the right edge.
  subtitleLine->addStretch(1);
  m_folder = new QToolButton(m_textBlock);
  m_folder->setObjectName(QStringLiteral("openFolder"));
  m_folder->setAutoRaise(true);
  m_folder->setIcon(Icons::tinted(QStringLiteral("folder"), blue()));
  m_folder->setToolTip(QStringLiteral("在文件管理器中打开"));
  connect(m_folder, &QToolButton::clicked, this, [this] {
    if (m_values.openFolder) m_values.openFolder();
  });
  subtitleLine->addWidget(m_folder);
  text->addLayout(subtitleLine);

  m_detailsHost = new QWidget(m_textBlock);
  // The details wrap onto a second line where the page is narrow.
  m_detailsLayout = new FlowLayout(m_detailsHost, 12);
  text->addWidget(m_detailsHost);
  // Only the text block stretches, so the action buttons stay at the right end of the row.
  row->addWidget(m_textBlock, 1);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  m_primary = new QPushButton(this);
  m_primary->setObjectName(QStringLiteral("primaryAction"));
  connect(m_primary, &QPushButton::clicked, this, [this] {
    if (m_values.primaryAction) m_values.primaryAction();
  });
  buttons->addWidget(m_primary);
  m_secondary = new QPushButton(this);
  m_secondary->setObjectName(QStringLiteral("secondaryAction"));
  connect(m_secondary, &QPushButton::clicked, this, [this] {
    if (m_values.secondaryAction) m_values.secondaryAction();
  });
  buttons->addWidget(m_secondary);
  row->addLayout(buttons);
}

qint64 StorageRow::derivedCapacity(const StorageRowValues& v) {
  if (v.disk) return v.disk->totalCapacity;
  if (v.rememberedDisk) return v.rememberedDisk->totalCapacity;
  return 0;
}

std::optional<QString> StorageRow::derivedIdentity(const StorageRowValues& v) {
  if (v.disk) return v.disk->id;
  if (v.rememberedDisk) return v.rememberedDisk->id;
  return std::nullopt;
}

// Freshly published statistics come first and those saved with the remembered disk are the
// fallback. The lookup may use the mounted disk's identity and still fall back to the remembered
// disk's figures when both are set.
std::optional<DigitalCardStats> StorageRow::derivedCardStats(const StorageRowValues& v,
                                                             const QHash<QString, DigitalCardStats>& published) {
  const auto id = derivedIdentity(v);
  if (!id) return std::nullopt;
  if (const auto it = published.constFind(*id); it != published.constEnd()) return *it;
  if (v.rememberedDisk) return v.rememberedDisk->cardStats;
  return std::nullopt;
}

void StorageRow::setValues(const StorageRowValues& v, const QHash<QString, DigitalCardStats>& publishedStats) {
  using namespace StorageStyle;
  // Stored first, because startsImport() and rebuildDetails() below read m_values and not the
  // argument.
  m_values = v;
  m_badge->setValues(derivedCapacity(v), v.isDimmed, derivedIdentity(v), v.disk, v.rememberedDisk);
  // Has to come before the tooltip is set, as startsImport() asks the tile whether it has
  // statistics.
  m_tile->setValues(derivedCardStats(v, publishedStats), v.isDimmed, v.onCardDoubleTap, 112);

  m_title->setText(v.title);
  m_subtitle->setText(v.subtitle);
  const bool hasModel = v.model && !v.model->isEmpty();
  m_model->setText(hasModel ? *v.model : QString());
  m_model->setVisible(hasModel);
  m_folder->setVisible(v.mountPath && !v.mountPath->isEmpty());
  setToolTip(startsImport() ? StorageTexts::rowImportHint() : QString());
  rebuildDetails();
  if (v.isDimmed) {
    // The effect fades the text block only; badge and tile are told about dimming through their
    // own values. The widget owns its effect and deletes the old one when another, or null, is
    // set.
    auto* effect = new QGraphicsOpacityEffect(m_textBlock);
    effect->setOpacity(0.5);
    m_textBlock->setGraphicsEffect(effect);
  } else {
    m_textBlock->setGraphicsEffect(nullptr);
  }

  // The icon stands alone; the title shows only without one.
  m_primary->setEnabled(!v.primaryBusyText);
  // The busy text outranks the icon and the title, and the button stays disabled for as long as it
  // is set.
  if (v.primaryBusyText) {
    m_primary->setIcon({});
    m_primary->setText(*v.primaryBusyText);
    m_primary->setToolTip(QString());
  } else if (v.primaryActionIcon) {
    m_primary->setIcon(Icons::icon(*v.primaryActionIcon));
    m_primary->setText(QString());
    m_primary->setToolTip(v.primaryActionTitle);
  } else {
    m_primary->setIcon({});
    m_primary->setText(v.primaryActionTitle);
  }
  // The title decides whether the button exists for the user, so an action shown as an icon needs
  // one too; it then serves as the tooltip.
  m_secondary->setVisible(!v.secondaryActionTitle.isEmpty());
  m_secondary->setEnabled(!v.secondaryActionDisabled);
  if (v.secondaryActionIcon) {
    m_secondary->setIcon(
        Icons::tinted(*v.secondaryActionIcon, v.secondaryActionDisabled ? green() : primaryText()));
    m_secondary->setText(QString());
    m_secondary->setToolTip(v.secondaryActionTitle);
  } else {
    m_secondary->setIcon({});
    m_secondary->setText(v.secondaryActionTitle);
  }
  update();
}

void StorageRow::rebuildDetails() {
  using namespace StorageStyle;
  // Labels and layout items are freed separately: takeAt() hands over an item, and deleting that
  // does not delete its widget.
  qDeleteAll(m_detailLabels);
  m_detailLabels.clear();
  while (QLayoutItem* item = m_detailsLayout->takeAt(0)) delete item;

  const bool connected = m_values.disk.has_value();
  // Past this check a row that is not connected surely has a remembered disk, which the
  // dereferences below rely on.
  if (!connected && !m_values.rememberedDisk) {
    m_detailsHost->setVisible(false);
    return;
  }
  m_detailsHost->setVisible(true);
  const DetailSource s = connected ? detailSource(*m_values.disk) : detailSource(*m_values.rememberedDisk);
  // A connected disk keeps its colours here even when the row is dimmed.
  const bool grey = !connected && m_values.isDimmed;
  auto add = [&](const QString& text, const QColor& color, QFont::Weight weight = QFont::Normal) {
    auto* l = label(text, caption2(weight), grey ? gray() : color, m_detailsHost);
    m_detailsLayout->addWidget(l);
    m_detailLabels << l;
  };
  add(s.format, secondaryText());
  const double used = StorageTexts::usedPercent(s.total, s.available);
  {
    // The fill level keeps its colour on a dimmed row.
    auto* l = label(StorageTexts::usedText(used), caption2(), fillColor(used), m_detailsHost);
    m_detailsLayout->addWidget(l);
    m_detailLabels << l;
  }
  if (const auto kind = StorageTexts::kindOrVendorText(s.cardType, s.vendor))
    add(kind->text, kind->isCardKind ? purple() : secondaryText(), kind->isCardKind ? QFont::Medium : QFont::Normal);
  if (s.connectionType) add(*s.connectionType, blue());
  const auto speeds = StorageTexts::speedText(s.readSpeed, s.writeSpeed);
  if (!speeds.text.isEmpty()) add(speeds.text, speeds.writeOnly ? orange() : green());
  if (!connected) add(StorageTexts::lastUseText(*m_values.rememberedDisk), secondaryText());
}

void StorageRow::setBackground(const QColor& color) {
  m_background = color;
  update();
}

QString StorageRow::titleText() const { return m_title->text(); }
QString StorageRow::subtitleText() const { return m_subtitle->text(); }
// isVisibleTo(this) asks whether the label would show if the row did, so the answer is right even
// while the row itself is not on screen.
QString StorageRow::modelText() const { return m_model->isVisibleTo(this) ? m_model->text() : QString(); }

QList<QPair<QString, QColor>> StorageRow::details() const {
  QList<QPair<QString, QColor>> out;
  if (!m_detailsHost->isVisibleTo(this)) return out;
  for (const QLabel* l : m_detailLabels) out.append({l->text(), l->palette().color(QPalette::WindowText)});
  return out;
}

// Without an effect the text is fully opaque, which setValues() brings about by setting null.
double StorageRow::textOpacity() const {
  const auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_textBlock->graphicsEffect());
  return effect ? effect->opacity() : 1.0;
}

bool StorageRow::startsImport() const { return m_tile->stats().has_value() && m_values.onCardDoubleTap; }

void StorageRow::mouseDoubleClickEvent(QMouseEvent* event) {
  // The base class ignores the event, so it goes on to the parent. Clicks on the tile do not get
  // here, since the tile accepts them itself.
  if (!startsImport()) return QWidget::mouseDoubleClickEvent(event);
  event->accept();
  m_values.onCardDoubleTap();
}

void StorageRow::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Enter on the number pad carries KeypadModifier, so that bit is masked out and the key counts
  // as plain. Ctrl+Return keeps its modifier and goes to the base class.
  if (!enter || event->modifiers() & ~Qt::KeypadModifier || !startsImport()) return QWidget::keyPressEvent(event);
  event->accept();
  m_values.onCardDoubleTap();
}

void StorageRow::paintEvent(QPaintEvent*) {
  using namespace StorageStyle;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // Inset by 1 because the focus pen is 2 wide and centred on the path: in a row 200 wide the path
  // runs from 1 to 199 and the stroke from 0 to 200, so nothing is clipped.
  shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
  // The default background is transparent and needs no fill. The focus frame is drawn afterwards
  // so that the fill does not cover it.
  if (m_background.alpha() != 0) p.fillPath(shape, m_background);
  // The row Return acts on.
  if (hasFocus()) {
    p.setPen(QPen(blue(), 2));
    p.drawPath(shape);
  }
}
