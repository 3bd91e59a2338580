// The object PUT client reads every framing a store may answer with, and
// holds the reply cap as the bytes arrive, whatever the framing.
#include <gtest/gtest.h>

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <optional>
#include <tuple>

#include "TestSupport.h"
#include "account/api/AccountHttp.h"
#include "roll/client/HttpReplyReader.h"
#include "roll/client/ObjectPutClient.h"

namespace {

// A loopback server that reads each request whole and answers it with
// scripted raw bytes, written piece by piece with a pause between.
class ScriptedServer {
 public:
  struct Script {
    QList<QByteArray> pieces;
    bool close = false;  // closes once every piece is written
  };

  explicit ScriptedServer(quint16 port = 0) {
    m_server.listen(QHostAddress::LocalHost, port);
    QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = m_server.nextPendingConnection()) serve(s);
    });
  }
  QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/bkt/a.jpg").arg(m_server.serverPort())); }

  Script script;
  int connections = 0;
  // The next requests read whole and left unanswered: their connection closes.
  int dropNext = 0;
  QList<QByteArray> methods;  // of every request read whole

 private:
  void serve(QTcpSocket* socket) {
    ++connections;
    auto received = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
      *received += socket->readAll();
      const qsizetype end = received->indexOf("\r\n\r\n");
      if (end < 0) return;
      const qsizetype at = received->indexOf("Content-Length: ");
      const qsizetype eol = received->indexOf("\r\n", at);
      const qint64 length = at < 0 ? 0 : received->mid(at + 16, eol - at - 16).toLongLong();
      if (received->size() < end + 4 + length) return;
      methods << received->left(received->indexOf(' '));
      received->clear();
      if (dropNext > 0) {
        --dropNext;
        socket->disconnectFromHost();
        return;
      }
      writeFrom(socket, script, 0);
    });
  }
  static void writeFrom(QPointer<QTcpSocket> socket, Script s, int i) {
    if (!socket) return;
    if (i == s.pieces.size()) {
      if (s.close) socket->disconnectFromHost();
      return;
    }
    socket->write(s.pieces[i]);
    socket->flush();
    QTimer::singleShot(2, socket.data(), [socket, s, i] { writeFrom(socket, s, i + 1); });
  }

  QTcpServer m_server;
};

QList<QByteArray> bytewise(const QByteArray& bytes) {
  QList<QByteArray> pieces;
  for (char c : bytes) pieces << QByteArray(1, c);
  return pieces;
}

// One PUT of a small body; none when no answer came in time.
std::optional<ObjectPutClient::Reply> put(ObjectConnections& pool, const QUrl& url, QObject* owner) {
  const QByteArray body(2000, 'j');
  QByteArray request = ObjectPutClient::putHead(url, QStringLiteral("127.0.0.1"), QStringLiteral("image/jpeg"),
                                                body.size(), QStringLiteral("auth"), QStringLiteral("tok"));
  const qint64 headSize = request.size();
  request += body;
  std::optional<ObjectPutClient::Reply> got;
  ObjectPutClient::send(pool, url, request, headSize, nullptr, {}, [&](ObjectPutClient::Reply r) { got = r; }, owner);
  TestSupport::waitUntil([&] { return got.has_value(); }, 5000);
  return got;
}

class ObjectPuts : public ::testing::Test {
 protected:
  void SetUp() override {
    m_cap = AccountHttp::maxReplyBytes();
    m_deadline = AccountHttp::callDeadlineMs();
    // A generous deadline: a reply the cap should stop must not end by time.
    AccountHttp::setMaxReplyBytes(kCap);
    AccountHttp::setCallDeadlineMs(20000);
  }
  void TearDown() override {
    AccountHttp::setMaxReplyBytes(m_cap);
    AccountHttp::setCallDeadlineMs(m_deadline);
  }
  static constexpr qint64 kCap = 4096;
  ScriptedServer server;
  QObject owner;
  ObjectConnections pool;

 private:
  qint64 m_cap = 0;
  int m_deadline = 0;
};

const QByteArray kOk = "HTTP/1.1 200 OK\r\n";
const QByteArray kChunked = kOk + "Transfer-Encoding: chunked\r\n\r\n";

QByteArray chunks(int count, int size) {
  QByteArray out;
  for (int i = 0; i < count; ++i) out += QByteArray::number(size, 16) + "\r\n" + QByteArray(size, 'c') + "\r\n";
  return out;
}

}  // namespace

TEST_F(ObjectPuts, RepliesAreReadInEveryFraming) {
  struct Case {
    const char* what;
    ScriptedServer::Script script;
    int status;
    QByteArray body;
  } cases[] = {
      {"content length", {{kOk + "Content-Length: 5\r\n\r\nhello"}}, 200, "hello"},
      {"content length, a byte at a time", {bytewise(kOk + "Content-Length: 5\r\n\r\nhello")}, 200, "hello"},
      {"until the server closes", {{kOk + "Connection: close\r\n\r\nhello"}, true}, 200, "hello"},
      {"after 100 Continue", {{"HTTP/1.1 100 Continue\r\n\r\n", kOk + "Content-Length: 2\r\n\r\nhi"}}, 200, "hi"},
      {"chunked", {{kChunked + "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"}}, 200, "hello world"},
      {"chunked, a byte at a time, with an extension and a trailer",
       {bytewise(kChunked + "5;x=1\r\nhello\r\n0\r\nX-Trailer: t\r\n\r\n")}, 200, "hello"},
      {"chunked up to the cap exactly", {{kChunked, chunks(4, 1024), "0\r\n\r\n"}}, 200, QByteArray(4096, 'c')},
      {"an error keeps its body", {{"HTTP/1.1 503 Slow Down\r\nContent-Length: 8\r\n\r\n<Error/>"}}, 503, "<Error/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.script = c.script;
    const auto got = put(pool, server.url(), &owner);
    if (!got) {
      ADD_FAILURE() << "no answer";
      continue;
    }
    EXPECT_TRUE(got->transportOk) << got->errorString.toStdString();
    EXPECT_EQ(got->status, c.status);
    EXPECT_EQ(got->body, c.body);
  }
}

TEST_F(ObjectPuts, OversizedAndBrokenRepliesEndTheCall) {
  const QString tooLarge = AccountHttp::tooLargeText(kCap);
  const QString malformed = QStringLiteral("Malformed reply");
  struct Case {
    const char* what;
    ScriptedServer::Script script;
    QString error;  // empty: any transport failure
  } cases[] = {
      // Declared beyond the cap: refused before the bytes come (the server holds on).
      {"huge chunk", {{kChunked + "40000000\r\n", QByteArray(1 << 20, 'x')}}, tooLarge},
      {"overflow-size chunk", {{kChunked + "7fffffffffffffff\r\nhello"}}, tooLarge},
      {"over-cap content length", {{kOk + "Content-Length: 10485760\r\n\r\nhello"}}, tooLarge},
      // Counted as they arrive.
      {"chunks past the cap", {{kChunked, chunks(5, 1024)}}, tooLarge},
      {"until close, past the cap", {{kOk + "\r\n", QByteArray(5000, 'x')}}, tooLarge},
      {"malformed size", {{kChunked + "zz\r\nhello\r\n"}}, malformed},
      {"signed size", {{kChunked + "-5\r\nhello\r\n"}}, malformed},
      {"size too long for any length", {{kChunked + "10000000000000000\r\nhello\r\n"}}, malformed},
      {"chunk without its line end", {{kChunked + "5\r\nhelloXX0\r\n\r\n"}}, malformed},
      {"malformed content length", {{kOk + "Content-Length: five\r\n\r\nhello"}}, malformed},
      {"early close", {{kOk + "Content-Length: 100\r\n\r\nhello"}, true}, {}},
      {"chunked, closed mid-chunk", {{kChunked + "5\r\nhel"}, true}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.script = c.script;
    const auto got = put(pool, server.url(), &owner);
    if (!got) {
      ADD_FAILURE() << "no answer";
      continue;
    }
    EXPECT_FALSE(got->transportOk);
    if (!c.error.isEmpty()) {
      EXPECT_EQ(got->errorString, c.error);
    }
  }
}

// A head or a line of framing over its limit fails alike whether it came in
// one read or in many.
TEST(HttpReplyReader, LimitsHoldHoweverTheBytesArrive) {
  const QByteArray longHead = "HTTP/1.1 200 OK\r\nX-Pad: " + QByteArray(70000, 'x') + "\r\nContent-Length: 2\r\n\r\nhi";
  const QByteArray longChunkLine =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;" + QByteArray(9000, 'x') + "\r\nhi\r\n0\r\n\r\n";
  const QByteArray longTrailer =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\nX: " + QByteArray(9000, 'x') + "\r\n\r\n";
  for (const auto& [what, reply, error] :
       {std::tuple{"head", longHead, QStringLiteral("Reply header too large")},
        std::tuple{"chunk size line", longChunkLine, QStringLiteral("Malformed reply")},
        std::tuple{"trailer", longTrailer, QStringLiteral("Malformed reply")}}) {
    SCOPED_TRACE(what);
    for (const qsizetype piece : {reply.size(), qsizetype(1000), qsizetype(1)}) {
      HttpReplyReader reader(1 << 20, false);
      for (qsizetype at = 0; at < reply.size() && reader.state() == HttpReplyReader::State::reading; at += piece)
        reader.feed(reply.mid(at, piece));
      EXPECT_EQ(reader.state(), HttpReplyReader::State::failed) << "in pieces of " << piece;
      EXPECT_EQ(reader.error(), error);
    }
  }
}

TEST_F(ObjectPuts, AReplyEndedByItsLengthKeepsTheConnection) {
  server.script = {{kOk + "Content-Length: 2\r\n\r\nhi"}};
  for (int i = 0; i < 3; ++i) {
    const auto got = put(pool, server.url(), &owner);
    ASSERT_TRUE(got && got->transportOk);
  }
  EXPECT_EQ(server.connections, 1);
  // A chunked reply's connection is not kept.
  server.script = {{kChunked + "2\r\nhi\r\n0\r\n\r\n"}};
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(put(pool, server.url(), &owner)->transportOk);
  EXPECT_EQ(server.connections, 2);
}

// A kept connection that closes before any answer: a PUT is sent once more
// on a new connection; a POST (a registration, which a service need not take
// twice as one) goes on a new connection of its own and is never sent again.
TEST_F(ObjectPuts, AConnectionClosedBeforeTheAnswerSendsOnlyARepeatableRequestAgain) {
  server.script = {{kOk + "Content-Length: 2\r\n\r\nhi"}};
  const auto post = [&] {
    const QByteArray body = R"({"pic_id":"PIC1"})";
    const QByteArray request = ObjectPutClient::requestHead("POST", server.url(), {}, body.size(), true) + body;
    std::optional<ObjectPutClient::Reply> got;
    ObjectPutClient::send(pool, server.url(), request, request.size() - body.size(), nullptr, {},
                          [&](ObjectPutClient::Reply r) { got = r; }, &owner);
    TestSupport::waitUntil([&] { return got.has_value(); }, 5000);
    return got;
  };
  ASSERT_TRUE(put(pool, server.url(), &owner)->transportOk);
  server.dropNext = 1;
  const auto again = put(pool, server.url(), &owner);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->transportOk) << again->errorString.toStdString();
  EXPECT_EQ(server.methods, (QList<QByteArray>{"PUT", "PUT", "PUT"}));

  server.methods.clear();
  server.dropNext = 1;
  const auto lost = post();
  ASSERT_TRUE(lost.has_value());
  EXPECT_FALSE(lost->transportOk);
  EXPECT_EQ(server.methods, QList<QByteArray>{"POST"});
  // Answered, it is answered on a connection of its own.
  const int before = server.connections;
  const auto answered = post();
  ASSERT_TRUE(answered.has_value());
  EXPECT_TRUE(answered->transportOk);
  EXPECT_EQ(server.connections, before + 1);
}

// A store that refuses connections for a moment (restarting) gets the
// request once it listens again: nothing was sent while it refused.
TEST_F(ObjectPuts, ARefusedConnectionIsTriedAgainForAFewSeconds) {
  quint16 port = 0;
  {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    port = probe.serverPort();
  }
  std::unique_ptr<ScriptedServer> back;
  QTimer::singleShot(1000, &owner, [&] {
    back = std::make_unique<ScriptedServer>(port);
    back->script = {{kOk + "Content-Length: 2\r\n\r\nhi"}};
  });
  const auto got = put(pool, QUrl(QStringLiteral("http://127.0.0.1:%1/bkt/a.jpg").arg(port)), &owner);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->transportOk) << got->errorString.toStdString();
  EXPECT_EQ(got->body, "hi");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->methods, QList<QByteArray>{"PUT"});
}

// A 204 or a 304 has no body whatever its head says (RFC 9112 §6.3): the
// reply ends with its head, and the kept connection serves the next PUT.
TEST_F(ObjectPuts, NoContentAndNotModifiedEndWithTheirHeadAndKeepTheConnection) {
  for (const QByteArray& head : {QByteArray("HTTP/1.1 204 No Content\r\nETag: \"e\"\r\n\r\n"),
                                 QByteArray("HTTP/1.1 304 Not Modified\r\n\r\n")}) {
    SCOPED_TRACE(head.left(12).toStdString());
    ScriptedServer fresh;
    fresh.script = {{head}};
    ObjectConnections connections;
    for (int i = 0; i < 3; ++i) {
      const auto got = put(connections, fresh.url(), &owner);
      ASSERT_TRUE(got.has_value()) << "no answer";
      EXPECT_TRUE(got->transportOk) << got->errorString.toStdString();
      EXPECT_EQ(got->status, head.mid(9, 3).toInt());
      EXPECT_TRUE(got->body.isEmpty());
    }
    EXPECT_EQ(fresh.connections, 1);
  }
}
