/*
 * Runs a voucher redemption in one sheet that switches between an input form and a result page.
 * The form reports a submit through a callback; the sheet normalises the code, sends it to the
 * service and stores the outcome in m_redeemResult. showResult then reads that field to choose the
 * page: empty means the form, otherwise a new result page. Confirming the result clears the field
 * and the code before asking the owner to dismiss the sheet. A reply can arrive after the sheet is
 * destroyed, so the success callback travels with the request.
 */
#include "account/views/UserWalletVouchView.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "account/views/AccountStyle.h"
#include "account/views/BusyIndicator.h"
#include "ui/Icons.h"

namespace {
QFrame* walletDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setStyleSheet(QStringLiteral("color: rgba(128,128,128,70);"));
  return line;
}

QString prominentButtonCss() {
  using namespace AccountStyle;
  // Both colours go in with one arg call: css(blue) for the normal state and css(blue, 0.4) for
  // the disabled one.
  return QStringLiteral(
      "QPushButton { background: %1; color: white; border: none; border-radius: 6px; padding: 8px 18px; }"
      "QPushButton:disabled { background: %2; }")
      .arg(css(blue), css(blue, 0.4));
}

QWidget* iconRow(const QString& icon, const QColor& color, const QString& text, QWidget* parent, const QString& name) {
  using namespace AccountStyle;
  auto* row = new QWidget(parent);
  row->setObjectName(name);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  auto* sym = new QLabel(row);
  // Rendered at the parent's pixel ratio, so the 16-point icon stays sharp on a high-density
  // screen.
  sym->setPixmap(Icons::pixmap(icon, 16, color, parent->devicePixelRatioF()));
  h->addWidget(sym);
  h->addWidget(label(text, QStringLiteral("subheadline"), row));
  h->addStretch();
  return row;
}
}  // namespace

VoucherInputView::VoucherInputView(QWidget* parent, std::function<void()> onSubmit) : QWidget(parent) {
  using namespace AccountStyle;
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(16);
  col->addWidget(label(QStringLiteral("请输入或粘贴您的兑换码"), QStringLiteral("subheadline"), this, true));
  m_field = new QLineEdit(this);
  m_field->setObjectName(QStringLiteral("voucherField"));
  m_field->setPlaceholderText(QStringLiteral("兑换码"));
  m_field->setMinimumHeight(32);
  col->addWidget(m_field);
  m_button = new QPushButton(this);
  m_button->setObjectName(QStringLiteral("redeemButton"));
  m_button->setMinimumHeight(36);
  m_button->setStyleSheet(prominentButtonCss());
  // The button has no text of its own: a layout inside it holds a spinner and a label, so the two
  // can stand side by side while a request runs.
  auto* inner = new QHBoxLayout(m_button);
  inner->setContentsMargins(0, 0, 0, 0);
  m_spinner = new BusyIndicator(14, Qt::white, m_button);
  m_buttonText = new QLabel(m_button);
  m_buttonText->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
  // Mouse events pass through the spinner and the label to the button beneath, so its whole face
  // reacts to clicks and hovering.
  m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_buttonText->setAttribute(Qt::WA_TransparentForMouseEvents);
  inner->addStretch();
  inner->addWidget(m_spinner);
  inner->addSpacing(4);
  inner->addWidget(m_buttonText);
  inner->addStretch();
  col->addWidget(m_button);
  connect(m_field, &QLineEdit::textChanged, this, &VoucherInputView::refresh);
  // Return submits even when the text is blank and the button disabled, which is why submitVoucher
  // checks for an empty code itself.
  connect(m_field, &QLineEdit::returnPressed, this, [onSubmit] { onSubmit(); });
  connect(m_button, &QPushButton::clicked, this, [onSubmit] { onSubmit(); });
  // Sets the starting state: button disabled, spinner hidden and the idle caption, as the field is
  // still empty.
  refresh();
}

QString VoucherInputView::code() const { return m_field->text(); }
void VoucherInputView::setCode(const QString& code) { m_field->setText(code); }

void VoucherInputView::setSubmitting(bool submitting) {
  m_submitting = submitting;
  refresh();
}

// Derives the whole state of the form from m_submitting and the text, so callers change one of
// these and need not touch the widgets. A text of three spaces trims to nothing and leaves the
// button disabled.
void VoucherInputView::refresh() {
  m_field->setEnabled(!m_submitting);
  m_button->setEnabled(!m_submitting && !m_field->text().trimmed().isEmpty());
  m_spinner->setVisible(m_submitting);
  m_buttonText->setText(m_submitting ? QStringLiteral("兑换中...") : QStringLiteral("兑换"));
}

SuccessView::SuccessView(const VoucherRedeemResult& r, QWidget* parent) : QWidget(parent) {
  using namespace AccountStyle;
  setObjectName(QStringLiteral("voucherSuccessView"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(16);
  col->addWidget(symbol(QStringLiteral("checkmark.circle.fill"), 48, green, this), 0, Qt::AlignHCenter);
  auto* title = label(QStringLiteral("兑换成功！"), QStringLiteral("headline"), this);
  title->setAlignment(Qt::AlignCenter);
  col->addWidget(title);
  auto* box = card(this, 8, QStringLiteral("voucherDetails"));
  auto* details = new QVBoxLayout(box);
  details->setContentsMargins(16, 12, 16, 12);
  details->setSpacing(8);
  details->addWidget(label(QStringLiteral("兑换码: ") + r.cardCode, QStringLiteral("subheadline"), box, true));
  // A kind of ticket that wasn't added gets no row: with 5 roll and 0 visitor tickets the card
  // shows just "ROLL Tickets: +5".
  if (r.rollTickets > 0)
    details->addWidget(iconRow(QStringLiteral("photo.stack"), blue, QStringLiteral("ROLL Tickets: +%1").arg(r.rollTickets),
                               box, QStringLiteral("addedRoll")));
  if (r.visitorTickets > 0)
    details->addWidget(iconRow(QStringLiteral("person.2"), green,
                               QStringLiteral("Visitor Tickets: +%1").arg(r.visitorTickets), box,
                               QStringLiteral("addedVisitor")));
  // The balance is optional in the result. When present, both counts are listed, zero included,
  // unlike the added tickets above.
  if (r.walletAfter) {
    details->addSpacing(4);
    details->addWidget(walletDivider(box));
    details->addSpacing(4);
    auto* heading = label(QStringLiteral("当前余额:"), QStringLiteral("subheadline"), box);
    heading->setObjectName(QStringLiteral("balanceHeading"));
    QFont f = heading->font();
    f.setWeight(QFont::DemiBold);
    heading->setFont(f);
    details->addWidget(heading);
    details->addWidget(iconRow(QStringLiteral("photo.stack"), blue,
                               QStringLiteral("ROLL: %1").arg(r.walletAfter->rollTickets), box,
                               QStringLiteral("balanceRoll")));
    details->addWidget(iconRow(QStringLiteral("person.2"), green,
                               QStringLiteral("Visitor: %1").arg(r.walletAfter->visitorTickets), box,
                               QStringLiteral("balanceVisitor")));
  }
  col->addWidget(box);
}

VoucherErrorView::VoucherErrorView(const QString& message, QWidget* parent) : QWidget(parent) {
  using namespace AccountStyle;
  setObjectName(QStringLiteral("voucherErrorView"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(16);
  col->addWidget(symbol(QStringLiteral("exclamationmark.triangle.fill"), 48, orange, this), 0, Qt::AlignHCenter);
  auto* title = label(QStringLiteral("兑换失败"), QStringLiteral("headline"), this);
  title->setAlignment(Qt::AlignCenter);
  col->addWidget(title);
  auto* text = label(message, QStringLiteral("subheadline"), this, true);
  text->setObjectName(QStringLiteral("voucherErrorMessage"));
  text->setAlignment(Qt::AlignCenter);
  // The message can be of any length, so it wraps inside the sheet's fixed width instead of being
  // cut off.
  text->setWordWrap(true);
  text->setContentsMargins(16, 0, 16, 0);
  col->addWidget(text);
}

RedeemResultView::RedeemResultView(const RedeemResult& result, std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(20);
  // The test must come first, since std::get throws when the variant holds the other alternative.
  if (result.isSuccess())
    col->addWidget(new SuccessView(std::get<0>(result.value), this));
  else
    col->addWidget(new VoucherErrorView(std::get<1>(result.value), this));
  auto* ok = new QPushButton(QStringLiteral("确定"), this);
  ok->setObjectName(QStringLiteral("voucherOkButton"));
  ok->setMinimumHeight(36);
  ok->setStyleSheet(prominentButtonCss());
  // The handler keeps its own copy of the callback and calls it unchecked, so onDismiss must not
  // be empty.
  connect(ok, &QPushButton::clicked, this, [onDismiss] { onDismiss(); });
  col->addWidget(ok, 0, Qt::AlignHCenter);
}

UserWalletVouchView::UserWalletVouchView(const QString& account, std::function<void()> onSuccess,
                                         std::function<void()> dismiss, UserProfileService& service, QWidget* parent)
    : QWidget(parent), userAccount(account), m_onSuccess(std::move(onSuccess)), m_dismiss(std::move(dismiss)),
      m_service(service) {
  using namespace AccountStyle;
  setObjectName(QStringLiteral("userWalletVouchView"));
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet(QStringLiteral("#userWalletVouchView { background: palette(window); border-radius: 12px; }"));
  // Only the width is fixed; the height follows the page, and showResult adjusts it.
  setFixedWidth(400);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(20);
  shadow->setOffset(0, 5);
  shadow->setColor(QColor(0, 0, 0, 51));
  setGraphicsEffect(shadow);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 20, 20, 20);
  col->setSpacing(20);
  auto* header = new QHBoxLayout();
  header->addWidget(label(QStringLiteral("兑换码"), QStringLiteral("headline"), this, false, true));
  header->addStretch();
  m_closeButton = new QPushButton(this);
  m_closeButton->setObjectName(QStringLiteral("voucherCloseButton"));
  m_closeButton->setFlat(true);
  m_closeButton->setIcon(Icons::tinted(QStringLiteral("xmark.circle.fill"), QColor(142, 142, 147)));
  m_closeButton->setIconSize(QSize(20, 20));
  m_closeButton->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
  // Called without a check, here and after a confirmed result, so the dismiss callback must be
  // set; the success callback may be empty.
  connect(m_closeButton, &QPushButton::clicked, this, [this] { m_dismiss(); });
  header->addWidget(m_closeButton);
  col->addLayout(header);
  col->addWidget(walletDivider(this));
  auto* body = new QWidget(this);
  // The form stays in this stack for the sheet's whole life, while result pages are added and
  // removed by showResult.
  m_stack = new QStackedLayout(body);
  m_input = new VoucherInputView(body, [this] { submitVoucher(); });
  m_stack->addWidget(m_input);
  col->addWidget(body);
}

QString UserWalletVouchView::voucherCode() const { return m_input->code(); }

// " ab12 " becomes "AB12", and blanks alone give an empty string; spaces inside the code are kept.
QString UserWalletVouchView::normalizedCode(const QString& typed) { return typed.trimmed().toUpper(); }

void UserWalletVouchView::submitVoucher() {
  // One request at a time: a further submit is ignored until the reply has cleared the flag.
  if (m_isSubmitting) return;
  const QString code = normalizedCode(m_input->code());
  if (code.isEmpty()) {
    // A QString selects the failure alternative, so an empty code shows the error page and no
    // request is sent.
    m_redeemResult = RedeemResult{QStringLiteral("请输入兑换码")};
    return showResult();
  }
  m_isSubmitting = true;
  // Drops the earlier outcome, so m_redeemResult stays empty until the reply arrives.
  m_redeemResult.reset();
  m_input->setSubmitting(true);
  QPointer<UserWalletVouchView> self(this);
  // The request finishes even when the sheet is closed; onSuccess still runs.
  auto onSuccess = m_onSuccess;
  // The callback captures no bare this: with the sheet gone, a success still runs onSuccess and a
  // failure is dropped.
  m_service.redeemVoucher(userAccount, code, [self, onSuccess](AccountResult<VoucherRedeemResult> r) {
    if (r.ok()) {
      if (self) self->m_redeemResult = RedeemResult{r.value()};
      if (onSuccess) onSuccess();
    } else if (self) {
      // Set in place: GCC 12 takes a moved variant's other alternative for uninitialised.
      self->m_redeemResult.emplace().value = r.error().description();
    }
    // Tested after onSuccess has run, as that is outside code which could have destroyed the
    // sheet.
    if (!self) return;
    // The form is unlocked before the page changes, so it is ready for input when the result is
    // dismissed.
    self->m_isSubmitting = false;
    self->m_input->setSubmitting(false);
    self->showResult();
  });
}

void UserWalletVouchView::showResult() {
  if (m_resultView) {
    m_stack->removeWidget(m_resultView);
    m_resultView->hide();
    // Deletion is deferred because the OK button inside this very view may be the caller;
    // destroying it now would pull the button and its handler away in mid-click.
    m_resultView->deleteLater();
    m_resultView = nullptr;
  }
  // With a result up, the close button is hidden and OK is the way out offered by the sheet, so
  // the handler below gets to clear the outcome.
  m_closeButton->setVisible(!m_redeemResult);
  if (!m_redeemResult) return m_stack->setCurrentWidget(m_input);
  // Clearing the outcome first makes the nested showResult go back to the form. m_dismiss comes
  // last, as it may close the sheet and nothing here should run after it.
  m_resultView = new RedeemResultView(*m_redeemResult, [this] {
    m_redeemResult.reset();
    m_input->setCode(QString());
    showResult();
    m_dismiss();
  });
  // The view was made without a parent; adding it to the stack hands it to the body widget.
  m_stack->addWidget(m_resultView);
  m_stack->setCurrentWidget(m_resultView);
  // The result page may need a different height from the form, so the sheet is resized to its new
  // size hint.
  adjustSize();
}
