#pragma once
#include <QColor>
#include <QDialog>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

// The three sheets around spending a ROLL-TICKET on a new roll. They hold only
// what the caller passes and report the choice through its callbacks; the
// caller closes them. Esc or the window's close hides the sheet first and then
// reports it as the dismiss / cancel callback.

// The smallest multiple of 540 holding `count` (one ticket per block); 0 below
// 1. Counts whose block would not fit 64 bits give the largest block that does.
qint64 roundedUpToRollQuotaBlock(qint64 count);

// "%lld ROLL-TICKETS".
QString rollTicketFigure(qint64 tickets);

class InsufficientBalanceAlert : public QDialog {
  Q_OBJECT
 public:
  InsufficientBalanceAlert(qint64 currentBalance, qint64 required, std::function<void()> onDismiss,
                           std::function<void()> onRedeem = {}, QWidget* parent = nullptr);

  qint64 currentBalance() const { return m_currentBalance; }
  qint64 required() const { return m_required; }
  QString currentBalanceText() const;
  QString requiredText() const;
  QPushButton* okButton() const { return m_ok; }
  QPushButton* redeemButton() const { return m_redeem; }  // null without a redeem callback

  void reject() override;

 private:
  qint64 m_currentBalance;
  qint64 m_required;
  std::function<void()> m_onDismiss;
  std::function<void()> m_onRedeem;
  QLabel* m_current = nullptr;
  QLabel* m_needed = nullptr;
  QPushButton* m_ok = nullptr;
  QPushButton* m_redeem = nullptr;
};

class CreateRollConfirmationDialog : public QDialog {
  Q_OBJECT
 public:
  // `pictures`: the folder's pictures the new roll would take of its quota
  // (shown with the ticket among what the creation costs), when known.
  // `note`: what the person should know first (the pictures are in an
  // archived roll), shown above the costs; empty: none.
  CreateRollConfirmationDialog(qint64 currentBalance, std::function<void()> onConfirm, std::function<void()> onCancel,
                               QWidget* parent = nullptr, std::optional<qint64> pictures = std::nullopt,
                               const QString& note = QString());

  qint64 currentBalance() const { return m_currentBalance; }
  // The balance after creation, as shown, and the colour it is drawn in.
  QString balanceAfterText() const;
  QColor balanceAfterColor() const;
  // Orange at 2 or less: the user is about to run out.
  static bool balanceAfterIsLow(qint64 balanceAfter) { return balanceAfter <= 2; }
  // The quota row's value ("%lld 张"), empty when the count is not shown.
  QString pictureCostText() const;
  QString noteText() const;  // empty when none is shown
  QPushButton* confirmButton() const { return m_confirm; }
  QPushButton* cancelButton() const { return m_cancel; }

  void reject() override;  // Esc: hidden, then as "取消"

 private:
  qint64 m_currentBalance;
  std::function<void()> m_onConfirm;
  std::function<void()> m_onCancel;
  QLabel* m_after = nullptr;
  QLabel* m_pictures = nullptr;
  QLabel* m_note = nullptr;
  QColor m_afterColor;
  QPushButton* m_confirm = nullptr;
  QPushButton* m_cancel = nullptr;
};

class CreateRollSuccessView : public QDialog {
  Q_OBJECT
 public:
  CreateRollSuccessView(const QString& rollId, qint64 newBalance, std::function<void()> onDismiss,
                        QWidget* parent = nullptr);

  QString rollId() const { return m_rollId; }
  qint64 newBalance() const { return m_newBalance; }
  QLabel* rollIdLabel() const { return m_idLabel; }
  QString newBalanceText() const;
  QPushButton* okButton() const { return m_ok; }

  void reject() override;

 private:
  QString m_rollId;
  qint64 m_newBalance;
  std::function<void()> m_onDismiss;
  QLabel* m_idLabel = nullptr;
  QLabel* m_balance = nullptr;
  QPushButton* m_ok = nullptr;
};
