// The roll list screen, its cells and its two sheets over a roll client that
// answers from fields (and, for the create reply, a loopback server).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTime>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "TestSupport.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "roll/client/RollManagerService.h"
#include "roll/session/RollListModel.h"
#include "roll/session/views/CreateRollDialogs.h"
#include "roll/session/views/CreateRollSheet.h"
#include "roll/session/views/RechargeQuotaSheet.h"
#include "roll/session/views/RollCardView.h"
#include "roll/session/views/RollListView.h"
#include "roll/session/views/RollTextRow.h"
#include "ui/ChromeWidgets.h"
#include "ui/ModalAlert.h"
#include "ui/WrappedLabel.h"

using TestSupport::spin;
using TestSupport::waitUntil;

namespace {

// Tests lean on the default figures: 300 left of 540 gives the quota label "300/540" and the
// recharge sums. Both timestamps are equal, so a test about a roll's age has to set updatedAt
// itself.
Roll makeRoll(const QString& id, const QString& title, qint64 quota = 300, qint64 total = 540) {
  Roll r;
  r.rollId = id;
  r.title = title;
  r.status = QStringLiteral("active");
  r.picQuota = quota;
  r.picQuotaTotal = total;
  r.createdAt = r.updatedAt = QStringLiteral("2025-03-07 14:05:09");
  return r;
}

// Answers every operation from its fields on the next main-queue turn and
// counts what was asked. Like the real client, an answer whose context is
// gone by then is dropped: a screen from an earlier test may still have a
// load in flight.
class FakeRollService : public RollManagerService {
 public:
  // The base address matters only to code that sends its own requests, as the create sheet does;
  // the overrides below never use it.
  explicit FakeRollService(const QString& base = {}) : RollManagerService(base) {}

  std::vector<RollResult<std::vector<Roll>>> listAnswers;  // one per fetchRolls, the last repeats
  int fetchRollsCalls = 0;
  int createCalls = 0;
  int detailCalls = 0;
  int archiveCalls = 0;
  bool detailFails = false;
  bool archiveFails = false;

  void fetchRolls(qint64, qint64, const std::optional<QString>&, Done<std::vector<Roll>> done, const QObject* context) override {
    // Calls 0, 1, 2 over two answers read entries 0, 1, 1. At least one answer must be set before
    // the first fetch: with none, size() - 1 wraps round to a huge number and at() throws.
    const size_t i = std::min(size_t(fetchRollsCalls), listAnswers.size() - 1);
    ++fetchRollsCalls;
    // Copied when the request comes in, so answers added later do not change a reply already on
    // its way.
    const auto answer = listAnswers.at(i);
    later(context, [done, answer] { done(answer); });
  }
  void fetchArchivedRolls(qint64, qint64, Done<std::vector<Roll>> done, const QObject* context) override {
    later(context, [done] { done(std::vector<Roll>{}); });
  }
  void createRoll(const QString&, const std::optional<QString>&, Done<Roll> done, const QObject* context) override {
    ++createCalls;  // the sheet reads the create reply itself
    // An error, so a sheet that did come through here would get no roll and createCalls would show
    // the detour.
    later(context, [done] { done(RollSyncError::invalidResponse()); });
  }
  void fetchRollDetail(const QString& rollId, Done<Roll> done, const QObject* context) override {
    ++detailCalls;
    // The flag is read at request time; flipping it afterwards affects only later requests.
    const bool fails = detailFails;
    later(context, [done, fails, rollId] {
      if (fails) return done(RollSyncError::httpError(500));
      // The title "detail" tells a roll read back through here from one taken out of a create
      // reply.
      done(makeRoll(rollId, QStringLiteral("detail")));
    });
  }
  void archiveRoll(const QString& rollId, Done<Roll> done, const QObject* context) override {
    ++archiveCalls;
    const bool fails = archiveFails;
    later(context, [done, rollId, fails] {
      if (fails) return done(RollSyncError::httpError(502));
      done(makeRoll(rollId, QStringLiteral("a")));
    });
  }
  void fetchRollPics(const QString&, qint64, qint64, Done<std::vector<RollPic>> done, const QObject* context) override {
    later(context, [done] { done(std::vector<RollPic>{}); });
  }

 private:
  // A null context means the answer runs unconditionally. Otherwise the QPointer turns null when
  // the context is destroyed and the answer is dropped. The separate flag is needed because a null
  // QPointer alone cannot tell "no context given" from "context gone".
  static void later(const QObject* context, std::function<void()> answer) {
    const bool guarded = context != nullptr;
    QPointer<const QObject> guard(context);
    Dispatch::mainAsync([guarded, guard, answer = std::move(answer)] {
      if (!guarded || guard) answer();
    });
  }
};

// A loopback server with one scripted reply per request; it keeps the targets.
class ScriptedServer : public QObject {
 public:
  ScriptedServer() {
    // Port 0 lets the system pick a free port, which baseUrl() reads back, so runs side by side do
    // not collide.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
      // One newConnection signal may stand for several waiting sockets, so the queue is drained
      // each time.
      while (QTcpSocket* s = m_server.nextPendingConnection()) {
        s->setParent(this);
        connect(s, &QTcpSocket::readyRead, this, [this, s] { serve(s); });
      }
    });
  }
  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
  QByteArray reply = R"({"success":true,"data":{"roll_id":"r9","title":"新","status":"draft"}})";
  QStringList targets;

 private:
  // A request can arrive in pieces, and readyRead fires for each. The bytes gather per socket
  // until the headers and the announced body are complete; only then is the request line recorded
  // and the reply sent, so one request gives exactly one target.
  void serve(QTcpSocket* s) {
    QByteArray& buffer = m_pending[s];
    buffer += s->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return;
    const qsizetype lengthAt = buffer.toLower().indexOf("content-length:");
    // The search runs on a lowercased copy, whose offsets match the original. 15 is the length of
    // "content-length:", so "Content-Length: 12" yields " 12", trimmed to 12. Without the header
    // the body counts as empty.
    const qsizetype length = lengthAt < 0 ? 0 : buffer.mid(lengthAt + 15, buffer.indexOf('\r', lengthAt) - lengthAt - 15).trimmed().toLongLong();
    // The 4 is the blank line that ends the headers; the body starts after it.
    if (buffer.size() < end + 4 + length) return;
    targets << QString::fromUtf8(buffer.left(buffer.indexOf("\r\n")));
    // buffer refers into this hash, so the entry may go only after its last use.
    m_pending.remove(s);
    s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(reply.size()) +
             "\r\nConnection: close\r\n\r\n" + reply);
    // Closing waits until the written reply has gone out, so the client gets all of it.
    s->disconnectFromHost();
  }
  QTcpServer m_server;
  QHash<QTcpSocket*, QByteArray> m_pending;
};

// Keeps the details of each RollListCountChanged post in order of arrival. The observer holds this
// object's address, so it must stay where it was made; the QObject member already rules out
// copying.
struct Posted {
  std::vector<QVariantMap> infos;
  Posted() {
    NotificationCenter::defaultCenter().addObserver(QStringLiteral("RollListCountChanged"), &anchor,
                                                    [this](const Notification& n) { infos.push_back(n.userInfo); });
  }
  QObject anchor;
};

}  // namespace

TEST(RollCells, ServerTitlesArePlainText) {
  FakeRollService service;
  service.listAnswers = {std::vector<Roll>{}};
  RollListModel model(service);
  const Roll roll = makeRoll(QStringLiteral("r1"), QStringLiteral("<b>x</b>"));
  RollTextRow row(roll, false, model);
  RollCardView card(roll, false, model);
  // The card's title is a WrappedLabel, so the cast gives the list one common pointer type.
  for (QLabel* title : {row.titleLabel(), static_cast<QLabel*>(card.titleLabel())}) {
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(title->text(), "<b>x</b>");
  }
  EXPECT_EQ(row.quotaLabel()->text(), "300/540");
  EXPECT_EQ(card.statusLabel()->text(), "活跃");
}

// A title of three lines and more shows two, the second ending in "…",
// whole inside its label: not cut at top and bottom.
TEST(RollCells, ACardsLongTitleShowsTwoLinesEndingInAnEllipsis) {
  FakeRollService service;
  service.listAnswers = {std::vector<Roll>{}};
  RollListModel model(service);
  const QString title = QStringLiteral("春天的第一场雨落在外滩的老房子上，街角的咖啡馆亮着灯，我们在雨里走了很久很久");
  RollCardView card(makeRoll(QStringLiteral("r1"), title), false, model);
  card.resize(200, 200);
  card.show();
  spin(20);
  WrappedLabel* label = card.titleLabel();
  // The label's text holds the line breaks and the ellipsis it put in, while message() keeps the
  // whole title, as the last check shows.
  const QStringList lines = label->text().split('\n');
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[1].endsWith("…"));
  EXPECT_TRUE(title.startsWith(lines[0]));
  const QFontMetrics fm(label->font());
  // The huge rectangle keeps the measurement from wrapping or clipping anything itself, so the
  // height is that of the two lines as broken by the label.
  EXPECT_LE(fm.boundingRect(QRect(0, 0, 1 << 20, 1 << 20), Qt::AlignLeft, label->text()).height(), label->height());
  for (const QString& line : lines) EXPECT_LE(fm.horizontalAdvance(line), label->width());
  EXPECT_EQ(label->message(), title);
}

TEST(RollCells, ArchiveIsSentOnceThroughTheModel) {
  FakeRollService service;
  service.listAnswers = {std::vector<Roll>{makeRoll(QStringLiteral("r1"), QStringLiteral("t"))}};
  RollListModel model(service);
  RollTextRow row(makeRoll(QStringLiteral("r1"), QStringLiteral("t")), false, model);
  QStringList asked;
  // Answers the confirmation in place of a person. Returning 0 picks the choice that lets the
  // archiving go ahead, and the recorded text is checked below.
  ModalAlert::setAnswerer([&](const ModalAlert& a) {
    asked << a.title + "|" + a.message;
    return 0;
  });
  int reported = 0;
  row.onArchive = [&](const QString& id) {
    EXPECT_EQ(id, "r1");
    ++reported;
  };
  QTest::mouseClick(row.archiveButton(), Qt::LeftButton);
  row.archiveRoll();  // a second press while the first runs sends nothing
  ASSERT_TRUE(waitUntil([&] { return reported == 1; }));
  // A second request or report would come on a later turn, so the queue gets time to show one
  // before the counts are read.
  spin(30);
  // The answerer refers to the local list of questions, so it must be gone before this test
  // returns.
  ModalAlert::setAnswerer({});
  EXPECT_EQ(service.archiveCalls, 1);
  EXPECT_EQ(asked, QStringList{"归档 ROLL|确定要归档「t」吗？归档后可在归档列表中查看。"});

  // The row's failure line carries no tag.
  service.archiveFails = true;
  TestSupport::LogCapture log;
  row.archiveRoll();
  ASSERT_TRUE(waitUntil([&] { return !log.lines().filter(QStringLiteral("归档失败")).isEmpty(); }));
  EXPECT_TRUE(log.lines().filter(QStringLiteral("归档失败")).first().startsWith(QStringLiteral("❌ 归档失败: ")));
}

TEST(RechargeQuota, Arithmetic) {
  using RechargeQuota::Cost;
  // Cost holds the pictures needed, the tickets to spend and the pictures really added. From 300
  // to 1080 needs 780, which takes two blocks of 540 and so adds 1080; from 540 to 541 needs a
  // single picture yet still costs a whole ticket. A target not above the quota has no cost.
  struct Row {
    qint64 quota, target;
    std::optional<Cost> cost;
  } rows[] = {
      {300, 1080, Cost{780, 2, 1080}},
      {540, 1080, Cost{540, 1, 540}},
      {540, 541, Cost{1, 1, 540}},
      {540, 540, std::nullopt},
      {0, 600, Cost{600, 2, 1080}},
      {0, std::numeric_limits<qint64>::max(), std::nullopt},  // the block leaves 64 bits
  };
  for (const Row& r : rows) EXPECT_EQ(RechargeQuota::cost(r.quota, r.target), r.cost) << r.quota << " -> " << r.target;

  EXPECT_EQ(RechargeQuota::parseTarget("+1080"), 1080);
  EXPECT_EQ(RechargeQuota::parseTarget("-5"), -5);
  // A sign is allowed, but digits must follow it and nothing else may stand around them; the last
  // entry does not fit 64 bits. A negative number still parses, as above, since comparing the
  // target with the quota is a separate step.
  for (const char* bad : {"", " 1080", "1,080", "+", "12a", "99999999999999999999"})
    EXPECT_EQ(RechargeQuota::parseTarget(QString::fromUtf8(bad)), std::nullopt) << bad;
  EXPECT_EQ(RechargeQuota::quickAddTarget(540, 540), 1080);
  // A sum that would overflow gives no target instead of wrapping round to a negative one.
  EXPECT_EQ(RechargeQuota::quickAddTarget(std::numeric_limits<qint64>::max(), 540), std::nullopt);
  EXPECT_EQ(roundedUpToRollQuotaBlock(600), 1080);
  EXPECT_EQ(roundedUpToRollQuotaBlock(780), 1080);
  EXPECT_EQ(roundedUpToRollQuotaBlock(0), 0);

  // The sheet: 300 of 540, "+540".
  FakeRollService service;
  service.listAnswers = {std::vector<Roll>{}};
  RollListModel model(service);
  RechargeQuotaSheet sheet(makeRoll(QStringLiteral("r1"), QStringLiteral("t")), model, {});
  EXPECT_FALSE(sheet.confirmButton()->isEnabled());
  // The quick add builds on the total, not on what is left: 540 + 540 = 1080. The cost is then
  // counted from the 300 left, hence 780 needed and two tickets.
  QTest::mouseClick(sheet.quickAddButton(0), Qt::LeftButton);
  EXPECT_EQ(sheet.targetText(), "1080");
  EXPECT_EQ(sheet.costLines(), (QStringList{"需要扩充: 780 张", "需要消耗: 2 个 ROLL_TICKET", "实际扩充: 1080 张"}));
  EXPECT_TRUE(sheet.confirmButton()->isEnabled());
  // One ticket against a cost of two brings up the shortage line.
  sheet.setWalletBalance(WalletInfo{1, 0});
  EXPECT_EQ(sheet.walletLines(), (QStringList{"ROLL_TICKET: 1 个", "余额不足！"}));
  // A target equal to the quota buys nothing, so the cost lines go and the button is disabled
  // again.
  sheet.setTargetText("300");
  EXPECT_TRUE(sheet.costLines().isEmpty());
  EXPECT_FALSE(sheet.confirmButton()->isEnabled());
  // Called directly, past the disabled button, to show that the method checks the target itself.
  sheet.rechargeQuota();
  EXPECT_EQ(sheet.errorMessage(), "目标额度必须大于当前额度");
}

TEST(CreateRollSheet, OneRequestOnADoublePressAndTheCreateReplyDecides) {
  ScriptedServer server;
  // The sheet posts the create request itself to the service's base address, so that one goes over
  // the loopback socket, while the read-back goes through the fake's fetchRollDetail.
  FakeRollService service(server.baseUrl());
  service.detailFails = true;
  std::vector<CreateRollSheet::Created> created;
  CreateRollSheet sheet(service, [&](const CreateRollSheet::Created& c) { created.push_back(c); });
  sheet.show();
  EXPECT_FALSE(sheet.createButton()->isEnabled());
  QTest::keyClicks(sheet.titleField(), "ROLL-A");
  ASSERT_TRUE(sheet.createButton()->isEnabled());
  QTest::mouseClick(sheet.createButton(), Qt::LeftButton);
  EXPECT_TRUE(sheet.isCreating());
  EXPECT_FALSE(sheet.createButton()->isEnabled());
  sheet.createRoll();  // a second press while creating
  ASSERT_TRUE(waitUntil([&] { return !created.empty(); }, 10000));
  // Leaves time for a second request to reach the server before the targets are compared.
  spin(50);
  EXPECT_EQ(server.targets, QStringList{"POST /api/brimtessa/rolls/create HTTP/1.1"});
  // Together with the recorded POST this shows that the sheet did not go through the service's
  // createRoll.
  EXPECT_EQ(service.createCalls, 0);
  EXPECT_EQ(service.detailCalls, 1);
  ASSERT_EQ(created.size(), 1u);
  // Created although the read-back failed: reported with a warning, closed.
  EXPECT_EQ(created[0].roll.rollId, "r9");
  // This title comes from the create reply; a successful read-back would have brought "detail".
  EXPECT_EQ(created[0].roll.title, "新");
  EXPECT_EQ(created[0].warning, "ROLL 已创建，但读取详情失败: HTTP 错误: 500");
  EXPECT_FALSE(sheet.isVisible());
  // The failed read-back travels only as the warning in the callback, not as an error on the
  // sheet.
  EXPECT_FALSE(sheet.errorMessage());
}

TEST(RollListView, ShowsTheErrorLineAndRetriesThroughTheModel) {
  FakeRollService service;
  // The first load gets the error and the retry gets two rolls; without the answer pushed further
  // down, a third load would repeat the two rolls.
  service.listAnswers = {RollResult<std::vector<Roll>>(RollSyncError::httpError(500)),
                         std::vector<Roll>{makeRoll(QStringLiteral("r1"), QStringLiteral("<i>one</i>")),
                                           makeRoll(QStringLiteral("r2"), QStringLiteral("two"))}};
  RollListView view(service);
  view.resize(800, 500);
  view.show();
  ASSERT_TRUE(waitUntil([&] { return view.errorLine()->isVisible(); }));
  EXPECT_EQ(view.errorText()->text(), "HTTP 错误: 500");
  EXPECT_EQ(view.errorText()->textFormat(), Qt::PlainText);
  ASSERT_TRUE(view.retryButton()->isVisible());
  // A list that could not be read is not an empty one: no "暂无 ROLL" and no offer to create the first.
  EXPECT_EQ(view.page(), RollListView::Page::unread);
  EXPECT_EQ(view.countLabel()->text(), "–");  // nor a count of none

  QTest::mouseClick(view.retryButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return view.rows().size() == 2; }));
  EXPECT_EQ(service.fetchRollsCalls, 2);
  EXPECT_FALSE(view.errorLine()->isVisible());
  EXPECT_EQ(view.page(), RollListView::Page::rolls);
  EXPECT_EQ(view.rows()[0]->titleLabel()->text(), "<i>one</i>");
  EXPECT_EQ(view.countLabel()->text(), "2");

  // A reload that fails keeps the rolls listed, and the count of them.
  service.listAnswers.push_back(RollResult<std::vector<Roll>>(RollSyncError::httpError(503)));
  QTest::mouseClick(view.refreshButton(), Qt::LeftButton);
  // The error line alone is not enough: the load must also be over before the rows and the count
  // are judged.
  ASSERT_TRUE(waitUntil([&] { return view.errorLine()->isVisible() && !view.model().isLoading.get(); }));
  EXPECT_EQ(view.rows().size(), 2u);
  EXPECT_EQ(view.countLabel()->text(), "2");
}

// No rolls: the symbol, "暂无 ROLL" and the button stacked, and the height
// the panel should give the list holds them whole.
TEST(RollListView, TheEmptyStateStandsStackedAtTheHeightItAsksFor) {
  FakeRollService service;
  service.listAnswers = {std::vector<Roll>{}};
  RollListView view(service);
  view.resize(626, 154);  // the directory panel's smallest roll tab beside the side bar
  view.show();
  ASSERT_TRUE(waitUntil([&] { return view.page() == RollListView::Page::empty; }));
  // Asked only once the empty page is up, so the height is the one wanted for that state. The view
  // is then given exactly this height, and the checks below look for anything sticking out.
  const int wanted = view.heightShowing(6);
  ASSERT_GT(wanted, 0);
  view.resize(626, wanted);
  spin(20);
  QWidget* symbol = nullptr;
  QLabel* text = nullptr;
  for (QLabel* l : view.findChildren<QLabel*>())
    if (l->text() == "暂无 ROLL") text = l;
  // Any visible symbol is accepted and the last one wins; the height of 48 checked below confirms
  // that it is the large one.
  for (QWidget* w : view.findChildren<SymbolLabel*>())
    if (w->isVisible()) symbol = w;
  QPushButton* button = nullptr;
  for (QPushButton* b : view.findChildren<QPushButton*>())
    if (b->text() == "创建第一个 ROLL") button = b;
  ASSERT_TRUE(symbol && text && button);
  // The widgets may have different parents, so their rectangles are brought into the view's
  // coordinates before they are compared.
  const auto in = [&](QWidget* w) { return QRect(w->mapTo(&view, QPoint()), w->size()); };
  EXPECT_EQ(symbol->height(), 48);
  EXPECT_LT(in(symbol).bottom(), in(text).top());
  EXPECT_LT(in(text).bottom(), in(button).top());
  for (QWidget* w : {symbol, static_cast<QWidget*>(text), static_cast<QWidget*>(button)}) {
    EXPECT_TRUE(view.rect().contains(in(w))) << w->metaObject()->className();
    // Halving whole pixels can shift a centre slightly, hence the margin of 2.
    EXPECT_NEAR(in(w).center().x(), view.width() / 2, 2);
  }
}

TEST(RollListView, PostsTheCountAndModeForTheDirectoryPanel) {
  // A mode left in the defaults would decide how the view starts. It is cleared here so the list
  // begins as text, and again at the end because the click on the image button stores "image".
  UserDefaults::standard().remove(QStringLiteral("RollListDisplayMode"));
  FakeRollService service;
  service.listAnswers = {std::vector<Roll>{makeRoll(QStringLiteral("r1"), QStringLiteral("a")),
                                           makeRoll(QStringLiteral("r2"), QStringLiteral("b")),
                                           makeRoll(QStringLiteral("r3"), QStringLiteral("c"))}};
  // Made before the view, so that no post from its construction or first load is missed.
  Posted posted;
  RollListView view(service);
  view.resize(800, 500);
  view.show();
  ASSERT_TRUE(waitUntil([&] { return view.rows().size() == 3; }));
  ASSERT_FALSE(posted.infos.empty());
  // Posts may come before the rolls do, so the latest one is what counts.
  EXPECT_EQ(posted.infos.back().value("count").toInt(), 3);
  EXPECT_EQ(posted.infos.back().value("mode").toString(), "txt");

  posted.infos.clear();
  QTest::mouseClick(view.imageButton(), Qt::LeftButton);
  // No waiting here: the post has to go out during the click itself, and its first copy must
  // already carry the new mode with the full count.
  ASSERT_FALSE(posted.infos.empty());
  EXPECT_EQ(posted.infos.front().value("count").toInt(), 3);
  EXPECT_EQ(posted.infos.front().value("mode").toString(), "image");
  EXPECT_EQ(view.cards().size(), 3u);
  EXPECT_EQ(UserDefaults::standard().string(QStringLiteral("RollListDisplayMode")), "image");

  posted.infos.clear();
  // The titles are a, b and c, so the match is on the id and ignores case. Each key may post on
  // its own, "R" still fitting all three rolls, so the last post is read.
  QTest::keyClicks(view.searchField(), "R2");
  ASSERT_FALSE(posted.infos.empty());
  EXPECT_EQ(posted.infos.back().value("count").toInt(), 1);
  EXPECT_EQ(posted.infos.back().value("mode").toString(), "image");
  EXPECT_EQ(view.countLabel()->text(), "1");
  UserDefaults::standard().remove(QStringLiteral("RollListDisplayMode"));
}

TEST(RollListView, TheNoTicketNoticeGoesWhenTheListChangesStatus) {
  FakeRollService service;
  service.listAnswers = {std::vector<Roll>{makeRoll(QStringLiteral("r1"), QStringLiteral("a"))}};
  RollListView view(service);
  view.resize(800, 500);
  view.show();
  ASSERT_TRUE(waitUntil([&] { return view.rows().size() == 1; }));
  // The wallet is handed in directly, so the notice appears without a wallet request.
  view.applyWalletForCreate(WalletInfo{0, 0});
  ASSERT_TRUE(view.noticeText()->isVisible());
  EXPECT_EQ(view.noticeText()->text(), "ROLL-TICKET 余额不足，无法创建 ROLL");

  view.statusMenu()->setCurrentIndex(1);
  // The counter rises when the request is made, not when it is answered, so the notice has to be
  // gone by the time the new load has begun.
  ASSERT_TRUE(waitUntil([&] { return service.fetchRollsCalls == 2; }));
  EXPECT_FALSE(view.noticeText()->isVisible());
}

// A row kept across a reload (its roll unchanged) says how long ago its roll
// changed as of that reload, not as of when the row was made.
TEST(RollListView, AKeptRowShowsItsRollsTimeAsOfTheReload) {
  FakeRollService service;
  Roll roll = makeRoll(QStringLiteral("r1"), QStringLiteral("a"));
  // Thirty seconds back keeps the label in the range counted in seconds. It then changes soon
  // enough to wait for, with plenty of room before it reaches a minute.
  roll.updatedAt = RollDates::format(QDateTime::currentDateTime().addSecs(-30));
  service.listAnswers = {std::vector<Roll>{roll}};
  RollListView view(service);
  view.resize(800, 500);
  view.show();
  ASSERT_TRUE(waitUntil([&] { return view.rows().size() == 1; }));
  RollTextRow* row = view.rows()[0];
  const QString first = row->timeLabel()->text();
  ASSERT_TRUE(first.endsWith(QStringLiteral("秒前"))) << first.toStdString();
  // Gives what a newly made row would show at this moment, to compare with the label of the kept
  // one.
  const auto now = [&] { return RollTextRow::relativeTime(roll.updatedAt, QDateTime::currentDateTime()); };
  // The time a new row would show has moved on.
  ASSERT_TRUE(waitUntil([&] { return now() != first; }));

  const QString before = now();
  QTest::mouseClick(view.refreshButton(), Qt::LeftButton);
  // The counter rises at the request, so the loading flag is needed as well to know that the
  // answer has been taken in.
  ASSERT_TRUE(waitUntil([&] { return service.fetchRollsCalls == 2 && !view.model().isLoading.get(); }));
  const QString after = now();
  ASSERT_EQ(view.rows().size(), 1u);
  ASSERT_EQ(view.rows()[0], row);  // kept, not made again
  const QString shown = row->timeLabel()->text();
  // The label was set somewhere between the two readings, and a second may have turned over in
  // between, so either text is right. The old text is ruled out, because the wait above ended only
  // when the time had moved on.
  EXPECT_TRUE(shown == before || shown == after) << shown.toStdString() << " after " << before.toStdString();
}

// The status menu carries its title "状态" in sight, before it.
TEST(RollListView, TheStatusMenuShowsItsTitle) {
  FakeRollService service;
  service.listAnswers = {std::vector<Roll>{}};
  RollListView view(service);
  view.resize(800, 500);
  view.show();
  // Visibility and positions are read below, so the window must be on screen and laid out first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QLabel* title = nullptr;
  for (QLabel* label : view.findChildren<QLabel*>())
    if (label->text() == QStringLiteral("状态") && label->isVisible()) title = label;
  ASSERT_NE(title, nullptr);
  // The buddy link is what ties the title to its menu. Following it finds the right combo box and
  // shows that the visible label belongs to it.
  auto* menu = qobject_cast<QComboBox*>(title->buddy());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->itemText(0), "全部");
  // Both left edges are taken in the view's coordinates, since the two may sit in different
  // parents.
  EXPECT_LT(title->mapTo(&view, QPoint()).x(), menu->mapTo(&view, QPoint()).x());
}
