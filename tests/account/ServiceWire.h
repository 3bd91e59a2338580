#pragma once
#include <QProcess>
#include <QString>
#include <string>

// The local service over a bare socket, for requests no client library would
// send (framing, pipelining, heads of any size), and the service program run
// as its own process, so that its memory can be read from /proc.
namespace ServiceWire {

// One connection, from `from` (another loopback address stands for another
// client); reads are bounded so a fault cannot hang the test.
int connectTo(int port, const char* from = nullptr);
// Sends all of `bytes`, or as much as the peer takes before it closes.
bool sendAll(int fd, const std::string& bytes);
// Sends `request` as it is and reads the answer up to the close (one request
// per connection).
std::string roundTrip(int port, const std::string& request, const char* from = nullptr);
int statusOf(const std::string& answer);
std::string bodyOf(const std::string& answer);
bool saysClose(const std::string& answer);

// One connection read an answer at a time (by its Content-Length).
struct Connection {
  int fd = -1;
  std::string pending;
  explicit Connection(int port, const char* from = nullptr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  bool send(const std::string& bytes) const;
  // The next whole answer, or empty when the connection ended first.
  std::string answer();
  // Whether the server closed the connection within `ms` (with nothing more to read).
  bool closedWithin(int ms) const;
  // Whether anything (an answer, the close) came within `ms`.
  bool heardWithin(int ms) const;
};

// qel-localservice on a state folder of its own; stopped with its owner.
class ServiceProcess {
 public:
  explicit ServiceProcess(const QStringList& extraArguments = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Started and listening (its port file written); false when it ended first.
  bool start();
  int port() const { return m_port; }
  QString stateDir() const { return m_dir; }
  QProcess& process() { return m_process; }
  // From /proc: the peak and the present resident size in kB, and how many
  // sockets the process holds open (its listening one too).
  qint64 peakKb() const;
  qint64 residentKb() const;
  int openSockets() const;
  // The first line printed so far (waiting for it) that contains `text`.
  QString printedLine(const QString& text);
  // Signs `phone` in through the endpoints, with the code the program
  // printed; the access token and account, empty on failure.
  struct User {
    std::string account;
    std::string token;
  };
  User signIn(const QString& phone);

 private:
  qint64 statusKb(const char* field) const;
  QString m_dir;
  QStringList m_arguments;
  QProcess m_process;
  QString m_printed;
  int m_port = 0;
};

}  // namespace ServiceWire
