#pragma once
#include <QWidget>
#include <functional>

class LoginManager;
class UserProfileViewModel;
class UserWalletVouchView;
class QVBoxLayout;
class QPushButton;

// The profile panel over the main window: profile and wallet side by side,
// voucher redemption, sign-out. It closes by posting "CloseUserProfile".
class UserProfileView : public QWidget {
  Q_OBJECT
 public:
  using ViewModelFactory = std::function<UserProfileViewModel*()>;
  UserProfileView(LoginManager& loginManager, std::function<void()> onLogout, QWidget* parent = nullptr,
                  ViewModelFactory makeViewModel = {});

  UserProfileViewModel& viewModel() const { return *m_viewModel; }
  bool showVoucherView() const { return m_showVoucherView; }
  void setShowVoucherView(bool on);
  UserWalletVouchView* voucherView() const { return m_voucherView; }
  QSize sizeHint() const override { return {800, 500}; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // Escape closes the voucher sheet alone while it is up.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void rebuildProfileColumn();
  void rebuildWalletColumn();

  LoginManager& m_loginManager;
  std::function<void()> m_onLogout;
  UserProfileViewModel* m_viewModel = nullptr;
  bool m_showVoucherView = false;
  QVBoxLayout* m_profileColumn = nullptr;
  QVBoxLayout* m_walletColumn = nullptr;
  QWidget* m_profileContent = nullptr;
  QWidget* m_walletContent = nullptr;
  QPushButton* m_redeemButton = nullptr;
  QWidget* m_sheetCover = nullptr;
  UserWalletVouchView* m_voucherView = nullptr;
};
