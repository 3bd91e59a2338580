/*
 * Checks when vision models enter memory, what keeps them there and when they leave. Some tests
 * run real pictures through VisionAnalyzer and skip if the models or the sample photo are missing;
 * others put a plain int in a ModelSlot or Pool, so that loads can be counted without a network.
 * ModelStore is shared by the whole process, so its loaded models, clock and hand-out hook outlast
 * a single test. A test that needs an empty store therefore releases it first, and a replaced
 * clock or hook is taken out again after use.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "TestThread.h"
#include "TestSupport.h"
#include "analysis/vision/VisionModelKeeper.h"
#include "platform/vision/BodyPoseDetector.h"
#include "platform/vision/DnnNet.h"
#include "platform/vision/FaceLandmarkDetector.h"
#include "platform/vision/ModelSlot.h"
#include "platform/vision/ModelStore.h"
#include "platform/vision/SceneClassifier.h"
#include "platform/vision/TextRecognizer.h"
#include "platform/vision/VisionAnalyzer.h"
#include "platform/vision/VisionSupport.h"

QEL_TESTS_DRIVE_THE_ENGINE_OFF_THE_GUI_THREAD;

using namespace std::chrono_literals;
using vision::ModelStore;

namespace {
const QString kModelsPhoto = QStringLiteral("/usr/share/doc/opencv-doc/examples/data/basketball1.png");
const QString kTextModel = QStringLiteral("chi_sim+eng");

// Every model loads on this machine (else the test is skipped).
bool modelsInstalled() {
  // The face models are not part of this check; a test that uses them asks FaceLandmarkDetector
  // itself.
  return QFileInfo(kModelsPhoto).isFile() && vision::TextRecognizer::shared().isAvailable() &&
         vision::SceneClassifier::shared().isAvailable() && vision::BodyPoseDetector::shared().isAvailable();
}

QStringList sortedModels() {
  QStringList names = ModelStore::shared().loadedModels();
  names.sort();
  return names;
}

// The count can exceed one: a released instance still held by a request is listed beside its newly
// loaded successor.
int modelsLoadedNamed(const QString& name) { return int(ModelStore::shared().loadedModels().count(name)); }

// The store's clock, turned by hand for one test.
class ModelsManualClock {
 public:
  ModelsManualClock() {
    // The store reads the time through this object, so adding to `now` moves its clock, and the
    // destructor must remove the lambda before the object goes.
    ModelStore::shared().setClockForTesting([this] { return now; });
  }
  ~ModelsManualClock() { ModelStore::shared().setClockForTesting({}); }
  // Initialized before the constructor body runs, so the store finds a valid time from its first
  // reading.
  ModelStore::Clock::time_point now = ModelStore::Clock::now();
};

// Everything an analysis gives, as text.
QString modelsReading(const vision::VisionAnalyzer::Analysis& a) {
  // Texts come first, then classifications, in the order the analysis gives them, so a changed
  // order makes two readings differ. Numbers are cut to four decimals: a text reads like "OPEN
  // 0.9500 [0.1000 0.8000 0.2000 0.0500]". With neither texts nor classifications the result is
  // empty.
  QStringList s;
  for (const auto& t : a.texts) {
    const QRectF& b = t.boundingBox;
    s << QStringLiteral("%1 %2 [%3 %4 %5 %6]").arg(t.string).arg(double(t.confidence), 0, 'f', 4).arg(b.x(), 0, 'f', 4)
             .arg(b.y(), 0, 'f', 4).arg(b.width(), 0, 'f', 4).arg(b.height(), 0, 'f', 4);
  }
  for (const auto& c : a.classifications) s << c.identifier + QLatin1Char(' ') + QString::number(double(c.confidence), 'f', 4);
  return s.join('|');
}
}  // namespace

TEST(VisionModels, EachModelLoadsWhenAPictureFirstNeedsIt) {
  if (!modelsInstalled()) GTEST_SKIP() << "models or sample photo (opencv-doc) missing";
  const bool faces = vision::FaceLandmarkDetector::shared().isAvailable();
  auto& store = ModelStore::shared();
  // Models left loaded by earlier work would hide a load, so the test starts from zero.
  store.releaseAll();
  ASSERT_EQ(store.loadedCount(), 0);
  const QImage photo(kModelsPhoto);

  vision::VisionAnalyzer::analyze(photo, vision::VisionAnalyzer::text);
  EXPECT_EQ(sortedModels(), QStringList{kTextModel});

  // Scene words take the objects, the body pose and the face boxes: the
  // face mesh and the iris model only come with landmarks.
  vision::VisionAnalyzer::analyze(photo, vision::VisionAnalyzer::classification);
  // The text model is expected here because the first analysis loaded it and nothing has released
  // it since.
  QStringList want = {QStringLiteral("centernet_512.onnx"), kTextModel, QStringLiteral("movenet_multipose.onnx")};
  if (faces) want << QStringLiteral("face_detection_full_range.tflite");
  want.sort();
  EXPECT_EQ(sortedModels(), want);

  if (faces) {
    const auto found = vision::VisionAnalyzer::analyze(photo, vision::VisionAnalyzer::faceLandmarks);
    ASSERT_FALSE(found.faces.empty());
    EXPECT_EQ(modelsLoadedNamed(QStringLiteral("face_landmark.tflite")), 1);
  }
  store.releaseAll();
  EXPECT_EQ(store.loadedCount(), 0);
}

TEST(VisionModels, ReleaseSparesRequestsInUseAndIdleCountsFromTheLastUse) {
  ModelsManualClock clock;
  auto& store = ModelStore::shared();
  int loads = 0;
  // The loader counts its calls, which tells a fresh load from a model handed out again.
  vision::detail::ModelSlot<int> slot(QStringLiteral("test-model"), [&loads] {
    ++loads;
    return std::make_unique<int>(7);
  });
  auto held = [] { return modelsLoadedNamed(QStringLiteral("test-model")); };

  EXPECT_EQ(held(), 0) << "nothing before the first need";
  // Both results are dropped at once, yet only one load happens: the slot itself keeps the model
  // between requests.
  slot.get();
  slot.get();
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(held(), 1);

  clock.now += 59s;
  store.releaseIdle(60s);
  EXPECT_EQ(held(), 1) << "used 59 s ago";
  // 59 s + 2 s = 61 s since the last get(); the releaseIdle call in between did not count as a
  // use.
  clock.now += 2s;
  store.releaseIdle(60s);
  EXPECT_EQ(held(), 0) << "unused for 61 s";

  // Keeping the returned handle stands for a request that is still running.
  auto inUse = slot.get();
  EXPECT_EQ(loads, 2);
  clock.now += 10min;
  store.releaseIdle(60s);
  EXPECT_EQ(held(), 1) << "a request holding it is using it";
  // The slot gives up its own hold here, so only `inUse` keeps the old instance alive.
  store.releaseAll();
  EXPECT_EQ(held(), 1) << "let go, but the request keeps it";
  EXPECT_EQ(*inUse, 7);
  // The slot is empty after the release, so it loads a third instance while the old one still
  // lives; hence two under the same name.
  auto next = slot.get();
  EXPECT_EQ(loads, 3) << "the next request loads it again";
  EXPECT_EQ(held(), 2);
  inUse.reset();
  EXPECT_EQ(held(), 1) << "gone with the request that held it";
  // This drops only the request's hold; the slot still has the instance until releaseAll.
  next.reset();
  store.releaseAll();
  EXPECT_EQ(held(), 0);

  // A model that cannot be loaded is not tried on every request.
  int tries = 0;
  vision::detail::ModelSlot<int> broken(QStringLiteral("test-broken"), [&tries] {
    ++tries;
    return std::unique_ptr<int>();
  });
  // The null result is remembered: the second get() returns it without calling the loader.
  EXPECT_FALSE(broken.get());
  EXPECT_FALSE(broken.get());
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(modelsLoadedNamed(QStringLiteral("test-broken")), 0);
}

// The sample photo with a line of black letters on a white band at its top.
static QImage modelsPhotoWithBanner(const QString& text) {
  // RGB32 is also the format under which a later test hands these raw pixels over, so the two must
  // agree.
  QImage picture = QImage(kModelsPhoto).convertToFormat(QImage::Format_RGB32);
  QPainter p(&picture);
  p.fillRect(QRect(0, 0, picture.width(), 70), Qt::white);
  QFont font;
  font.setPixelSize(40);
  p.setFont(font);
  p.setPen(Qt::black);
  // The point gives the baseline, so 40-pixel capitals standing on y = 50 stay inside the 70-pixel
  // band.
  p.drawText(QPoint(20, 50), text);
  return picture;
}

TEST(VisionModels, AnAnalysisToldToLetGoMidwayKeepsItsModelsAndReadsTheSame) {
  if (!modelsInstalled()) GTEST_SKIP() << "models or sample photo (opencv-doc) missing";
  QImage picture = modelsPhotoWithBanner(QStringLiteral("GAME NIGHT 2026"));
  const unsigned requests = vision::VisionAnalyzer::classification | vision::VisionAnalyzer::text;
  // This undisturbed run gives the reading to compare with and leaves the text model in memory for
  // the hook to release.
  const QString want = modelsReading(vision::VisionAnalyzer::analyze(picture, requests));
  ASSERT_FALSE(want.isEmpty());

  auto& store = ModelStore::shared();
  int released = -1;
  QStringList heldMidway;
  // The hook acts once, at the first hand-out of the text model: `released` starts at -1 and is
  // zero or more afterwards. It empties the store in the middle of the analysis and notes which
  // models are still alive.
  store.setHandOutHookForTesting([&](const QString& name) {
    if (name != kTextModel || released >= 0) return;
    released = store.releaseAll();
    heldMidway = store.loadedModels();
  });
  const QString got = modelsReading(vision::VisionAnalyzer::analyze(picture, requests));
  // The hook refers to local variables, so it must be gone before they are.
  store.setHandOutHookForTesting({});

  EXPECT_EQ(got, want);
  EXPECT_GE(released, 1);
  EXPECT_TRUE(heldMidway.contains(kTextModel)) << "the running analysis keeps its text engine";
  EXPECT_EQ(modelsLoadedNamed(kTextModel), 0) << "and lets it go when it ends";
}

TEST(VisionModels, APictureHandedOverGoesBeforeAnyModelAndReadsLikeTheTextService) {
  if (!modelsInstalled()) GTEST_SKIP() << "models or sample photo (opencv-doc) missing";
  QImage picture = modelsPhotoWithBanner(QStringLiteral("OPEN 24 HOURS"));
  vision::VisionAnalyzer::Analysis alone;
  // The direct result is wrapped in an Analysis so that modelsReading can write both sides alike.
  alone.texts = vision::TextRecognizer::shared().recognize(picture);
  ASSERT_FALSE(alone.texts.empty());

  // The caller's own pixels, with a note of when the last copy goes.
  std::vector<uchar> pixels(picture.constBits(), picture.constBits() + picture.sizeInBytes());
  bool gone = false;
  // This QImage uses `pixels` without copying them, so the vector must outlive it. Qt calls the
  // cleanup function with &gone once the last image sharing the buffer is destroyed, which turns
  // the flag true.
  QImage handed(pixels.data(), picture.width(), picture.height(), picture.bytesPerLine(), QImage::Format_RGB32,
                [](void* flag) { *static_cast<bool*>(flag) = true; }, &gone);
  // Stays unset if no model is handed out, which the assertion below tells apart from a picture
  // that was still there. Only the first hand-out is recorded.
  std::optional<bool> goneAtFirstModel;
  ModelStore::shared().setHandOutHookForTesting([&](const QString&) {
    if (!goneAtFirstModel) goneAtFirstModel = gone;
  });
  // The move matters: a copy left in this test would share the buffer and keep `gone` false.
  vision::VisionAnalyzer::Analysis got = vision::VisionAnalyzer::analyze(
      std::move(handed), vision::VisionAnalyzer::classification | vision::VisionAnalyzer::text);
  ModelStore::shared().setHandOutHookForTesting({});

  ASSERT_TRUE(goneAtFirstModel.has_value());
  EXPECT_TRUE(*goneAtFirstModel) << "the picture stayed beside the analysis's own copy";
  // `alone` holds texts only, so the scene words must go before the two readings can match.
  got.classifications.clear();
  EXPECT_EQ(modelsReading(got), modelsReading(alone));
}

TEST(VisionModels, ANetworkLoadsFromAnyFolderNameAndABadFileGivesNone) {
  const QString iris = QDir(vision::detail::defaultModelDirectory()).filePath(QStringLiteral("iris_64.onnx"));
  if (!QFileInfo(iris).isFile()) GTEST_SKIP() << "iris model missing";
  const QDir dir(TestSupport::makeTempDir(QStringLiteral("模型 models")));
  // Folder and file name both mix Chinese characters with a space, to cover paths outside plain
  // ASCII.
  const QString copied = dir.filePath(QStringLiteral("虹膜 iris.onnx"));
  ASSERT_TRUE(QFile::copy(iris, copied));
  EXPECT_TRUE(vision::detail::DnnNet::load(copied));

  // Opening for writing creates the file, and the temporary QFile closes it at the end of the
  // statement, leaving zero bytes.
  QFile(dir.filePath(QStringLiteral("empty.onnx"))).open(QIODevice::WriteOnly);
  QFile garbled(dir.filePath(QStringLiteral("garbled.onnx")));
  ASSERT_TRUE(garbled.open(QIODevice::WriteOnly));
  garbled.write(QByteArray(4096, 'x'));
  // Closing flushes the buffered bytes, so the loader sees the full 4096.
  garbled.close();
  for (const QString& bad : {QStringLiteral("empty.onnx"), QStringLiteral("garbled.onnx"), QStringLiteral("missing.onnx")})
    EXPECT_FALSE(vision::detail::DnnNet::load(dir.filePath(bad))) << qPrintable(bad);
}

TEST(VisionModels, APoolMakesAgainWhatItsSettleRefuses) {
  int made = 0;
  bool keep = false;
  // The arguments are the maker, the capacity and the settle function that decides whether a
  // returned instance is kept.
  vision::detail::Pool<int> pool([&made] { return std::make_unique<int>(++made); }, 1, [&keep](int&) { return keep; });
  // With a capacity of one, a refused instance must free its place or the
  // next request would wait for ever. The first is refused, the second kept.
  for (int want : {1, 2, 2}) {
    auto lease = pool.acquire();
    ASSERT_TRUE(lease);
    EXPECT_EQ(*lease, want);
    // Set while the lease is still held, before the end of the loop body gives it back. Round one
    // refuses 1, so round two makes 2; that one is kept, and round three gets 2 again with nothing
    // made.
    keep = want >= 2;
  }
}

TEST(VisionModels, LeavingCreativeModeLetsTheModelsGo) {
  using Release = VisionModelKeeper::Release;
  // The keeper's release function is replaced by a recorder, so releases are noted but not carried
  // out.
  std::vector<Release> calls;
  VisionModelKeeper keeper([&calls](Release r) { calls.push_back(r); });
  struct Step {
    const char* what;
    std::function<void()> act;
    bool releases;
  };
  // The steps share one keeper, so their order matters: each starts from the mode and tab the
  // previous one left. A release is due only when creative mode on the browse tab ends, by either
  // the tab or the mode changing.
  const std::vector<Step> steps = {
      {"another mode at launch", [&] { keeper.setCreativeMode(false); }, false},
      {"creative mode on the browse tab", [&] { keeper.setCreativeMode(true); }, false},
      {"the same mode again", [&] { keeper.setCreativeMode(true); }, false},
      {"another tab", [&] { keeper.setBrowseTab(false); }, true},
      {"another tab again", [&] { keeper.setBrowseTab(false); }, false},
      {"back to the browse tab", [&] { keeper.setBrowseTab(true); }, false},
      {"another mode", [&] { keeper.setCreativeMode(false); }, true},
      {"tabs in another mode", [&] {
         // Creative mode is already off, so leaving the browse tab has nothing more to release.
         keeper.setBrowseTab(false);
         keeper.setBrowseTab(true);
       }, false},
  };
  for (const Step& step : steps) {
    // Clearing keeps an earlier release from counting for this step, and comparing the whole list
    // also catches a second one.
    calls.clear();
    step.act();
    EXPECT_EQ(calls, step.releases ? std::vector<Release>{Release::all} : std::vector<Release>{}) << step.what;
  }

  // The idle check asks only while models are in memory.
  ModelStore::shared().releaseAll();
  calls.clear();
  keeper.checkIdle();
  EXPECT_TRUE(calls.empty());
  vision::detail::ModelSlot<int> slot(QStringLiteral("test-model"), [] { return std::make_unique<int>(1); });
  // The model has only just been used, yet the keeper still asks for an idle release: its check
  // looks at whether models are loaded, not at their age.
  slot.get();
  keeper.checkIdle();
  EXPECT_EQ(calls, std::vector<Release>{Release::idle});
  ModelStore::shared().releaseAll();
}

TEST(VisionModels, TheKeeperLetsGoOffTheGuiThreadAfterAMinuteUnusedAndOnLeaving) {
  ModelsManualClock clock;
  VisionModelKeeper keeper;
  vision::detail::ModelSlot<int> slot(QStringLiteral("test-model"), [] { return std::make_unique<int>(1); });
  auto held = [] { return modelsLoadedNamed(QStringLiteral("test-model")); };

  slot.get();
  // One second past the limit, so the model counts as unused for long enough.
  clock.now += VisionModelKeeper::kIdleRelease + 1s;
  keeper.checkIdle();
  // The release runs on another thread and may end after checkIdle returns, so the test waits for
  // it.
  EXPECT_TRUE(TestSupport::waitUntil([&] { return held() == 0; }));

  // The clock stands still from here on, so only leaving creative mode can free the model.
  slot.get();
  keeper.setCreativeMode(true);
  keeper.setCreativeMode(false);
  EXPECT_TRUE(TestSupport::waitUntil([&] { return held() == 0; }));
}
