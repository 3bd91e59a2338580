#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The reading of one HTTP/1.1 reply as its bytes arrive, apart from any
// socket: the status line and head (interim 1xx replies skipped), then the
// body by its length, by chunks or to the close. The cap counts the body
// whatever its framing; a length or a chunk size declared beyond it ends the
// reply before its bytes come.
class HttpReplyReader {
 public:
  enum class State { reading, done, failed };

  // `bodiless`: the reply to a HEAD, which has no body whatever its head says.
  HttpReplyReader(qint64 cap, bool bodiless);

  // Takes the next bytes of the connection.
  State feed(const QByteArray& bytes);
  // The connection closed: a body read to the close ends here, and so does a
  // chunked one whose last chunk came without its closing line.
  State closed();

  State state() const { return m_state; }
  int status() const { return m_status; }
  const QByteArray& body() const { return m_body; }
  // Why the reply failed ("Malformed reply", ...); empty otherwise.
  const QString& error() const { return m_error; }
  // Done, and the connection may carry the next request: the server keeps
  // it and the reply ended exactly where its length said.
  bool reusable() const;

 private:
  enum class ChunkStage { size, data, dataEnd, trailers };

  void parse();
  bool parseHead();
  void parseChunks();
  void fail(const QString& why);
  void finish();

  const qint64 m_cap;
  const bool m_bodiless;
  State m_state = State::reading;
  QString m_error;
  QByteArray m_buffer;  // received, not yet taken
  QByteArray m_body;
  qint64 m_length = -1;
  qint64 m_chunkLeft = 0;
  ChunkStage m_stage = ChunkStage::size;
  int m_status = 0;
  bool m_headDone = false;
  bool m_chunked = false;
  bool m_keepAlive = false;
};
