// Qt's shared pool is where a smooth scale splits its rows, the selected
// picture's included: background work never lowers its threads, and a
// thumbnail never queues its rows there.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSemaphore>
#include <QThreadPool>
#include <atomic>
#include <optional>
#include <thread>

#include "ImageFixtures.h"
#include "TestSupport.h"
#include "platform/Background.h"
#include "platform/ImageSource.h"
#include "platform/WorkerPriority.h"

namespace {

// Every thread of Qt's shared pool taken by a task that waits until released.
class SharedPoolHeld {
 public:
  SharedPoolHeld() : m_threads(QThreadPool::globalInstance()->maxThreadCount()) {
    for (int i = 0; i < m_threads; ++i)
      QThreadPool::globalInstance()->start([this] {
        m_started.release();
        m_release.acquire();
        m_finished.release();
      });
    m_started.acquire(m_threads);
  }
  // Not waitForDone(): that ends the pool's threads, kept ones included.
  ~SharedPoolHeld() {
    m_release.release(m_threads);
    m_finished.acquire(m_threads);
  }

 private:
  int m_threads;
  QSemaphore m_started;
  QSemaphore m_release;
  QSemaphore m_finished;
};

// The nice values of the threads Qt names as its pool's.
QList<int> sharedPoolNices() {
  QList<int> nices;
  for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
    if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "Thread (pooled)") continue;
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = stat.readAll();
    // After the name: state is field 3, nice field 19.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 16) nices << fields[16].toInt();
  }
  return nices;
}

}  // namespace

TEST(SharedPool, ThreadsStayAtTheProcessLevelAfterABackgroundScale) {
  Background::OwnedPool pool(1, "LoweredScale");
  std::atomic<bool> scaled{false};
  Background::post(pool.get(), [&scaled] {
    WorkerPriority::lowerCurrentThread();
    QImage big(3000, 2000, QImage::Format_RGB32);
    big.fill(Qt::darkCyan);
    (void)big.scaled(QSize(1200, 800), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled = true;
  });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return scaled.load(); }));
  const QList<int> nices = sharedPoolNices();
  ASSERT_FALSE(nices.isEmpty());
  const int processNice = getpriority(PRIO_PROCESS, id_t(getpid()));
  for (const int nice : nices) EXPECT_EQ(nice, processNice);
}

TEST(SharedPool, ThumbnailsAreMadeOnTheirOwnThread) {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("sharedpool"));
  struct Case {
    const char* name;
    const char* format;
    QSize size;
  };
  // A reader that cannot decode at a size; pictures a few times the thumbnail.
  const Case cases[] = {{"large.tif", "TIFF", {3000, 2000}},
                        {"small.bmp", "BMP", {600, 450}},
                        {"small.png", "PNG", {620, 400}},
                        {"small.jpg", "JPEG", {600, 450}},
                        {"tall.bmp", "BMP", {500, 1400}}};
  for (const Case& c : cases) {
    const QString path = dir + QLatin1Char('/') + QLatin1String(c.name);
    ASSERT_TRUE(Fixtures::scene(c.size).save(path, c.format)) << c.name;
    std::atomic<bool> done{false};
    QImage thumb;
    std::optional<SharedPoolHeld> held(std::in_place);
    std::thread worker([&] {
      thumb = ImageSource(path).thumbnail(160, true);
      done = true;
    });
    EXPECT_TRUE(TestSupport::waitUntil([&] { return done.load(); })) << c.name << " waited for Qt's shared pool";
    held.reset();
    worker.join();
    EXPECT_EQ(std::max(thumb.width(), thumb.height()), 160) << c.name;
  }
}
