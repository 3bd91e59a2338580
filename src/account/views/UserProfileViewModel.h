#pragma once
#include <QString>
#include <functional>
#include <optional>

#include "account/api/UserProfileService.h"
#include "platform/Observable.h"

// Loads the profile and then the wallet for the profile panel.
class UserProfileViewModel : public Observable {
  Q_OBJECT
 public:
  enum class Field { userProfile = 1, walletInfo, isLoadingProfile, isLoadingWallet, profileError, walletError };

  explicit UserProfileViewModel(UserProfileService& service = UserProfileService::shared(), QObject* parent = nullptr);

  Published<std::optional<UserProfileInfo>> userProfile{this, int(Field::userProfile)};
  Published<std::optional<WalletInfo>> walletInfo{this, int(Field::walletInfo)};
  Published<bool> isLoadingProfile{this, int(Field::isLoadingProfile), false};
  Published<bool> isLoadingWallet{this, int(Field::isLoadingWallet), false};
  Published<std::optional<QString>> profileError{this, int(Field::profileError)};
  Published<std::optional<QString>> walletError{this, int(Field::walletError)};

  // No account: both columns say "未登录" and nothing loads. Otherwise the
  // profile, then (whatever became of it) the wallet.
  virtual void loadData(const std::optional<QString>& account);
  virtual void loadUserProfile(std::function<void()> done = {});
  virtual void loadWallet(const QString& account, std::function<void()> done = {});

 private:
  UserProfileService& m_service;
};
