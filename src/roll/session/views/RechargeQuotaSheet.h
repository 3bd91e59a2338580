#pragma once
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QtGlobal>
#include <array>
#include <functional>
#include <optional>

#include "account/api/UserProfileService.h"
#include "roll/client/RollRecords.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class RollListModel;

// The arithmetic of the recharge sheet: one ROLL_TICKET buys a block of 540
// pictures, and every cost is counted in whole blocks.
namespace RechargeQuota {
inline constexpr qint64 kQuotaPerTicket = 540;
inline constexpr std::array<qint64, 3> kQuickAddIncrements{540, 1080, 1620};

// A typed target: an optional "+" or "-" and decimal digits, nothing else,
// within 64 bits; none otherwise.
std::optional<qint64> parseTarget(const QString& text);

struct Cost {
  qint64 need = 0;     // target - picQuota
  qint64 tickets = 0;  // need / 540, rounded up
  qint64 actual = 0;   // tickets * 540
  bool operator==(const Cost&) const = default;
};
// What raising `picQuota` to `target` costs; none when the target is not
// above the quota or the figures would leave 64 bits.
std::optional<Cost> cost(qint64 picQuota, qint64 target);
// A quick-add button's target: the total plus the increment; none on overflow.
std::optional<qint64> quickAddTarget(qint64 picQuotaTotal, qint64 increment);
}  // namespace RechargeQuota

// The modal sheet that raises one roll's picture quota. The request goes
// through the list model (it sends it once and reloads the list on success;
// the sheet may outlive the cell that opened it, not the model's answer);
// the sheet calls `onSuccess` and closes. A recharge in flight completes even
// when the sheet is gone.
class RechargeQuotaSheet : public QDialog {
  Q_OBJECT
 public:
  RechargeQuotaSheet(const Roll& roll, RollListModel& model, std::function<void()> onSuccess,
                     QWidget* parent = nullptr);

  const Roll& roll() const { return m_roll; }
  // The typed target text; writing it redraws the cost and wallet groups.
  QString targetText() const;
  void setTargetText(const QString& text);
  // "+540" etc.: the total plus the increment into the field.
  void setTarget(qint64 base, qint64 increment);

  // Reads the signed-in user's wallet (nothing without an account).
  void loadWalletBalance();
  void setWalletBalance(const std::optional<WalletInfo>& wallet);
  std::optional<WalletInfo> walletBalance() const { return m_wallet; }

  // "确认扩充": checks the target, then asks the model once.
  void rechargeQuota();
  bool isProcessing() const { return m_processing; }
  std::optional<QString> errorMessage() const { return m_error; }

  QLineEdit* targetField() const { return m_field; }
  QPushButton* quickAddButton(int index) const;
  QPushButton* confirmButton() const { return m_confirm; }
  QPushButton* cancelButton() const { return m_cancel; }
  // The cost group's lines, empty while it is hidden.
  QStringList costLines() const;
  // The wallet group's lines, empty while it is hidden.
  QStringList walletLines() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  void setError(const std::optional<QString>& message);
  // After a recharge whose outcome is unknown: the roll as the model reloaded it.
  void takeReloadedRoll();

  Roll m_roll;
  QPointer<RollListModel> m_model;
  std::function<void()> m_onSuccess;
  std::optional<WalletInfo> m_wallet;
  std::optional<QString> m_error;
  bool m_processing = false;
  bool m_walletAsked = false;

  QLabel* m_remaining = nullptr;
  QLabel* m_total = nullptr;
  QLineEdit* m_field = nullptr;
  std::array<QPushButton*, 3> m_quickAdd{};
  QWidget* m_costGroup = nullptr;
  QLabel* m_need = nullptr;
  QLabel* m_tickets = nullptr;
  QLabel* m_actual = nullptr;
  QWidget* m_walletGroup = nullptr;
  QLabel* m_walletTickets = nullptr;
  QLabel* m_walletAfter = nullptr;
  QLabel* m_errorLine = nullptr;
  QPushButton* m_confirm = nullptr;
  QPushButton* m_cancel = nullptr;
};
