/*
 * Turns a typed target quota into a price in tickets, shows that price beside the wallet's balance
 * and sends the recharge. The arithmetic at the top is free of widgets and answers none for bad
 * text or figures beyond 64 bits. Text changes, wallet replies and errors all end in refresh(),
 * which recomputes the price from the field and m_roll, so no price is stored. rechargeQuota()
 * checks the target again, sets m_processing and hands the request to the model. When the outcome
 * is unknown the sheet stays open and takes over the model's copy of the roll and a fresh wallet
 * balance.
 */
#include "roll/session/views/RechargeQuotaSheet.h"

#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <limits>

#include "account/LoginManager.h"
#include "platform/Log.h"
#include "roll/session/RollListModel.h"
#include "ui/SystemColors.h"

namespace RechargeQuota {

// The characters are checked by hand because toLongLong() also accepts surrounding spaces. "+1080"
// gives 1080 and "-5" gives -5, which cost() then turns down for a quota of 0 or more; "1 080", a
// lone "+" and the empty text give none. Digits beyond 64 bits pass the loop and fail in
// toLongLong().
std::optional<qint64> parseTarget(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  int start = (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-')) ? 1 : 0;
  if (start == text.size()) return std::nullopt;
  for (int i = start; i < text.size(); ++i)
    if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9')) return std::nullopt;
  bool ok = false;
  const qint64 value = text.toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return value;
}

std::optional<Cost> cost(qint64 picQuota, qint64 target) {
  if (target <= picQuota) return std::nullopt;
  qint64 need = 0;
  // Only a negative quota can overflow here, as the target is already known to be the larger.
  if (__builtin_sub_overflow(target, picQuota, &need)) return std::nullopt;
  // Rounds up with a remainder test, since adding 539 first could overflow near the top of the
  // range. From a quota of 100 to a target of 1000 the need is 900, which is one full block and
  // 360 over: 2 tickets, 1080 pictures.
  const qint64 tickets = need / kQuotaPerTicket + (need % kQuotaPerTicket ? 1 : 0);
  qint64 actual = 0;
  // Rounding up can pass the 64-bit limit even when the need itself fits, because the last block
  // may end beyond it.
  if (__builtin_mul_overflow(tickets, kQuotaPerTicket, &actual)) return std::nullopt;
  return Cost{need, tickets, actual};
}

// A total of 540 with the 1080 button gives 1620.
std::optional<qint64> quickAddTarget(qint64 picQuotaTotal, qint64 increment) {
  qint64 sum = 0;
  if (__builtin_add_overflow(picQuotaTotal, increment, &sum)) return std::nullopt;
  return sum;
}

}  // namespace RechargeQuota

namespace {
QLabel* line(const QString& text, QWidget* parent, bool headline = false) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  if (headline) {
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
  }
  return label;
}

QFrame* rechargeQuotaDivider(QWidget* parent) {
  auto* d = new QFrame(parent);
  d->setFrameShape(QFrame::HLine);
  d->setFrameShadow(QFrame::Plain);
  return d;
}

QString secondaryStyle() { return QStringLiteral("color: %1;").arg(SystemColors::secondaryLabel().name()); }
}  // namespace

RechargeQuotaSheet::RechargeQuotaSheet(const Roll& roll, RollListModel& model, std::function<void()> onSuccess,
                                       QWidget* parent)
    : QDialog(parent), m_roll(roll), m_model(&model), m_onSuccess(std::move(onSuccess)) {
  setModal(true);
  setFixedSize(500, 600);
  auto* column = new QVBoxLayout(this);
  column->setSpacing(20);
  column->setContentsMargins(20, 20, 20, 20);

  auto* heading = line(QStringLiteral("扩充图片额度"), this);
  QFont hf = heading->font();
  hf.setPointSize(17);
  hf.setWeight(QFont::DemiBold);
  heading->setFont(hf);
  column->addWidget(heading, 0, Qt::AlignHCenter);

  // Without both figures there is nothing to count from, so the field, the quick buttons and the
  // two groups are not built and their pointers stay null. The members that use them test for
  // that, and the confirm button stays disabled because the target text is empty.
  if (m_roll.picQuota && m_roll.picQuotaTotal) {
    auto* block = new QWidget(this);
    block->setMaximumWidth(400);
    auto* b = new QVBoxLayout(block);
    b->setSpacing(12);
    b->addWidget(line(QStringLiteral("当前额度"), block, true));
    auto* current = new QHBoxLayout;
    m_remaining = line(QStringLiteral("剩余: %1 张").arg(*m_roll.picQuota), block);
    current->addWidget(m_remaining);
    m_total = line(QStringLiteral("总额度: %1 张").arg(*m_roll.picQuotaTotal), block);
    m_total->setStyleSheet(secondaryStyle());
    current->addWidget(m_total);
    current->addStretch(1);
    b->addLayout(current);
    b->addWidget(rechargeQuotaDivider(block));

    b->addWidget(line(QStringLiteral("目标额度"), block, true));
    m_field = new QLineEdit(block);
    m_field->setPlaceholderText(QStringLiteral("请输入目标图片数量"));
    b->addWidget(m_field);
    auto* quick = new QHBoxLayout;
    quick->setSpacing(8);
    for (size_t i = 0; i < RechargeQuota::kQuickAddIncrements.size(); ++i) {
      const qint64 increment = RechargeQuota::kQuickAddIncrements[i];
      auto* button = new QPushButton(QStringLiteral("+%1").arg(increment), block);
      button->setAutoDefault(false);
      // The total is read at the click, not captured, so the button follows a roll taken over by
      // takeReloadedRoll(). The dereference holds because that method too accepts only a roll with
      // both figures.
      connect(button, &QPushButton::clicked, this, [this, increment] { setTarget(*m_roll.picQuotaTotal, increment); });
      m_quickAdd[i] = button;
      quick->addWidget(button);
    }
    quick->addStretch(1);
    b->addLayout(quick);

    m_costGroup = new QWidget(block);
    auto* c = new QVBoxLayout(m_costGroup);
    c->setContentsMargins(0, 0, 0, 0);
    c->addWidget(rechargeQuotaDivider(m_costGroup));
    c->addWidget(line(QStringLiteral("扩充信息"), m_costGroup, true));
    m_need = line({}, m_costGroup);
    m_tickets = line({}, m_costGroup);
    m_actual = line({}, m_costGroup);
    m_actual->setStyleSheet(secondaryStyle());
    c->addWidget(m_need);
    c->addWidget(m_tickets);
    c->addWidget(m_actual);
    b->addWidget(m_costGroup);

    m_walletGroup = new QWidget(block);
    auto* w = new QVBoxLayout(m_walletGroup);
    w->setContentsMargins(0, 0, 0, 0);
    w->addWidget(rechargeQuotaDivider(m_walletGroup));
    w->addWidget(line(QStringLiteral("钱包余额"), m_walletGroup, true));
    m_walletTickets = line({}, m_walletGroup);
    m_walletAfter = line({}, m_walletGroup);
    w->addWidget(m_walletTickets);
    w->addWidget(m_walletAfter);
    b->addWidget(m_walletGroup);
    column->addWidget(block, 0, Qt::AlignHCenter);
    connect(m_field, &QLineEdit::textChanged, this, [this] { refresh(); });
  }

  // Built for every roll, as refresh() writes to it without a null test.
  m_errorLine = line({}, this);
  m_errorLine->setStyleSheet(QStringLiteral("color: red; font-size: 11px;"));
  m_errorLine->setWordWrap(true);
  column->addWidget(m_errorLine);
  column->addStretch(1);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  buttons->addStretch(1);
  m_cancel = new QPushButton(QStringLiteral("取消"), this);
  m_cancel->setAutoDefault(false);
  m_confirm = new QPushButton(QStringLiteral("确认扩充"), this);
  m_confirm->setAutoDefault(false);
  buttons->addWidget(m_cancel);
  buttons->addWidget(m_confirm);
  buttons->addStretch(1);
  column->addLayout(buttons);
  // Esc reaches reject(), which closes: the cancel shortcut.
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_confirm, &QPushButton::clicked, this, [this] { rechargeQuota(); });
  // Comes last because refresh() uses the error line and the confirm button, which must exist by
  // then. It also hides the still empty cost and wallet groups.
  refresh();
}

QString RechargeQuotaSheet::targetText() const { return m_field ? m_field->text() : QString(); }

void RechargeQuotaSheet::setTargetText(const QString& text) {
  if (m_field) m_field->setText(text);  // textChanged redraws
}

// An overflowing sum clears the field, which leaves no target and disables the confirm button.
void RechargeQuotaSheet::setTarget(qint64 base, qint64 increment) {
  const auto target = RechargeQuota::quickAddTarget(base, increment);
  setTargetText(target ? QString::number(*target) : QString());
}

// Null for an index out of range, and also for a valid one when the roll has no quota figures and
// the buttons were not built.
QPushButton* RechargeQuotaSheet::quickAddButton(int index) const {
  return index >= 0 && index < int(m_quickAdd.size()) ? m_quickAdd[size_t(index)] : nullptr;
}

void RechargeQuotaSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A dialog gets a show event each time it is shown again; the flag limits this automatic wallet
  // request to the first.
  if (!m_walletAsked) {
    m_walletAsked = true;
    loadWalletBalance();
  }
}

// A failed read is only logged and leaves m_wallet as it was, so before a first success the wallet
// group stays hidden and the recharge can still go ahead.
void RechargeQuotaSheet::loadWalletBalance() {
  const auto& user = LoginManager::shared().userInfo.get();
  if (!user || !user->account) return;
  QPointer<RechargeQuotaSheet> guard(this);
  UserProfileService::shared().fetchWallet(*user->account, [guard](AccountResult<WalletInfo> r) {
    if (!r.ok()) {
      Log::line(QStringLiteral("⚠️ [RechargeQuotaView] 查询钱包余额失败: ") + r.error().description());
      return;
    }
    // The sheet may have been closed and deleted while the request ran.
    if (guard) guard->setWalletBalance(r.value());
  });
}

// An empty value hides the wallet group.
void RechargeQuotaSheet::setWalletBalance(const std::optional<WalletInfo>& wallet) {
  m_wallet = wallet;
  refresh();
}

void RechargeQuotaSheet::setError(const std::optional<QString>& message) {
  m_error = message;
  refresh();
}

// Redraws everything that depends on the target, the wallet, the error or m_processing. The
// setters call it, but code that writes m_processing directly must call it afterwards or the
// confirm button keeps its old state.
void RechargeQuotaSheet::refresh() {
  const QString text = targetText();
  const auto target = RechargeQuota::parseTarget(text);
  const qint64 quota = m_roll.picQuota.value_or(0);
  const auto cost = target ? RechargeQuota::cost(quota, *target) : std::nullopt;

  if (m_costGroup) {
    const bool showCost = cost && m_roll.picQuota;
    m_costGroup->setVisible(showCost);
    if (showCost) {
      m_need->setText(QStringLiteral("需要扩充: %1 张").arg(cost->need));
      m_tickets->setText(QStringLiteral("需要消耗: %1 个 ROLL_TICKET").arg(cost->tickets));
      m_actual->setText(QStringLiteral("实际扩充: %1 张").arg(cost->actual));
    }
    // The wallet lines compare the balance with the price, so they need both.
    const bool showWallet = showCost && m_wallet;
    m_walletGroup->setVisible(showWallet);
    if (showWallet) {
      m_walletTickets->setText(QStringLiteral("ROLL_TICKET: %1 个").arg(m_wallet->rollTickets));
      // With 3 tickets, a price of 2 shows 1 left, while a price of 4 shows the shortfall in red.
      // The comparison also keeps the subtraction from going below zero. It changes only this
      // text: the confirm button does not depend on the wallet.
      if (m_wallet->rollTickets >= cost->tickets) {
        m_walletAfter->setText(QStringLiteral("扩充后余额: %1 个").arg(m_wallet->rollTickets - cost->tickets));
        m_walletAfter->setStyleSheet(secondaryStyle());
      } else {
        m_walletAfter->setText(QStringLiteral("余额不足！"));
        m_walletAfter->setStyleSheet(QStringLiteral("color: red; font-weight: 600;"));
      }
    }
  }
  m_errorLine->setVisible(bool(m_error));
  m_errorLine->setText(m_error.value_or(QString()));
  // A target whose cost leaves 64 bits counts as none.
  m_confirm->setEnabled(!m_processing && !text.isEmpty() && target && *target > quota && cost);
}

// Repeats the tests behind the button's state, because this method is public and can be called
// without the button. Each failed test leaves a message and sends nothing.
void RechargeQuotaSheet::rechargeQuota() {
  const auto target = RechargeQuota::parseTarget(targetText());
  if (!target || !m_roll.picQuota) {
    setError(QStringLiteral("请输入有效的目标额度"));
    return;
  }
  if (*target <= *m_roll.picQuota) {
    setError(QStringLiteral("目标额度必须大于当前额度"));
    return;
  }
  // A target whose cost would leave 64 bits is no target.
  if (!RechargeQuota::cost(*m_roll.picQuota, *target)) {
    setError(QStringLiteral("请输入有效的目标额度"));
    return;
  }
  if (m_processing || !m_model) return;
  // Set before setError(), whose refresh() then clears the old message and disables the button in
  // one go.
  m_processing = true;
  setError(std::nullopt);
  QPointer<RechargeQuotaSheet> guard(this);
  // A copy, so that the callback can run after the sheet is gone.
  auto onSuccess = m_onSuccess;
  m_model->rechargePicQuota(m_roll.rollId, *target, [guard, onSuccess](RollResult<RechargePicQuotaData> r) {
    if (r.ok()) {
      Log::line(QStringLiteral("✅ [RechargeQuotaView] 扩充成功: %1 张，消耗 %2 个 ROLL_TICKET")
                    .arg(r.value().picsRecharged)
                    .arg(r.value().rollTicketsUsed));
      if (guard) {
        guard->m_processing = false;
        guard->refresh();
      }
      // The callback may delete the sheet, hence the second test of guard before accept().
      if (onSuccess) onSuccess();
      if (guard) guard->accept();
      return;
    }
    if (!guard) return;
    // Cleared before setError() below, so that its refresh() enables the button again.
    guard->m_processing = false;
    if (RollListModel::rechargeOutcomeUnknown(r.failure())) {
      // The tickets may be spent: the roll as the model has just read it, and the wallet.
      guard->takeReloadedRoll();
      // The balance arrives later and redraws through refresh(), which keeps the error message set
      // in the next step.
      guard->loadWalletBalance();
      guard->setError(RollListModel::rechargeUnknownText());
      return;
    }
    guard->setError(QStringLiteral("扩充失败: ") + r.failure().localizedDescription());
  });
}

// Keeps the old figures when the model is gone, no longer has the roll or lacks a quota figure.
// The typed target stays and is priced anew: if 1000 was typed and the reloaded quota reads 1180,
// the target is no longer above it and the confirm button goes off, which stops a second spending
// for the same target.
void RechargeQuotaSheet::takeReloadedRoll() {
  const auto fresh = m_model ? m_model->roll(m_roll.rollId) : std::nullopt;
  if (!fresh || !fresh->picQuota || !fresh->picQuotaTotal || !m_remaining) return;
  m_roll = *fresh;
  m_remaining->setText(QStringLiteral("剩余: %1 张").arg(*m_roll.picQuota));
  m_total->setText(QStringLiteral("总额度: %1 张").arg(*m_roll.picQuotaTotal));
  refresh();
}

QStringList RechargeQuotaSheet::costLines() const {
  // isHidden() tells whether the group itself was hidden; isVisible() would also be false while
  // the sheet has not been shown.
  if (!m_costGroup || m_costGroup->isHidden()) return {};
  return {m_need->text(), m_tickets->text(), m_actual->text()};
}

QStringList RechargeQuotaSheet::walletLines() const {
  if (!m_walletGroup || m_walletGroup->isHidden()) return {};
  return {m_walletTickets->text(), m_walletAfter->text()};
}
