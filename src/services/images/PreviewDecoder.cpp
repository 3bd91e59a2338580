#include "services/images/PreviewDecoder.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QThreadPool>
#include <algorithm>
#include <cmath>

#include "core/BenchTrace.h"
#include "platform/Background.h"
#include "platform/Bookmark.h"
#include "platform/Dispatch.h"
#include "platform/FileMoves.h"
#include "platform/FolderPaths.h"
#include "platform/ImageSource.h"
#include "platform/Log.h"
#include "platform/WorkerPools.h"
#include "platform/WorkerPriority.h"
#include "services/files/FolderGone.h"

namespace {

void previewLog(const QString& text) { Log::line(QStringLiteral("ImageLoaderService - ") + text); }

// The selected picture's decodes and the header reads ahead of them: a lane
// of their own, so that no preload or thumbnail is ever queued in front of
// them, and not lowered below the GUI thread (the picture shown is what the
// user waits for; beside busy processes a lowered thread gets a fraction of a
// core). Two threads: a superseded decode still stopping never holds up the
// next one.
QThreadPool* previewLane() {
  static QThreadPool* pool = WorkerPools::newPool("Previews", 2, WorkerPools::Queued::drop);
  return pool;
}

// Preloads: below the GUI thread and the selected picture's decodes.
QThreadPool* preloadPool() {
  static QThreadPool* pool = WorkerPools::newPool("Preloads", 2, WorkerPools::Queued::drop);
  return pool;
}

std::atomic<int> g_decodesRunning{0};
std::atomic<int> g_decodesStarted{0};

QMutex& hookMutex() {
  static QMutex mutex;
  return mutex;
}
std::function<void(const QString&)>& loadHook() {
  static std::function<void(const QString&)> hook;
  return hook;
}

// The tokens of decodes running, so that quitting can stop them instead of
// waiting for them.
class RunningDecodes {
 public:
  static RunningDecodes& shared() {
    static RunningDecodes* running = [] {
      auto* r = new RunningDecodes;
      WorkerPools::onShutdown([r] { r->cancelAll(); });
      return r;
    }();
    return *running;
  }

  void add(const CancelToken& token) {
    QMutexLocker lock(&m_mutex);
    m_tokens.insert(token.flag(), token);
  }
  void remove(const CancelToken& token) {
    QMutexLocker lock(&m_mutex);
    m_tokens.remove(token.flag());
  }
  void cancelAll() {
    QMutexLocker lock(&m_mutex);
    for (const CancelToken& token : std::as_const(m_tokens)) token.cancel();
  }

 private:
  QMutex m_mutex;
  QHash<const void*, CancelToken> m_tokens;
};

// The path of a preview's file (a worker: bookmarks and access touch the disk).
QString locate(const PreviewDecoder::File& file, bool background) {
  std::optional<QString> resolved;
  if (file.bookmark) {
    QString why;
    if (auto r = Bookmark::resolve(*file.bookmark, &why))
      resolved = r->path;
    else if (background)
      Log::line(QStringLiteral("PreviewPreloadService - 解析书签数据失败"));
    else
      Log::line(file.logPrefix + QStringLiteral("解析书签数据失败: ") + why);
  }
  const QString folder = resolved.value_or(file.folderPath);
  if (!Bookmark::startAccessing(folder)) {
    if (!background) Log::line(file.logPrefix + QStringLiteral("无法访问文件夹，尝试直接路径访问"));
    return FolderPaths::fileIn(file.folderPath, file.fileName);
  }
  Bookmark::stopAccessing(folder);
  return FolderPaths::fileIn(folder, file.fileName);
}

// The long side to ask a JPEG decode for: that of the smallest DCT scale
// (n/8) whose picture is still at least `wanted`. The reader takes its scale
// from the size asked and shrinks what it decoded to that size in a second
// pass over every pixel. Where the scale is 1/8, 2/8 or 4/8 and divides both
// sides evenly, the size asked is the decoded size itself and that pass is
// skipped; otherwise a pixel under it, so that the reader's own rounding
// does not step up to the next scale. 0: no reduced decode helps.
int jpegDecodeSide(QSize size, int wanted) {
  const qint64 longSide = std::max(size.width(), size.height()), shortSide = std::min(size.width(), size.height());
  for (int n = 1; n < 8; ++n) {
    if (longSide * n / 8 < wanted) continue;
    const bool exact = 8 % n == 0 && longSide * n % 8 == 0 && shortSide * n % 8 == 0;
    return exact ? int(longSide * n / 8) : std::max(wanted, int(longSide * n / 8) - 1);
  }
  return 0;
}

// The decode together with what it was made from: the file stamped before
// and after it, and read again when another program saved over it meanwhile,
// so a picture never passes for content it was not decoded from. Still
// changing after a few reads: delivered unstamped, so nothing keeps it.
PreviewDecoder::Result decodeStamped(const QString& path, int maxPixelSize, const std::atomic<bool>* cancel) {
  PreviewDecoder::Result result;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::optional<FileMoves::Identity> before = FileMoves::stampOf(path);
    result = PreviewDecoder::decode(path, maxPixelSize, cancel);
    if (cancel && cancel->load()) return result;
    if (before && FileMoves::stampOf(path) == before) {
      result.content = before;
      return result;
    }
  }
  return result;
}

}  // namespace

int PreviewDecoder::decodesRunning() { return g_decodesRunning.load(); }
int PreviewDecoder::decodesStarted() { return g_decodesStarted.load(); }

void PreviewDecoder::setLoadHookForTesting(std::function<void(const QString&)> hook) {
  QMutexLocker lock(&hookMutex());
  loadHook() = std::move(hook);
}

double PreviewDecoder::angle(int orientation) {
  switch (orientation) {
    case 3: return 180.0;
    case 6: return 90.0;
    case 8: return -90.0;
    default: return 0.0;
  }
}

PreviewDecoder::Result PreviewDecoder::decode(const QString& path, int maxPixelSize, const std::atomic<bool>* cancel) {
  Result result;
  ImageSource source(path);
  if (!source.isValid()) {
    previewLog(QStringLiteral("无法创建预览图片源: ") + path);
    return result;
  }
  source.setCancelFlag(cancel);
  const ImageSource::Properties& props = source.properties();
  result.orientation = props.hasOrientation ? props.orientation : 1;
  result.rotationAngle = angle(result.orientation);
  const bool cancelledBefore = cancel && cancel->load();
  const int longSide = std::max(props.pixelWidth, props.pixelHeight);
  QImage image;
  if (!cancelledBefore && maxPixelSize > 0 && longSide > maxPixelSize) {
    // A camera's own preview of the shown size costs a tenth of the
    // picture's reduced decode.
    if (source.format() == ImageFormat::jpeg) image = source.cameraPreview(maxPixelSize);
    const int side = source.format() == ImageFormat::jpeg
                         ? jpegDecodeSide(QSize(props.pixelWidth, props.pixelHeight), maxPixelSize)
                         : maxPixelSize;
    if (image.isNull() && side > 0 && !(cancel && cancel->load())) image = source.thumbnail(side, false);
    // Readers that hold the whole picture refuse a reduced copy above their
    // share of the budget; the plain decode has the whole budget.
    if (image.isNull() && !(cancel && cancel->load()) && !source.exceedsPixelBudget()) image = source.image(false);
  } else if (!cancelledBefore) {
    image = source.image(false);
  }
  if (cancel && cancel->load()) return result;
  if (image.isNull()) {
    if (source.exceedsPixelBudget()) {
      result.exceedsPixelBudget = true;
      result.pixelSize = QSize(props.pixelWidth, props.pixelHeight);
    } else {
      previewLog(QStringLiteral("无法加载预览图片: ") + path);
    }
    return result;
  }
  if (maxPixelSize > 0 && std::max(image.width(), image.height()) > maxPixelSize)
    image = image.scaled(QSize(maxPixelSize, maxPixelSize), Qt::KeepAspectRatio, Qt::SmoothTransformation);
  result.image = image;
  return result;
}

QTransform PreviewDecoder::uprightTransform(int orientation) { return ImageSource::orientationTransform(orientation); }

bool PreviewDecoder::sidesSwap(int orientation, double extraRotation) {
  const bool quarter = std::fmod(std::abs(extraRotation), 180.0) == 90.0;
  return (orientation >= 5 && orientation <= 8) != quarter;
}

QSize PreviewDecoder::displaySize(QSize stored, int orientation, const Display& display) {
  const bool swap = sidesSwap(orientation, display.extraRotation);
  const QSizeF upright = swap ? QSizeF(stored).transposed() : QSizeF(stored);
  const QSizeF shown = upright.scaled(QSizeF(display.area), Qt::KeepAspectRatio) * display.ratio;
  return (swap ? shown.transposed() : shown).toSize();
}

QImage PreviewDecoder::displayCopy(const QImage& image, int orientation, const Display& display, QSize* wanted) {
  *wanted = QSize();
  if (image.isNull() || display.area.isEmpty()) return {};
  *wanted = displaySize(image.size(), orientation, display);
  if (!worthScaling(*wanted, image.size())) return {};
  return image.scaled(*wanted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

CancelToken PreviewDecoder::load(const File& file, int maxPixelSize, Completion completion, bool background,
                                 CancelToken cancel, const Display& display) {
  if (WorkerPools::isShuttingDown()) {
    cancel.cancel();
    return cancel;
  }
  auto deliver = [cancel, completion = std::move(completion)](const Result& result) {
    Dispatch::mainAsync([cancel, completion, result] {
      if (!cancel.isCancelled() && completion) completion(result);
    });
  };
  auto work = [cancel, file, maxPixelSize, deliver, background, display] {
    if (background)
      WorkerPriority::lowerCurrentThread();
    else
      WorkerPriority::keepSharedPoolAtNormalPriority();  // before this decode's scale splits onto it
    if (cancel.isCancelled()) return;  // superseded before it started
    if (file.start && !file.start->begin()) return;  // dropped by its service first
    // Running from here until it ends, and stopped from here by quitting.
    RunningDecodes::shared().add(cancel);
    ++g_decodesRunning;
    struct EndRunning {
      CancelToken token;
      ~EndRunning() {
        --g_decodesRunning;
        RunningDecodes::shared().remove(token);
      }
    } endRunning{cancel};
    // The picture on screen: thumbnails give way to it while it runs, and
    // its own cell's waits for it rather than decoding the file beside it.
    std::optional<WorkerPriority::ForegroundWork> foreground;
    if (!background) foreground.emplace(FolderPaths::fileIn(file.folderPath, file.fileName));
    if (!background) BenchTrace::previewStep("decode", file.fileName);
    const BenchTrace::ThreadTimes times = background ? BenchTrace::ThreadTimes() : BenchTrace::threadTimes();
    const QString path = locate(file, background);
    std::function<void(const QString&)> hook;
    {
      QMutexLocker lock(&hookMutex());
      hook = loadHook();
    }
    if (hook) hook(path);
    if (!QFileInfo::exists(path)) {
      previewLog(QStringLiteral("预览图片文件不存在: ") + path);
      FolderGone::fileMissing(file.folderPath);
      deliver(Result());
      return;
    }
    if (cancel.isCancelled()) return;
    ++g_decodesStarted;
    Result result = decodeStamped(path, maxPixelSize, cancel.flag());
    if (cancel.isCancelled()) return;
    // Here rather than in a second trip: the picture is drawn once, as it
    // comes in, instead of scaled on the GUI thread and then again.
    result.displayCopy = displayCopy(result.image, result.orientation, display, &result.displayFor);
    if (!result.displayCopy.isNull() && cancel.isCancelled()) return;
    if (!background) {
      BenchTrace::previewStep("decode-end", path);
      BenchTrace::previewTimes(path, times);
    }
    deliver(result);
  };
  if (background)
    Background::post(preloadPool(), std::move(work));
  else
    Background::post(previewLane(), std::move(work), 1);
  return cancel;
}

void PreviewDecoder::readOrientation(const QString& path, const CancelToken& cancel, HeaderCompletion completion) {
  if (WorkerPools::isShuttingDown()) {
    cancel.cancel();
    return;
  }
  // Only a header: ahead of the decodes, so a picture from the cache shows at once.
  Background::post(previewLane(), [cancel, path, completion = std::move(completion)] {
        if (cancel.isCancelled()) return;
        // Stamped around the header: a save while it is read leaves no stamp,
        // which no kept picture matches.
        std::optional<FileMoves::Identity> content = FileMoves::stampOf(path);
        std::optional<int> orientation;
        ImageSource source(path);
        if (source.isValid()) {
          const ImageSource::Properties& props = source.properties();
          orientation = props.hasOrientation ? props.orientation : 1;
        }
        if (content && FileMoves::stampOf(path) != content) content.reset();
        Dispatch::mainAsync([cancel, completion, orientation, content] {
          if (!cancel.isCancelled() && completion) completion(orientation, content);
        });
  }, 2);
}

void PreviewDecoder::scaleForDisplay(const QObject* context, const QImage& source, QSize size,
                                     std::function<void(const QImage&)> done) {
  Background::run(
      previewLane(), context, [source, size] { return source.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation); },
      [done = std::move(done)](const QImage& scaled) { done(scaled); });
}
