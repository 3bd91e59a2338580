#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Observable.h"
#include "roll/client/RollManagerService.h"
#include "roll/client/RollRecords.h"
#include "roll/client/RollSyncError.h"

// The roll list's state: the user's rolls as last loaded, the part the search
// shows, the status filter, the display mode, loading and the last error.
// The list screen owns one and hands it to every cell; the cells ask it for
// archive, reopen, delete and recharge and never send those themselves, so
// each request goes out once.
//
// GUI thread only. Every write of a field emits changed(int(Field::x)).
// Loads overlap freely; only the newest one started may write the lists (a
// load generation drops older answers), and isLoading stays true until it
// has answered.
class RollListModel : public Observable {
  Q_OBJECT
 public:
  enum class Field {
    rolls = 1,
    filteredRolls,
    isLoading,
    errorMessage,
    currentStatus,
    searchText,
    displayMode,
    loadFailed,
  };
  static int f(Field x) { return int(x); }

  // What the quota label is painted in; see quotaColour.
  enum class QuotaColour { red, orange, green };

  // The words of the display mode, also stored under displayModeKey().
  static QString imageMode();  // "image"
  static QString txtMode();    // "txt"
  static QString displayModeKey();  // "RollListDisplayMode"
  static QString archivedStatus();  // "archived"
  static constexpr qint64 kPageSize = 50;
  static constexpr int kMaxDetailRequests = 5;

  // Over RollManagerService::shared().
  explicit RollListModel(QObject* parent = nullptr);
  // Over another client (tests); it must outlive the model.
  explicit RollListModel(RollManagerService& service, QObject* parent = nullptr);
  ~RollListModel() override;

  // Read-only for views: the model writes them.
  // The list as last loaded (archived rolls dropped unless the filter is
  // "archived"), quota filled in where the list lacked it.
  Published<std::vector<Roll>> rolls{this, f(Field::rolls)};
  // What the screen shows: rolls narrowed by searchText.
  Published<std::vector<Roll>> filteredRolls{this, f(Field::filteredRolls)};
  Published<bool> isLoading{this, f(Field::isLoading), false};
  // The text of the last failed operation; retry() runs it again when it
  // was a load.
  Published<std::optional<QString>> errorMessage{this, f(Field::errorMessage)};
  // The status filter of the newest load: none (all but archived), "draft",
  // "active" or "archived".
  Published<std::optional<QString>> currentStatus{this, f(Field::currentStatus)};
  Published<QString> searchText{this, f(Field::searchText)};
  // "txt" or "image".
  Published<QString> displayMode{this, f(Field::displayMode), QStringLiteral("txt")};
  // The newest load failed: `rolls` is not what the service holds (an empty
  // list then says nothing about the account having no rolls).
  Published<bool> loadFailed{this, f(Field::loadFailed), false};

  RollManagerService& service() const { return *m_service; }

  // Loads the first 50 rolls of `status` ("archived": the archived list).
  // `mode` only goes into "RollListCountChanged". `done` runs when this load
  // has answered (also when a newer load made its answer stale).
  void loadRolls(const std::optional<QString>& status, const QString& mode, std::function<void()> done = {});
  // The filter and the display mode as they stand.
  void load(std::function<void()> done = {});
  // The refresh button: the current filter, mode "txt".
  void refresh(std::function<void()> done = {});
  // Sets the filter and loads it (when it differs, or `force`).
  void setStatusFilter(const std::optional<QString>& status, bool force = false);

  // Narrows filteredRolls: rollId or title containing the text, case-insensitive.
  void filterRolls(const QString& searchText);

  // Reads "RollListDisplayMode": "image" or "txt"/absent set the mode, any
  // other value leaves it.
  void restoreDisplayMode();
  // "image" or "txt" (other words are ignored); stored at once.
  void setDisplayMode(const QString& mode);

  // The operations; each sends its request once, and a failed one is never
  // sent again by retry(): the user asks again. `done` (optional) gets
  // whether it succeeded (a delete answered 400 counts as done). Failures
  // land in errorMessage and the log, in the line of the cell that asked.
  enum class Asker { list, card, row };
  void archiveRoll(const QString& rollId, std::function<void(bool)> done = {}, Asker asker = Asker::list);
  void reopenRoll(const QString& rollId, std::function<void(bool)> done = {}, Asker asker = Asker::list);
  void deleteRoll(const QString& rollId, std::function<void(bool)> done = {}, Asker asker = Asker::list);
  // Raises the roll's quota to `targetPicCount`; on success the roll takes the
  // new figures and the list reloads. `done` gets the service's answer.
  // A failure that leaves the outcome unknown (no answer, or a success that
  // could not be read) reloads the list first, so the roll shows whether the
  // tickets were spent, and says so in errorMessage.
  void rechargePicQuota(const QString& rollId, qint64 targetPicCount,
                        std::function<void(RollResult<RechargePicQuotaData>)> done = {});
  // The recharge was sent but no clear answer came back: the service may have charged.
  static bool rechargeOutcomeUnknown(const RollFailure& failure);
  static QString rechargeUnknownText();

  // Whether errorMessage has a load to run again.
  bool canRetry() const { return bool(m_retry); }
  // Runs the last failed load again (errorMessage cleared first). Only reads
  // are repeated: nothing that changes a roll or spends tickets or quota.
  void retry();
  void clearError();

  // The roll with that id in `rolls`, if listed.
  std::optional<Roll> roll(const QString& rollId) const;

  // The quota rule of the cells: none when either figure is missing; with a
  // total of 0, green for a positive quota and red otherwise; else by
  // quota / total: above 0.5 green, above 0.2 orange, else red.
  static std::optional<QuotaColour> quotaColour(std::optional<qint64> picQuota, std::optional<qint64> picQuotaTotal);
  static std::optional<QuotaColour> quotaColour(const Roll& roll);
  // "300/540", or none when either figure is missing.
  static std::optional<QString> quotaText(const Roll& roll);
  // A roll is closed when its status is "archived" or closedAt is present.
  static bool isClosed(const Roll& roll);

 private:
  struct BackfillRun;
  void applyLoaded(quint64 generation, const std::optional<QString>& status, const QString& mode,
                   std::vector<Roll> list, std::function<void()> done);
  void backfillQuota(quint64 generation, std::function<void()> done);
  void startDetail(const std::shared_ptr<BackfillRun>& run);
  void removeRollLocally(const QString& rollId, const std::optional<QString>& postMode);
  // `retryRead`: the load to run again, none for any other operation.
  void failed(const RollFailure& failure, std::function<void()> retryRead = {});
  void postCount(const QString& mode);
  void applySearch();

  QPointer<RollManagerService> m_service;
  quint64 m_loadGeneration = 0;
  std::function<void()> m_retry;
};
