// Roll binding: the roll-id file, the create request, and the rule that no
// roll is asked for unless its id can be kept.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>

#include "TestThread.h"
#include "OrdinaryUser.h"
#include "TestSupport.h"
#include "account/LoginManager.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "roll/client/RollBinding.h"
#include "roll/client/RollIdFile.h"
#include "roll/client/RollManagerService.h"

// Checks how a photo folder is tied to a roll id kept in `.idx_rollid` in the folder's parent. The
// tests start with the reader and writer of that file, go on to the get-or-create path with the
// create request replaced by a fake, and end with the real request against a loopback HTTP server.
// Answers come back through callbacks, so the tests store them in an optional and poll with
// `waitUntil`. The signed-in user, the user defaults and the before-write hook are shared by the
// whole process, so a test that sets the user or the hook also clears it.
QEL_TESTS_DRIVE_THE_ENGINE_OFF_THE_GUI_THREAD;

using TestSupport::LogCapture;
using TestSupport::makeTempDir;

namespace {

// Opening with `WriteOnly` truncates what was there. The file is closed when `f` goes out of
// scope, so its bytes are on disk for whoever reads it next.
bool writeBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, so a comparison with non-empty bytes also proves
// that the file exists.
QByteArray readBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The create request replaced by a scripted answer; counts the requests.
class FakeCreate : public RollReqNewAction {
 public:
  explicit FakeCreate(RollManagerService& core) : RollReqNewAction(core) {}
  int requests = 0;
  std::function<RollResult<QString>()> answer = [] { return RollResult<QString>(QStringLiteral("R-new")); };
  void requestNewRollId(Done done) override {
    ++requests;
    // The script runs during the request itself, not when the answer is delivered. A test can
    // therefore use `answer` to change the folder after the check that precedes a request and
    // before the id is saved.
    const RollResult<QString> r = answer();
    // Posted rather than called inline, so `done` does not run inside the call that asked, just as
    // with a reply from the network.
    Dispatch::mainAsync([done, r] { done(r); });
  }
};

// The create answer held until the test gives it; counts the requests.
class HeldCreate : public RollReqNewAction {
 public:
  explicit HeldCreate(RollManagerService& core) : RollReqNewAction(core) {}
  // Atomic because the request may come from another thread than the one polling the count. A test
  // that sees the raised value also sees the `pending` stored before it.
  std::atomic<int> requests = 0;
  Done pending;  // set before `requests` is raised
  void requestNewRollId(Done done) override {
    // Holds one callback only: a second request replaces the first, so a test answers each request
    // before it lets the next one come.
    pending = std::move(done);
    ++requests;
  }
};

// Turns the callback into a return value. After 20 seconds without an answer the expectation fails
// and the result is empty, which is why callers test `r` before `r->ok()`.
std::optional<RollResult<QString>> getOrCreate(RollReqNewAction& action, const QString& folder) {
  std::optional<RollResult<QString>> result;
  action.getOrCreateRollId(folder, [&](RollResult<QString> r) {
    EXPECT_TRUE(Dispatch::isMainThread());
    result = std::move(r);
  });
  EXPECT_TRUE(TestSupport::waitUntil([&] { return result.has_value(); }, 20000));
  return result;
}

// Refused for the file of `folder`, named with why.
bool isCannotSave(const std::optional<RollResult<QString>>& r, const QString& folder) {
  // No answer at all, a success, a failure without a roll error and a roll error of another kind
  // all count as "no", so the message is read only when there is one.
  if (!r || r->ok() || !r->failure().error || r->failure().error->kind() != RollSyncError::Case::fileError) return false;
  // Only the start is compared. For `/A/B/c` it must name `/A/B/.idx_rollid`; the reason after the
  // colon differs by case and is checked by the tests that care.
  return r->failure().error->message().startsWith("无法写入 RollId 文件“" + RollReqNewAction::rollIdFilePath(folder) + "”：");
}

// A loopback HTTP server with scripted replies, one per request.
class FakeRollServer : public QObject {
 public:
  struct Request {
    QByteArray method, target, body;
    QMap<QByteArray, QByteArray> headers;  // lower-case names
  };
  struct Reply {
    int status;
    QByteArray body;
  };
  FakeRollServer() {
    // No port is given, so the system picks a free one and `url()` reads it back. Parallel runs do
    // not collide.
    server.listen(QHostAddress::LocalHost);
    connect(&server, &QTcpServer::newConnection, this, [this] {
      // One `newConnection` signal can stand for several waiting connections, so the queue is
      // drained.
      while (QTcpSocket* s = server.nextPendingConnection()) {
        // Collects the request of one connection across several `readyRead` signals, since TCP may
        // split it anywhere. It is freed when its socket is destroyed.
        auto* buffer = new QByteArray;
        connect(s, &QObject::destroyed, this, [buffer] { delete buffer; });
        connect(s, &QTcpSocket::readyRead, this, [this, s, buffer] {
          buffer->append(s->readAll());
          const qsizetype end = buffer->indexOf("\r\n\r\n");
          // The blank line that ends the headers has not arrived yet; the next `readyRead` tries
          // again with more bytes.
          if (end < 0) return;
          Request req;
          // Splitting at the line feed leaves a carriage return on each line, which the
          // `trimmed()` calls below remove. The first line, such as `POST /x HTTP/1.1`, gives the
          // method and the target.
          const QList<QByteArray> lines = buffer->left(end).split('\n');
          const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
          req.method = first.value(0);
          req.target = first.value(1);
          for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // A line without a name before the colon is skipped. Names are lower-cased so that
            // lookups do not depend on how the client spells them, and a repeated header keeps its
            // last value.
            if (colon > 0) req.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
          }
          // A request without a length, such as a plain GET, counts as having no body and is
          // complete at the end of its headers.
          const int length = req.headers.value("content-length", "0").toInt();
          // The 4 is the length of the blank-line mark. With the mark at 100 and a length of 20
          // the request is whole at 124 bytes, and its body starts at 104.
          if (buffer->size() < end + 4 + length) return;
          req.body = buffer->mid(end + 4, length);
          requests << req;
          // A request beyond the script is still recorded and gets a 500 at once, so the client
          // does not hang and the test can count it.
          const Reply r = replies.isEmpty() ? Reply{500, "{}"} : replies.takeFirst();
          s->write("HTTP/1.1 " + QByteArray::number(r.status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
                   QByteArray::number(r.body.size()) + "\r\nConnection: close\r\n\r\n" + r.body);
          // Qt sends what is still waiting to be written before it closes. The `disconnected`
          // signal then deletes the socket, and with it the buffer.
          s->disconnectFromHost();
          buffer->clear();
        });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
  QTcpServer server;
  QList<Request> requests;
  QList<Reply> replies;
};

// Replaces the user of the process-wide login manager, so whoever calls this has to set `userInfo`
// back to none when done.
void signIn(std::optional<QString> token) {
  LoginManager::UserInfo info;
  info.id = QStringLiteral("u1");
  info.nickname = QStringLiteral("tester");
  info.authToken = std::move(token);  // no refresh token, no expiry: no renewal is tried
  LoginManager::shared().userInfo = info;
}

}  // namespace

TEST(RollIdFile, LiesInTheParentSharedBySiblings) {
  const std::pair<const char*, const char*> cases[] = {
      {"/Shoots/May/JPG", "/Shoots/May/.idx_rollid"},
      {"/Shoots/May/JPG/", "/Shoots/May/.idx_rollid"},
      {"/A/B/c", "/A/B/.idx_rollid"},
      {"/A/B/d", "/A/B/.idx_rollid"},
  };
  // The trailing slash must not move the file: `/Shoots/May/JPG/` still gives `/Shoots/May`, not
  // `/Shoots/May/JPG`. `/A/B/c` and `/A/B/d` give the same file, which is how siblings come to
  // share a roll.
  for (auto [folder, file] : cases) EXPECT_EQ(RollReqNewAction::rollIdFilePath(folder), file) << folder;
}

TEST(RollIdFile, OnlyValidIdsAreReadAnythingElseIsNoRoll) {
  RollManagerService core(QString{});
  RollReqNewAction action(core);
  struct Case {
    const char* what;
    QByteArray content;
    std::optional<QString> expected;
    // Blank, empty and undecodable files are passed over in silence. Text that decodes but is no
    // valid id, such as `../x` or 65 characters, is worth a warning.
    bool logged;
  } const cases[] = {
      {"blanks and a newline around", "  R42 \n", QStringLiteral("R42"), false},
      {"64 characters", QByteArray(64, 'a'), QString(64, u'a'), false},
      {"dashes and underscores", "r_1-B", QStringLiteral("r_1-B"), false},
      {"only blanks", " \n\t\n", std::nullopt, false},
      {"empty", "", std::nullopt, false},
      {"not UTF-8", "\xff\xfe\x80", std::nullopt, false},
      {"climbs out", "../x", std::nullopt, true},
      {"a path", "a/b", std::nullopt, true},
      {"65 characters", QByteArray(65, 'a'), std::nullopt, true},
      {"inner blank", "R 42", std::nullopt, true},
      {"a URL's query", "R42?x=1", std::nullopt, true},
  };
  // The id ends up in paths and URLs, so separators, dots and query marks must not get through.
  // The 64 and 65 character rows pin the limit from both sides.
  for (const Case& c : cases) {
    const QString parent = makeTempDir("read");
    ASSERT_TRUE(writeBytes(parent + "/.idx_rollid", c.content));
    LogCapture log;
    // The `JPG` folder itself is never made: reading depends on the parent's file alone.
    EXPECT_EQ(action.readExistingRollId(parent + "/JPG"), c.expected) << c.what;
    EXPECT_EQ(log.lines().filter(QStringLiteral("⚠️ [RollReqNewAction] 忽略无效的 RollId 文件: ")).size(), c.logged ? 1 : 0)
        << c.what;
  }
  const QString none = makeTempDir("none");
  EXPECT_EQ(action.readExistingRollId(none + "/JPG"), std::nullopt);
  // A folder at the file's name reads as no roll, just like a missing file.
  ASSERT_TRUE(QDir().mkpath(none + "/.idx_rollid"));
  EXPECT_EQ(action.readExistingRollId(none + "/JPG"), std::nullopt);
}

// The roll screens bind a folder to a roll they were opened for; what they
// leave must be what the run then reads, or the run buys another roll.
TEST(RollIdFile, TheScreensWriterLeavesWhatTheReaderTakesAsTheRoll) {
  RollManagerService core(QString{});
  RollReqNewAction action(core);
  // 3 + 71680 bytes. Trimmed it would be the right id, but the reader does not take a file this
  // long, so the writer must not treat it as already bound.
  const QByteArray padded = "R-7" + QByteArray(70 * 1024, ' ');
  struct Case {
    const char* what;
    std::optional<QByteArray> before;
    // A null pointer means that the file must keep its exact bytes and that nothing is logged.
    const char* logged;  // the line's start, or none when untouched
  } const cases[] = {
      {"no file", std::nullopt, "✅ [RollPanel] 已创建 RollId 文件: "},
      {"the same id between blanks", QByteArray("  R-7 \n"), nullptr},
      {"another id", QByteArray("R-1"), "✅ [RollPanel] 已更新 RollId 文件: "},
      {"the id padded past the reader's cap", padded, "✅ [RollPanel] 已更新 RollId 文件: "},
      {"not UTF-8", QByteArray("\xff\xfe"), "✅ [RollPanel] 已更新 RollId 文件: "},
  };
  for (const Case& c : cases) {
    const QString parent = makeTempDir("bind");
    const QString file = parent + "/.idx_rollid";
    // Without `before` there is no file at all, which is logged as created; a file with other
    // content is logged as updated.
    if (c.before) { ASSERT_TRUE(writeBytes(file, *c.before)); }
    LogCapture log;
    EXPECT_TRUE(RollReqNewAction::bindRollId(QStringLiteral("R-7"), parent + "/JPG", QStringLiteral("RollPanel"))) << c.what;
    // Read back through the real reader, since a binding counts only if the next run finds the
    // same id.
    EXPECT_EQ(action.readExistingRollId(parent + "/JPG"), QStringLiteral("R-7")) << c.what;
    const QStringList lines = log.lines().filter(QStringLiteral("RollId 文件"));
    if (c.logged) {
      EXPECT_EQ(readBytes(file), "R-7") << c.what;
      EXPECT_EQ(lines, QStringList{QString::fromUtf8(c.logged) + file + " -> R-7"}) << c.what;
    } else {
      // Here the blanks stay as they were: the reader already takes `R-7` from this file, so no
      // write is needed.
      EXPECT_EQ(readBytes(file), *c.before) << c.what;
      EXPECT_TRUE(lines.isEmpty()) << c.what;
    }
  }

  // Asked from the GUI thread, answered there once the file holds the id.
  const QString parent = makeTempDir("bindAsync");
  std::optional<bool> answered;
  RollReqNewAction::bindRollIdAsync(QStringLiteral("R-8"), parent + "/JPG", QStringLiteral("RollSynUIView"), [&](bool ok) {
    EXPECT_TRUE(Dispatch::isMainThread());
    // Checked inside the callback, because the answer must not come before the id is in the file.
    EXPECT_EQ(readBytes(parent + "/.idx_rollid"), "R-8");
    answered = ok;
  });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return answered.has_value(); }));
  EXPECT_TRUE(*answered);
}

// A pipe at the name would hold the binding's worker, and every sync behind it.
TEST(RollIdFile, APipeAtTheNameIsNeitherWaitedOnNorReplaced) {
  RollManagerService core(QString{});
  RollReqNewAction action(core);
  const QString parent = makeTempDir("fifo");
  const QString file = parent + "/.idx_rollid";
  ASSERT_EQ(::mkfifo(file.toLocal8Bit().constData(), 0600), 0);
  // Opening a pipe for reading normally blocks until a writer comes, so the read runs on its own
  // thread where the test can time it out.
  auto read = std::async(std::launch::async, [&] { return action.readExistingRollId(parent + "/JPG"); });
  // The future of `std::async` waits for its thread when it is destroyed. Failing straight away
  // would therefore hang the test on the very read it reports.
  if (read.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
    // Let the blocked open go before failing.
    const int fd = ::open(file.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
    // A non-blocking open for writing succeeds only while somebody has the read end, so it may
    // fail here. Closing it again gives a released reader the end of the file.
    if (fd >= 0) ::close(fd);
    FAIL() << "the reader waited on a pipe";
  }
  EXPECT_EQ(read.get(), std::nullopt);
  LogCapture log;
  // The writer refuses too, rather than put a regular file in place of something it did not make.
  EXPECT_FALSE(RollReqNewAction::bindRollId(QStringLiteral("R-7"), parent + "/JPG", QStringLiteral("RollPanel")));
  EXPECT_TRUE(log.contains("⚠️ [RollPanel] 更新 RollId 文件失败: 已有非文件占用: " + file));
  EXPECT_FALSE(QFileInfo(file).isFile());
}

TEST(RollBinding, AnExistingIdIsReturnedWithoutRequestOrMapping) {
  RollManagerService core(QString{});
  FakeCreate action(core);
  const QString parent = makeTempDir("existing");
  ASSERT_TRUE(writeBytes(parent + "/.idx_rollid", "R42\n"));
  LogCapture log;
  const auto r = getOrCreate(action, parent + "/c");
  ASSERT_TRUE(r && r->ok());
  // The line end is stripped on the way, so callers get the bare id.
  EXPECT_EQ(r->value(), "R42");
  EXPECT_EQ(action.requests, 0);
  // The mapping in the user defaults belongs to the creation path; an id found in the file leaves
  // no trace there.
  EXPECT_FALSE(UserDefaults::standard().contains("rollId_R42"));
  EXPECT_TRUE(log.contains("📋 [RollReqNewAction] 找到已存在的 RollId: R42"));
}

TEST(RollBinding, ANewRollIsSavedReadBackAndMappedBothWays) {
  RollManagerService core(QString{});
  FakeCreate action(core);
  const QString parent = makeTempDir("new");
  // An invalid id left on the card counts as none and is replaced.
  ASSERT_TRUE(writeBytes(parent + "/.idx_rollid", "../../etc"));
  // The folder is never created. Only its parent has to exist for the id to be kept.
  const QString folder = parent + "/c";
  LogCapture log;
  const auto r = getOrCreate(action, folder);
  ASSERT_TRUE(r && r->ok());
  EXPECT_EQ(r->value(), "R-new");
  EXPECT_EQ(action.requests, 1);
  EXPECT_EQ(readBytes(parent + "/.idx_rollid"), QByteArray("R-new"));  // exactly the id, no line end
  // The two mappings are each other's inverse: `rollId_` plus the id leads to the folder, and
  // `folderPath_` plus the folder leads to the id.
  EXPECT_EQ(UserDefaults::standard().string("rollId_R-new"), folder);
  EXPECT_EQ(UserDefaults::standard().string("folderPath_" + folder), "R-new");
  // The `Hidden` flag is needed because the name starts with a dot; without it the list would
  // leave the file out, and any hidden leftover as well.
  EXPECT_EQ(QDir(parent).entryList(QDir::Files | QDir::Hidden), QStringList{".idx_rollid"});  // no probe or temporary left
  const QStringList lines = log.lines();
  const QStringList expected{
      "📋 [RollReqNewAction] 申请新的 RollId...",
      "✅ [RollReqNewAction] RollId 已保存到: " + parent + "/.idx_rollid",
      "✅ [RollReqNewAction] RollId 已记录到用户信息: R-new -> " + folder,
      "✅ [RollReqNewAction] RollId 申请成功: R-new",
  };
  // Only the last four lines are compared, as the invalid id may have been warned about before.
  // Their order matters: saved, then mapped, then reported as a success.
  EXPECT_EQ(lines.mid(lines.size() - 4), expected);

  // A sibling folder finds the same roll without another request.
  const auto sibling = getOrCreate(action, parent + "/d");
  ASSERT_TRUE(sibling && sibling->ok());
  EXPECT_EQ(sibling->value(), "R-new");
  // The fake would answer `R-new` to a second request as well, so the count is what proves that
  // the id came from the file.
  EXPECT_EQ(action.requests, 1);
}

// Permission bits do not stop root, so the cases run as an ordinary user. The first lambda
// prepares a folder that belongs to somebody else where that is possible.
TEST(RollBinding, NoRollIsRequestedWhenTheParentCannotKeepTheId) {
  RollManagerService core(QString{});
  FakeCreate action(core);
  // A parent that is a file, a missing parent, a folder at the file's name, a
  // folder the user made read-only and one of another user (root's, when
  // the test runs as root).
  TestSupport::runAsOrdinaryUser(
      [](const QString& folder) { QDir().mkpath(folder + "/others/sub"); },
      [&](const QString& prepared) {
        const QString base = makeTempDir("unwritable");
        ASSERT_TRUE(writeBytes(base + "/file", "x"));
        ASSERT_TRUE(QDir().mkpath(base + "/taken/.idx_rollid"));
        ASSERT_TRUE(QDir().mkpath(base + "/linked"));
        // A link to a file that does not exist. A writer that followed it would create
        // `elsewhere`, outside the folder it was asked to write in.
        ASSERT_TRUE(QFile::link(base + "/elsewhere", base + "/linked/.idx_rollid"));
        ASSERT_TRUE(QDir().mkpath(base + "/readonly"));
        // Read and enter only: the folder can be listed, but no file can be created in it.
        ASSERT_TRUE(QFile::setPermissions(base + "/readonly", QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const struct {
          QString folder;
          QString why;
        } cases[] = {
            {base + "/file/sub", "上级文件夹不存在: " + base + "/file"},
            {base + "/missing/sub", "上级文件夹不存在: " + base + "/missing"},
            {base + "/taken/sub", "已有非文件占用: " + base + "/taken/.idx_rollid"},
            {base + "/linked/sub", "已有非文件占用: " + base + "/linked/.idx_rollid"},
            {base + "/readonly/sub", "没有权限"},
            {prepared + "/others/sub", TestSupport::othersFiles()
                                           ? "文件夹“" + prepared + "/others”属于用户 root，当前用户没有写入权限"
                                           : QString()},
        };
        for (const auto& c : cases) {
          if (c.why.isEmpty()) continue;  // the user's own folder: it takes the file
          LogCapture log;
          const auto r = getOrCreate(action, c.folder);
          EXPECT_TRUE(isCannotSave(r, c.folder)) << qPrintable(c.folder);
          if (r && !r->ok() && r->failure().error) {
            const QString told = r->failure().error->message();
            // The reason closes the message, so with `isCannotSave` above both of its ends are
            // pinned.
            EXPECT_TRUE(told.endsWith("”：" + c.why)) << qPrintable(told);
          }
          // Counted before the refusal query below, so this is the one line logged by
          // `getOrCreate`.
          EXPECT_EQ(log.lines().filter("❌ [RollReqNewAction] 无法写入 RollId 文件: ").size(), 1) << qPrintable(c.folder);
          // Known before a roll is offered, in the same words.
          std::optional<std::optional<RollSyncError>> refusal;
          // The outer optional tells whether the answer has come, the inner one whether it is a
          // refusal. An engaged outer with an empty inner means that the folder is fine.
          action.rollIdRefusalAsync(c.folder, [&](std::optional<RollSyncError> why) { refusal = why; });
          ASSERT_TRUE(TestSupport::waitUntil([&] { return refusal.has_value(); }, 20000));
          ASSERT_TRUE(refusal->has_value()) << qPrintable(c.folder);
          if (r && !r->ok() && r->failure().error) {
            // The query and the real attempt must give equal errors, so a person is told the same
            // before and after trying.
            EXPECT_EQ(**refusal, *r->failure().error);
          }
        }
        // A folder that can keep it, or that has one, is refused nothing.
        for (const QString& fine : {base + "/fine/sub", base + "/bound/sub"}) {
          ASSERT_TRUE(QDir().mkpath(fine));
          if (fine.contains("/bound/")) {
            // This folder's parent already has an id, so nothing would have to be written for it.
            ASSERT_TRUE(writeBytes(RollReqNewAction::rollIdFilePath(fine), "R-1"));
          }
          std::optional<std::optional<RollSyncError>> refusal;
          action.rollIdRefusalAsync(fine, [&](std::optional<RollSyncError> why) { refusal = why; });
          ASSERT_TRUE(TestSupport::waitUntil([&] { return refusal.has_value(); }, 20000));
          EXPECT_FALSE(refusal->has_value()) << qPrintable(fine);
        }
        // Counted over all folders above: each refusal came before the request, so no roll was
        // bought in vain.
        EXPECT_EQ(action.requests, 0);
        // The dangling link was not written through.
        EXPECT_FALSE(QFileInfo::exists(base + "/elsewhere"));
        QFile::setPermissions(base + "/readonly", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
      });
}

TEST(RollBinding, AnIdThatCannotBeSavedIsNotReportedNorMapped) {
  RollManagerService core(QString{});
  FakeCreate action(core);
  const QString parent = makeTempDir("lost");
  // The folder changes between the check and the write.
  action.answer = [parent] {
    // Runs while the request is being answered, after the folder was found fit. The folder now
    // sitting at the file's name makes the save fail.
    QDir().mkpath(parent + "/.idx_rollid");
    return RollResult<QString>(QStringLiteral("R-lost"));
  };
  LogCapture log;
  const auto r = getOrCreate(action, parent + "/c");
  EXPECT_TRUE(isCannotSave(r, parent + "/c"));
  // The request did go out, so this is a failed save and not the earlier refusal.
  EXPECT_EQ(action.requests, 1);
  // Mapping comes after saving, so an id that was not kept is not recorded in the user defaults
  // either.
  EXPECT_FALSE(UserDefaults::standard().contains("rollId_R-lost"));
  EXPECT_EQ(log.lines().filter("⚠️ [RollReqNewAction] 保存 RollId 失败: ").size(), 1);
  EXPECT_TRUE(log.lines().filter("RollId 申请成功").isEmpty());
}

// Another program saves the roll-id file between our read and our write (by
// rename, in place, or where there was none while a roll was being bought):
// its save stays, ours is not written, and the answer says so.
TEST(RollIdFile, AWriteLandsOnlyOverTheFileItRead) {
  struct Case {
    const char* what;
    std::optional<QByteArray> before;
    std::function<void(const QString& file)> otherProgram;
    QByteArray kept;
  };
  // Makes a step that writes a neighbouring file and renames it over the name, as many editors
  // save. The name then leads to a different file, and it also works when there was none. An
  // `ASSERT` in these steps leaves only the lambda, not the test.
  const auto byRename = [](const QByteArray& bytes) {
    return [bytes](const QString& file) {
      ASSERT_TRUE(writeBytes(file + ".other", bytes));
      ASSERT_EQ(::rename((file + ".other").toLocal8Bit().constData(), file.toLocal8Bit().constData()), 0);
    };
  };
  const auto inPlace = [](const QByteArray& bytes) {
    return [bytes](const QString& file) {
      // `ReadWrite` does not truncate, so the same file is overwritten from its start. With `R-9`
      // over `R-1` both the file and its 3 bytes of length stay the same, so neither can be what
      // gives the change away.
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::ReadWrite));
      ASSERT_EQ(f.write(bytes), bytes.size());
      f.resize(bytes.size());
    };
  };
  const Case cases[] = {
      {"saved by rename over the file read", QByteArray("R-1"), byRename("R-2"), "R-2"},
      {"edited in place, the same size", QByteArray("R-1"), inPlace("R-9"), "R-9"},
      {"edited in place", QByteArray("R-1"), inPlace("R-22"), "R-22"},
      {"made where there was none", std::nullopt, byRename("R-3"), "R-3"},
  };
  for (const Case& c : cases) {
    const QString parent = makeTempDir("checked");
    const QString file = parent + "/.idx_rollid";
    if (c.before) { ASSERT_TRUE(writeBytes(file, *c.before)); }
    // The hook runs between the writer's read and its write. It serves the whole process, hence
    // the comparison with this case's own path.
    RollIdFile::setBeforeWriteForTesting([&](const QString& path) {
      if (path == file) c.otherProgram(path);
    });
    LogCapture log;
    EXPECT_FALSE(RollReqNewAction::bindRollId(QStringLiteral("R-7"), parent + "/JPG", QStringLiteral("RollPanel"))) << c.what;
    EXPECT_EQ(readBytes(file), c.kept) << c.what;
    EXPECT_EQ(log.lines().filter(RollIdFile::changedText()).size(), 1) << c.what;
    // The hook holds references to `c` and `file`, so it must go before they do.
    RollIdFile::setBeforeWriteForTesting({});
  }

  // A roll bought meanwhile is not bound over the other program's file: the
  // answer names it, for the person to find it in the list.
  RollManagerService core(QString{});
  FakeCreate action(core);
  action.answer = [] { return RollResult<QString>(QStringLiteral("R-bought")); };
  const QString parent = makeTempDir("bought");
  const QString file = parent + "/.idx_rollid";
  RollIdFile::setBeforeWriteForTesting([&](const QString& path) {
    // `byRename` only builds the step; the second pair of parentheses runs it.
    if (path == file) byRename("R-other")(path);
  });
  const auto r = getOrCreate(action, parent + "/c");
  // Cleared ahead of the `ASSERT` below, which may leave the test and would otherwise keep a hook
  // that refers to dead locals.
  RollIdFile::setBeforeWriteForTesting({});
  ASSERT_TRUE(isCannotSave(r, parent + "/c"));
  EXPECT_TRUE(r->failure().error->message().contains(RollIdFile::changedText()));
  // The id is neither in the file nor in the user defaults, so this message is where the person
  // can still learn of it.
  EXPECT_TRUE(r->failure().error->message().contains("R-bought"));
  EXPECT_EQ(readBytes(file), "R-other");
  EXPECT_FALSE(UserDefaults::standard().contains("rollId_R-bought"));
  EXPECT_EQ(QDir(parent).entryList(QDir::Files | QDir::Hidden), QStringList{".idx_rollid"});  // no lock or temporary left
}

TEST(RollBinding, AFailedRequestWritesNothing) {
  RollManagerService core(QString{});
  FakeCreate action(core);
  action.answer = [] { return RollResult<QString>(RollSyncError::insufficientBalance(0, 1)); };
  const QString parent = makeTempDir("refused");
  const auto r = getOrCreate(action, parent + "/c");
  ASSERT_TRUE(r && !r->ok());
  // The error of the request reaches the caller unchanged.
  EXPECT_EQ(r->failure().error, RollSyncError::insufficientBalance(0, 1));
  // The check made before the request must not leave an empty file behind either, as siblings
  // share this name.
  EXPECT_FALSE(QFileInfo::exists(parent + "/.idx_rollid"));
}

TEST(RollBinding, SiblingsAskingDuringACreationWaitForItsAnswer) {
  struct Case {
    const char* what;
    RollResult<QString> answer;
    std::optional<QString> bound;
  } const cases[] = {
      {"created", RollResult<QString>(QStringLiteral("R-one")), QStringLiteral("R-one")},
      {"refused", RollResult<QString>(RollSyncError::insufficientBalance(0, 1)), std::nullopt},
  };
  for (const Case& c : cases) {
    RollManagerService core(QString{});
    HeldCreate action(core);
    const QString parent = makeTempDir("siblings");
    std::optional<RollResult<QString>> first, second;
    std::optional<std::optional<QString>> read;
    action.getOrCreateRollId(parent + "/a", [&](RollResult<QString> r) { first = r; });
    // Waits until the first creation is under way; otherwise `b` might not be asking during a
    // creation at all.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return action.requests == 1; })) << c.what;
    action.getOrCreateRollId(parent + "/b", [&](RollResult<QString> r) { second = r; });
    // A plain read has to wait as well. Answered now, it would say "no roll" just before one is
    // saved.
    action.readExistingRollIdAsync(parent + "/b", [&](std::optional<QString> id) { read = id; });
    // Gives an answer that comes too early the time to show itself.
    TestSupport::spin(100);
    EXPECT_FALSE(first || second || read) << c.what;

    // One answer ends all three waits: the creator's, the sibling's and the reader's.
    action.pending(c.answer);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return first && second && read; })) << c.what;
    EXPECT_EQ(action.requests, 1) << c.what;
    EXPECT_EQ(*read, c.bound) << c.what;
    for (const auto* r : {&*first, &*second}) {
      // A refusal is shared like a success: the sibling gets the same error instead of sending a
      // request of its own.
      ASSERT_EQ(r->ok(), c.bound.has_value()) << c.what;
      if (c.bound) EXPECT_EQ(r->value(), *c.bound) << c.what;
      else EXPECT_EQ(r->failure().error, c.answer.failure().error) << c.what;
    }

    // Once it has ended the binding is free: the kept id is read, or a new roll asked for.
    std::optional<RollResult<QString>> later;
    action.getOrCreateRollId(parent + "/b", [&](RollResult<QString> r) { later = r; });
    // After a success the file answers and the count stays at 1. After a refusal nothing was kept,
    // so asking again must send request number 2.
    if (c.bound) {
      ASSERT_TRUE(TestSupport::waitUntil([&] { return later.has_value(); })) << c.what;
      EXPECT_EQ(later->value(), *c.bound);
      EXPECT_EQ(action.requests, 1);
    } else {
      ASSERT_TRUE(TestSupport::waitUntil([&] { return action.requests == 2; })) << c.what;
      // `pending` now holds the callback of the second request.
      action.pending(c.answer);
      ASSERT_TRUE(TestSupport::waitUntil([&] { return later.has_value(); })) << c.what;
    }
  }
}

TEST(RollBinding, TitleIsTheShortestSecondsTextWithAPoint) {
  const std::pair<double, const char*> cases[] = {
      {1765701234.0, "ROLL-1765701234.0"},
      {1765701234.5, "ROLL-1765701234.5"},
      {1765701234.123456, "ROLL-1765701234.123456"},
  };
  // Whole seconds keep their `.0`, and no digits are padded: 1765701234.5 ends in `.5`, not
  // `.500000`, while six decimals come through without rounding.
  for (auto [seconds, title] : cases) EXPECT_EQ(RollReqNewAction::newRollTitle(seconds), title);
}

TEST(RollCreateRequest, RepliesMapToIdsAndErrors) {
  FakeRollServer server;
  ASSERT_TRUE(server.server.isListening());
  RollManagerService core(server.url());
  RollReqNewAction action(core);
  signIn(QStringLiteral("tok"));
  // The roll may have been made: nothing of this title is listed, so the outcome stays unknown.
  const auto unknown = [](const RollResult<QString>& r) {
    // Matched by its text, so this outcome cannot be mistaken for a plain HTTP failure or an
    // invalid response.
    return !r.ok() && r.failure().localizedDescription() == RollReqNewAction::createUnknownText();
  };
  struct Case {
    const char* what;
    FakeRollServer::Reply reply;
    std::function<bool(const RollResult<QString>&)> check;
    // A body that reads well but is of no use, such as `../x` or `success` false, is an invalid
    // response at once, without that second request.
    int requests = 1;  // a success that cannot be read is followed by a read of the rolls
  } const cases[] = {
      {"the new id", {200, R"({"success":true,"data":{"roll_id":"R9","title":"t","status":"draft"}})"},
       [](const auto& r) { return r.ok() && r.value() == "R9"; }},
      {"a number for the id", {200, R"({"success":true,"data":{"roll_id":9}})"}, unknown, 2},
      {"an id unfit for a file name", {200, R"({"success":true,"data":{"roll_id":"../x"}})"},
       [](const auto& r) { return !r.ok() && r.failure().error == RollSyncError::invalidResponse(); }},
      {"success false", {200, R"({"success":false,"data":{"roll_id":"R9"}})"},
       [](const auto& r) { return !r.ok() && r.failure().error == RollSyncError::invalidResponse(); }},
      {"not JSON", {200, "<html>"}, unknown, 2},
      {"no tickets", {400, R"({"success":false,"error":"User has Insufficient ROLL_TICKETS now"})"},
       [](const auto& r) { return !r.ok() && r.failure().error == RollSyncError::insufficientBalance(0, 1); }},
      {"other 400", {400, R"({"error":"insufficient roll_tickets"})"},
       [](const auto& r) { return !r.ok() && r.failure().isHttpStatus(400); }},
      {"400 not JSON", {400, "oops"}, [](const auto& r) { return !r.ok() && r.failure().isHttpStatus(400); }},
      {"server error", {503, "{}"}, [](const auto& r) { return !r.ok() && r.failure().isHttpStatus(503); }},
      {"refused token, no renewal", {401, "{}"},
       [](const auto& r) { return !r.ok() && r.failure().error == RollSyncError::notAuthenticated(); }},
  };
  for (const Case& c : cases) {
    server.requests.clear();
    // One reply for each case. The follow-up read finds the script empty and gets the server's
    // 500, so it cannot settle what became of the roll.
    server.replies = {c.reply};
    std::optional<RollResult<QString>> result;
    action.requestNewRollId([&](RollResult<QString> r) { result = std::move(r); });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return result.has_value(); }, 20000)) << c.what;
    EXPECT_TRUE(c.check(*result)) << c.what << ": " << qPrintable(result->ok() ? result->value() : result->failure().localizedDescription());
    // An `ASSERT`, because `first()` and `last()` below need a list that is not empty. It also
    // shows that failures such as 503 and 401 are not retried.
    ASSERT_EQ(server.requests.size(), c.requests) << c.what;
    EXPECT_EQ(server.requests.first().target, "/api/brimtessa/rolls/create") << c.what;
    if (c.requests == 2) {
      EXPECT_EQ(server.requests.last().method, "GET") << c.what;
    }
  }
  // The list is emptied for each case, so this is the create request of the last one. The
  // reference is good only until the `clear()` below.
  const FakeRollServer::Request& req = server.requests.first();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/brimtessa/rolls/create");
  EXPECT_EQ(req.headers.value("authorization"), "Bearer tok");
  EXPECT_EQ(req.headers.value("x-device-type"), "mac");
  EXPECT_EQ(req.headers.value("content-type"), "application/json");
  const QJsonObject body = QJsonDocument::fromJson(req.body).object();
  EXPECT_EQ(body.keys(), QStringList{"title"});
  // Ten digits of seconds, a point and at least one decimal, as in `ROLL-1765701234.5`.
  EXPECT_TRUE(QRegularExpression("^ROLL-\\d{10}\\.\\d+$").match(body.value("title").toString()).hasMatch())
      << qPrintable(body.value("title").toString());

  // Nobody signed in: refused before anything is sent.
  LoginManager::shared().userInfo = std::nullopt;
  server.requests.clear();
  std::optional<RollResult<QString>> result;
  action.requestNewRollId([&](RollResult<QString> r) { result = std::move(r); });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return result.has_value(); }));
  EXPECT_EQ(result->failure().error, RollSyncError::notAuthenticated());
  // A request sent in spite of the refusal would need a moment to arrive; without this wait the
  // empty list would prove little.
  TestSupport::spin(50);
  EXPECT_TRUE(server.requests.isEmpty());
}
