// Index-image upload throughput against a plain curl PUT loop at the same
// concurrency, both to one loopback object store.
//
//   bench_roll_upload generate DIR [--files 500]      ~60 KB index JPEGs
//   bench_roll_upload serve [--port-file F]           a loopback store (own process)
//   bench_roll_upload run DIR --url URL [--concurrency 4] [--runs 3]
//
// "run" times RollSynToCosAction::uploadToCOS over every file of DIR, at most
// `concurrency` at a time (signed PUTs, bytes read on workers), beside three
// curl peers on the same files:
//   keep-alive: <concurrency> curl processes, each PUTting its share of the
//               files over one kept connection (a config file of
//               upload-file/url pairs) — the peer to beat;
//   parallel:   one `curl --parallel --parallel-max <concurrency>` for all;
//   per file:   ls DIR | xargs -P <concurrency> -I{} curl -sf -o /dev/null -T {} URL/...
//               (a process and a connection per file).
// It prints the medians and the ratios of throughputs. The store answers 200
// to every PUT and keeps only counts, so every side pays the same server cost.
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "roll/client/RollSynToCosAction.h"

namespace {

int option(const QStringList& args, const QString& name, int fallback) {
  const int i = int(args.indexOf(name));
  return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
}

QString stringOption(const QStringList& args, const QString& name, const QString& fallback = {}) {
  const int i = int(args.indexOf(name));
  return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

int generate(const QString& dir, int files) {
  QDir().mkpath(dir);
  QRandomGenerator rng(42);
  int made = 0;
  for (int i = 0; i < files; ++i) {
    const QString path = QStringLiteral("%1/IDX_%2.jpg").arg(dir).arg(i, 4, 10, QChar('0'));
    if (QFileInfo::exists(path)) continue;
    // Noise over a gradient: an 800 px index image of about 60 KB at quality 80.
    QImage image(800, 534, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        const int n = int(rng.bounded(14));
        line[x] = qRgb((x / 4 + n + i) & 255, (y / 3 + n) & 255, ((x + y) / 6 + n) & 255);
      }
    }
    if (!image.save(path, "JPEG", 80)) return 1;
    ++made;
  }
  qint64 bytes = 0;
  const auto list = QDir(dir).entryInfoList({QStringLiteral("*.jpg")}, QDir::Files);
  for (const QFileInfo& f : list) bytes += f.size();
  std::printf("%d made, %lld files, %.1f KB average\n", made, qlonglong(list.size()),
              list.isEmpty() ? 0.0 : double(bytes) / list.size() / 1024.0);
  return 0;
}

// Keep-alive HTTP/1.1 that takes any PUT and answers 200 (100-continue too).
class SinkServer : public QObject {
 public:
  explicit SinkServer(quint16 port) {
    m_server.listen(QHostAddress::LocalHost, port);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* s = m_server.nextPendingConnection()) {
        s->setParent(this);
        connect(s, &QTcpSocket::readyRead, this, [this, s] { serve(s); });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }
  quint16 port() const { return m_server.serverPort(); }

 private:
  struct Conn {
    QByteArray buffer;
    qint64 need = -1;  // body bytes still to come; -1: reading headers
    bool continued = false;
  };
  void serve(QTcpSocket* s) {
    Conn& c = m_conns[s];
    c.buffer += s->readAll();
    for (;;) {
      if (c.need < 0) {
        const qsizetype end = c.buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QByteArray head = c.buffer.left(end).toLower();
        c.buffer.remove(0, end + 4);
        const qsizetype at = head.indexOf("content-length:");
        c.need = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
        if (head.contains("expect: 100-continue")) s->write("HTTP/1.1 100 Continue\r\n\r\n");
      }
      if (c.buffer.size() < c.need) return;
      c.buffer.remove(0, c.need);
      c.need = -1;
      s->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    }
  }
  QTcpServer m_server;
  QHash<QTcpSocket*, Conn> m_conns;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Seconds for one pass of the client over `files`, or -1 when one failed.
double clientPass(RollSynToCosAction& action, const QStringList& files, int concurrency, int round) {
  const STSToken sts{QStringLiteral("AKIDBENCH"), QStringLiteral("SECRET"), QStringLiteral("bench+token/="), 0};
  int next = 0;
  int running = 0;
  int failed = 0;
  int done = 0;
  QElapsedTimer timer;
  timer.start();
  std::function<void()> pump = [&] {
    while (running < concurrency && next < files.size()) {
      const QString path = files[next++];
      ++running;
      const QString key = QStringLiteral("brimtessa/bench/r%1/%2").arg(round).arg(QFileInfo(path).fileName());
      action.uploadToCOS(path, key, sts, [&](RollResult<QString> r) {
        --running;
        ++done;
        if (!r.ok()) ++failed;
        pump();
      }, QStringLiteral("image/jpeg"));
    }
  };
  pump();
  while (done < files.size()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return failed ? -1 : timer.nsecsElapsed() / 1e9;
}

double curlPass(const QString& dir, const QString& url, int concurrency, int round) {
  QProcess p;
  const QString script =
      QStringLiteral("cd '%1' && ls *.jpg | xargs -P %2 -I{} curl -sf -o /dev/null -T {} '%3/brimtessa/bench/curl%4/{}'")
          .arg(dir).arg(concurrency).arg(url).arg(round);
  QElapsedTimer timer;
  timer.start();
  p.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
  p.waitForFinished(-1);
  const double secs = timer.nsecsElapsed() / 1e9;
  return p.exitCode() == 0 ? secs : -1;
}

// A curl config file PUTting `files` (names inside `dir`) to `prefix`.
QString curlConfig(const QString& dir, const QStringList& files, const QString& prefix, const QString& name) {
  const QString path = QDir::temp().filePath(name);
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
  for (const QString& file : files) {
    const QString base = QFileInfo(file).fileName();
    f.write(QStringLiteral("upload-file = \"%1/%2\"\nurl = \"%3/%2\"\noutput = \"/dev/null\"\n")
                .arg(dir, base, prefix)
                .toUtf8());
  }
  return path;
}

// `processes` curl processes at once, each over its own share of `files`
// through one kept connection; or, with `parallel`, one curl that runs
// `concurrency` transfers at once.
double curlKeepAlivePass(const QString& dir, const QStringList& files, const QString& url, int concurrency, int round,
                         bool parallel) {
  const QString prefix = QStringLiteral("%1/brimtessa/bench/%2%3").arg(url, parallel ? "par" : "ka").arg(round);
  QStringList configs;
  const int processes = parallel ? 1 : concurrency;
  for (int p = 0; p < processes; ++p) {
    QStringList share;
    for (int i = p; i < files.size(); i += processes) share << files[i];
    configs << curlConfig(dir, share, prefix, QStringLiteral("qel-bench-curl-%1-%2.cfg").arg(parallel).arg(p));
    if (configs.last().isEmpty()) return -1;
  }
  std::vector<std::unique_ptr<QProcess>> procs;
  QElapsedTimer timer;
  timer.start();
  for (const QString& cfg : configs) {
    auto proc = std::make_unique<QProcess>();
    QStringList args{QStringLiteral("-sf"), QStringLiteral("-K"), cfg};
    if (parallel) args << QStringLiteral("--parallel") << QStringLiteral("--parallel-max") << QString::number(concurrency);
    proc->start(QStringLiteral("curl"), args);
    procs.push_back(std::move(proc));
  }
  bool ok = true;
  for (auto& proc : procs) {
    proc->waitForFinished(-1);
    ok = ok && proc->exitStatus() == QProcess::NormalExit && proc->exitCode() == 0;
  }
  const double secs = timer.nsecsElapsed() / 1e9;
  for (const QString& cfg : configs) QFile::remove(cfg);
  return ok ? secs : -1;
}

int run(const QString& dir, const QString& url, int concurrency, int runs) {
  QStringList files;
  qint64 bytes = 0;
  for (const QFileInfo& f : QDir(dir).entryInfoList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name)) {
    files << f.absoluteFilePath();
    bytes += f.size();
  }
  if (files.isEmpty()) {
    std::fprintf(stderr, "no files in %s\n", qPrintable(dir));
    return 1;
  }
  ObjectStoreConfig store;
  store.endpointOverride = url;
  store.publicBaseURL = url;
  RollSynToCosAction action(QStringLiteral("http://127.0.0.1:9"), store);
  if (!store.endpoint()) {
    std::fprintf(stderr, "unusable store URL %s\n", qPrintable(url));
    return 1;
  }
  clientPass(action, files.mid(0, 8), concurrency, 99);  // warm the connections and the code
  std::vector<double> ours, keepAlive, parallel, perFile;
  for (int i = 0; i < runs; ++i) {
    const double a = clientPass(action, files, concurrency, i);
    const double k = curlKeepAlivePass(dir, files, url, concurrency, i, false);
    const double p = curlKeepAlivePass(dir, files, url, concurrency, i, true);
    const double b = curlPass(dir, url, concurrency, i);
    if (a < 0 || k < 0 || p < 0 || b < 0) {
      std::fprintf(stderr, "a pass failed (client %.3f, keep-alive %.3f, parallel %.3f, per file %.3f)\n", a, k, p, b);
      return 1;
    }
    ours.push_back(a);
    keepAlive.push_back(k);
    parallel.push_back(p);
    perFile.push_back(b);
    std::printf("round %d: client %.3f s, curl keep-alive %.3f s, curl --parallel %.3f s, curl per file %.3f s\n", i + 1,
                a, k, p, b);
  }
  const double mb = bytes / 1e6;
  const auto line = [&](const char* name, double secs) {
    std::printf("%-22s %.3f s  %7.1f files/s  %6.1f MB/s\n", name, secs, files.size() / secs, mb / secs);
  };
  const double a = median(ours), k = median(keepAlive), p = median(parallel), b = median(perFile);
  std::printf("%lld files, %.1f MB, concurrency %d, medians of %d\n", qlonglong(files.size()), mb, concurrency, runs);
  line("client:", a);
  line("curl keep-alive:", k);
  line("curl --parallel:", p);
  line("curl per file:", b);
  std::printf("throughput ratio client / curl keep-alive: %.2f (goal >= 1.0); / --parallel: %.2f; / per file: %.2f\n",
              k / a, p / a, b / a);
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  const QString mode = args.value(0);
  if (mode == QLatin1String("generate") && args.size() >= 2) return generate(args[1], option(args, "--files", 500));
  if (mode == QLatin1String("serve")) {
    SinkServer server(quint16(option(args, "--port", 0)));
    const QString portFile = stringOption(args, "--port-file");
    if (!portFile.isEmpty()) {
      QFile f(portFile);
      if (!f.open(QIODevice::WriteOnly)) return 1;
      f.write(QByteArray::number(server.port()));
    }
    std::printf("listening on 127.0.0.1:%d\n", server.port());
    std::fflush(stdout);
    return app.exec();
  }
  if (mode == QLatin1String("run") && args.size() >= 2)
    return run(args[1], stringOption(args, "--url"), option(args, "--concurrency", 4), option(args, "--runs", 3));
  std::fprintf(stderr, "usage: bench_roll_upload generate DIR [--files N] | serve [--port-file F] | "
                       "run DIR --url URL [--concurrency 4] [--runs 3]\n");
  return 2;
}
