/*
 * Builds one row of the roll list from a copy of the roll, and turns clicks on the row and its
 * word buttons into signals, model calls or a sheet. The constructor picks which counters and
 * buttons exist from the roll's status and optional fields, so the widgets it skips stay null for
 * the row's whole life. Archive and delete run confirm, request, reply: the ask methods put the
 * question, the roll methods send the request, and the processing flag holds off a second one
 * until the reply. Replies reach the row through a guarded pointer, since the row may be gone by
 * then.
 */
#include "roll/session/views/RollTextRow.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "roll/session/RollListModel.h"
#include "roll/session/views/RechargeQuotaSheet.h"
#include "roll/session/views/RollCardView.h"
#include "ui/ChromeWidgets.h"
#include "ui/SystemColors.h"

namespace {
// Written as #AARRGGBB so that a translucent colour keeps its alpha in the style sheet:
// QColor(0xFF, 0x95, 0x00) gives "#ffff9500".
QString rowCss(const QColor& c) { return c.name(QColor::HexArgb); }

// A QLabel guesses the format by default and would render a text that looks like HTML, hence the
// fixed plain format.
QLabel* rowPlain(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// Returns the box holding symbol and number; `out`, when given, receives the inner label so the
// caller can reach the text later.
QWidget* rowCounter(const QString& text, const QString& symbol, const QColor& color, QWidget* parent, QLabel** out = nullptr) {
  auto* box = new QWidget(parent);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(3);
  row->addWidget(new SymbolLabel(symbol, 11, color, box));
  auto* l = rowPlain(text, box);
  l->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(rowCss(color)));
  row->addWidget(l);
  if (out) *out = l;
  return box;
}

QPushButton* wordButton(const QString& text, const QColor& color, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setFlat(true);
  // In a dialog an auto-default button can be triggered by Return; these act only when pressed
  // themselves.
  b->setAutoDefault(false);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-size: 11px; border: none; padding: 0 2px; }").arg(rowCss(color)));
  return b;
}

class Dot : public QWidget {
 public:
  Dot(const QColor& color, QWidget* parent) : QWidget(parent), m_color(color) { setFixedSize(8, 8); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    p.drawEllipse(rect());
  }

 private:
  QColor m_color;
};
}  // namespace

RollTextRow::RollTextRow(const Roll& roll, bool isSelected, RollListModel& model, QWidget* parent)
    : QWidget(parent), m_roll(roll), m_selected(isSelected), m_model(&model) {
  const QString& status = m_roll.status;
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(12);
  row->addWidget(new Dot(RollCellLook::statusColor(status), this), 0, Qt::AlignVCenter);

  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  // Server text: shown as typed, never as markup.
  m_title = rowPlain(m_roll.title, this);
  m_title->setFont(ChromeFonts::system(13, QFont::Medium));
  m_title->setStyleSheet(QStringLiteral("color: %1;").arg(rowCss(SystemColors::label())));
  column->addWidget(m_title);
  auto* counters = new QHBoxLayout;
  counters->setSpacing(12);
  const QColor secondary = SystemColors::secondaryLabel();
  counters->addWidget(rowCounter(QString::number(m_roll.picCount), QStringLiteral("photo"), secondary, this));
  // The colour is dereferenced unchecked, so quotaColor must hold a value for every roll that
  // quotaText gives a text for.
  if (const auto text = RollListModel::quotaText(m_roll))
    counters->addWidget(rowCounter(*text, QStringLiteral("square.stack.3d.up"), *RollCellLook::quotaColor(m_roll), this, &m_quota));
  RollCellLook::logQuota(QStringLiteral("RollListRowTxt"), m_roll);
  // Tests whether a count is present, not its size: a count of 0 is still shown.
  if (m_roll.visitorCount)
    counters->addWidget(rowCounter(QString::number(*m_roll.visitorCount), QStringLiteral("person.2"), secondary, this));
  if (m_roll.markCount)
    counters->addWidget(rowCounter(QString::number(*m_roll.markCount), QStringLiteral("checkmark.circle"), secondary, this));
  counters->addStretch(1);
  column->addLayout(counters);
  row->addLayout(column, 1);

  m_spinner = new Spinner(0.7, this);
  m_spinner->hide();
  row->addWidget(m_spinner);
  m_actions = new QWidget(this);
  auto* buttons = new QHBoxLayout(m_actions);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(8);
  // The conditions for the buttons are independent: an "active" roll with closedAt set gets
  // archive and delete but no recharge.
  if (status != QLatin1String("archived") && !m_roll.closedAt && m_roll.picQuota && m_roll.picQuotaTotal) {
    m_recharge = wordButton(QStringLiteral("扩充"), QColor(0xFF, 0x95, 0x00), m_actions);
    connect(m_recharge, &QPushButton::clicked, this, [this] { showRecharge(); });
    buttons->addWidget(m_recharge);
    RollCellLook::logRechargeButton(QStringLiteral("RollListRowTxt"), m_roll);
  }
  if (status == QLatin1String("draft") || status == QLatin1String("active")) {
    m_archive = wordButton(QStringLiteral("归档"), QColor(0x00, 0x7A, 0xFF), m_actions);
    connect(m_archive, &QPushButton::clicked, this, [this] { askArchive(); });
    buttons->addWidget(m_archive);
  }
  if (status != QLatin1String("deleted")) {
    m_delete = wordButton(QStringLiteral("删除"), QColor(0xFF, 0x3B, 0x30), m_actions);
    connect(m_delete, &QPushButton::clicked, this, [this] { askDelete(); });
    buttons->addWidget(m_delete);
  }
  row->addWidget(m_actions);

  m_time = rowPlain(QString(), this);
  m_time->setStyleSheet(QStringLiteral("color: %1; font-size: 10px;").arg(rowCss(secondary)));
  row->addWidget(m_time);
  showTime(QDateTime::currentDateTime());
}

// An empty label is hidden so that the layout reserves no room or spacing for it.
void RollTextRow::showTime(const QDateTime& now) {
  m_time->setText(relativeTime(m_roll.updatedAt, now));
  m_time->setVisible(!m_time->text().isEmpty());
}

QString RollTextRow::relativeTime(const QString& updatedAt, const QDateTime& now) {
  const auto date = Roll::parseDate(updatedAt);
  if (!date) return {};
  // A date ahead of the local clock counts as zero seconds ago instead of giving a negative age.
  const qint64 s = std::max<qint64>(0, date->secsTo(now));
  if (s < 60) return QStringLiteral("%1 秒前").arg(s);
  if (s < 3600) return QStringLiteral("%1 分钟前").arg(s / 60);
  if (s < 86400) return QStringLiteral("%1 小时前").arg(s / 3600);
  // Units are whole and rounded down, a month being 30 days and a year 365: 5400 s reads as 1
  // hour, 45 days as 1 month, 364 days as 12 months, 365 days as 1 year.
  if (s < 30 * 86400) return QStringLiteral("%1 天前").arg(s / 86400);
  if (s < 365 * 86400) return QStringLiteral("%1 个月前").arg(s / (30 * 86400));
  return QStringLiteral("%1 年前").arg(s / (365 * 86400));
}

void RollTextRow::setSelected(bool selected) {
  if (m_selected == selected) return;
  m_selected = selected;
  update();
}

// Spinner and buttons swap places, so no action can be clicked while a request is out.
void RollTextRow::setProcessing(bool processing) {
  m_processing = processing;
  m_spinner->setVisible(processing);
  m_actions->setVisible(!processing);
}

void RollTextRow::askArchive() {
  if (RollCellLook::confirm(RollCellLook::Action::archive, m_roll.title, this)) archiveRoll();
}
void RollTextRow::askDelete() {
  if (RollCellLook::confirm(RollCellLook::Action::remove, m_roll.title, this)) deleteRoll();
}

// Sends the request without asking; askArchive is the way in with a confirmation. Does nothing
// once the model is gone or while either request, archive or delete, is pending.
void RollTextRow::archiveRoll() {
  if (!m_model || m_processing) return;
  setProcessing(true);
  QPointer<RollTextRow> guard(this);
  const QString id = m_roll.rollId;
  m_model->archiveRoll(id, [guard, id](bool ok) {
    if (!guard) return;
    // The row is restored first because the callback may remove it; nothing touches the row after
    // the callback.
    guard->setProcessing(false);
    if (ok && guard->onArchive) guard->onArchive(id);
  }, RollListModel::Asker::row);
}

// Works as archiveRoll does and shares its processing flag, so the two can't overlap. onDelete
// hears only of a success; after a failure the buttons simply come back.
void RollTextRow::deleteRoll() {
  if (!m_model || m_processing) return;
  setProcessing(true);
  QPointer<RollTextRow> guard(this);
  const QString id = m_roll.rollId;
  m_model->deleteRoll(id, [guard, id](bool ok) {
    if (!guard) return;
    guard->setProcessing(false);
    if (ok && guard->onDelete) guard->onDelete(id);
  }, RollListModel::Asker::row);
}

void RollTextRow::showRecharge() {
  if (!m_model) return;
  // Given the window rather than the row, so a row removed meanwhile doesn't take the open sheet
  // with it. open() returns at once, and the sheet frees itself on closing.
  auto* sheet = new RechargeQuotaSheet(m_roll, *m_model, {}, window());
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
}

void RollTextRow::paintEvent(QPaintEvent*) {
  if (!m_selected) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill(0x00, 0x7A, 0xFF);
  fill.setAlphaF(0.1f);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(rect()), 6, 6);
}

// Selection is reported on press, not on release. The row doesn't mark itself: the highlight
// appears only after setSelected.
void RollTextRow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit clicked(m_roll);
  QWidget::mousePressEvent(event);
}

// Qt delivers the second press of a double click here instead of to mousePressEvent, so clicked is
// emitted by hand before doubleClicked. A listener thus hears clicked twice in one double click.
void RollTextRow::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    emit clicked(m_roll);
    emit doubleClicked(m_roll);
  }
}
