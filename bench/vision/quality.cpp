/*
 * Runs the four-way analysis over pictures whose text, number of people or scene words are known,
 * and prints the scores as Markdown tables. Photos from disk, pictures drawn into `dir` and the
 * unseen cases form one list, which runQuality works through in order. Each case adds to a tally
 * for its category and, unless it opts out, to counters per word. Texts from the analysis, the
 * `tesseract` command line and the truth all pass through the same normalisation before they are
 * compared. The run reports and does not judge: it returns 0 whatever the scores.
 */
#include "quality.h"
#include "quality_cases.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QStandardPaths>
#include <QTextStream>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "platform/ImageMetadataWriter.h"
#include "platform/vision/BodyPoseDetector.h"
#include "platform/vision/TextRecognizer.h"
#include "platform/vision/VisionAnalyzer.h"

using namespace vision;

namespace {

QTextStream qout(stdout);

using Case = quality::Case;
using quality::cjkFamily;
using quality::drawText;
using quality::kOpenCv;
using quality::readUpright;

// Words whose precision is measured: the outdoor signals and the text-layout words.
const QStringList& measuredWords() {
  // Other words the analysis gives are still printed per picture, but they count neither for nor
  // against it.
  static const QStringList words = {"sky", "blue_sky", "cloudy", "water_body", "vegetation", "plant", "grass",
                                    "foliage", "building", "structure", "outdoor", "text", "screenshot", "document"};
  return words;
}

// Levenshtein distance with two rows instead of a full table: before step i, prev[j] is the cost
// of turning the first i - 1 characters of `a` into the first j of `b`. "cat" to "cut" gives 1.
// Characters here are UTF-16 units.
int editDistance(const QString& a, const QString& b) {
  std::vector<int> prev(size_t(b.size()) + 1), cur(size_t(b.size()) + 1);
  for (int j = 0; j <= b.size(); ++j) prev[size_t(j)] = j;
  for (int i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (int j = 1; j <= b.size(); ++j)
      cur[size_t(j)] = std::min({prev[size_t(j)] + 1, cur[size_t(j) - 1] + 1, prev[size_t(j) - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    // The finished row becomes `prev`, which is why the result is read from there. With an empty
    // `a` the loop never runs and the starting row already answers with the length of `b`.
    std::swap(prev, cur);
  }
  return prev[size_t(b.size())];
}

// Blanks as the recogniser writes them: one between words, none by Chinese.
QString normalise(const QStringList& lines) {
  QStringList kept;
  for (const QString& l : lines) {
    const QString c = TextRecognizer::cleanLine(l.simplified());
    if (!c.isEmpty()) kept << c;
  }
  // Cleans a second time because the join has just put new blanks between lines. Line breaks
  // therefore do not count as errors, but the order of the lines does.
  return TextRecognizer::cleanLine(kept.join(QLatin1Char(' ')));
}

double cer(const QString& got, const QString& want) {
  // Errors divided by the length of the truth: one wrong letter in "NO PARKING" is 1 / 10 = 0.1.
  // Reading nothing gives 1, and the cap keeps a long false reading from weighing more than that.
  // The empty check avoids dividing by zero.
  return want.isEmpty() ? 0 : std::min(1.0, double(editDistance(got, want)) / want.size());
}

QString commandLine(const QString& file) {
  // Looked up once per run. Where the program is not installed the result is empty, which cer
  // scores as 1 against any expected text.
  static const QString cli = QStandardPaths::findExecutable("tesseract");
  if (cli.isEmpty()) return QString();
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Holds the OpenMP threads of tesseract to one.
  env.insert("OMP_THREAD_LIMIT", "1");
  p.setProcessEnvironment(env);
  p.start(cli, {file, "stdout", "-l", "chi_sim+eng", "--oem", "1"});
  p.waitForFinished(300000);
  return normalise(QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n')));
}

// The drawn pictures: Chinese and English on paper, on colour, over photos,
// word gaps at several sizes, a corner watermark, a turned page, a screen
// and a panorama strip.
std::vector<Case> drawnCases(const QString& dir) {
  std::vector<Case> cases;
  // The suffix of the name chooses the format, so .png keeps the drawn pixels exactly and .jpg
  // adds compression. `dir` must already exist. The path is returned in any case; if no file was
  // written, runQuality skips the case as missing.
  auto save = [&](const QImage& img, const QString& name) {
    const QString path = QDir(dir).filePath(name);
    img.save(path);
    return path;
  };
  // These photos are the ground for two of the drawn cases, which are left out when the files are
  // not installed.
  const QString lake = kOpenCv + "hfs/data/001.jpg", field = kOpenCv + "hfs/data/002.jpg";
  {
    QImage img(1200, 360, QImage::Format_RGB32);
    img.fill(QColor(250, 250, 248));
    drawText(img, QStringLiteral("今天天气很好，我们去公园拍照。"), 44, {60, 120}, QColor(20, 20, 20));
    drawText(img, QStringLiteral("Photos from the park, spring 2024"), 44, {60, 250}, QColor(20, 20, 20));
    cases.push_back({"text: paper", save(img, "paper.png"), QStringLiteral("今天天气很好，我们去公园拍照。 Photos from the park, spring 2024"), -1, {"text"}});
  }
  {
    QImage img(1200, 360, QImage::Format_RGB32);
    img.fill(QColor(196, 40, 48));
    drawText(img, QStringLiteral("限时特价 全场八折"), 56, {60, 130}, QColor(255, 236, 160));
    drawText(img, QStringLiteral("Summer sale on all prints"), 48, {60, 260}, Qt::white);
    cases.push_back({"text: colour", save(img, "colour.png"), QStringLiteral("限时特价全场八折 Summer sale on all prints"), -1, {"text"}});
  }
  if (QFileInfo(lake).isFile()) {
    QImage img = readUpright(lake).scaled(1140, 762, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    drawText(img, QStringLiteral("湖边的早晨"), 64, {80, 560}, Qt::white, QColor(30, 30, 30));
    drawText(img, QStringLiteral("Morning by the lake"), 56, {80, 660}, Qt::white, QColor(30, 30, 30));
    // The true words are those listed for the same lake photo in photoCases plus "text"; the
    // corner watermark below does the same with the field photo. A correction to one list belongs
    // in the other as well.
    cases.push_back({"text: caption on photo", save(img, "caption.jpg"), QStringLiteral("湖边的早晨 Morning by the lake"), -1,
                     {"sky", "blue_sky", "water_body", "vegetation", "plant", "foliage", "outdoor", "text"}});
  }
  {
    // Word gaps: the same English at four sizes, each under a Chinese line.
    const int sizes[] = {16, 22, 30, 40};
    for (int px : sizes) {
      // The picture grows with the letters, so the layout stays the same and only the scale
      // varies: 16 px gives 480 x 96 with baselines at 32 and 64, 40 px gives 1200 x 240 with
      // baselines at 80 and 160.
      QImage img(px * 30, px * 6, QImage::Format_RGB32);
      img.fill(Qt::white);
      drawText(img, QStringLiteral("请带上相机"), px, {px, px * 2}, Qt::black);
      drawText(img, QStringLiteral("Please bring your camera. Meet at the gate."), px, {px, px * 4}, Qt::black);
      cases.push_back({"text: word gaps", save(img, QStringLiteral("gaps%1.png").arg(px)),
                       QStringLiteral("请带上相机 Please bring your camera. Meet at the gate."), -1, {"text"}});
    }
    // A size between those, where the Chinese model is known to run words
    // together; kept apart so the figures above stay comparable.
    QImage img(36 * 30, 36 * 6, QImage::Format_RGB32);
    img.fill(Qt::white);
    drawText(img, QStringLiteral("请带上相机"), 36, {36, 72}, Qt::black);
    drawText(img, QStringLiteral("Please bring your camera. Meet at the gate."), 36, {36, 144}, Qt::black);
    // The separate category gives this size its own table row, and the final false keeps it out of
    // the word counts.
    cases.push_back({"text: word gaps 36 px", save(img, QStringLiteral("gaps36.png")),
                     QStringLiteral("请带上相机 Please bring your camera. Meet at the gate."), -1, {"text"}, false});
  }
  if (QFileInfo(field).isFile()) {
    QImage img = readUpright(field).scaled(1080, 722, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    drawText(img, QStringLiteral("@name ID:88204617"), 22, {810, 700}, QColor(250, 250, 250));
    cases.push_back({"text: corner watermark", save(img, "watermark.jpg"), QStringLiteral("@name ID:88204617"), -1,
                     {"sky", "blue_sky", "vegetation", "plant", "grass", "outdoor", "text"}});
  }
  {
    // A white ID with a soft dark edge on a busy ground of blobs and grain
    // (leaves, crowds, market stalls at a small scale).
    std::mt19937 rng(7);
    // The fixed seed repeats the same sequence in each run, so scores can be compared. Adding,
    // removing or reordering a draw changes all that is drawn after it.
    std::uniform_real_distribution<double> u(0, 1);
    QImage img(1080, 720, QImage::Format_RGB32);
    img.fill(QColor(90, 110, 80));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 1080 * 720 / 250; ++i) {
      // The ranges stay within what fromHsv accepts: value 30 to 254, saturation up to 199, hue up
      // to 358. Variables in one declaration are initialised from left to right, which fixes the
      // order of the draws.
      const int value = int(30 + u(rng) * 225), saturation = int(u(rng) * 200), hue = int(u(rng) * 359);
      p.setBrush(QColor::fromHsv(hue, saturation, value));
      const double r = 3 + u(rng) * 14;
      const double squash = 0.4 + u(rng), cy = u(rng) * 720, cx = u(rng) * 1080;
      p.drawEllipse(QPointF(cx, cy), r, r * squash);
    }
    p.end();
    for (int y = 0; y < img.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
      for (int x = 0; x < img.width(); ++x) {
        // One offset between -20 and 19 goes to all three channels, so the grain changes
        // brightness more than colour. The clamp stops 250 + 15 at 255 instead of letting it spill
        // into the next channel.
        const int n = int((u(rng) - 0.5) * 40);
        line[x] = qRgb(std::clamp(qRed(line[x]) + n, 0, 255), std::clamp(qGreen(line[x]) + n, 0, 255),
                       std::clamp(qBlue(line[x]) + n, 0, 255));
      }
    }
    // Four half-transparent dark copies, each shifted by one pixel diagonally, overlap into a soft
    // edge. They must be drawn before the white text, or they would darken it.
    for (const QPoint d : {QPoint(1, 1), QPoint(-1, 1), QPoint(1, -1), QPoint(-1, -1)})
      drawText(img, QStringLiteral("@luna ID:73920418"), 22, QPoint(820, 700) + d, QColor(0, 0, 0, 110));
    drawText(img, QStringLiteral("@luna ID:73920418"), 22, {820, 700}, QColor(250, 250, 250));
    cases.push_back({"text: corner watermark, busy ground", save(img, "watermark_busy.png"), QStringLiteral("@luna ID:73920418"), -1, {"text"}, false});
  }
  {
    // Fur: short, roughly parallel strands in light and dark; no text at all.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0, 1);
    QImage img(900, 700, QImage::Format_RGB32);
    img.fill(QColor(118, 92, 64));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // 900 * 700 / 60 makes 10500 strands, enough to cover the ground with crossing strokes.
    for (int i = 0; i < 900 * 700 / 60; ++i) {
      const double ay = u(rng) * 700, ax = u(rng) * 900;  // one draw each: compilers order arguments differently
      const QPointF a(ax, ay);
      // Angles stay within 0.45 of 1.05 radians, about 34 to 86 degrees, so the strands run
      // roughly the same way, down and to the right. Lengths go from 12 to 42 pixels.
      const double angle = 1.05 + (u(rng) - 0.5) * 0.9, length = 12 + u(rng) * 30;
      const QPointF b = a + QPointF(std::cos(angle), std::sin(angle)) * length;
      const double dy = u(rng) - 0.5, dx = u(rng) - 0.5;
      // The control point moves off the middle by at most a quarter of the length on each axis,
      // which bends the strand slightly.
      const QPointF bend = (a + b) / 2 + QPointF(dx, dy) * length * 0.5;
      const int shade = int(40 + u(rng) * 200);
      p.setPen(QPen(QColor(shade, shade * 4 / 5, shade * 3 / 5), 1 + u(rng) * 2.5, Qt::SolidLine, Qt::RoundCap));
      QPainterPath path(a);
      path.quadTo(bend, b);
      p.drawPath(path);
    }
    p.end();
    // With no expected text and no true words, the picture counts as untexted, and each line read
    // from it adds to that column of the table.
    cases.push_back({"no text: fur", save(img, "fur.png"), QString(), -1, {}, false});
  }
  {
    QImage page(1240, 1754, QImage::Format_RGB32);
    page.fill(QColor(250, 250, 246));
    QStringList lines;
    for (int i = 0; i < 6; ++i) {
      lines << QStringLiteral("第%1条 本合同自双方签字之日起生效。").arg(i + 1);
      lines << QStringLiteral("Section %1: the parties agree to these terms.").arg(i + 1);
    }
    for (int i = 0; i < lines.size(); ++i) drawText(page, lines[i], 34, {110, 180 + i * 90}, QColor(20, 20, 20));
    // Stored turned a quarter to the left; orientation 6 turns it back.
    const QString path = QDir(dir).filePath("turned_page.jpg");
    page.transformed(QTransform().rotate(-90)).save(path, "JPEG", 92);
    // Comes after the save because it changes the file just written. The stored picture is 1754 x
    // 1240 and lies on its side; a reader that ignores the orientation gets sideways text.
    ImageMetadataWriter::writeOrientation(path, 6);
    cases.push_back({"text: turned page", path, lines.join(QLatin1Char(' ')), -1, {"document", "text"}});
  }
  {
    QImage shot(1170, 2532, QImage::Format_RGB32);
    shot.fill(QColor(237, 237, 237));
    QPainter p(&shot);
    p.fillRect(0, 0, 1170, 140, QColor(247, 247, 247));
    for (int i = 0; i < 5; ++i) p.fillRect(i % 2 ? 380 : 60, 360 + i * 300, 730, 180, i % 2 ? QColor(149, 236, 105) : Qt::white);
    p.end();
    const QStringList msgs = {QStringLiteral("明天几点出发？"), QStringLiteral("早上八点在门口见"), QStringLiteral("Bring the camera please"),
                              QStringLiteral("好的，没问题"), QStringLiteral("See you tomorrow")};
    for (int i = 0; i < msgs.size(); ++i) drawText(shot, msgs[i], 50, {(i % 2 ? 380 : 60) + 40, 360 + i * 300 + 110}, Qt::black);
    // The messages are joined from top to bottom, the order in which the lines must be read, since
    // a swapped pair raises the error rate.
    cases.push_back({"text: screenshot", save(shot, "screenshot.png"), msgs.join(QLatin1Char(' ')), -1, {"screenshot", "text"}});
  }
  return cases;
}

std::vector<Case> photoCases() {
  const QString d = kOpenCv + "data/", t = kOpenCv + "text/";
  // run.sh runs from the repository root.
  const QString street = QDir::current().absoluteFilePath(QStringLiteral("tests/vision/data/street.jpg"));
  // The category only names the table row; scoring uses the text, the count of people and the word
  // list. An empty word list means that any measured word given counts against precision. The page
  // with empty text but the word "text" gets no error rate and is not treated as untexted either.
  return {
      {"text: sign", t + "scenetext01.jpg", "NOTICE DOUBLE PARKING PROHIBITED AT ALL TIMES", -1, {"text", "outdoor", "vegetation", "plant", "foliage"}},
      {"text: sign", t + "scenetext02.jpg", "Sports Centre Wivenhoe Park Conference Centre Car Parks", -1, {"text", "outdoor", "vegetation", "plant", "foliage"}},
      {"text: sign", t + "scenetext03.jpg", "the copy centre", -1, {"text", "building", "structure", "outdoor"}},
      {"text: sign", t + "scenetext05.jpg", "NO PARKING NO PARKING", -1, {"text", "outdoor"}},
      {"text: page", d + "imageTextN.png", QString(), -1, {"text", "document"}},
      {"people", street, QString(), 7, {"grass", "vegetation", "plant", "outdoor", "building", "structure"}},
      {"people", d + "basketball1.png", QString(), 2, {}},
      {"scene: building", d + "building.jpg", QString(), -1, {"building", "structure", "sky", "blue_sky", "vegetation", "plant", "grass", "foliage", "outdoor"}},
      {"scene: building", d + "home.jpg", QString(), -1, {"building", "structure", "sky", "blue_sky", "outdoor"}},
      {"scene: building", d + "leuvenA.jpg", QString(), -1, {"building", "structure", "sky", "cloudy", "outdoor"}},
      {"scene: building", t + "scenetext06.jpg", QString(), -1, {"building", "structure", "sky", "blue_sky", "outdoor", "text"}},
      {"scene: aerial", d + "aero1.jpg", QString(), -1, {"building", "structure", "vegetation", "plant", "foliage", "water_body", "outdoor"}},
      {"scene: water", kOpenCv + "hfs/data/001.jpg", QString(), -1, {"sky", "blue_sky", "water_body", "vegetation", "plant", "foliage", "outdoor"}},
      {"scene: greenery", kOpenCv + "hfs/data/002.jpg", QString(), -1, {"sky", "blue_sky", "vegetation", "plant", "grass", "outdoor"}},
      {"scene: greenery", d + "squirrel_cls.jpg", QString(), -1, {"vegetation", "plant", "foliage", "outdoor"}},
      {"scene: no outdoor", d + "baboon.jpg", QString(), -1, {}},
      {"scene: no outdoor", d + "board.jpg", QString(), -1, {}},
      {"scene: no outdoor", d + "stuff.jpg", QString(), -1, {}},
      {"scene: no outdoor", d + "messi5.jpg", QString(), -1, {"grass", "outdoor", "vegetation", "plant"}},
      {"scene: no outdoor", d + "fruits.jpg", QString(), -1, {}},
      {"scene: no outdoor", kOpenCv + "alphamat/input_images/plant.jpg", QString(), -1, {"plant", "vegetation", "foliage"}},
  };
}

// Holds sums, not averages. The table divides each sum by its own counter and prints "-" where
// that counter is zero, because not each category has text, people or untexted pictures.
struct Tally {
  int pictures = 0;
  double cerOurs = 0, cerCli = 0;
  int textPictures = 0;
  int peopleTruth = 0, peopleFound = 0;
  int untextedPictures = 0, untextedLines = 0;  // lines read where nothing is written
  double ms = 0;
};

}  // namespace

int runQuality(const QString& dir) {
  std::vector<Case> cases = photoCases();
  for (Case& c : drawnCases(dir)) cases.push_back(std::move(c));
  for (Case& c : quality::unseenCases(dir)) cases.push_back(std::move(c));
  std::map<QString, Tally> tallies;
  std::map<QString, std::pair<int, int>> precision;  // word -> (right, given)
  std::map<QString, std::pair<int, int>> recall;     // word -> (given where right, right)
  for (const Case& c : cases) {
    // Skipped before any tally is touched, so a missing file lowers the number of pictures and not
    // the scores.
    if (!QFileInfo(c.file).isFile()) {
      qout << "skip (missing) " << c.file << "\n";
      continue;
    }
    QElapsedTimer t;
    t.start();
    QString error;
    const auto a = VisionAnalyzer::analyze(c.file, VisionAnalyzer::all, &error);
    // Taken before the command line and the second text reading below, so neither is part of the
    // reported time. Decoding is included, because the analysis starts from the path.
    const double ms = t.nsecsElapsed() / 1e6;
    Tally& tally = tallies[c.category];
    ++tally.pictures;
    tally.ms += ms;
    QStringList lines;
    for (const auto& l : a.texts) lines << l.string;
    const QString ours = normalise(lines);
    qout << "== " << c.category << ": " << QFileInfo(c.file).fileName() << QString::asprintf(" (%.0f ms)\n", ms);
    if (!c.text.isEmpty()) {
      const QString want = normalise({c.text});
      const QString cli = commandLine(c.file);
      const double o = cer(ours, want), l = cer(cli, want);
      tally.cerOurs += o;
      tally.cerCli += l;
      ++tally.textPictures;
      qout << QString::asprintf("   CER ours %.2f  command line %.2f\n", o, l);
      qout << "   ours: " << ours.left(160) << "\n   cli:  " << cli.left(160) << "\n";
      // The text service alone reads the same lines.
      QStringList alone;
      // A consistency check between the text service and the full analysis. A difference is
      // printed with "!" but changes no score.
      for (const auto& l2 : TextRecognizer::shared().recognize(c.file)) alone << l2.string;
      if (normalise(alone) != ours) qout << "   ! text service alone differs: " << normalise(alone).left(160) << "\n";
    }
    if (c.text.isEmpty() && !c.truth.contains(QStringLiteral("text"))) {
      ++tally.untextedPictures;
      tally.untextedLines += int(a.texts.size());
      if (!a.texts.empty()) qout << "   read where nothing is written: " << ours.left(160) << "\n";
    }
    if (c.people >= 0) {
      tally.peopleTruth += c.people;
      // Capped at the truth, so five bodies on a picture of two people count as two. Extra
      // detections show only in the line printed below, not in the table.
      tally.peopleFound += std::min<int>(c.people, int(a.bodies.size()));
      qout << "   people " << a.bodies.size() << " of " << c.people << "\n";
    }
    QStringList given;
    for (const auto& cl : a.classifications) given << cl.identifier;
    qout << "   words: " << given.join(' ') << "\n";
    for (const QString& w : measuredWords()) {
      if (!c.countWords) break;
      const bool isGiven = given.contains(w), isRight = c.truth.contains(w);
      // Precision counts the pictures where the word was given, recall those where it is true. If
      // "grass" is given on 4 pictures, right on 3 of them and true on 5, the table shows 0.75 and
      // 3 / 5.
      if (isGiven) {
        ++precision[w].second;
        precision[w].first += isRight ? 1 : 0;
      }
      if (isRight) {
        ++recall[w].second;
        recall[w].first += isGiven ? 1 : 0;
      }
    }
    // Shows progress after each picture, as a full run can take long.
    qout.flush();
  }
  qout << "\n| category | pictures | CER ours | CER command line | people found / truth | lines on pictures without text | ms per picture |\n|---|---|---|---|---|---|---|\n";
  // The map is sorted by key, so rows come in alphabetical order of category, not in the order of
  // the cases.
  for (const auto& [cat, t] : tallies) {
    qout << "| " << cat << " | " << t.pictures << " | "
         << (t.textPictures ? QString::asprintf("%.3f", t.cerOurs / t.textPictures) : QStringLiteral("-")) << " | "
         << (t.textPictures ? QString::asprintf("%.3f", t.cerCli / t.textPictures) : QStringLiteral("-")) << " | "
         << (t.peopleTruth ? QString("%1 / %2").arg(t.peopleFound).arg(t.peopleTruth) : QStringLiteral("-")) << " | "
         << (t.untextedPictures ? QString("%1 in %2").arg(t.untextedLines).arg(t.untextedPictures) : QStringLiteral("-")) << " | "
         << QString::asprintf("%.0f", t.ms / t.pictures) << " |\n";
  }
  qout << "\n| word | given | right | precision | found where right |\n|---|---|---|---|---|\n";
  for (const QString& w : measuredWords()) {
    // Indexing adds a zero pair for a word that never came up, which then prints "-" for precision
    // and 0 / 0.
    const auto p = precision[w];
    const auto r = recall[w];
    qout << "| " << w << " | " << p.second << " | " << p.first << " | "
         << (p.second ? QString::asprintf("%.2f", double(p.first) / p.second) : QStringLiteral("-")) << " | " << r.first << " / "
         << r.second << " |\n";
  }
  qout.flush();
  return 0;
}
