#include "platform/vision/TextRecognizer.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>

#include <QMutex>
#include <mutex>
#include <opencv2/imgproc.hpp>

#include "platform/Log.h"
#include "platform/vision/VisionSupport.h"

namespace vision {

namespace {
const QString kComponent = QStringLiteral("TextRecognizer");

// Lines the engine is less sure of than this are mostly texture read as
// letters (brick walls, foliage, fabric).
constexpr float kMinLineConfidence = 0.45f;
// Pictures are read at most this large (a photographed A4 page keeps about
// 250 dpi); more pixels cost time and find nothing more.
constexpr int kMaxSide = 3072;
// A strip whose short side is below this is enlarged first (watermarks,
// captions): the recogniser wants letters a few dozen pixels high.
constexpr int kStripSide = 200;
constexpr double kMaxEnlarge = 4.0;
// Path requests decode this large.
constexpr int kDecodeSide = kMaxSide;

bool isCjk(QChar c) {
  const ushort u = c.unicode();
  return (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3400 && u <= 0x4DBF) || (u >= 0x3000 && u <= 0x303F) ||
         (u >= 0xFF00 && u <= 0xFFEF);
}

bool hasLetterOrNumber(const QString& s) {
  for (QChar c : s)
    if (c.isLetterOrNumber()) return true;
  return false;
}

struct Engine {
  tesseract::TessBaseAPI api;
};

// The engine's OpenMP regions spin up to a team of threads per text line; with
// several recognitions at once that costs many times the work (a street photo
// took 34 s instead of 3). Requests are run side by side by the callers, so
// each one runs single-threaded. libgomp is there only through tesseract:
// looked up at run time, nothing to do when the engine was built without it.
void runSerially() {
  using SetLevels = void (*)(int);
  static const SetLevels setLevels = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  if (setLevels) setLevels(0);
}
}  // namespace

struct TextRecognizer::Private {
  QString tessdata;
  QString languages;
  std::once_flag probed;
  bool available = false;
  std::unique_ptr<detail::Pool<Engine>> pool;

  std::unique_ptr<Engine> makeEngine() const {
    auto e = std::make_unique<Engine>();
    const QByteArray dir = tessdata.toLocal8Bit();
    const QByteArray langs = languages.toLatin1();
    if (e->api.Init(dir.isEmpty() ? nullptr : dir.constData(), langs.constData(), tesseract::OEM_LSTM_ONLY) != 0)
      return nullptr;
    e->api.SetPageSegMode(tesseract::PSM_AUTO);
    e->api.SetVariable("preserve_interword_spaces", "1");
    // Sauvola's local threshold: text on coloured panels and uneven light
    // survives where one global threshold loses whole lines.
    e->api.SetVariable("thresholding_method", "2");
    // No resolution is set: the engine estimates it from the letter size,
    // which reads small and large text better than any fixed value.
    e->api.SetVariable("debug_file", "/dev/null");
    return e;
  }

  void probe() {
    std::call_once(probed, [this] {
      pool = std::make_unique<detail::Pool<Engine>>([this] { return makeEngine(); });
      // The first engine tells whether the language data is there; it goes
      // into the pool for the first request.
      auto lease = pool->acquire();
      available = bool(lease);
      if (!available)
        Log::line(kComponent + QStringLiteral(" - ⚠️ 无法加载文字识别语言数据 ") + languages +
                  QStringLiteral(" (tesseract-ocr-chi-sim / tesseract-ocr-eng)，文字识别不返回结果"));
    });
  }
};

TextRecognizer& TextRecognizer::shared() {
  static TextRecognizer* instance = new TextRecognizer();
  return *instance;
}

TextRecognizer::TextRecognizer(const QString& tessdataDir, const QString& languages) : d(new Private) {
  d->tessdata = tessdataDir;
  d->languages = languages;
}

TextRecognizer::~TextRecognizer() = default;

bool TextRecognizer::isAvailable() const {
  d->probe();
  return d->available;
}

QString TextRecognizer::cleanLine(const QString& text) {
  QString s = text.trimmed();
  QString out;
  out.reserve(s.size());
  for (int i = 0; i < s.size(); ++i) {
    const QChar c = s.at(i);
    if (c.isSpace()) {
      // Drop blanks that only separate Chinese characters (the engine spaces
      // them out); keep real word gaps.
      int j = i;
      while (j < s.size() && s.at(j).isSpace()) ++j;
      const bool cjkBefore = !out.isEmpty() && isCjk(out.back());
      const bool cjkAfter = j < s.size() && isCjk(s.at(j));
      if (!(cjkBefore || cjkAfter)) out.append(QLatin1Char(' '));
      i = j - 1;
      continue;
    }
    out.append(c);
  }
  return out;
}

std::vector<TextObservation> TextRecognizer::recognize(const QImage& image) const {
  if (image.isNull()) return {};
  return recognizeRgb(detail::toRgbMat(image, kMaxSide));
}

std::vector<TextObservation> TextRecognizer::recognize(const QString& filePath, QString* error) const {
  const auto loaded = detail::loadUpright(filePath, kDecodeSide, error);
  if (loaded.image.isNull()) return {};
  return recognize(loaded.image);
}

std::vector<TextObservation> TextRecognizer::recognizeRgb(const cv::Mat& input) const {
  if (input.empty() || input.cols < 4 || input.rows < 4) return {};
  d->probe();
  if (!d->available) return {};
  auto engine = d->pool->acquire();
  if (!engine) return {};

  const int origW = input.cols, origH = input.rows;
  cv::Mat work = detail::limitSize(input, kMaxSide);
  double sx = double(work.cols) / origW, sy = double(work.rows) / origH;
  int border = 0;
  const int shortSide = std::min(work.cols, work.rows);
  if (shortSide < kStripSide) {
    const double f = std::min(kMaxEnlarge, double(kStripSide) / shortSide);
    cv::Mat big;
    cv::resize(work, big, cv::Size(int(std::lround(work.cols * f)), int(std::lround(work.rows * f))), 0, 0, cv::INTER_CUBIC);
    // A margin, so that letters touching the cut are still seen as letters.
    border = 16;
    cv::copyMakeBorder(big, work, border, border, border, border, cv::BORDER_REPLICATE);
    sx = double(big.cols) / origW;
    sy = double(big.rows) / origH;
  }
  if (!work.isContinuous()) work = work.clone();

  tesseract::TessBaseAPI& api = engine->api;
  runSerially();
  api.SetImage(work.data, work.cols, work.rows, 3, int(work.step));
  std::vector<TextObservation> out;
  if (api.Recognize(nullptr) != 0) {
    api.Clear();
    return out;
  }
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (it) {
    do {
      std::unique_ptr<char[]> raw(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      if (!raw) continue;
      const QString text = cleanLine(QString::fromUtf8(raw.get()));
      if (text.isEmpty() || !hasLetterOrNumber(text)) continue;
      const float conf = it->Confidence(tesseract::RIL_TEXTLINE) / 100.f;
      if (conf < kMinLineConfidence) continue;
      int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
      if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &x1, &y1, &x2, &y2)) continue;
      const double left = std::clamp((x1 - border) / sx, 0.0, double(origW));
      const double right = std::clamp((x2 - border) / sx, 0.0, double(origW));
      const double top = std::clamp((y1 - border) / sy, 0.0, double(origH));
      const double bottom = std::clamp((y2 - border) / sy, 0.0, double(origH));
      TextObservation obs;
      obs.string = text;
      obs.confidence = std::clamp(conf, 0.f, 1.f);
      obs.boundingBox = QRectF(left / origW, 1.0 - bottom / origH, (right - left) / origW, (bottom - top) / origH);
      out.push_back(std::move(obs));
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  api.Clear();
  return out;
}

}  // namespace vision
