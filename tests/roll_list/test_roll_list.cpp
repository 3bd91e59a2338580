// The roll list model and its actions: quota colours, the roll/folder mapping,
// one request per roll operation, newest load wins, errors and retry.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QObject>
#include <deque>
#include <map>

#include "TestThread.h"
#include "TestSupport.h"
#include "core/Prompter.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "roll/client/RollManagerService.h"
#include "roll/session/RollListActions.h"
#include "roll/session/RollListModel.h"

// Drives the roll list model and its actions through whole operations, with a scripted service in
// place of the network, and checks lists, errors, stored mappings and notifications afterwards.
// FakeRollService fixes each answer when the request arrives and delivers it on a later main-queue
// turn, or on demand for held lists, so a test starts an operation and then waits for its callback
// or for isLoading to fall. Posts and ScriptedPrompter stand in for the rest of the program: one
// records notifications, the other answers the folder picker. The tests share the process-wide
// UserDefaults, NotificationCenter and Prompter, so mapping tests clear their keys before and
// after, and both helpers unregister themselves when destroyed.
QEL_TESTS_DRIVE_THE_ENGINE_OFF_THE_GUI_THREAD;

using TestSupport::LogCapture;
using TestSupport::makeTempDir;
using TestSupport::waitUntil;

namespace {

// Builds a complete roll from an id. The default quota of 540/540 matters: the model requests
// details for rolls without a quota, so tests that are not about quotas stay free of detail
// requests and their loads finish with the list answer. An empty title becomes "Title " plus the
// id, e.g. "Title R1", which a search would also see.
Roll makeRoll(const QString& id, const QString& status = QStringLiteral("active"), std::optional<qint64> quota = 540,
              std::optional<qint64> total = 540, const QString& title = {}) {
  Roll r;
  r.rollId = id;
  r.title = title.isEmpty() ? QStringLiteral("Title ") + id : title;
  r.status = status;
  r.picQuota = quota;
  r.picQuotaTotal = total;
  r.createdAt = QStringLiteral("2026-01-02 03:04:05");
  r.updatedAt = r.createdAt;
  return r;
}

// Keeps the order of the rolls, so comparing two of these lists checks order as well as
// membership.
QStringList ids(const std::vector<Roll>& rolls) {
  QStringList out;
  for (const Roll& r : rolls) out << r.rollId;
  return out;
}

// The roll client with scripted answers, always on a later main-queue turn.
// List answers can be held and released in any order.
class FakeRollService : public RollManagerService {
 public:
  FakeRollService() : RollManagerService(QString()) {}

  // Tests read this with operator[], which gives 0 for an operation that was never sent. The keys
  // for changes ("archive", "reopen", "delete", "recharge") are the same as in failures, so one
  // name in a test table serves both maps.
  std::map<QString, int> calls;  // operation -> requests sent
  QStringList detailIds;
  // Raised when a detail request arrives and lowered just before its answer is delivered.
  // maxDetailsInFlight keeps the highest value reached, which shows how many requests the model
  // really ran side by side.
  int detailsInFlight = 0;
  int maxDetailsInFlight = 0;

  // Holds back only the delivery. The request is still counted and its result is already fixed, so
  // changing listAnswer or failures afterwards does not alter a held answer.
  bool holdLists = false;
  // Entries stay in place after release, so an index names the same request for the whole test: 0
  // is the oldest.
  std::deque<std::function<void()>> heldLists;
  // Receives the requested status, with "archived" passed in for the archive request, so one
  // function can answer differently per filter.
  std::function<RollResult<std::vector<Roll>>(const std::optional<QString>&)> listAnswer = [](const auto&) {
    return RollResult<std::vector<Roll>>(std::vector<Roll>{});
  };
  // Per operation: the failure to answer with, none for success.
  std::map<QString, std::optional<RollFailure>> failures;
  // Answers for detail requests by roll id. An id without an entry is answered with HTTP 404,
  // which is how a test makes a single detail fail.
  std::map<QString, Roll> details;

  // The expectations pin the paging: one page of 50 from the start of the list.
  void fetchRolls(qint64 limit, qint64 offset, const std::optional<QString>& status, Done<std::vector<Roll>> done,
                  const QObject*) override {
    EXPECT_EQ(limit, 50);
    EXPECT_EQ(offset, 0);
    ++calls[QStringLiteral("fetchRolls")];
    answerList(status, std::move(done));
  }
  // Counted apart from fetchRolls but answered through the same path, so a failure set for "list"
  // and the hold flag apply here too.
  void fetchArchivedRolls(qint64 limit, qint64, Done<std::vector<Roll>> done, const QObject*) override {
    EXPECT_EQ(limit, 50);
    ++calls[QStringLiteral("fetchArchivedRolls")];
    answerList(QStringLiteral("archived"), std::move(done));
  }
  void fetchRollDetail(const QString& rollId, Done<Roll> done, const QObject*) override {
    ++calls[QStringLiteral("fetchRollDetail")];
    detailIds << rollId;
    // The increment comes before the comparison so that the request now arriving is included in
    // the maximum.
    maxDetailsInFlight = std::max(maxDetailsInFlight, ++detailsInFlight);
    const auto it = details.find(rollId);
    const RollResult<Roll> r = it != details.end() ? RollResult<Roll>(it->second) : RollResult<Roll>(RollSyncError::httpError(404));
    // Captures this for the counter, so the service has to outlive the queued turn.
    Dispatch::mainAsync([this, done, r] {
      // Lowered before done runs: if the model starts the next detail from inside the callback,
      // the finished one must not be counted with it, or a limit of five would be measured as six.
      --detailsInFlight;
      done(r);
    });
  }
  void archiveRoll(const QString& rollId, Done<Roll> done, const QObject*) override { answerRoll(QStringLiteral("archive"), rollId, done); }
  void reopenRoll(const QString& rollId, Done<Roll> done, const QObject*) override { answerRoll(QStringLiteral("reopen"), rollId, done); }
  void deleteRoll(const QString& rollId, Done<DeleteRollData> done, const QObject*) override {
    const QString op = QStringLiteral("delete");
    ++calls[op];
    // The result is chosen now rather than in the queued turn, so a test may change failures as
    // soon as the call has returned.
    const RollResult<DeleteRollData> r = failure(op) ? RollResult<DeleteRollData>(*failure(op))
                                                     : RollResult<DeleteRollData>(DeleteRollData{rollId, QStringLiteral("deleted"), 1, {}});
    Dispatch::mainAsync([done, r] { done(r); });
  }
  // On success the requested target is echoed back as the resulting quota figures.
  void rechargePicQuota(const QString& rollId, qint64 target, Done<RechargePicQuotaData> done, const QObject*) override {
    const QString op = QStringLiteral("recharge");
    ++calls[op];
    const RollResult<RechargePicQuotaData> r =
        failure(op) ? RollResult<RechargePicQuotaData>(*failure(op))
                    : RollResult<RechargePicQuotaData>(RechargePicQuotaData{rollId, target, 1, target, target});
    Dispatch::mainAsync([done, r] { done(r); });
  }

  // Runs the answer directly on the caller's stack, unlike the queued answers, so a test can check
  // the model right after this returns. The slot is replaced by an empty function before the call,
  // which makes a second release of the same index do nothing.
  void releaseList(size_t index) {
    auto fn = std::move(heldLists[index]);
    heldLists[index] = [] {};
    fn();
  }

 private:
  // No entry and an entry holding nullopt both mean success.
  std::optional<RollFailure> failure(const QString& op) const {
    const auto it = failures.find(op);
    return it == failures.end() ? std::nullopt : it->second;
  }
  void answerList(const std::optional<QString>& status, Done<std::vector<Roll>> done) {
    // A failure set for "list" takes precedence over listAnswer. Both are consulted at request
    // time, so two held loads can carry different outcomes.
    const RollResult<std::vector<Roll>> r = failure(QStringLiteral("list")) ? RollResult<std::vector<Roll>>(*failure(QStringLiteral("list")))
                                                                           : listAnswer(status);
    if (holdLists) {
      heldLists.push_back([done, r] { done(r); });
      return;
    }
    Dispatch::mainAsync([done, r] { done(r); });
  }
  // Shared by archive and reopen. A success returns a fresh active roll with the default title,
  // even for archive, so tests judge the outcome by the model's lists and not by the status in
  // this answer.
  void answerRoll(const QString& op, const QString& rollId, Done<Roll> done) {
    ++calls[op];
    const RollResult<Roll> r = failure(op) ? RollResult<Roll>(*failure(op)) : RollResult<Roll>(makeRoll(rollId));
    Dispatch::mainAsync([done, r] { done(r); });
  }
};

// Loads and waits for the answer.
void loadAndWait(RollListModel& model, const std::optional<QString>& status = std::nullopt) {
  bool done = false;
  model.loadRolls(status, QStringLiteral("txt"), [&] { done = true; });
  // ASSERT_TRUE leaves only this helper. If the answer does not come, the test is marked failed
  // but its body goes on after the call. The callback is expected for failed loads as well, and
  // the error tests depend on that.
  ASSERT_TRUE(waitUntil([&] { return done; }));
}

// Records the notifications of some names, in order.
class Posts : public QObject {
 public:
  // Observing starts here, so an instance has to be created before the action whose notifications
  // are to be recorded.
  explicit Posts(const QStringList& names) {
    for (const QString& name : names)
      NotificationCenter::defaultCenter().addObserver(name, this, [this](const Notification& n) { seen.push_back(n); });
  }
  // The center outlives this object and the observers capture this, so they must be removed before
  // seen is destroyed.
  ~Posts() override { NotificationCenter::defaultCenter().removeObservers(this); }
  QStringList names() const {
    QStringList out;
    for (const Notification& n : seen) out << n.name;
    return out;
  }
  std::vector<Notification> seen;
};

// A folder picker answering from a script.
class ScriptedPrompter : public Prompter {
 public:
  // What the picker returns: a path, or nullopt for a cancelled choice.
  std::optional<QString> answer;
  int asked = 0;
  QString initial, prompt, message;
  // Installed as the global prompter for exactly the lifetime of this object. The destructor takes
  // it out again so that no later request reaches a dead object, and two instances must not
  // overlap, since the first one destroyed would uninstall the other.
  ScriptedPrompter() { Prompter::install(this); }
  ~ScriptedPrompter() override { Prompter::install(nullptr); }
  void labelError(const QString&) override {}
  void chooseFolder(const QString& initialFolder, const QString& p, const QString& m, FolderAnswer done) override {
    ++asked;
    initial = initialFolder;
    prompt = p;
    message = m;
    // Copied so that the queued answer needs neither this object nor a later value of the member.
    const auto a = answer;
    Dispatch::mainAsync([done, a] { done(a); });
  }
};

// Removes both directions of the mapping by key prefix and leaves other settings alone. The store
// is shared by the tests of the process, so a leftover pair would otherwise be released or opened
// by the next one.
void clearMappings() {
  UserDefaults& d = UserDefaults::standard();
  for (const QString& key : d.keys())
    if (key.startsWith(QStringLiteral("rollId_")) || key.startsWith(QStringLiteral("folderPath_"))) d.remove(key);
}

// Used for keys expected to have a value. Where a key must be gone, the tests ask contains(),
// which does not depend on what string() returns for a key that is not there.
QString stored(const QString& key) { return UserDefaults::standard().string(key); }

}  // namespace

// The limits belong to the lower band: 108/540 is exactly 20% and red, 109 is already orange,
// 270/540 is exactly 50% and still orange, 271 is green. A total of zero must still give a colour,
// decided by the quota: 0 is red, 5 is green. If either number is missing there is no colour at
// all.
TEST(RollListQuota, ColourFollowsTheShareOfTheTotal) {
  using C = RollListModel::QuotaColour;
  struct Case {
    std::optional<qint64> quota, total;
    std::optional<C> colour;
  };
  const Case cases[] = {
      {108, 540, C::red},    {540, 540, C::green},  {109, 540, C::orange}, {270, 540, C::orange},
      {271, 540, C::green},  {0, 540, C::red},      {0, 0, C::red},        {5, 0, C::green},
      {std::nullopt, 540, std::nullopt},            {300, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // The -1 only labels a missing number in the failure output. The call under test gets the
    // empty optional.
    SCOPED_TRACE(QStringLiteral("%1/%2").arg(c.quota.value_or(-1)).arg(c.total.value_or(-1)).toStdString());
    EXPECT_EQ(RollListModel::quotaColour(c.quota, c.total), c.colour);
    const Roll roll = makeRoll(QStringLiteral("R"), QStringLiteral("active"), c.quota, c.total);
    // The overload taking a roll must agree with the one taking two numbers, and a quota text
    // exists exactly when a colour does, so a view never has one without the other.
    EXPECT_EQ(RollListModel::quotaColour(roll), c.colour);
    EXPECT_EQ(RollListModel::quotaText(roll).has_value(), c.colour.has_value());
  }
  EXPECT_EQ(RollListModel::quotaText(makeRoll(QStringLiteral("R"), QStringLiteral("active"), 300, 540)), QStringLiteral("300/540"));
}

// A pair is stored as two keys, rollId_<id> holding the folder and folderPath_<folder> holding the
// id. Saving has to keep them one to one, so a new pair must remove the keys that still connect
// either side to its former partner.
TEST(RollFolderMapping, ANewPairReleasesTheOldPartnersOnBothSides) {
  clearMappings();
  RollListActions::saveRollFolderMapping(QStringLiteral("R1"), QStringLiteral("/cards/A"));
  EXPECT_EQ(stored(QStringLiteral("rollId_R1")), QStringLiteral("/cards/A"));
  EXPECT_EQ(stored(QStringLiteral("folderPath_/cards/A")), QStringLiteral("R1"));

  // The roll moves to another folder: A no longer names it.
  RollListActions::saveRollFolderMapping(QStringLiteral("R1"), QStringLiteral("/cards/B/"));
  // The path was given as "/cards/B/" but is stored without the trailing slash. Both spellings
  // must lead to one folderPath_ key, or the same folder could belong to two rolls.
  EXPECT_EQ(stored(QStringLiteral("rollId_R1")), QStringLiteral("/cards/B"));
  EXPECT_FALSE(UserDefaults::standard().contains(QStringLiteral("folderPath_/cards/A")));

  // Another roll takes B: R1 no longer has a folder.
  RollListActions::saveRollFolderMapping(QStringLiteral("R2"), QStringLiteral("/cards/B"));
  EXPECT_FALSE(UserDefaults::standard().contains(QStringLiteral("rollId_R1")));
  EXPECT_EQ(stored(QStringLiteral("folderPath_/cards/B")), QStringLiteral("R2"));
  EXPECT_EQ(stored(QStringLiteral("rollId_R2")), QStringLiteral("/cards/B"));

  // A key that no longer points back belongs to another pair and stays.
  UserDefaults::standard().set(QStringLiteral("rollId_R3"), QStringLiteral("/cards/C"));
  // Sets up a one-sided link: R3 points to C, while C and R9 point to each other. When R3 moves to
  // D, the key of C may be removed only if it names R3. It names R9, so it has to stay.
  UserDefaults::standard().set(QStringLiteral("folderPath_/cards/C"), QStringLiteral("R9"));
  UserDefaults::standard().set(QStringLiteral("rollId_R9"), QStringLiteral("/cards/C"));
  RollListActions::saveRollFolderMapping(QStringLiteral("R3"), QStringLiteral("/cards/D"));
  EXPECT_EQ(stored(QStringLiteral("folderPath_/cards/C")), QStringLiteral("R9"));
  EXPECT_EQ(stored(QStringLiteral("rollId_R9")), QStringLiteral("/cards/C"));

  // Writing the same pair again keeps it.
  RollListActions::saveRollFolderMapping(QStringLiteral("R2"), QStringLiteral("/cards/B"));
  // Here the former partners are the pair itself. Releasing them after the write, or without
  // comparing, would delete what was just stored.
  EXPECT_EQ(stored(QStringLiteral("rollId_R2")), QStringLiteral("/cards/B"));
  EXPECT_EQ(stored(QStringLiteral("folderPath_/cards/B")), QStringLiteral("R2"));
  clearMappings();
}

// A stored path is handed out only while it is a directory. Looking it up must not change the
// mapping in any case, so that a folder on an unmounted card is found again once the card is back.
TEST(RollFolderMapping, OnlyADirectoryIsUsedAndAMissingOneKeepsItsMapping) {
  clearMappings();
  const QString root = makeTempDir(QStringLiteral("mapping"));
  const QString folder = root + QStringLiteral("/shoot");
  const QString file = root + QStringLiteral("/file.jpg");
  ASSERT_TRUE(QDir().mkpath(folder));
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  struct Case {
    const char* name;
    QString path;  // empty: no mapping
    bool usable;
  };
  const Case cases[] = {
      {"directory", folder, true},
      {"absent (card not mounted)", root + QStringLiteral("/card/DCIM"), false},
      {"a file", file, false},
      {"no mapping", QString(), false},
  };
  // The order of these three matters: the model uses the service and the actions use the model,
  // and reverse destruction takes the users down first.
  FakeRollService service;
  RollListModel model(service);
  RollListActions actions(model);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearMappings();
    if (!c.path.isEmpty()) RollListActions::saveRollFolderMapping(QStringLiteral("R1"), c.path);
    // The outer optional tells whether the callback has run, the inner one is its answer. A plain
    // optional could not tell "no folder" from "not answered yet".
    std::optional<std::optional<QString>> answer;
    actions.folderPathForRoll(QStringLiteral("R1"), [&](std::optional<QString> p) { answer = p; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->has_value(), c.usable);
    if (c.usable) { EXPECT_EQ(**answer, c.path); }
    // Checked for unusable paths too: both keys must survive a failed lookup.
    if (!c.path.isEmpty()) {
      EXPECT_EQ(stored(QStringLiteral("rollId_R1")), c.path);
      EXPECT_EQ(stored(QStringLiteral("folderPath_") + c.path), QStringLiteral("R1"));
    }
  }
  clearMappings();
}

// Opening a roll uses its mapped directory without asking. If there is no mapping, or the folder
// is gone, the picker is shown once and its choice becomes the new mapping. A cancelled picker or
// a chosen file opens nothing.
TEST(RollFolderMapping, OpeningARollHandsOffItsFolderOrAsksForOne) {
  const QString root = makeTempDir(QStringLiteral("open"));
  const QString mapped = root + QStringLiteral("/mapped");
  const QString chosen = root + QStringLiteral("/chosen");
  const QString file = root + QStringLiteral("/file.txt");
  ASSERT_TRUE(QDir().mkpath(mapped));
  ASSERT_TRUE(QDir().mkpath(chosen));
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  struct Case {
    const char* name;
    QString mappedPath;             // empty: none
    std::optional<QString> answer;  // what the picker gives
    // Number of times the picker must have been shown. It is 0 only for the usable mapping, where
    // the scripted answer plays no part.
    int asked;
    std::optional<QString> opened;
  };
  const Case cases[] = {
      {"mapped directory", mapped, QString(), 0, mapped},
      {"missing folder, one chosen", root + QStringLiteral("/gone"), chosen, 1, chosen},
      {"no mapping, one chosen", QString(), chosen, 1, chosen},
      {"chooser cancelled", QString(), std::nullopt, 1, std::nullopt},
      {"a file chosen", QString(), file, 1, std::nullopt},
  };
  FakeRollService service;
  RollListModel model(service);
  RollListActions actions(model);
  const Roll roll = makeRoll(QStringLiteral("R7"), QStringLiteral("active"), 1, 2, QStringLiteral("Wedding"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearMappings();
    if (!c.mappedPath.isEmpty()) RollListActions::saveRollFolderMapping(roll.rollId, c.mappedPath);
    // Created anew for each case, so asked starts at zero and the previous instance is already
    // uninstalled.
    ScriptedPrompter prompter;
    prompter.answer = c.answer;
    Posts posts({RollListActions::openFolderNotification(), RollListActions::switchToSyncTabNotification()});
    LogCapture log;
    std::optional<std::optional<QString>> result;
    actions.openRollFolder(roll, [&](std::optional<QString> p) { result = p; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, c.opened);
    EXPECT_EQ(prompter.asked, c.asked);
    // The pending roll must be cleared on every way out, including a cancelled choice, or it would
    // linger after the picker has closed.
    EXPECT_FALSE(actions.pendingRollForFolderSelection().has_value());
    if (c.asked) {
      EXPECT_EQ(prompter.prompt, QStringLiteral("选择文件夹"));
      EXPECT_EQ(prompter.message, QStringLiteral("请选择 Roll「Wedding」对应的本地文件夹"));
    }
    if (c.opened) {
      // The order is part of the contract: the folder is announced first, then the switch to the
      // tab.
      ASSERT_EQ(posts.names(), QStringList({QStringLiteral("OpenFolderForRoll"), QStringLiteral("SwitchToSyncTab")}));
      EXPECT_EQ(posts.seen[0].userInfo.value(QStringLiteral("folderPath")).toString(), *c.opened);
      EXPECT_EQ(posts.seen[1].userInfo.value(QStringLiteral("rollId")).toString(), roll.rollId);
      EXPECT_EQ(posts.seen[1].userInfo.value(QStringLiteral("isExistingRoll")), QVariant(true));
      // Holds for a folder from the picker as well, so the next opening of this roll needs no
      // question.
      EXPECT_EQ(stored(QStringLiteral("rollId_R7")), *c.opened);
      EXPECT_EQ(stored(QStringLiteral("folderPath_") + *c.opened), QStringLiteral("R7"));
      if (!c.mappedPath.isEmpty() && c.mappedPath != *c.opened) {  // the old folder let go
        EXPECT_FALSE(UserDefaults::standard().contains(QStringLiteral("folderPath_") + c.mappedPath));
      }
    } else {
      EXPECT_TRUE(posts.seen.empty());
      // The cases that open nothing start without a mapping, so a key found here could only come
      // from storing a rejected or cancelled choice.
      EXPECT_FALSE(UserDefaults::standard().contains(QStringLiteral("rollId_R7")));
    }
    // The std::string makes this a comparison of text; two const char* would be compared by
    // address.
    if (c.name == std::string("chooser cancelled")) { EXPECT_TRUE(log.contains(QStringLiteral("⚠️ [RollListView] 用户取消了文件夹选择"))); }
  }
  clearMappings();
}

// Runs each change against a list of R1 and R2 and checks that R1 leaves both the full and the
// filtered list exactly when the change counts as done. A delete answered with HTTP 400 counts as
// done: the roll goes, the callback gets true and no error is shown. HTTP 500 keeps the roll and
// publishes the error.
TEST(RollListOperations, EachOperationSendsOneRequestAndLeavesTheList) {
  struct Case {
    const char* op;
    std::function<void(RollListModel&, const QString&, std::function<void(bool)>)> run;
    std::optional<RollFailure> failure;
    // Whether R1 must be gone afterwards. It is kept apart from failure because the delete
    // answered with 400 fails at the service and still leaves the list.
    bool leaves;
    bool error;
  };
  const Case cases[] = {
      {"archive", [](RollListModel& m, const QString& id, auto done) { m.archiveRoll(id, done); }, std::nullopt, true, false},
      {"reopen", [](RollListModel& m, const QString& id, auto done) { m.reopenRoll(id, done); }, std::nullopt, true, false},
      {"delete", [](RollListModel& m, const QString& id, auto done) { m.deleteRoll(id, done); }, std::nullopt, true, false},
      {"delete", [](RollListModel& m, const QString& id, auto done) { m.deleteRoll(id, done); },
       RollFailure(RollSyncError::httpError(400)), true, false},
      {"delete", [](RollListModel& m, const QString& id, auto done) { m.deleteRoll(id, done); },
       RollFailure(RollSyncError::httpError(500)), false, true},
      {"archive", [](RollListModel& m, const QString& id, auto done) { m.archiveRoll(id, done); },
       RollFailure(RollSyncError::notAuthenticated()), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + (c.failure ? " failing" : ""));
    FakeRollService service;
    service.listAnswer = [](const auto&) {
      return RollResult<std::vector<Roll>>(std::vector<Roll>{makeRoll(QStringLiteral("R1")), makeRoll(QStringLiteral("R2"))});
    };
    RollListModel model(service);
    loadAndWait(model);
    // Later reloads answer without the roll, as the service would.
    service.listAnswer = [](const auto&) { return RollResult<std::vector<Roll>>(std::vector<Roll>{makeRoll(QStringLiteral("R2"))}); };
    if (c.failure) {
      service.failures[c.op] = c.failure;
      // In the failing cases the service goes on listing R1. Its absence after the delete answered
      // with 400 therefore comes from the model itself and not from a reload, and its presence
      // after the other failures is genuine.
      service.listAnswer = [](const auto&) {
        return RollResult<std::vector<Roll>>(std::vector<Roll>{makeRoll(QStringLiteral("R1")), makeRoll(QStringLiteral("R2"))});
      };
    }
    std::optional<bool> ok;
    c.run(model, QStringLiteral("R1"), [&](bool b) { ok = b; });
    // The callback alone is not enough: a reload may still be running, and its answer could change
    // the lists being checked.
    ASSERT_TRUE(waitUntil([&] { return ok.has_value() && !model.isLoading.get(); }));
    // Gives a surplus request or late answer time to show itself before the counts are read.
    TestSupport::spin(50);
    EXPECT_EQ(service.calls[c.op], 1);
    EXPECT_EQ(*ok, !c.error);
    EXPECT_EQ(!ids(model.rolls.get()).contains(QStringLiteral("R1")), c.leaves);
    EXPECT_EQ(!ids(model.filteredRolls.get()).contains(QStringLiteral("R1")), c.leaves);
    EXPECT_EQ(model.errorMessage->has_value(), c.error);
    EXPECT_FALSE(model.canRetry());  // only loads are retried
    if (c.error) { EXPECT_EQ(model.errorMessage.get(), c.failure->localizedDescription()); }
  }
}

TEST(RollListOperations, ReopeningFromTheArchiveShowsAllStatusesAndSaysSo) {
  FakeRollService service;
  service.listAnswer = [](const std::optional<QString>& status) {
    if (status == QStringLiteral("archived"))
      return RollResult<std::vector<Roll>>(std::vector<Roll>{makeRoll(QStringLiteral("A1"), QStringLiteral("archived"))});
    return RollResult<std::vector<Roll>>(std::vector<Roll>{makeRoll(QStringLiteral("A1")), makeRoll(QStringLiteral("R2"))});
  };
  RollListModel model(service);
  // Not called directly, but it listens for the status notification and reloads the model on a
  // change, which is the second load this test must rule out.
  RollListActions actions(model);
  loadAndWait(model, QStringLiteral("archived"));
  EXPECT_EQ(ids(model.rolls.get()), QStringList{QStringLiteral("A1")});
  Posts posts({RollListActions::statusChangedNotification()});
  bool done = false;
  model.reopenRoll(QStringLiteral("A1"), [&](bool) { done = true; });
  // Callback, reload and notification are awaited together, since this test does not fix their
  // order.
  ASSERT_TRUE(waitUntil([&] { return done && !model.isLoading.get() && !posts.seen.empty(); }));
  TestSupport::spin(50);
  EXPECT_EQ(service.calls[QStringLiteral("reopen")], 1);
  EXPECT_EQ(model.currentStatus.get(), std::nullopt);
  EXPECT_EQ(ids(model.rolls.get()), QStringList({QStringLiteral("A1"), QStringLiteral("R2")}));
  ASSERT_EQ(posts.seen.size(), 1u);
  // The status notification does not start a second load of the same filter.
  EXPECT_EQ(service.calls[QStringLiteral("fetchRolls")], 1);
}

TEST(RollListLoading, TheNewestLoadWinsWhateverOrderTheAnswersCome) {
  for (const bool newerFirst : {true, false}) {
    SCOPED_TRACE(newerFirst ? "newer answers first" : "older answers first");
    FakeRollService service;
    service.holdLists = true;
    service.listAnswer = [](const std::optional<QString>& status) {
      // The id carries the filter it was asked with, "draft-1" or "active-1", so the list shows
      // which answer was accepted.
      return RollResult<std::vector<Roll>>(std::vector<Roll>{makeRoll(status.value_or(QStringLiteral("all")) + QStringLiteral("-1"))});
    };
    RollListModel model(service);
    model.loadRolls(QStringLiteral("draft"), QStringLiteral("txt"));
    model.loadRolls(QStringLiteral("active"), QStringLiteral("txt"));
    // Both requests go out at once. The newer load does not wait for the older one, so the model
    // has to drop the outdated answer when it arrives.
    ASSERT_EQ(service.heldLists.size(), 2u);
    // The filter changes when the load starts, before any answer.
    EXPECT_EQ(model.currentStatus.get(), QStringLiteral("active"));
    service.releaseList(newerFirst ? 1 : 0);
    // Loading follows the newest request only. With the newer answer first it ends here, although
    // the older one is still open; with the older answer first it must go on. The check can be
    // immediate because releaseList runs the answer directly and rolls with a quota need no
    // details.
    EXPECT_EQ(model.isLoading.get(), !newerFirst);
    service.releaseList(newerFirst ? 0 : 1);
    EXPECT_FALSE(model.isLoading.get());
    EXPECT_EQ(ids(model.rolls.get()), QStringList{QStringLiteral("active-1")});
    EXPECT_EQ(ids(model.filteredRolls.get()), QStringList{QStringLiteral("active-1")});
  }
}

TEST(RollListLoading, AnOlderFailureDoesNotSpoilTheNewerList) {
  FakeRollService service;
  service.holdLists = true;
  service.listAnswer = [](const auto&) { return RollResult<std::vector<Roll>>(std::vector<Roll>{makeRoll(QStringLiteral("R1"))}); };
  // Applies to the first load only: its answer is fixed when the request is made, and the failure
  // is cleared before the second load.
  service.failures[QStringLiteral("list")] = RollFailure(RollSyncError::httpError(502));
  RollListModel model(service);
  model.loadRolls(std::nullopt, QStringLiteral("txt"));
  service.failures.clear();
  model.loadRolls(std::nullopt, QStringLiteral("txt"));
  // The newer success arrives first, then the outdated failure, which must neither set the error
  // nor touch the list.
  service.releaseList(1);
  service.releaseList(0);
  EXPECT_EQ(ids(model.rolls.get()), QStringList{QStringLiteral("R1")});
  EXPECT_FALSE(model.errorMessage->has_value());
  EXPECT_FALSE(model.isLoading.get());
}

TEST(RollListLoading, ArchivedRollsAreDroppedAndMissingQuotaIsFilledFiveAtATime) {
  FakeRollService service;
  // X is archived and must be dropped although the list answer contains it. The positions checked
  // below count without it: N0 to N6 are 0 to 6 and F is 7.
  std::vector<Roll> list{makeRoll(QStringLiteral("X"), QStringLiteral("archived"))};
  for (int i = 0; i < 7; ++i) {
    const QString id = QStringLiteral("N%1").arg(i);
    list.push_back(makeRoll(id, QStringLiteral("draft"), std::nullopt, std::nullopt));
    // N3 gets no detail and is answered with 404. The others get 100 + i, so each filled quota
    // shows which roll it belongs to.
    if (i != 3) service.details[id] = makeRoll(id, QStringLiteral("draft"), 100 + i, 540);
  }
  list.push_back(makeRoll(QStringLiteral("F"), QStringLiteral("active"), 10, 540));
  service.listAnswer = [list](const auto&) { return RollResult<std::vector<Roll>>(list); };
  RollListModel model(service);
  Posts posts({QStringLiteral("RollListCountChanged")});
  loadAndWait(model);
  // One request for each of N0 to N6. F brings its quota along and is not asked about.
  EXPECT_EQ(service.calls[QStringLiteral("fetchRollDetail")], 7);
  // Exact on purpose: more than 5 would break the limit, fewer would mean the details do not run
  // side by side.
  EXPECT_EQ(service.maxDetailsInFlight, 5);
  const std::vector<Roll>& rolls = model.rolls.get();
  ASSERT_EQ(rolls.size(), 8u);
  EXPECT_FALSE(ids(rolls).contains(QStringLiteral("X")));
  EXPECT_EQ(rolls[0].picQuota, 100);
  // One failed detail leaves only its own roll without a quota. The roll stays in the list and the
  // load still completes.
  EXPECT_FALSE(rolls[3].picQuota.has_value());  // its detail failed
  EXPECT_EQ(rolls[7].picQuota, 10);
  EXPECT_EQ(ids(model.filteredRolls.get()), ids(rolls));
  // One notification for the whole load, not one per filled detail. The count of 8 is the nine
  // answered rolls minus X.
  ASSERT_EQ(posts.seen.size(), 1u);
  EXPECT_EQ(posts.seen[0].userInfo.value(QStringLiteral("count")).toInt(), 8);
  EXPECT_EQ(posts.seen[0].userInfo.value(QStringLiteral("mode")).toString(), QStringLiteral("txt"));
}

TEST(RollListErrors, FailuresArePublishedAndRetryRepeatsOnlyLoads) {
  FakeRollService service;
  service.listAnswer = [](const auto&) { return RollResult<std::vector<Roll>>(std::vector<Roll>{makeRoll(QStringLiteral("R1"))}); };
  RollListModel model(service);
  loadAndWait(model);

  // A failed load keeps the earlier list.
  service.failures[QStringLiteral("list")] = RollFailure(RollSyncError::httpError(500));
  loadAndWait(model);
  EXPECT_EQ(model.errorMessage.get(), QStringLiteral("HTTP 错误: 500"));
  EXPECT_EQ(ids(model.rolls.get()), QStringList{QStringLiteral("R1")});
  // A failed load leaves itself behind as the action to repeat. The successful retry below clears
  // both the error and that action.
  ASSERT_TRUE(model.canRetry());
  service.failures.clear();
  service.listAnswer = [](const auto&) {
    return RollResult<std::vector<Roll>>(std::vector<Roll>{makeRoll(QStringLiteral("R1")), makeRoll(QStringLiteral("R2"))});
  };
  model.retry();
  // retry() takes no callback, so the end is read from isLoading. This works only if retry()
  // raises the flag before it returns; otherwise the wait would end at once.
  ASSERT_TRUE(waitUntil([&] { return !model.isLoading.get(); }));
  EXPECT_FALSE(model.errorMessage->has_value());
  EXPECT_FALSE(model.canRetry());
  EXPECT_EQ(ids(model.rolls.get()), QStringList({QStringLiteral("R1"), QStringLiteral("R2")}));

  // A failed change or recharge is shown but never sent again by retry():
  // a recharge spends tickets, and the user cancelled or may ask again.
  struct Op {
    // Also the key into the fake's calls and failures, so it has to match the operation name used
    // there.
    const char* name;
    std::function<void(RollListModel&, std::function<void()>)> run;
  };
  // The wrappers drop the differing result types so that one loop can wait for all four.
  const Op ops[] = {
      {"recharge", [](RollListModel& m, auto done) { m.rechargePicQuota(QStringLiteral("R2"), 600, [done](auto) { done(); }); }},
      {"archive", [](RollListModel& m, auto done) { m.archiveRoll(QStringLiteral("R2"), [done](bool) { done(); }); }},
      {"reopen", [](RollListModel& m, auto done) { m.reopenRoll(QStringLiteral("R2"), [done](bool) { done(); }); }},
      {"delete", [](RollListModel& m, auto done) { m.deleteRoll(QStringLiteral("R2"), [done](bool) { done(); }); }},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    service.failures[op.name] = RollFailure(RollSyncError::httpError(502));
    // A load failed before: its retry is replaced by the newer failure's none.
    service.failures[QStringLiteral("list")] = RollFailure(RollSyncError::httpError(500));
    loadAndWait(model);
    ASSERT_TRUE(model.canRetry());
    // Loads work again from here on. If retry() wrongly repeated the earlier load, it would
    // succeed, raise the fetch count and clear the error, and the checks below would notice.
    service.failures.erase(QStringLiteral("list"));
    bool done = false;
    op.run(model, [&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(model.errorMessage.get(), QStringLiteral("HTTP 错误: 502"));
    EXPECT_FALSE(model.canRetry());
    const int fetches = service.calls[QStringLiteral("fetchRolls")];
    model.retry();
    TestSupport::spin(50);
    // The service is shared by the whole loop, but each operation appears once in the table, so 1
    // means that retry() sent nothing.
    EXPECT_EQ(service.calls[op.name], 1);
    EXPECT_EQ(service.calls[QStringLiteral("fetchRolls")], fetches);
    EXPECT_EQ(model.errorMessage.get(), QStringLiteral("HTTP 错误: 502"));
    service.failures.clear();
  }
}

// A failed change is logged in the line of whoever asked: the list, a card
// or a text row.
TEST(RollListErrors, FailureLinesNameTheCellThatAsked) {
  FakeRollService service;
  // Nothing is loaded, so R1 is not in the list. The change is sent and its failure logged all the
  // same.
  RollListModel model(service);
  using A = RollListModel::Asker;
  // The tag depends on operation and asker together. The list has [RollListView] for all three
  // operations, a card has [RollCard] for archive and reopen but no tag for delete, and a text row
  // has none for archive and delete.
  const struct {
    const char* op;
    A asker;
    const char* line;
  } cases[] = {{"archive", A::list, "❌ [RollListView] 归档失败: "}, {"archive", A::card, "❌ [RollCard] 归档失败: "},
               {"archive", A::row, "❌ 归档失败: "},                {"delete", A::list, "❌ [RollListView] 删除失败: "},
               {"delete", A::card, "❌ 删除失败: "},                {"delete", A::row, "❌ 删除失败: "},
               {"reopen", A::list, "❌ [RollListView] 重新打开失败: "}, {"reopen", A::card, "❌ [RollCard] 重新打开失败: "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(int(c.asker)));
    service.failures.clear();
    service.failures[QString::fromLatin1(c.op)] = RollFailure(RollSyncError::httpError(502));
    // A new capture per case, so the count below does not include lines of earlier cases.
    LogCapture log;
    bool done = false;
    const auto finish = [&](bool) { done = true; };
    const QString op = QString::fromLatin1(c.op);
    if (op == "archive") model.archiveRoll(QStringLiteral("R1"), finish, c.asker);
    else if (op == "delete") model.deleteRoll(QStringLiteral("R1"), finish, c.asker);
    else model.reopenRoll(QStringLiteral("R1"), finish, c.asker);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    const QStringList failures = log.lines().filter(QStringLiteral("❌"));
    // One failure must give one line, not a second one from another layer.
    ASSERT_EQ(failures.size(), 1) << failures.join(" | ").toStdString();
    // Only the start is compared, as the error's description follows it. For lines without a tag
    // this still rejects a tagged one, because the text must come right after the mark.
    EXPECT_TRUE(failures.first().startsWith(QString::fromUtf8(c.line))) << failures.first().toStdString();
  }
}

// The search looks for the text in title and id, ignoring case: "ab" finds x1 by its title "ABC"
// and zaBz by its id. The text is not trimmed, so " ab" finds nothing, and an empty text shows the
// full list in its order.
TEST(RollListSearchAndMode, SearchNarrowsAndTheModeIsStored) {
  FakeRollService service;
  service.listAnswer = [](const auto&) {
    return RollResult<std::vector<Roll>>(std::vector<Roll>{
        makeRoll(QStringLiteral("x1"), QStringLiteral("active"), 1, 1, QStringLiteral("ABC")),
        makeRoll(QStringLiteral("zaBz"), QStringLiteral("active"), 1, 1, QStringLiteral("other")),
        makeRoll(QStringLiteral("q"), QStringLiteral("active"), 1, 1, QStringLiteral("none"))});
  };
  RollListModel model(service);
  loadAndWait(model);
  struct Case {
    QString text;
    QStringList expected;
  };
  const Case cases[] = {
      {QString(), {QStringLiteral("x1"), QStringLiteral("zaBz"), QStringLiteral("q")}},
      {QStringLiteral("ab"), {QStringLiteral("x1"), QStringLiteral("zaBz")}},
      {QStringLiteral(" ab"), {}},
      {QStringLiteral("NONE"), {QStringLiteral("q")}},
  };
  for (const Case& c : cases) {
    model.filterRolls(c.text);
    EXPECT_EQ(ids(model.filteredRolls.get()), c.expected) << c.text.toStdString();
  }
  // A reload keeps the search in force.
  model.filterRolls(QStringLiteral("ab"));
  // The reload replaces the rolls, so the filter has to be applied again to the new list before
  // the load is reported as done.
  loadAndWait(model);
  EXPECT_EQ(ids(model.filteredRolls.get()), QStringList({QStringLiteral("x1"), QStringLiteral("zaBz")}));

  // What is stored, the mode before restoring and the mode expected after it. No stored value
  // gives "txt" whatever the mode was. A value that is not exactly "image" or "txt", such as
  // "IMAGE", leaves the current mode as it is.
  struct ModeCase {
    QVariant stored;
    QString before, after;
  };
  const ModeCase modes[] = {
      {QVariant(), QStringLiteral("image"), QStringLiteral("txt")},
      {QStringLiteral("image"), QStringLiteral("txt"), QStringLiteral("image")},
      {QStringLiteral("txt"), QStringLiteral("image"), QStringLiteral("txt")},
      {QStringLiteral("IMAGE"), QStringLiteral("txt"), QStringLiteral("txt")},
      {QStringLiteral("IMAGE"), QStringLiteral("image"), QStringLiteral("image")},
  };
  for (const ModeCase& m : modes) {
    // Has to come before the stored value is prepared, because setDisplayMode writes to the same
    // key and would overwrite it.
    model.setDisplayMode(m.before);
    if (m.stored.isValid()) UserDefaults::standard().set(RollListModel::displayModeKey(), m.stored);
    else UserDefaults::standard().remove(RollListModel::displayModeKey());
    model.restoreDisplayMode();
    EXPECT_EQ(model.displayMode.get(), m.after) << m.stored.toString().toStdString();
  }
  model.setDisplayMode(QStringLiteral("image"));
  EXPECT_EQ(UserDefaults::standard().string(QStringLiteral("RollListDisplayMode")), QStringLiteral("image"));
  // An unknown mode is ignored, and the earlier one stays in force.
  model.setDisplayMode(QStringLiteral("grid"));
  EXPECT_EQ(model.displayMode.get(), QStringLiteral("image"));
  UserDefaults::standard().remove(RollListModel::displayModeKey());
}

TEST(RollListNotifications, RefreshAndStatusChangesReloadTheModel) {
  FakeRollService service;
  RollListModel model(service);
  RollListActions actions(model);
  loadAndWait(model);
  ASSERT_EQ(service.calls[QStringLiteral("fetchRolls")], 1);
  NotificationCenter& center = NotificationCenter::defaultCenter();
  center.post(RollListActions::needsRefreshNotification());
  // Checked without waiting: the observer runs within post(), and the request is sent before
  // post() returns.
  EXPECT_EQ(service.calls[QStringLiteral("fetchRolls")], 2);
  struct Case {
    QVariantMap userInfo;
    std::optional<QString> status;
  };
  // The cases build on each other, since "unchanged" means the status left by the one before. A
  // string sets the filter, and a status of another type or an empty userInfo keeps it. A null
  // status, or a userInfo with entries but no "status", selects all rolls.
  const Case cases[] = {
      {{{QStringLiteral("status"), QStringLiteral("draft")}}, QStringLiteral("draft")},
      {{{QStringLiteral("status"), 7}}, QStringLiteral("draft")},  // another kind: unchanged
      {{}, QStringLiteral("draft")},                                // no userInfo: unchanged
      {{{QStringLiteral("status"), QVariant()}}, std::nullopt},
      {{{QStringLiteral("status"), QStringLiteral("archived")}}, QStringLiteral("archived")},
      {{{QStringLiteral("other"), 1}}, std::nullopt},
  };
  for (const Case& c : cases) {
    center.post(RollListActions::statusChangedNotification(), {}, c.userInfo);
    EXPECT_EQ(model.currentStatus.get(), c.status);
  }
  // The posts above started overlapping loads. The flag falls with the newest one.
  ASSERT_TRUE(waitUntil([&] { return !model.isLoading.get(); }));
  // Only the "archived" case may use the archive request; the other filters go through fetchRolls.
  EXPECT_EQ(service.calls[QStringLiteral("fetchArchivedRolls")], 1);
}

TEST(RollListNotifications, ADoubleClickedRollOpensItsFolder) {
  clearMappings();
  // The directory exists and is mapped, so the roll opens without the picker and no prompter has
  // to be installed.
  const QString folder = makeTempDir(QStringLiteral("dblclick"));
  RollListActions::saveRollFolderMapping(QStringLiteral("R5"), folder);
  FakeRollService service;
  RollListModel model(service);
  RollListActions actions(model);
  Posts posts({RollListActions::openFolderNotification(), RollListActions::switchToSyncTabNotification()});
  NotificationCenter& center = NotificationCenter::defaultCenter();
  center.post(RollListActions::doubleClickNotification(), {}, {{QStringLiteral("roll"), QStringLiteral("R5")}});  // not a roll
  center.post(RollListActions::doubleClickNotification(), {}, {{QStringLiteral("roll"), QVariant::fromValue(makeRoll(QStringLiteral("R5")))}});
  // Two notifications make up one opening. The wait alone would also pass if more followed, so the
  // short spin and the second size check make sure that the first post, which carries a plain
  // string, opened nothing.
  ASSERT_TRUE(waitUntil([&] { return posts.seen.size() == 2; }));
  TestSupport::spin(50);
  ASSERT_EQ(posts.seen.size(), 2u);
  // The mapping stores the cleaned path, so the expected value has to be cleaned in the same way.
  EXPECT_EQ(posts.seen[0].userInfo.value(QStringLiteral("folderPath")).toString(), QDir::cleanPath(folder));
  clearMappings();
}
