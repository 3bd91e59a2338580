/*
 * Builds the three modal dialogs around creating a roll (too few tickets, confirmation, success)
 * and holds the helpers that round a picture count up to quota blocks and word a ticket amount.
 * Each constructor takes its layout from one shared builder, appends rows to the details box, then
 * adds its buttons. A button click only runs the caller's callback and leaves the dialog open, so
 * closing is up to that callback. Esc and the window's close go through reject(), which closes
 * first and calls back afterwards.
 */
#include "roll/session/views/CreateRollDialogs.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <limits>

#include "ui/ChromeWidgets.h"
#include "ui/SystemColors.h"

namespace {
const QColor kRollOrange(255, 149, 0);
const QColor kRollBlue(0, 122, 255);
const QColor kRollGreen(52, 199, 89);
// Pictures per quota block. The confirmation dialog spells the same 540 out in its text, so the
// two must change together.
constexpr qint64 kBlock = 540;

// Plain text format keeps a note or an id containing markup characters from being rendered as rich
// text. The colour goes in through WindowText, the palette role a QLabel draws its text with.
QLabel* rollDialogLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, color);
  label->setPalette(p);
  return label;
}

// For a label that already exists: valueRow() always starts a value in the normal label colour,
// and the balance row is recoloured afterwards.
void setRollDialogTextColor(QLabel* label, const QColor& color) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, color);
  label->setPalette(p);
}

QFont semibold() {
  QFont f = ChromeFonts::body();
  f.setWeight(QFont::DemiBold);
  return f;
}

// Image, bold title, a rounded details box and a button row, 20 apart.
struct Frame {
  // Its parentWidget() is the rounded box, which the rows use as parent for their labels.
  QVBoxLayout* details;
  // Already holds the leading stretch; finishButtons() must follow the last button.
  QHBoxLayout* buttons;
};

// Both returned layouts belong to the dialog's widget tree, so a Frame is only a pair of borrowed
// pointers and must not outlive the dialog. Only the width is fixed; the height follows the rows
// added later.
Frame buildFrame(QDialog* dialog, int width, const QString& symbol, const QColor& symbolColor, const QString& title,
                 int detailSpacing, Qt::Alignment detailAlignment) {
  dialog->setModal(true);
  dialog->setFixedWidth(width);
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(20);

  column->addWidget(new SymbolLabel(symbol, 48, symbolColor, dialog), 0, Qt::AlignHCenter);
  QFont titleFont = ChromeFonts::system(22, QFont::Bold);
  auto* titleLabel = rollDialogLabel(title, titleFont, SystemColors::label(), dialog);
  titleLabel->setObjectName(QStringLiteral("title"));
  column->addWidget(titleLabel, 0, Qt::AlignHCenter);

  auto* box = new RoundedPanel(SystemColors::controlBackground(), 8, dialog);
  auto* details = new QVBoxLayout(box);
  details->setContentsMargins(16, 16, 16, 16);
  details->setSpacing(detailSpacing);
  details->setAlignment(detailAlignment);
  column->addWidget(box);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  // Together with the stretch from finishButtons() this centres the buttons. Without the second
  // one they would sit against the right edge.
  buttons->addStretch(1);
  column->addLayout(buttons);
  return {details, buttons};
}

// Label at the leading edge, the value semibold at the trailing edge.
QLabel* valueRow(QVBoxLayout* box, const QString& label, const QString& value) {
  auto* row = new QHBoxLayout;
  // The row layout has no parent until addLayout() below, so the labels are given the box as owner
  // directly.
  QWidget* owner = box->parentWidget();
  row->addWidget(rollDialogLabel(label, ChromeFonts::body(), SystemColors::label(), owner));
  row->addStretch(1);
  auto* v = rollDialogLabel(value, semibold(), SystemColors::label(), owner);
  row->addWidget(v);
  box->addLayout(row);
  // Only the value label is handed back, as that is the part callers read again or restyle.
  return v;
}

QFrame* createRollDialogsDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  // A plain frame draws its line in WindowText, so the palette colour set below takes effect; a
  // raised or sunken one would use the light and dark roles instead.
  line->setFrameShadow(QFrame::Plain);
  QPalette p = line->palette();
  p.setColor(QPalette::WindowText, SystemColors::separator());
  line->setPalette(p);
  return line;
}

QPushButton* button(const QString& text, bool prominent, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  // Push buttons inside a QDialog are auto-default unless told otherwise, and a focused one would
  // then take Enter away from the prominent button.
  b->setAutoDefault(false);
  if (prominent) {
    b->setDefault(true);
    // The background is the same blue as kRollBlue: 7A is 122 and FF is 255.
    b->setStyleSheet(QStringLiteral("QPushButton { background: #007AFF; color: white; border-radius: 5px; padding: 4px 14px; }"));
  }
  return b;
}

void finishButtons(QHBoxLayout* row) { row->addStretch(1); }
}  // namespace

// Rounds up to whole blocks of 540: 1 and 540 both give 540, while 541 gives 540 / 540 * 540 + 540
// = 1080. Zero or a negative count gives 0.
qint64 roundedUpToRollQuotaBlock(qint64 count) {
  if (count < 1) return 0;
  // The greatest multiple of 540 that fits in a qint64. Dividing before multiplying keeps this
  // expression itself in range.
  constexpr qint64 largest = std::numeric_limits<qint64>::max() / kBlock * kBlock;
  if (count > largest) return largest;  // a typed count past any real need
  return (count - 1) / kBlock * kBlock + kBlock;  // no overflow up to `largest`
}

QString rollTicketFigure(qint64 tickets) { return QString::asprintf("%lld", (long long)tickets) + QStringLiteral(" ROLL-TICKETS"); }

// ---------------------------------------------------------------------------

InsufficientBalanceAlert::InsufficientBalanceAlert(qint64 currentBalance, qint64 required,
                                                   std::function<void()> onDismiss, std::function<void()> onRedeem,
                                                   QWidget* parent)
    : QDialog(parent),
      m_currentBalance(currentBalance),
      m_required(required),
      m_onDismiss(std::move(onDismiss)),
      m_onRedeem(std::move(onRedeem)) {
  setObjectName(QStringLiteral("insufficientBalanceAlert"));
  const Frame f = buildFrame(this, 400, QStringLiteral("exclamationmark.triangle.fill"), kRollOrange,
                             QStringLiteral("余额不足"), 8, Qt::AlignHCenter);
  f.details->addWidget(rollDialogLabel(QStringLiteral("无法创建 Roll"), ChromeFonts::body(), SystemColors::secondaryLabel(),
                                 f.details->parentWidget()),
                       0, Qt::AlignHCenter);
  m_current = valueRow(f.details, QStringLiteral("当前余额:"), rollTicketFigure(currentBalance));
  m_needed = valueRow(f.details, QStringLiteral("需要:"), rollTicketFigure(required));

  // Without a redeem callback the dialog has just the OK button, and no default button.
  if (m_onRedeem) {
    m_redeem = button(QStringLiteral("兑换 Ticket"), true, this);
    f.buttons->addWidget(m_redeem);
    // Redeem runs before dismiss, and m_onDismiss is read after it returns, so the redeem callback
    // must leave this dialog alive.
    connect(m_redeem, &QPushButton::clicked, this, [this] {
      m_onRedeem();
      if (m_onDismiss) m_onDismiss();
    });
  }
  m_ok = button(QStringLiteral("确定"), false, this);
  f.buttons->addWidget(m_ok);
  finishButtons(f.buttons);
  connect(m_ok, &QPushButton::clicked, this, [this] {
    if (m_onDismiss) m_onDismiss();
  });
}

QString InsufficientBalanceAlert::currentBalanceText() const { return m_current->text(); }
QString InsufficientBalanceAlert::requiredText() const { return m_needed->text(); }

// Esc or the window's close: closed by the system, so the caller hears of it
// after the sheet is gone (its own close() then finds nothing to close).
void InsufficientBalanceAlert::reject() {
  // Copied to the stack first, so the callback can still be called if closing the dialog leads to
  // its destruction. No member is touched after QDialog::reject().
  const auto done = m_onDismiss;
  QDialog::reject();
  if (done) done();
}

// ---------------------------------------------------------------------------

CreateRollConfirmationDialog::CreateRollConfirmationDialog(qint64 currentBalance, std::function<void()> onConfirm,
                                                           std::function<void()> onCancel, QWidget* parent,
                                                           std::optional<qint64> pictures, const QString& note)
    : QDialog(parent),
      m_currentBalance(currentBalance),
      m_onConfirm(std::move(onConfirm)),
      m_onCancel(std::move(onCancel)) {
  setObjectName(QStringLiteral("createRollConfirmationDialog"));
  const Frame f = buildFrame(this, 450, QStringLiteral("photo.stack"), kRollBlue, QStringLiteral("确认创建 Roll"), 12,
                             Qt::AlignLeft | Qt::AlignTop);
  QWidget* box = f.details->parentWidget();
  // An empty note adds neither the label nor its divider, and noteText() then returns an empty
  // string.
  if (!note.isEmpty()) {
    m_note = rollDialogLabel(note, ChromeFonts::body(), kRollOrange, box);
    // The dialog's width is fixed, so a long note has to grow downwards.
    m_note->setWordWrap(true);
    f.details->addWidget(m_note);
    f.details->addWidget(createRollDialogsDivider(box));
  }
  f.details->addWidget(rollDialogLabel(QStringLiteral("创建 Roll 将消耗："), ChromeFonts::headline(), SystemColors::label(), box));
  valueRow(f.details, QStringLiteral("• ROLL-TICKET:"), QStringLiteral("1 个"));
  // The folder's pictures go up into the new roll, each taking one of its quota.
  if (pictures)
    m_pictures = valueRow(f.details, QStringLiteral("• 图片额度（本文件夹的图片）:"),
                          QString::asprintf("%lld 张", static_cast<long long>(*pictures)));
  f.details->addWidget(createRollDialogsDivider(box));
  f.details->addWidget(rollDialogLabel(QStringLiteral("创建后将获得："), ChromeFonts::headline(), SystemColors::label(), box));
  valueRow(f.details, QStringLiteral("• 图片额度:"), QStringLiteral("540 张 (500+40)"));
  valueRow(f.details, QStringLiteral("• 访问者额度:"), QStringLiteral("1 个"));
  f.details->addWidget(createRollDialogsDivider(box));
  // One ticket per roll, matching the cost row above: a balance of 5 shows 4. The balance is not
  // checked here, so 0 would show -1.
  const qint64 after = currentBalance - 1;
  m_after = valueRow(f.details, QStringLiteral("创建后余额:"), rollTicketFigure(after));
  // Kept in a member so that balanceAfterColor() reports the colour actually applied.
  m_afterColor = balanceAfterIsLow(after) ? kRollOrange : SystemColors::label();
  setRollDialogTextColor(m_after, m_afterColor);

  m_cancel = button(QStringLiteral("取消"), false, this);
  // The default button, so Enter confirms while Esc cancels through reject().
  m_confirm = button(QStringLiteral("确认创建"), true, this);
  f.buttons->addWidget(m_cancel);
  f.buttons->addWidget(m_confirm);
  finishButtons(f.buttons);
  connect(m_cancel, &QPushButton::clicked, this, [this] {
    if (m_onCancel) m_onCancel();
  });
  connect(m_confirm, &QPushButton::clicked, this, [this] {
    if (m_onConfirm) m_onConfirm();
  });
}

QString CreateRollConfirmationDialog::balanceAfterText() const { return m_after->text(); }
// The picture row exists only when a count was passed in; otherwise the text is empty.
QString CreateRollConfirmationDialog::pictureCostText() const { return m_pictures ? m_pictures->text() : QString(); }
QString CreateRollConfirmationDialog::noteText() const { return m_note ? m_note->text() : QString(); }
QColor CreateRollConfirmationDialog::balanceAfterColor() const { return m_afterColor; }

// Esc or closing the window counts as cancelling. The callback is copied first, as in the balance
// alert.
void CreateRollConfirmationDialog::reject() {
  const auto done = m_onCancel;
  QDialog::reject();
  if (done) done();
}

// ---------------------------------------------------------------------------

CreateRollSuccessView::CreateRollSuccessView(const QString& rollId, qint64 newBalance, std::function<void()> onDismiss,
                                             QWidget* parent)
    : QDialog(parent), m_rollId(rollId), m_newBalance(newBalance), m_onDismiss(std::move(onDismiss)) {
  setObjectName(QStringLiteral("createRollSuccessView"));
  const Frame f = buildFrame(this, 400, QStringLiteral("checkmark.circle.fill"), kRollGreen, QStringLiteral("Roll 创建成功"),
                             8, Qt::AlignLeft | Qt::AlignTop);
  m_idLabel = valueRow(f.details, QStringLiteral("Roll ID:"), rollId);
  // The id is copied into other tools: one line, fixed pitch, selectable.
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // pixelSize() is -1 for a font sized in points, hence the fallback of 13.
  mono.setPixelSize(ChromeFonts::body().pixelSize() > 0 ? ChromeFonts::body().pixelSize() : 13);
  mono.setFixedPitch(true);
  mono.setStyleHint(QFont::Monospace);
  // Replaces the semibold font that valueRow() gave the value.
  m_idLabel->setFont(mono);
  m_idLabel->setWordWrap(false);
  m_idLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  m_balance = valueRow(f.details, QStringLiteral("当前余额:"), rollTicketFigure(newBalance));

  m_ok = button(QStringLiteral("确定"), true, this);
  f.buttons->addWidget(m_ok);
  finishButtons(f.buttons);
  connect(m_ok, &QPushButton::clicked, this, [this] {
    if (m_onDismiss) m_onDismiss();
  });
}

QString CreateRollSuccessView::newBalanceText() const { return m_balance->text(); }

// Closing by Esc reports the same dismissal as the OK button, but only after the dialog has
// closed.
void CreateRollSuccessView::reject() {
  const auto done = m_onDismiss;
  QDialog::reject();
  if (done) done();
}
