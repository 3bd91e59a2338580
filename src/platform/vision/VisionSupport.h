#pragma once
// Internals shared by the vision services (not for use outside src/platform/vision).
#include <QImage>
#include <QMutex>
#include <QWaitCondition>
#include <QSize>
#include <QString>
#include <cmath>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

namespace vision::detail {

// Where the models are: $QEL_VISION_MODELS, else the folder the set-up script
// fills (compiled in), else "models/vision" beside the executable.
QString defaultModelDirectory();

// Logs "<component> - ⚠️ ..." the first time a model file is missing or
// unreadable; returns whether the file is there.
bool checkModelFile(const QString& component, const QString& path);

// A file's picture, upright, at most `maxSide` pixels on its long side
// (through ImageSource). Null image on failure, with `error` set.
struct LoadedImage {
  QImage image;
  bool cameraMetadata = false;  // the file names a camera make or model
};
LoadedImage loadUpright(const QString& path, int maxSide, QString* error);
// The same with the long side chosen from the picture's upright pixel size.
LoadedImage loadUpright(const QString& path, const std::function<int(QSize)>& maxSideFor, QString* error);

// An 8-bit RGB copy of `image` (transparent parts on white), scaled down with
// an area filter so that its long side is at most `maxSide` (0: full size).
cv::Mat toRgbMat(const QImage& image, int maxSide = 0);
// `rgb` scaled down (area filter) so that its long side is at most `maxSide`.
cv::Mat limitSize(const cv::Mat& rgb, int maxSide);

// Whether a batch (a folder's index run, `BatchThreads`) is running.
bool batchRunning();
// Gives the pages the allocator holds free back to the system: buffers freed
// on a worker stay in that thread's arena otherwise, resident, where no other
// thread's pictures can use them.
void returnFreedMemory();

// A pool of expensive per-thread objects (interpreters, networks, OCR engines):
// a caller borrows one for the duration of a request, so several threads work
// at once without sharing one instance. With a capacity, no more than that many
// exist and a caller waits for one to come back (a caller must not hold two of
// the same pool at once). `settle` (when given) runs on each instance as it
// comes back, outside the pool's lock; one it answers false for is dropped.
template <class T>
class Pool {
 public:
  using Factory = std::function<std::unique_ptr<T>()>;
  using Settle = std::function<bool(T&)>;
  explicit Pool(Factory factory, int capacity = 0, Settle settle = {})
      : m_factory(std::move(factory)), m_capacity(capacity), m_settle(std::move(settle)) {}

  class Lease {
   public:
    Lease(Pool* pool, std::unique_ptr<T> item) : m_pool(pool), m_item(std::move(item)) {}
    Lease(Lease&&) = default;
    ~Lease() {
      if (m_item) m_pool->giveBack(std::move(m_item));
    }
    T* operator->() const { return m_item.get(); }
    T& operator*() const { return *m_item; }
    explicit operator bool() const { return bool(m_item); }

   private:
    Pool* m_pool;
    std::unique_ptr<T> m_item;
  };

  // An idle instance, or a new one; empty when the factory fails.
  Lease acquire() {
    {
      QMutexLocker lock(&m_mutex);
      while (m_idle.empty() && m_capacity > 0 && m_made >= m_capacity) m_returned.wait(&m_mutex);
      if (!m_idle.empty()) {
        auto item = std::move(m_idle.back());
        m_idle.pop_back();
        return Lease(this, std::move(item));
      }
      ++m_made;
    }
    auto item = m_factory();
    if (!item) unmake();
    return Lease(this, std::move(item));
  }

  // Makes one instance ahead of the requests when fewer than `count` exist,
  // so that a request that follows need not make its own. Whether one was
  // made.
  bool prepare(int count) {
    {
      QMutexLocker lock(&m_mutex);
      if (m_made >= count || (m_capacity > 0 && m_made >= m_capacity)) return false;
      ++m_made;
    }
    auto item = m_factory();
    if (!item) {
      unmake();
      return false;
    }
    giveBack(std::move(item), /*settle=*/false);
    return true;
  }

  // Adds a ready instance (made up front to check that one can be made).
  void put(std::unique_ptr<T> item) {
    {
      QMutexLocker lock(&m_mutex);
      ++m_made;
    }
    giveBack(std::move(item), /*settle=*/false);
  }
  // Drops the idle instances.
  void clear() {
    QMutexLocker lock(&m_mutex);
    m_made -= int(m_idle.size());
    m_idle.clear();
  }

 private:
  // A making that failed: its place goes back to whoever waits for one.
  void unmake() {
    QMutexLocker lock(&m_mutex);
    --m_made;
    m_returned.wakeOne();
  }
  void giveBack(std::unique_ptr<T> item, bool settle = true) {
    if (settle && m_settle && !m_settle(*item)) item.reset();
    QMutexLocker lock(&m_mutex);
    if (item) m_idle.push_back(std::move(item));
    else --m_made;
    m_returned.wakeOne();
  }

  Factory m_factory;
  const int m_capacity;  // 0: no bound
  const Settle m_settle;
  QMutex m_mutex;
  QWaitCondition m_returned;
  int m_made = 0;
  std::vector<std::unique_ptr<T>> m_idle;
};

inline float sigmoid(float x) { return 1.f / (1.f + std::exp(-x)); }

}  // namespace vision::detail
