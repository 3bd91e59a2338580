#include "repertoire/FavPNGThumbnails.h"

#include <QFileInfo>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <cmath>

#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/ImageSource.h"
#include "platform/WorkerPools.h"
#include "platform/WorkerPriority.h"
#include "services/images/ThumbnailService.h"

namespace {
// A picture many times taller than wide would ask for a frame no image can
// hold; beyond this the thumbnail is stretched into the frame instead.
constexpr int kMaxTargetSide = 8192;
// Rounded corners of a thumbnail, in points (the view's frames).
constexpr double kFavThumbCornerRadius = 6;

// Header reads: many small files, each a stat and a few hundred bytes, so as
// many threads as cores. The list's first batch decides the first screen's
// layout and goes ahead of the rest.
QThreadPool* favHeaderLane() {
  static QThreadPool* pool =
      WorkerPools::newPool("FavPNGHeaders", std::max(1, QThread::idealThreadCount()), WorkerPools::Queued::drop);
  return pool;
}
constexpr int kFavFirstHeadersPriority = 1;
constexpr int kFavHeadersPriority = 0;
}  // namespace

// ---- File work (any thread) ----

FavPNGThumbnails::Header FavPNGThumbnails::readHeader(const QString& path) {
  Blocking::assertAllowed("FavPNGThumbnails::readHeader");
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

// ---- Loader ----

FavPNGThumbnails::FavPNGThumbnails(QObject* parent)
    : QObject(parent),
      m_headerResults(this, [this](std::vector<HeaderResult>& r) { deliverHeaders(r); }),
      m_thumbResults(this, [this](std::vector<ThumbResult>& r) { deliverThumbs(r); }) {}

// Nothing to wait for: the workers touch no member, and the result batches
// outlive this object (what they still get is dropped).
FavPNGThumbnails::~FavPNGThumbnails() {
  m_headerCancel.cancel();
  for (const CancelToken& token : std::as_const(m_pending)) token.cancel();
}

int FavPNGThumbnails::concurrentDecodes() { return ThumbnailService::concurrentGenerations(); }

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
    Background::post(favHeaderLane(), [results = m_headerResults, cancel = m_headerCancel, generation = m_generation, first, chunk] {
          WorkerPriority::lowerCurrentThread();
          if (cancel.isCancelled()) return;
          HeaderResult r{generation, {}};
          r.headers.reserve(chunk.size());
          for (int i = 0; i < chunk.size(); ++i) r.headers.emplace_back(first + i, readHeader(chunk[i]));
          results.push(std::move(r));
        }, first == 0 ? kFavFirstHeadersPriority : kFavHeadersPriority);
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

ThumbnailShape FavPNGThumbnails::shape(QSize target) const {
  return ThumbnailShape::favouriteFrame(target, kFavThumbCornerRadius * m_dpr);
}

bool FavPNGThumbnails::tryCache(int index) {
  const auto& h = m_headers[index];
  if (!h || m_provisional[index]) return false;
  if (!h->readable()) {
    m_failed.insert(index);
    return true;
  }
  // The stamp comes from the header read on a worker: the lookup touches no file.
  const QString key = ThumbnailService::cacheKey(m_files[index], shape(currentTarget(*h)));
  if (auto hit = ThumbnailCache::shared().image(key, h->stamp())) {
    m_images.insert(index, hit->image);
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
    if (!m_headers[i]) continue;  // its frame is not known yet: asked again with its header
    if (tryCache(i)) continue;
    start(i, n < urgent);
  }
}

void FavPNGThumbnails::start(int index, bool visible) {
  const CancelToken cancelled;
  m_pending.insert(index, cancelled);
  // A carried header may be out of date: the answer says what the file is now.
  const QSize target = currentTarget(*m_headers[index]);
  ThumbnailService::Request r;
  r.path = m_files[index];
  r.shape = shape(target);
  r.priority = visible ? ThumbnailService::Priority::visible : ThumbnailService::Priority::background;
  r.cancel = cancelled;
  ThumbnailService::shared().request(
      r, [results = m_thumbResults, cancelled, generation = m_generation, index, path = r.path,
          target](const ThumbnailService::Result& made) {
        results.push(ThumbResult{generation, index, cancelled, readHeader(path), target, made.image});
      });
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
