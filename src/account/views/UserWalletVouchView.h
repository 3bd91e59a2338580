/*
 * Declares the voucher sheet and its pages: an input form, and a result page that wraps a success
 * or an error view. The sheet holds the service, the request state and the outcome, while the form
 * and the result page report back through callbacks. RedeemResult carries the outcome from the
 * sheet to the result page.
 */
#pragma once
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <variant>

#include "account/api/UserProfileService.h"

class QLineEdit;
class QPushButton;
class QStackedLayout;
class QLabel;
class BusyIndicator;

// The outcome of one redemption: what the voucher added, or why it failed.
struct RedeemResult {
  // Index 0 is success, index 1 the failure text. A default-made value holds the first, so a
  // failure has to be assigned explicitly.
  std::variant<VoucherRedeemResult, QString> value;
  bool isSuccess() const { return value.index() == 0; }
};

class VoucherInputView : public QWidget {
  Q_OBJECT
 public:
  VoucherInputView(QWidget* parent, std::function<void()> onSubmit);
  QString code() const;
  void setCode(const QString& code);
  void setSubmitting(bool submitting);

 private:
  void refresh();
  QLineEdit* m_field;
  QPushButton* m_button;
  BusyIndicator* m_spinner;
  QLabel* m_buttonText;
  bool m_submitting = false;
};

class SuccessView : public QWidget {
  Q_OBJECT
 public:
  SuccessView(const VoucherRedeemResult& result, QWidget* parent = nullptr);
};

class VoucherErrorView : public QWidget {
  Q_OBJECT
 public:
  VoucherErrorView(const QString& message, QWidget* parent = nullptr);
};

class RedeemResultView : public QWidget {
  Q_OBJECT
 public:
  RedeemResultView(const RedeemResult& result, std::function<void()> onDismiss, QWidget* parent = nullptr);
};

// The voucher sheet: type or paste a code, see what it added or why not.
class UserWalletVouchView : public QWidget {
  Q_OBJECT
 public:
  UserWalletVouchView(const QString& userAccount, std::function<void()> onSuccess, std::function<void()> dismiss,
                      UserProfileService& service = UserProfileService::shared(), QWidget* parent = nullptr);

  // Fixed for the sheet's lifetime; another account needs a new sheet.
  const QString userAccount;
  QString voucherCode() const;
  bool isSubmitting() const { return m_isSubmitting; }
  const std::optional<RedeemResult>& redeemResult() const { return m_redeemResult; }

  void submitVoucher();
  // Trimmed and upper-cased, as it is sent.
  static QString normalizedCode(const QString& typed);

 private:
  void showResult();
  std::function<void()> m_onSuccess;
  std::function<void()> m_dismiss;
  UserProfileService& m_service;
  bool m_isSubmitting = false;
  // Empty while there is no outcome to show, including during a request.
  std::optional<RedeemResult> m_redeemResult;
  QPushButton* m_closeButton = nullptr;
  VoucherInputView* m_input = nullptr;
  // Null while the form is showing; owned by the widget tree, not by this pointer.
  QWidget* m_resultView = nullptr;
  QStackedLayout* m_stack = nullptr;
};
