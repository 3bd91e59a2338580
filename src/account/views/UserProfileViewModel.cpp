/*
 * Fetches the profile and then the wallet, publishing the loading, data and error fields that the
 * panel redraws from.
 */
#include "account/views/UserProfileViewModel.h"

#include <QPointer>

UserProfileViewModel::UserProfileViewModel(UserProfileService& service, QObject* parent)
    : Observable(parent), m_service(service) {}

void UserProfileViewModel::loadData(const std::optional<QString>& account) {
  if (!account) {
    profileError = QStringLiteral("未登录");
    walletError = QStringLiteral("未登录");
    return;
  }
  QPointer<UserProfileViewModel> self(this);
  const QString a = *account;
  loadUserProfile([self, a] {
    if (self) self->loadWallet(a);
  });
}

void UserProfileViewModel::loadUserProfile(std::function<void()> done) {
  isLoadingProfile = true;
  profileError = std::nullopt;
  // The result comes back directly, so done runs before this method returns. A failed fetch leaves
  // an earlier userProfile in place.
  const auto r = m_service.fetchUserProfile();
  if (r.ok()) userProfile = r.value();
  else profileError = r.error().description();
  isLoadingProfile = false;
  if (done) done();
}

void UserProfileViewModel::loadWallet(const QString& account, std::function<void()> done) {
  isLoadingWallet = true;
  walletError = std::nullopt;
  // The reply may come after the model is gone; the guarded pointer is then null, and done is not
  // called either.
  QPointer<UserProfileViewModel> self(this);
  m_service.fetchWallet(account, [self, done](AccountResult<WalletInfo> r) {
    if (!self) return;
    if (r.ok()) self->walletInfo = r.value();
    else self->walletError = r.error().description();
    self->isLoadingWallet = false;
    if (done) done();
  });
}
