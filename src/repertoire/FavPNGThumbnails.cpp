#include "repertoire/FavPNGThumbnails.h"

#include <QFileInfo>
#include <QPainter>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <cmath>

#include "platform/ImageSource.h"
#include "platform/WorkerPriority.h"

namespace {
// A picture many times taller than wide would ask for a frame no image can
// hold; beyond this the thumbnail is stretched into the frame instead.
constexpr int kMaxTargetSide = 8192;

// Queue order of the pool: the first headers decide the first screen's
// layout, then the visible items, the other headers, the items ahead.
constexpr int kFirstHeadersPriority = 3;
constexpr int kVisiblePriority = 2;
constexpr int kHeadersPriority = 1;
constexpr int kAheadPriority = 0;
}  // namespace

// ---- Cache ----

FavPNGThumbnails::Cache& FavPNGThumbnails::cache() {
  static Cache instance;
  return instance;
}

std::optional<QImage> FavPNGThumbnails::Cache::find(const QString& key) {
  QMutexLocker lock(&m_mutex);
  auto it = m_index.find(key);
  if (it == m_index.end()) return std::nullopt;
  m_order.splice(m_order.begin(), m_order, it.value());
  return it.value()->second;
}

void FavPNGThumbnails::Cache::insert(const QString& key, const QImage& image) {
  if (image.isNull()) return;
  QMutexLocker lock(&m_mutex);
  if (auto it = m_index.find(key); it != m_index.end()) {
    m_used -= it.value()->second.sizeInBytes();
    m_order.erase(it.value());
    m_index.erase(it);
  }
  if (image.sizeInBytes() > m_capacity) return;
  m_order.emplace_front(key, image);
  m_index.insert(key, m_order.begin());
  m_used += image.sizeInBytes();
  trimLocked();
}

void FavPNGThumbnails::Cache::trimLocked() {
  while (m_used > m_capacity && !m_order.empty()) {
    m_used -= m_order.back().second.sizeInBytes();
    m_index.remove(m_order.back().first);
    m_order.pop_back();
  }
}

void FavPNGThumbnails::Cache::clear() {
  QMutexLocker lock(&m_mutex);
  m_order.clear();
  m_index.clear();
  m_used = 0;
}

void FavPNGThumbnails::Cache::setCapacity(qint64 bytes) {
  QMutexLocker lock(&m_mutex);
  m_capacity = std::max<qint64>(0, bytes);
  trimLocked();
}

qint64 FavPNGThumbnails::Cache::capacity() const {
  QMutexLocker lock(&m_mutex);
  return m_capacity;
}

qint64 FavPNGThumbnails::Cache::usedBytes() const {
  QMutexLocker lock(&m_mutex);
  return m_used;
}

int FavPNGThumbnails::Cache::count() const {
  QMutexLocker lock(&m_mutex);
  return int(m_index.size());
}

// ---- File work (any thread) ----

FavPNGThumbnails::Header FavPNGThumbnails::readHeader(const QString& path) {
  Header h;
  const QFileInfo info(path);
  if (!info.isFile()) return h;
  h.modifiedMs = info.lastModified().toMSecsSinceEpoch();
  h.bytes = info.size();
  // Through the image layer, like every picture: the size as shown.
  const QSize size = ImageSource::readProperties(path).orientedSize();
  if (size.isValid() && !size.isEmpty()) h.pixelSize = size;
  return h;
}

QSize FavPNGThumbnails::targetPixels(QSize pixelSize, double itemWidth, double devicePixelRatio) {
  const double w = std::max(1.0, std::round(itemWidth * devicePixelRatio));
  const double h = w * pixelSize.height() / std::max(pixelSize.width(), 1);
  return QSize(int(std::min<double>(w, kMaxTargetSide)),
               int(std::clamp<double>(std::round(h), 1, kMaxTargetSide)));
}

QString FavPNGThumbnails::cacheKey(const QString& path, const Header& header, QSize target) {
  return QStringLiteral("%1|%2|%3|%4x%5")
      .arg(path)
      .arg(header.modifiedMs)
      .arg(header.bytes)
      .arg(target.width())
      .arg(target.height());
}

QImage FavPNGThumbnails::makeThumbnail(const QString& path, QSize target, double radius) {
  if (target.isEmpty()) return {};
  // Decoded through the image layer (its pixel budget refuses a bomb) at
  // about the frame's size; small pictures come whole and are scaled up below.
  QImage picture = ImageSource(path).thumbnail(std::max(target.width(), target.height()), true,
                                               ImageSource::EmbeddedThumbnails::ignore);
  if (picture.isNull()) return {};
  // Palette PNGs come as 1-bit or indexed images; a 1-bit one would be taken
  // as a stipple mask by the brush below, so the colours are made plain first.
  picture.convertTo(QImage::Format_ARGB32_Premultiplied);
  if (picture.size() != target)
    picture = picture.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // The rounded corners are drawn here once, so that painting a frame is a
  // plain copy while scrolling.
  QImage out(target, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setPen(Qt::NoPen);
  p.setBrush(QBrush(picture));
  p.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(target)), radius, radius);
  p.end();
  return out;
}

// ---- Loader ----

FavPNGThumbnails::FavPNGThumbnails(QObject* parent)
    : QObject(parent),
      m_pool(std::max(1, QThread::idealThreadCount())),
      m_headerResults(this, [this](std::vector<HeaderResult>& r) { deliverHeaders(r); }),
      m_thumbResults(this, [this](std::vector<ThumbResult>& r) { deliverThumbs(r); }) {
  m_pool.get()->setExpiryTimeout(30000);
}

FavPNGThumbnails::~FavPNGThumbnails() {
  m_headerCancel.cancel();
  for (const CancelToken& token : std::as_const(m_pending)) token.cancel();
  // Before the result batches go: a running job still pushes into them.
  m_pool.dropQueued();
  m_pool.waitForDone();
}

int FavPNGThumbnails::threadCount() const { return m_pool.get()->maxThreadCount(); }

void FavPNGThumbnails::setFiles(const QStringList& paths) {
  ++m_generation;
  m_headerCancel.cancel();
  for (const CancelToken& token : std::as_const(m_pending)) token.cancel();
  m_pending.clear();
  m_failed.clear();

  // What the old list knew about a path, until its header is read again.
  QHash<QString, int> oldIndex;
  for (int i = 0; i < m_files.size(); ++i) oldIndex.insert(m_files[i], i);
  QVector<std::optional<Header>> headers(paths.size());
  QVector<bool> provisional(paths.size(), false);
  QHash<int, QImage> images;
  for (int i = 0; i < paths.size(); ++i) {
    const auto it = oldIndex.constFind(paths[i]);
    if (it == oldIndex.cend() || !m_headers.value(it.value())) continue;
    headers[i] = m_headers[it.value()];
    provisional[i] = true;
    if (const auto img = m_images.constFind(it.value()); img != m_images.cend()) images.insert(i, img.value());
  }
  m_files = paths;
  m_headers = std::move(headers);
  m_provisional = std::move(provisional);
  m_images = std::move(images);
  startHeaderPass();
}

void FavPNGThumbnails::startHeaderPass() {
  m_headerCancel = CancelToken();
  m_headerJobsLeft = 0;
  for (int first = 0; first < m_files.size(); first += kHeaderBatch) {
    const QStringList chunk = m_files.mid(first, kHeaderBatch);
    ++m_headerJobsLeft;
    Background::post(m_pool.get(), [results = m_headerResults, cancel = m_headerCancel, generation = m_generation, first, chunk] {
          WorkerPriority::lowerCurrentThread();
          if (cancel.isCancelled()) return;
          HeaderResult r{generation, {}};
          r.headers.reserve(chunk.size());
          for (int i = 0; i < chunk.size(); ++i) r.headers.emplace_back(first + i, readHeader(chunk[i]));
          results.push(std::move(r));
        }, first == 0 ? kFirstHeadersPriority : kHeadersPriority);
  }
}

void FavPNGThumbnails::setTarget(double itemWidth, double devicePixelRatio) {
  if (itemWidth == m_itemWidth && devicePixelRatio == m_dpr) return;
  m_itemWidth = itemWidth;
  m_dpr = devicePixelRatio;
  for (const CancelToken& token : std::as_const(m_pending)) token.cancel();
  m_pending.clear();
  m_images.clear();
}

std::optional<FavPNGThumbnails::Header> FavPNGThumbnails::header(int index) const {
  return m_headers.value(index);
}

FavPNGThumbnails::Phase FavPNGThumbnails::phase(int index) const {
  if (m_images.contains(index)) return Phase::loaded;
  if (m_failed.contains(index)) return Phase::failed;
  if (m_pending.contains(index)) return Phase::loading;
  return Phase::none;
}

QImage FavPNGThumbnails::image(int index) const { return m_images.value(index); }

QSize FavPNGThumbnails::currentTarget(const Header& header) const {
  return targetPixels(header.pixelSize, m_itemWidth, m_dpr);
}

bool FavPNGThumbnails::tryCache(int index) {
  const auto& h = m_headers[index];
  if (!h || m_provisional[index]) return false;
  if (!h->readable()) {
    m_failed.insert(index);
    return true;
  }
  if (auto hit = cache().find(cacheKey(m_files[index], *h, currentTarget(*h)))) {
    m_images.insert(index, *hit);
    return true;
  }
  return false;
}

void FavPNGThumbnails::request(const QList<int>& wanted, int urgent) {
  const QSet<int> wantedSet(wanted.begin(), wanted.end());
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    if (wantedSet.contains(it.key())) {
      ++it;
    } else {
      it.value().cancel();
      it = m_pending.erase(it);
    }
  }
  for (auto it = m_images.begin(); it != m_images.end();)
    it = wantedSet.contains(it.key()) ? std::next(it) : m_images.erase(it);

  for (int n = 0; n < wanted.size(); ++n) {
    const int i = wanted[n];
    if (i < 0 || i >= m_files.size()) continue;
    if (m_images.contains(i) || m_failed.contains(i) || m_pending.contains(i)) continue;
    if (tryCache(i)) continue;
    start(i, n < urgent ? kVisiblePriority : kAheadPriority);
  }
}

void FavPNGThumbnails::start(int index, int priority) {
  const CancelToken cancelled;
  m_pending.insert(index, cancelled);
  Background::post(m_pool.get(), [results = m_thumbResults, cancelled, generation = m_generation, index, path = m_files[index],
       width = m_itemWidth, dpr = m_dpr] {
        WorkerPriority::lowerCurrentThread();
        if (cancelled.isCancelled()) return;  // scrolled away before it started
        ThumbResult r{generation, index, cancelled, readHeader(path), {}, {}};
        if (r.header.readable()) {
          r.target = targetPixels(r.header.pixelSize, width, dpr);
          const QString key = cacheKey(path, r.header, r.target);
          if (auto hit = cache().find(key)) {
            r.image = *hit;
          } else {
            r.image = makeThumbnail(path, r.target, 6 * dpr);
            // Worth keeping even when its item has gone meanwhile.
            cache().insert(key, r.image);
          }
        }
        results.push(std::move(r));
      }, priority);
}

void FavPNGThumbnails::setHeader(int index, const Header& header) {
  if (m_provisional[index] && m_headers[index] && !m_headers[index]->sameStamp(header)) m_images.remove(index);
  m_headers[index] = header;
  m_provisional[index] = false;
}

void FavPNGThumbnails::deliverHeaders(std::vector<HeaderResult>& results) {
  bool changed = false;
  for (const HeaderResult& r : results) {
    if (r.generation != m_generation) continue;
    --m_headerJobsLeft;
    for (const auto& [index, header] : r.headers) {
      if (index >= m_headers.size()) continue;
      setHeader(index, header);
      changed = true;
    }
  }
  if (changed) emit headersChanged();
}

void FavPNGThumbnails::deliverThumbs(std::vector<ThumbResult>& results) {
  bool any = false, sized = false;
  for (const ThumbResult& r : results) {
    if (r.generation != m_generation || r.index >= m_files.size()) continue;
    if (!m_headers[r.index] || m_provisional[r.index] || !m_headers[r.index]->sameStamp(r.header)) {
      setHeader(r.index, r.header);
      sized = true;
    }
    auto it = m_pending.find(r.index);
    if (it == m_pending.end() || it.value().flag() != r.cancelled.flag()) continue;
    m_pending.erase(it);
    any = true;
    if (r.image.isNull())
      m_failed.insert(r.index);
    else if (r.target == currentTarget(r.header))
      m_images.insert(r.index, r.image);
  }
  if (sized) emit headersChanged();
  if (any) emit thumbnailsChanged();
}
