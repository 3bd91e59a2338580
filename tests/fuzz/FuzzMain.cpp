// The driver for compilers without libFuzzer: a plain mutation loop over the
// seed files (no coverage guidance). Same command line as libFuzzer where it
// overlaps:
//   fuzz_x [-max_total_time=SECONDS] [-runs=N] [-seed=N] [DIR|FILE ...]
//   fuzz_x -write_seeds=DIR      writes the program's seed files and stops
// Directories are read as the corpus; files are run once each (to reproduce a
// crash). The input of a crash is written to ./crash-<run> first.
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <unistd.h>

#include "FuzzSupport.h"

// Weak, so a build without a sanitizer runtime still links: the address is then null, and main
// tests it before calling.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

// Never freed: a sanitizer's report at exit (a leak) comes after the exit
// handlers and still writes the last input out.
QByteArray& current = *new QByteArray;
// Raised before each input is tried, seeds included, so the first input is run 1 and a crash file
// carries the number of the run that was under way.
quint64 runNumber = 0;

// Reached from the sanitizer's death callback and from onSignal. If both happen for one crash,
// runNumber and current have not changed, so the second call writes the same bytes to the same
// name.
void saveCurrent() {
  char name[64];
  std::snprintf(name, sizeof name, "crash-%llu", static_cast<unsigned long long>(runNumber));
  if (FILE* f = std::fopen(name, "wb")) {
    std::fwrite(current.constData(), 1, size_t(current.size()), f);
    std::fclose(f);
    std::fprintf(stderr, "\n== input written to %s (%lld bytes)\n", name, static_cast<long long>(current.size()));
  }
}

// The default action goes back in before the signal is raised again, so the process still ends by
// that signal and its parent sees a crash. With this handler left in place, the raise would only
// lead back here.
void onSignal(int sig) {
  saveCurrent();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

int run(const QByteArray& input) {
  // Kept before the target is called: once it crashes, this is the only way saveCurrent can reach
  // the input.
  current = input;
  ++runNumber;
  return LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()));
}

class Mutator {
 public:
  explicit Mutator(quint64 seed) : rng_(seed) {}

  // Stacks one to four steps, each working on the result of the one before. The input comes by
  // value, so the corpus entry stays as it was. Steps that insert, duplicate or splice can make it
  // grow, hence the cut to 1 MiB (1048576 bytes) at the end.
  QByteArray mutate(QByteArray b, const QList<QByteArray>& corpus) {
    const int steps = 1 + int(pick(4));
    for (int i = 0; i < steps; ++i) b = step(std::move(b), corpus);
    return b.left(1 << 20);
  }

 private:
  // Uniform over 0 to n - 1. For n = 0 it gives 0 instead of letting n - 1 wrap around, but 0 is
  // no valid index into something empty, so callers that index check for that themselves.
  quint64 pick(quint64 n) { return n ? std::uniform_int_distribution<quint64>(0, n - 1)(rng_) : 0; }

  QByteArray step(QByteArray b, const QList<QByteArray>& corpus) {
    static const quint32 interesting[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF,
                                          0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 254, 42, 274};
    const qsizetype n = b.size();
    switch (pick(9)) {
      case 0:  // flip a bit
        if (n) b[qsizetype(pick(n))] ^= char(1 << pick(8));
        break;
      case 1:  // set a byte
        if (n) b[qsizetype(pick(n))] = char(pick(256));
        break;
      case 2: {  // an interesting number, 1, 2 or 4 bytes, either byte order
        // The widest write is 4 bytes, so the length is checked before the width is drawn.
        if (n < 4) break;
        const quint32 v = interesting[pick(std::size(interesting))];
        const int width = 1 << pick(3);
        // There are n - width + 1 places to start: with n = 10 and width 4, at is 0 to 6, and the
        // last write covers bytes 6 to 9.
        const qsizetype at = qsizetype(pick(quint64(n - width + 1)));
        const bool le = pick(2);
        // With v = 0x100 and width 2, little-endian writes 00 01 and big-endian 01 00. A narrow
        // width keeps only the low bytes: 0x7FFF at width 1 writes FF.
        for (int k = 0; k < width; ++k) b[at + k] = char(v >> (8 * (le ? k : width - 1 - k)));
        break;
      }
      case 3:  // delete a run
        if (n) {
          const qsizetype at = qsizetype(pick(n));
          // Removes 1 to 64 bytes and stays inside the input: with n = 10 and at = 7, at most 3
          // go.
          b.remove(at, qsizetype(pick(quint64(std::min<qsizetype>(n - at, 64))) + 1));
        }
        break;
      case 4: {  // insert random bytes
        // n + 1 places, so bytes can also go after the last one, and an empty input can grow
        // again.
        const qsizetype at = qsizetype(pick(quint64(n + 1)));
        QByteArray bytes(qsizetype(pick(16) + 1), '\0');
        for (char& c : bytes) c = char(pick(256));
        b.insert(at, bytes);
        break;
      }
      case 5:  // duplicate a run
        if (n) {
          const qsizetype at = qsizetype(pick(n));
          b.insert(qsizetype(pick(quint64(n))), b.mid(at, qsizetype(pick(256) + 1)));
        }
        break;
      case 6:  // truncate
        // The new length is 0 to n - 1, so at least one byte goes and the input may end up empty.
        if (n) b.truncate(qsizetype(pick(n)));
        break;
      case 7: {  // splice with another corpus entry
        // Needs a corpus with at least one entry. The entry drawn may be the one being mutated.
        const QByteArray& other = corpus[qsizetype(pick(quint64(corpus.size())))];
        if (other.isEmpty()) break;
        const qsizetype cut = qsizetype(pick(quint64(n + 1)));
        const qsizetype from = qsizetype(pick(quint64(other.size())));
        b = b.left(cut) + other.mid(from);
        break;
      }
      default:  // copy a run inside the input
        if (n > 2) {
          const qsizetype from = qsizetype(pick(n)), to = qsizetype(pick(n));
          const QByteArray run = b.mid(from, qsizetype(pick(32) + 1));
          // Only the part that fits is overwritten, but the whole run goes in: with n = 10, to = 8
          // and a run of 5, two bytes make way for five and the length becomes 13. The run was
          // copied out first, so overlapping places do no harm.
          b.replace(to, std::min(run.size(), n - to), run);
        }
        break;
    }
    return b;
  }

  std::mt19937_64 rng_;
};

// A file is named by the first 16 hex digits of its content's SHA-1, so writing the same seeds
// again replaces the same files instead of adding new ones. The first file that fails ends the
// loop, and main exits with 1.
bool writeSeeds(const QString& dir) {
  QDir().mkpath(dir);
  const QList<QByteArray> list = fuzz::seeds();
  for (const QByteArray& s : list) {
    const QString name = QString::fromLatin1(QCryptographicHash::hash(s, QCryptographicHash::Sha1).toHex().left(16));
    QFile f(dir + '/' + name);
    if (!f.open(QIODevice::WriteOnly) || f.write(s) != s.size()) return false;
  }
  std::fprintf(stderr, "%lld seed files written to %s\n", static_cast<long long>(list.size()), qPrintable(dir));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  double maxSeconds = 60;
  // 0 runs means no limit. The process id is mixed into the seed so that programs started in the
  // same second still differ.
  quint64 maxRuns = 0, seed = quint64(::getpid()) ^ quint64(time(nullptr));
  QList<QByteArray> corpus;
  QStringList replay;
  for (int i = 1; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg.startsWith("-max_total_time=")) {
      maxSeconds = arg.section('=', 1).toDouble();
    } else if (arg.startsWith("-runs=")) {
      maxRuns = arg.section('=', 1).toULongLong();
    } else if (arg.startsWith("-seed=")) {
      seed = arg.section('=', 1).toULongLong();
    } else if (arg.startsWith("-write_seeds=")) {
      fuzz::setUpOnce();
      return writeSeeds(arg.section('=', 1)) ? 0 : 1;
    } else if (arg.startsWith('-')) {
      std::fprintf(stderr, "ignoring %s\n", argv[i]);
    } else if (QFileInfo(arg).isDir()) {
      for (const QFileInfo& f : QDir(arg).entryInfoList(QDir::Files)) corpus << fuzz::readFile(f.filePath());
    } else {
      replay << arg;
    }
  }
  fuzz::setUpOnce();
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(saveCurrent);
  // SIGABRT is what fuzz::check ends in, so a broken invariant saves its input just as a crash
  // does.
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) std::signal(sig, onSignal);

  if (!replay.isEmpty()) {
    for (const QString& path : replay) {
      std::fprintf(stderr, "running %s\n", qPrintable(path));
      run(fuzz::readFile(path));
    }
    return 0;
  }
  if (corpus.isEmpty()) corpus = fuzz::seeds();
  // Every entry runs unchanged before any mutation. These runs count towards -runs but not towards
  // the time limit, as the timer starts later.
  for (const QByteArray& c : corpus) run(c);

  Mutator mutator(seed);
  // Its own generator, apart from the mutator's: the same seed with the same corpus gives the same
  // choice of entries and the same mutations.
  std::mt19937_64 choose(seed + 1);
  QElapsedTimer timer;
  timer.start();
  qint64 lastReport = 0;
  std::fprintf(stderr, "seed %llu, %lld corpus entries, %.0f s\n", static_cast<unsigned long long>(seed),
               static_cast<long long>(corpus.size()), maxSeconds);
  // Whichever limit comes first ends the loop, so -runs alone still stops after the default 60
  // seconds. With -runs=100 and 5 corpus entries, 95 mutated runs remain.
  while ((maxRuns == 0 || runNumber < maxRuns) && timer.elapsed() < qint64(maxSeconds * 1000)) {
    const QByteArray& base = corpus[qsizetype(choose() % quint64(corpus.size()))];
    run(mutator.mutate(base, corpus));
    if (timer.elapsed() - lastReport > 10000) {
      lastReport = timer.elapsed();
      std::fprintf(stderr, "#%llu runs in %lld s\n", static_cast<unsigned long long>(runNumber), lastReport / 1000);
    }
  }
  std::fprintf(stderr, "done: %llu runs in %.1f s, no crash\n", static_cast<unsigned long long>(runNumber),
               timer.elapsed() / 1000.0);
  return 0;
}
