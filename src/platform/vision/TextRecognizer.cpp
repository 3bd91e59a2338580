#include "platform/vision/TextRecognizer.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>

#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <array>
#include <mutex>
#include <string>
#include <vector>
#include <opencv2/imgproc.hpp>

#include "platform/Log.h"
#include "platform/vision/ModelSlot.h"
#include "platform/vision/TextReading.h"
#include "platform/vision/VisionSupport.h"

namespace vision {

namespace text {
const QString kComponent = QStringLiteral("TextRecognizer");

// Pictures are read at most this large (a photographed A4 page keeps about
// 250 dpi); more pixels cost time and find nothing more.
constexpr int kMaxSide = 3072;
// A strip whose short side is below this is enlarged first (watermarks,
// captions): the recogniser wants letters a few dozen pixels high.
constexpr int kStripSide = 200;
constexpr double kMaxEnlarge = 4.0;
// Panorama strips may be read this long (the engine's coordinates are 16-bit).
constexpr int kMaxStripSide = 16000;
constexpr int kMaxEngineSide = 30000;
// A picture with at least this many confident lines from the local
// threshold is a page or a screen: the second, global-threshold reading
// would only repeat them.
constexpr int kEnoughLines = 4;
// The corner where watermarks sit: this part of the width and height,
// enlarged so that the whole picture would be about kCornerWidth wide.
constexpr double kCornerW = 0.45, kCornerH = 0.14;
constexpr double kCornerWidth = 3000, kCornerMaxEnlarge = 3.0;
// Corner readings are texture more often than text: only confident lines
// with a real word or number in them count.
constexpr float kMinCornerConfidence = 0.75f;
// A ground this full of edges around a line is texture (fur, foliage:
// 0.4-0.5; paper, panels, sky: under 0.01), and lines on it need the gaps
// between signs that writing has (texture: under 0.04; Chinese: 0.09 up).
constexpr double kTexturedGround = 0.15;
constexpr double kMinGapShare = 0.06;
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

// The LSTM engine alone: the legacy classifier's adaptive templates, which
// it never consults, are not built (17 MB less for chi_sim+eng).
// Init-only parameters, so they are given to Init itself.
int initLstmOnly(tesseract::TessBaseAPI& api, const QByteArray& tessdata, const char* languages) {
  static const std::vector<std::string> names = {"classify_enable_adaptive_matcher"};
  static const std::vector<std::string> values = {"0"};
  return api.Init(tessdata.isEmpty() ? nullptr : tessdata.constData(), languages, tesseract::OEM_LSTM_ONLY, nullptr, 0,
                  &names, &values, false);
}

// English alone, for its dictionary (words run together). One for all
// engines: a second full engine per worker cost memory that bounded how many
// could run, and a lookup takes microseconds against seconds of recognition.
class Dictionary {
 public:
  bool init(const QByteArray& tessdata) {
    return initLstmOnly(api, tessdata, "eng") == 0;
  }
  bool isWord(const char* utf8) {
    QMutexLocker lock(&mutex);
    return api.IsValidWord(utf8) != 0;
  }

 private:
  QMutex mutex;
  tesseract::TessBaseAPI api;  // no recognition runs on this one
};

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

// The engine's Chinese model sometimes runs English words together
// ("bringyour", "Meetatthe"); no blank is there to keep. An English word
// that the English dictionary does not know is cut into the fewest known
// words (at most three, two-letter and one-letter pieces only from a list
// of short words); a name the
// dictionary lacks and cannot be cut that way stays whole.
QString splitRunTogether(Dictionary& english, const QString& word) {
  if (word.size() < 5 || word.size() > 40) return word;
  // Leading and trailing punctuation stay where they are.
  int b = 0, e = int(word.size());
  while (b < e && !word.at(b).isLetter()) ++b;
  while (e > b && !word.at(e - 1).isLetter()) --e;
  const QString core = word.mid(b, e - b);
  if (core.size() < 5) return word;
  for (QChar c : core)
    if (c.unicode() >= 0x250 || !c.isLetter()) return word;
  // Short pieces only from the words that are short (a cut into "ac qua
  // ints" is a word the dictionary lacks an inflection of).
  static const QSet<QString> shortWords = {"a",  "i",  "an", "as", "at", "be", "by", "do", "go", "he", "if", "in", "is",
                                           "it", "me", "my", "no", "of", "on", "or", "so", "to", "up", "us", "we"};
  auto known = [&](const QString& w) {
    if (w.size() <= 2) return shortWords.contains(w.toLower());
    const QByteArray utf8 = w.toUtf8();
    if (english.isWord(utf8.constData())) return true;
    const QByteArray lower = w.toLower().toUtf8();
    return english.isWord(lower.constData());
  };
  if (known(core)) return word;
  // Fewest pieces: best[i] = pieces for core[0, i), -1 when impossible.
  const int n = int(core.size());
  std::vector<int> best(size_t(n) + 1, -1), from(size_t(n) + 1, 0);
  best[0] = 0;
  for (int i = 1; i <= n; ++i)
    for (int j = 0; j < i; ++j)
      if (best[size_t(j)] >= 0 && best[size_t(j)] < 3 && (best[size_t(i)] < 0 || best[size_t(j)] + 1 < best[size_t(i)]) &&
          known(core.mid(j, i - j))) {
        best[size_t(i)] = best[size_t(j)] + 1;
        from[size_t(i)] = j;
      }
  if (best[size_t(n)] < 2) return word;
  QStringList pieces;
  for (int i = n; i > 0; i = from[size_t(i)]) pieces.prepend(core.mid(from[size_t(i)], i - from[size_t(i)]));
  return word.left(b) + pieces.join(QLatin1Char(' ')) + word.mid(e);
}

// Reads `img` (8-bit, 1 or 3 channels) and returns its lines. Line text is
// put together from the words, one blank between two words: with
// preserve_interword_spaces the engine gives gaps of zero blanks between
// English words read by the Chinese model ("Pleasebring").
std::vector<Line> readLines(const Reader& reader, const cv::Mat& img, Threshold threshold, tesseract::PageSegMode mode,
                            float minConfidence) {
  std::vector<Line> out;
  if (reader.cancelled()) return out;
  tesseract::TessBaseAPI& api = reader.api;
  Dictionary* dictionary = reader.english;
  api.SetPageSegMode(mode);
  api.SetVariable("thresholding_method", threshold == Threshold::local ? "2" : "0");
  api.SetImage(img.data, img.cols, img.rows, img.channels(), int(img.step));
  // The engine asks its monitor between words whether to go on.
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = [](void* flag, int) { return static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_relaxed); };
  monitor.cancel_this = const_cast<std::atomic<bool>*>(reader.cancel);
  if (api.Recognize(reader.cancel ? &monitor : nullptr) != 0 || reader.cancelled()) {
    api.Clear();
    return out;
  }
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  Line cur;
  QStringList words;
  bool open = false;
  auto flush = [&] {
    if (!open) return;
    open = false;
    if (dictionary)
      for (QString& w : words) w = splitRunTogether(*dictionary, w);
    cur.text = TextRecognizer::joinWords(words);
    words.clear();
    if (cur.text.isEmpty() || !hasLetterOrNumber(cur.text) || cur.confidence < minConfidence) return;
    out.push_back(cur);
  };
  if (it) {
    do {
      if (it->Empty(tesseract::RIL_WORD)) continue;
      if (!open || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
        flush();
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &x1, &y1, &x2, &y2)) continue;
        cur = Line();
        cur.confidence = std::clamp(it->Confidence(tesseract::RIL_TEXTLINE) / 100.f, 0.f, 1.f);
        cur.box = cv::Rect(x1, y1, std::max(0, x2 - x1), std::max(0, y2 - y1));
        open = true;
      }
      std::unique_ptr<char[]> raw(it->GetUTF8Text(tesseract::RIL_WORD));
      if (raw) words << QString::fromUtf8(raw.get());
    } while (it->Next(tesseract::RIL_WORD));
  }
  flush();
  api.Clear();
  return out;
}

// Two readings of the same line: boxes that overlap across most of the
// narrower one and most of the taller one's height (rows above and below
// each other are different lines).
bool sameLine(const cv::Rect& a, const cv::Rect& b) {
  const int xo = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const int yo = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return xo > 0 && yo > 0 && xo >= 0.5 * std::min(a.width, b.width) && yo >= 0.5 * std::max(a.height, b.height);
}

int wordCharacters(const QString& s) {
  int n = 0;
  for (QChar c : s) n += c.isLetterOrNumber() ? 1 : 0;
  return n;
}

// Adds `more` to `lines`: a line read twice keeps the more confident
// reading.
void mergeLines(std::vector<Line>& lines, std::vector<Line> more) {
  for (Line& m : more) {
    bool placed = false;
    for (Line& l : lines) {
      if (!sameLine(l.box, m.box)) continue;
      placed = true;
      if (m.confidence > l.confidence + 0.02f ||
          (std::abs(m.confidence - l.confidence) <= 0.02f && wordCharacters(m.text) > wordCharacters(l.text)))
        l = m;
      break;
    }
    if (!placed) lines.push_back(std::move(m));
  }
}

// A watermark: a run of four letters or digits, or two Chinese characters
// (texture read as letters gives "NS", "|", "wit", "一、一").
bool looksLikeWords(const QString& s) {
  // One-stroke characters are what a line or a speck of texture is read as.
  static const QString strokes = QStringLiteral("一丨丶丿乙亅");
  int run = 0, cjk = 0;
  for (QChar c : s) {
    if (isCjk(c) && c.isLetter() && !strokes.contains(c)) ++cjk;
    run = (c.isLetterOrNumber() && !isCjk(c)) ? run + 1 : 0;
    if (run >= 4 || cjk >= 2) return true;
  }
  return false;
}

// How much a line's box looks like a row of written signs rather than a
// texture: the share of its columns that are empty ground once the box is cut
// into ink and ground (the gaps between letters, words and characters). Fur,
// foliage and fabric put a strand in almost every column.
double gapShare(const cv::Mat& grey, const cv::Rect& box) {
  const cv::Rect r = box & cv::Rect(0, 0, grey.cols, grey.rows);
  if (r.width < 8 || r.height < 6) return 1;
  cv::Mat bin;
  cv::threshold(grey(r), bin, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  // Ink is the smaller class.
  if (cv::countNonZero(bin) > r.area() / 2) cv::bitwise_not(bin, bin);
  const int allowed = std::max(1, r.height / 20);
  int empty = 0;
  for (int x = 0; x < r.width; ++x)
    if (cv::countNonZero(bin.col(x)) <= allowed) ++empty;
  return double(empty) / r.width;
}

// Edge density of the ground around a line: the share of pixels with a
// strong gradient in a margin of one line height around its box (the box
// itself left out). Paper, panels and sky are near 0; fur and foliage high.
double groundTexture(const cv::Mat& grey, const cv::Rect& box) {
  const int m = std::max(4, box.height);
  const cv::Rect ring = cv::Rect(box.x - m, box.y - m, box.width + 2 * m, box.height + 2 * m) & cv::Rect(0, 0, grey.cols, grey.rows);
  if (ring.area() <= box.area()) return 0;
  cv::Mat gx, gy;
  cv::Sobel(grey(ring), gx, CV_16S, 1, 0);
  cv::Sobel(grey(ring), gy, CV_16S, 0, 1);
  cv::Mat mag;
  cv::addWeighted(cv::abs(gx), 1, cv::abs(gy), 1, 0, mag, CV_16S);
  cv::Mat strong = mag > 160;
  const cv::Rect inner = (box & ring) - ring.tl();
  strong(inner).setTo(0);
  return double(cv::countNonZero(strong)) / double(ring.area() - inner.area());
}

// The bottom-right strip, prepared the way a faint watermark is read:
// contrast stretched, enlarged, in both polarities.
cv::Rect cornerOf(const cv::Mat& rgb) {
  const int x = int(rgb.cols * (1 - kCornerW)), y = int(rgb.rows * (1 - kCornerH));
  return cv::Rect(x, y, rgb.cols - x, rgb.rows - y);
}

// An ID's label: the engine often reads the I of "ID:" in small light
// letters as 1, l or |; a D standing before a colon after such a sign is
// that label.
QString idLabel(QString text) {
  static const QRegularExpression label(QStringLiteral("(^|[^A-Za-z0-9])[1l|]D(?=\\s*[:：])"));
  return text.replace(label, QStringLiteral("\\1ID"));
}

// Stretches the 1st..99th percentile of `m` to the full range; false when
// that range is too narrow to hold anything written.
bool stretch(cv::Mat& m) {
  int hist[256] = {};
  for (int y = 0; y < m.rows; ++y)
    for (const uchar *p = m.ptr(y), *e = p + m.cols; p < e; ++p) ++hist[*p];
  const int total = m.rows * m.cols;
  int lo = 0, hi = 255, acc = 0;
  while (lo < 255 && (acc += hist[lo]) < total / 100) ++lo;
  acc = 0;
  while (hi > 0 && (acc += hist[hi]) < total / 100) --hi;
  if (hi - lo < 24) return false;
  m.convertTo(m, CV_8U, 255.0 / (hi - lo), -lo * 255.0 / (hi - lo));
  return true;
}

std::vector<Line> readCorner(const Reader& reader, const cv::Mat& rgb) {
  const cv::Rect corner = cornerOf(rgb);
  if (corner.width < 32 || corner.height < 16) return {};
  cv::Mat grey;
  cv::cvtColor(rgb(corner), grey, cv::COLOR_RGB2GRAY);
  if (!stretch(grey)) return {};  // a flat corner: nothing written there
  const double base = std::clamp(kCornerWidth / rgb.cols, 1.0, kCornerMaxEnlarge);
  // Rows of light marks, read with their ground cleared at a letter size the
  // recogniser reads well: on grass and foliage the cut of the whole strip
  // below breaks thin letters up, or joins blades and leaves to them.
  std::vector<Line> rows = readMarkRows(reader, rgb(corner), true, nullptr);
  // The recogniser reads letters of some sizes far better than others, and a
  // busy ground breaks up differently at each: when the first size gives no
  // word, the strip is read once more at half of it. Each reading costs about
  // as much as a caption in the whole picture, so the next one is made only
  // while none has found a word.
  for (const double f : {base, base / 2}) {
    cv::Mat big;
    if (std::abs(f - 1.0) > 0.05) cv::resize(grey, big, cv::Size(), f, f, f > 1 ? cv::INTER_CUBIC : cv::INTER_AREA);
    else big = grey;
    cv::copyMakeBorder(big, big, 16, 16, 16, 16, cv::BORDER_REPLICATE);
    // Light text on a busy ground survives as the brightest pixels alone:
    // that polarity is cut at four fifths of the range, after a light blur
    // that keeps the ground's speckles from joining up. Watermarks are mostly
    // light, so that polarity is read first; dark text is read from the
    // stretched strip itself.
    cv::Mat light;
    cv::GaussianBlur(big, light, cv::Size(3, 3), 0);
    cv::threshold(light, light, 255 * 0.8, 255, cv::THRESH_BINARY_INV);
    auto read = [&](const cv::Mat& img) {
      auto found = readLines(reader, img, Threshold::global, tesseract::PSM_SPARSE_TEXT, kMinCornerConfidence);
      std::erase_if(found, [](const Line& l) { return !looksLikeWords(l.text); });
      return found;
    };
    // Of two readings of a line (a row's and the strip's), the one that
    // holds the other whole, in its text or its width, wins (a busy ground
    // costs a reading letters at either end or splits it), else the surer.
    std::vector<Line> found;
    auto offer = [&](Line g) {
      // The same line: overlapping across half the narrower width and half
      // the lower height (a busy ground makes one reading's box taller).
      const auto same = std::find_if(found.begin(), found.end(), [&](const Line& l) {
        const cv::Rect o = l.box & g.box;
        return o.width >= 0.5 * std::min(l.box.width, g.box.width) && o.height >= 0.5 * std::min(l.box.height, g.box.height);
      });
      if (same == found.end()) {
        found.push_back(std::move(g));
        return;
      }
      const bool part = (g.text.size() < same->text.size() && same->text.contains(g.text)) || g.box.width < 0.8 * same->box.width;
      const bool whole = (g.text.size() > same->text.size() && g.text.contains(same->text)) || same->box.width < 0.8 * g.box.width;
      if (whole || (!part && g.confidence > same->confidence + 0.02f)) *same = std::move(g);
    };
    for (Line l : rows) {
      l.box = cv::Rect(int(l.box.x * f) + 16, int(l.box.y * f) + 16, int(l.box.width * f), int(l.box.height * f));
      offer(std::move(l));
    }
    for (Line& g : read(light)) offer(std::move(g));
    if (found.empty()) found = read(big);
    if (!found.empty()) {
      for (Line& l : found) {
        l.box = cv::Rect(int(std::floor((l.box.x - 16) / f)) + corner.x, int(std::floor((l.box.y - 16) / f)) + corner.y,
                         int(std::ceil(l.box.width / f)), int(std::ceil(l.box.height / f))) &
                cv::Rect(0, 0, rgb.cols, rgb.rows);
      }
      std::vector<Line> lines;
      mergeLines(lines, std::move(found));
      return lines;
    }
  }
  return {};
}

// Rows from the top, each row from the left: a line belongs to the row above
// when its middle lies within that row's first line.
void sortInReadingOrder(std::vector<Line>& lines) {
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
    return a.box.y * 2 + a.box.height < b.box.y * 2 + b.box.height;
  });
  for (size_t i = 0; i < lines.size();) {
    const cv::Rect& first = lines[i].box;
    size_t j = i + 1;
    while (j < lines.size() && lines[j].box.y + lines[j].box.height / 2 <= first.y + first.height) ++j;
    std::stable_sort(lines.begin() + long(i), lines.begin() + long(j), [](const Line& a, const Line& b) { return a.box.x < b.box.x; });
    i = j;
  }
}
}  // namespace text


namespace {
std::unique_ptr<text::Engine> makeTextEngine(const QString& tessdata, const QString& languages) {
  auto e = std::make_unique<text::Engine>();
  const QByteArray dir = tessdata.toLocal8Bit();
  const QByteArray langs = languages.toLatin1();
  if (text::initLstmOnly(e->api, dir, langs.constData()) != 0) return nullptr;
  e->api.SetPageSegMode(tesseract::PSM_AUTO);
  e->api.SetVariable("preserve_interword_spaces", "1");
  // No resolution is set: the engine estimates it from the letter size,
  // which reads small and large text better than any fixed value.
  e->api.SetVariable("debug_file", "/dev/null");
  return e;
}
}  // namespace

// The engines of one language set and the dictionary they share: one model
// of the store.
struct TextModels {
  explicit TextModels(detail::Pool<text::Engine>::Factory make) : pool(std::move(make)) {}
  detail::Pool<text::Engine> pool;
  // Null when the languages have no English.
  std::unique_ptr<text::Dictionary> english;
};

struct TextRecognizer::Private {
  Private(const QString& tessdata, const QString& languages)
      : models(languages, [tessdata, languages]() -> std::unique_ptr<TextModels> {
          auto m = std::make_unique<TextModels>([tessdata, languages] { return makeTextEngine(tessdata, languages); });
          // The first engine tells whether the language data is there; it
          // stays in the pool for the first request.
          if (!m->pool.acquire()) {
            Log::line(text::kComponent + QStringLiteral(" - ⚠️ 无法加载文字识别语言数据 ") + languages +
                      QStringLiteral(" (tesseract-ocr-chi-sim / tesseract-ocr-eng)，文字识别不返回结果"));
            return nullptr;
          }
          if (languages.split(QLatin1Char('+')).contains(QStringLiteral("eng")) && languages != QLatin1String("eng")) {
            m->english = std::make_unique<text::Dictionary>();
            if (!m->english->init(tessdata.toLocal8Bit())) m->english.reset();
          }
          return m;
        }) {}
  detail::ModelSlot<TextModels> models;
};

TextRecognizer& TextRecognizer::shared() {
  static TextRecognizer* instance = new TextRecognizer();
  return *instance;
}

TextRecognizer::TextRecognizer(const QString& tessdataDir, const QString& languages)
    : d(new Private(tessdataDir, languages)) {}

TextRecognizer::~TextRecognizer() = default;

bool TextRecognizer::isAvailable() const { return d->models.get() != nullptr; }

bool TextRecognizer::prepareEngine(int engines) const {
  const std::shared_ptr<TextModels> models = d->models.get();
  return models && models->pool.prepare(engines);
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
      const bool cjkBefore = !out.isEmpty() && text::isCjk(out.back());
      const bool cjkAfter = j < s.size() && text::isCjk(s.at(j));
      if (!(cjkBefore || cjkAfter)) out.append(QLatin1Char(' '));
      i = j - 1;
      continue;
    }
    out.append(c);
  }
  return out;
}

QString TextRecognizer::joinWords(const QStringList& words) {
  QStringList kept;
  for (const QString& w : words) {
    const QString t = w.trimmed();
    if (!t.isEmpty()) kept << t;
  }
  return cleanLine(kept.join(QLatin1Char(' ')));
}

int TextRecognizer::textSide(QSize pixelSize) {
  const int longSide = std::max(pixelSize.width(), pixelSize.height());
  const int shortSide = std::min(pixelSize.width(), pixelSize.height());
  if (longSide <= text::kMaxSide || shortSide <= 0) return text::kMaxSide;
  // A panorama strip keeps its letters: the long side may grow until the
  // short side is kept at kStripSide * 2 pixels (or its own size).
  const double keepShort = std::min(shortSide, text::kStripSide * 2);
  const double want = keepShort * double(longSide) / shortSide;
  return int(std::min<double>(longSide, std::clamp(want, double(text::kMaxSide), double(text::kMaxStripSide))));
}

std::vector<TextObservation> TextRecognizer::recognize(const QImage& image, const std::atomic<bool>* cancel) const {
  if (image.isNull() || (cancel && cancel->load())) return {};
  return recognizeRgb(detail::toRgbMat(image, textSide(image.size())), cancel);
}

std::vector<TextObservation> TextRecognizer::recognize(const QString& filePath, QString* error) const {
  const auto loaded = detail::loadUpright(filePath, [](QSize s) { return textSide(s); }, error);
  if (loaded.image.isNull()) return {};
  return recognize(loaded.image);
}

std::vector<TextObservation> TextRecognizer::recognizeRgb(const cv::Mat& input, const std::atomic<bool>* cancel) const {
  if (input.empty() || input.cols < 4 || input.rows < 4) return {};
  if (cancel && cancel->load(std::memory_order_relaxed)) return {};
  const std::shared_ptr<TextModels> models = d->models.get();
  if (!models) return {};
  auto engine = models->pool.acquire();
  if (!engine) return {};
  const text::Reader reader{engine->api, models->english.get(), cancel};

  const int origW = input.cols, origH = input.rows;
  cv::Mat work = detail::limitSize(input, textSide(QSize(origW, origH)));
  double sx = double(work.cols) / origW, sy = double(work.rows) / origH;
  int border = 0;
  const int shortSide = std::min(work.cols, work.rows);
  const bool strip = shortSide < text::kStripSide;
  if (strip) {
    const double f = std::min({text::kMaxEnlarge, double(text::kStripSide) / shortSide, double(text::kMaxEngineSide) / std::max(work.cols, work.rows)});
    cv::Mat big;
    cv::resize(work, big, cv::Size(int(std::lround(work.cols * f)), int(std::lround(work.rows * f))), 0, 0, cv::INTER_CUBIC);
    // A margin, so that letters touching the cut are still seen as letters.
    border = 16;
    cv::copyMakeBorder(big, work, border, border, border, border, cv::BORDER_REPLICATE);
    sx = double(big.cols) / origW;
    sy = double(big.rows) / origH;
  }
  if (!work.isContinuous()) work = work.clone();

  text::runSerially();
  // The local threshold keeps text on coloured panels and in uneven light
  // and reads pages and screens fully; the global one (the command line's)
  // reads captions and signs in photos, where the local one finds little.
  std::vector<text::Line> lines = text::readLines(reader, work, text::Threshold::local, tesseract::PSM_AUTO, text::kMinLineConfidence);
  const bool page = int(lines.size()) >= text::kEnoughLines;
  if (!page) text::mergeLines(lines, text::readLines(reader, work, text::Threshold::global, tesseract::PSM_AUTO, text::kMinLineConfidence));
  text::rereadTallLines(reader, work, lines);
  // In a photo, boards and captions are looked for and read on their own:
  // the whole-picture reading loses them among the photo's shapes.
  if (!page && !strip && work.channels() == 3) {
    text::readBoards(reader, work, lines);
    text::readCaptionRows(reader, work, lines);
  }
  // On a textured ground (fur, foliage, fabric) the engine reads letters out
  // of strands ("NS SN NN"): there a line must read as words and show the
  // gaps of writing.
  if (!lines.empty()) {
    cv::Mat grey = work;
    if (work.channels() == 3) cv::cvtColor(work, grey, cv::COLOR_RGB2GRAY);
    std::erase_if(lines, [&](const text::Line& l) {
      return !l.isolated && text::groundTexture(grey, l.box) >= text::kTexturedGround &&
             (!text::looksLikeWords(l.text) || text::gapShare(grey, l.box) < text::kMinGapShare);
    });
    // Letters read down a pole, a pipe or a door frame: a "line" of several
    // Latin signs standing three times taller than wide is not writing
    // (Chinese may be set in columns, and is kept).
    std::erase_if(lines, [](const text::Line& l) {
      return !l.isolated && l.box.height >= 3 * l.box.width && QString(l.text).remove(QLatin1Char(' ')).size() >= 2 &&
             std::none_of(l.text.begin(), l.text.end(), [](QChar c) { return text::isCjk(c); });
    });
  }
  // The corner is read again unless a confident line of words lies in it
  // already.
  const cv::Rect cornerArea = text::cornerOf(work);
  const bool cornerRead = std::any_of(lines.begin(), lines.end(), [&](const text::Line& l) {
    return l.confidence >= 0.85f && text::looksLikeWords(l.text) && (l.box & cornerArea).area() >= l.box.area() * 0.9;
  });
  if (!strip && !cornerRead) {
    auto corner = text::readCorner(reader, work);
    // A corner line replaces what the whole-picture reading made of a line
    // that lies in the corner; a line running out of the corner was read
    // whole already and keeps that reading.
    std::erase_if(corner, [&](const text::Line& c) {
      for (const text::Line& l : lines)
        if (text::sameLine(l.box, c.box) && (l.box & cornerArea).area() < l.box.area() * 0.9) return true;
      return false;
    });
    // Inside the corner the prepared reading wins: the engine is often sure
    // of a wrong reading of small light text on a busy ground.
    std::erase_if(lines, [&](const text::Line& l) {
      for (const text::Line& c : corner)
        if (text::sameLine(l.box, c.box)) return true;
      return false;
    });
    text::mergeLines(lines, std::move(corner));
  }
  if (reader.cancelled()) return {};
  text::sortInReadingOrder(lines);

  std::vector<TextObservation> out;
  for (const text::Line& l : lines) {
    const double left = std::clamp((l.box.x - border) / sx, 0.0, double(origW));
    const double right = std::clamp((l.box.x + l.box.width - border) / sx, 0.0, double(origW));
    const double top = std::clamp((l.box.y - border) / sy, 0.0, double(origH));
    const double bottom = std::clamp((l.box.y + l.box.height - border) / sy, 0.0, double(origH));
    TextObservation obs;
    obs.string = text::idLabel(l.text);
    obs.confidence = l.confidence;
    obs.boundingBox = QRectF(left / origW, 1.0 - bottom / origH, (right - left) / origW, (bottom - top) / origH);
    out.push_back(std::move(obs));
  }
  return out;
}

}  // namespace vision
