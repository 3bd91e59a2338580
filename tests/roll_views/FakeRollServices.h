#pragma once
// A roll client and wallet that answer from fields and never touch a network.
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "account/api/UserProfileService.h"
#include "RollBackendFakes.h"
#include "platform/Dispatch.h"
#include "roll/session/RollSyncRuns.h"
#include "roll/session/RollSyncState.h"
#include "roll/session/views/RollSyncPanel.h"

class FakeSyncBackend : public SilentRollBackend {
 public:
  std::optional<QString> existingRollId;  // what readExistingRollId answers
  int readExistingCalls = 0;
  int getOrCreateCalls = 0;               // never answered: the run waits there

  std::function<void()> onReadExisting;   // called as each read comes in

  void readExistingRollId(const QString&, std::function<void(std::optional<QString>)> done) override {
    ++readExistingCalls;
    if (onReadExisting) onReadExisting();
    const auto id = existingRollId;
    Dispatch::mainAsync([done, id] { done(id); });
  }
  void getOrCreateRollId(const QString&, std::function<void(RollResult<QString>)>) override { ++getOrCreateCalls; }

  FolderInRolls inRolls;  // what a look through the person's rolls finds
  int lookUps = 0;
  int bindFoundCalls = 0;
  void lookUpFolder(const QString&, bool, std::function<void(RollResult<FolderInRolls>)> done) override {
    ++lookUps;
    const FolderInRolls found = inRolls;
    Dispatch::mainAsync([done, found] { done(found); });
  }
  void bindFoundRoll(const QString&, const QString& rollId, std::function<void(RollResult<QString>)> done) override {
    ++bindFoundCalls;
    Dispatch::mainAsync([done, rollId] { done(rollId); });
  }

  std::optional<RollSyncError> refusal;  // why the folder could not keep a roll's id
  int refusalChecks = 0;
  void rollIdRefusal(const QString&, std::function<void(std::optional<RollSyncError>)> done) override {
    ++refusalChecks;
    const auto why = refusal;
    Dispatch::mainAsync([done, why] { done(why); });
  }
};

// The signed-in account and its wallet, answered on the next main-queue turn.
struct FakeWallet {
  std::optional<QString> account = QStringLiteral("alice");
  std::optional<WalletInfo> wallet;  // none: the request fails
  int fetches = 0;
};

// Runs of their own over the fake client: every panel made with these shares them.
inline RollSyncPanel::Services fakeServices(std::shared_ptr<FakeSyncBackend> backend, std::shared_ptr<FakeWallet> w) {
  RollSyncPanel::Services s;
  s.runs = std::make_shared<RollSyncRuns>(backend);
  s.currentAccount = [w] { return w->account; };
  s.fetchWallet = [w](const QString&, std::function<void(AccountResult<WalletInfo>)> done) {
    ++w->fetches;
    const auto wallet = w->wallet;
    Dispatch::mainAsync([done, wallet] {
      if (wallet) done(*wallet);
      else done(AccountError::http(500));
    });
  };
  return s;
}
