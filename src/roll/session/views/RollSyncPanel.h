#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>

#include "account/api/UserProfileService.h"

class ChromeButton;
class CreateRollConfirmationDialog;
class CreateRollSuccessView;
class InsufficientBalanceAlert;
class QLabel;
class QProgressBar;
class RollSyncRuns;
class RollSyncState;

// The sync panel of one folder: the start and cancel buttons, the progress bar
// and the status line over the folder's RollSyncState, and the decision before
// a run: a folder without a roll costs a ROLL-TICKET, so the wallet is read,
// the person's rolls are looked through for its pictures (found: no roll is
// bought) and the creation confirmed first with what it costs. A new folder gets a new panel; the run itself
// belongs to RollSyncRuns, so a panel going away leaves it running and the
// next panel of that folder shows it.
class RollSyncPanel : public QWidget {
  Q_OBJECT
 public:
  // The wallet and the runs the panel talks to; empty members take the
  // standard ones (the signed-in account, UserProfileService, the session's runs).
  struct Services {
    std::shared_ptr<RollSyncRuns> runs;
    std::function<std::optional<QString>()> currentAccount;
    std::function<void(const QString& account, std::function<void(AccountResult<WalletInfo>)> done)> fetchWallet;
  };

  RollSyncPanel(std::optional<QString> folderPath, bool autoStart, bool isExistingRoll,
                std::optional<QString> existingRollId, QWidget* parent = nullptr, Services services = {});
  ~RollSyncPanel() override;

  // "sync-" and the folder, or "sync-nil": another folder, another panel.
  static QString identityFor(const std::optional<QString>& folderPath);
  QString identity() const { return identityFor(m_folderPath); }

  const std::optional<QString>& folderPath() const { return m_folderPath; }
  bool isExistingRoll() const { return m_isExistingRoll; }
  const std::optional<QString>& existingRollId() const { return m_existingRollId; }
  RollSyncState& state() const { return *m_state; }

  // Only a change from false to true starts (0.3 s later, with a folder).
  void setAutoStart(bool autoStart);
  bool autoStart() const { return m_autoStart; }

  // The start button's action: wallet check, confirmation, then the run.
  void startSyncFlow();
  void confirmCreateRoll();
  void cancelSync();
  void handleNewRollCreated(const QString& rollId);
  void dismissCreateSuccess();
  // The success sheet stands clear of `area` as a whole where the screen
  // allows it (the roll panel holding this one, sized for the list and so
  // often much taller), else of this panel.
  void keepSheetClearOf(QWidget* area);

  // Puts `rollId` into the folder's ".idx_rollid" (in its parent) unless it
  // holds it already, on the binding's worker; failures are only logged, with
  // `component` in brackets. `done` on the GUI thread once it has landed.
  static void writeRollIdFile(const QString& rollId, const QString& folderPath,
                              const QString& component = QStringLiteral("RollSynUIView"),
                              std::function<void()> done = {});

  // The view state, for the screen's tests.
  bool showInsufficientBalanceAlert() const { return m_showInsufficient; }
  bool showCreateConfirmationDialog() const { return m_showConfirmation; }
  bool showCreateSuccessView() const { return m_showSuccess; }
  const std::optional<WalletInfo>& walletBalance() const { return m_wallet; }
  const std::optional<QString>& createdRollId() const { return m_createdRollId; }
  std::optional<qint64> newBalanceAfterCreate() const { return m_newBalanceAfterCreate; }
  // The sheets on screen (null when not shown).
  InsufficientBalanceAlert* insufficientBalanceAlert() const { return m_insufficientSheet; }
  CreateRollConfirmationDialog* createConfirmationDialog() const { return m_confirmationSheet; }
  CreateRollSuccessView* createSuccessView() const { return m_successSheet; }

  ChromeButton* startButton() const { return m_start; }
  ChromeButton* cancelButton() const { return m_cancel; }
  QProgressBar* progressBar() const { return m_bar; }
  // The status line as read: headline and detail together.
  QString statusText() const;
  QString statusHeadline() const;
  QLabel* statusHeadlineLabel() const { return m_head; }
  QLabel* statusDetailLabel() const { return m_detail; }
  // Empty while hidden.
  QString elapsedText() const;

 signals:
  // The height the panel needs at its width changed (a status line wrapping
  // onto more lines or fewer): its host sizes it again.
  void wantedHeightChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildLayout();
  void refresh();
  void askForHeight();
  void syncSheets();
  void placeSuccessSheet();
  void fetchCurrentUserWallet(std::function<void(AccountResult<WalletInfo>)> done);
  void continueStart();
  void lookUpBeforeBuying();
  void startRun(bool mayCreateRoll);

  std::optional<QString> m_folderPath;
  bool m_autoStart;
  bool m_isExistingRoll;
  std::optional<QString> m_existingRollId;
  Services m_services;
  RollSyncState* m_state = nullptr;

  bool m_checking = false;  // between the start press and the run or a sheet
  bool m_showInsufficient = false;
  bool m_showConfirmation = false;
  bool m_showSuccess = false;
  std::optional<WalletInfo> m_wallet;
  std::optional<QString> m_createdRollId;
  std::optional<qint64> m_newBalanceAfterCreate;
  std::optional<qint64> m_folderPictures;  // what a new roll's sheet says it would take of the quota
  QString m_archivedNote;  // the sheet's word on an archived roll holding the pictures

  InsufficientBalanceAlert* m_insufficientSheet = nullptr;
  CreateRollConfirmationDialog* m_confirmationSheet = nullptr;
  CreateRollSuccessView* m_successSheet = nullptr;
  QPointer<QWidget> m_sheetClearOf;

  ChromeButton* m_start = nullptr;
  ChromeButton* m_cancel = nullptr;
  QProgressBar* m_bar = nullptr;
  QLabel* m_head = nullptr;
  QLabel* m_detail = nullptr;
  QLabel* m_elapsed = nullptr;
  int m_wantedHeight = -1;
};
