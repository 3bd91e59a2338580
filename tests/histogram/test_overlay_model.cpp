/*
 * Drives a HistogramOverlayViewModel through loads and checks what it publishes, in which order
 * and for which picture. To catch a job in mid-run, a test installs heldCompute, waits until
 * callCount() is 1, sends further requests and only then calls release(). The picture's number
 * goes from the file name into the bin and the peak value, and Recorder turns it back, so a result
 * shows which request it came from. Results reach the model through the main queue, so a test has
 * to wait or spin before it checks them.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMutex>
#include <QRegularExpression>
#include <QWaitCondition>
#include <atomic>
#include <memory>

#include "TestSupport.h"
#include "TonePrint.h"
#include "analysis/histogram/HistogramOverlayViewModel.h"

namespace {

using Field = HistogramOverlayViewModel::Field;

// A v01a stand-in that holds the worker until opened and records the files
// it was asked for. Its counts put every pixel of file "fN.jpg" in bin N.
struct Gate {
  // Guards open and calls, which the worker and the test thread both use. The worker gives it up
  // while it waits on opened, so callCount() can be read during a held job.
  QMutex mutex;
  QWaitCondition opened;
  bool open = false;
  QStringList calls;

  // Setting open under the lock keeps the wake-up from falling between the worker's check of open
  // and its wait. The gate never closes again, so later jobs pass straight through.
  void release() {
    QMutexLocker lock(&mutex);
    open = true;
    opened.wakeAll();
  }
  int callCount() {
    QMutexLocker lock(&mutex);
    return int(calls.size());
  }
  QStringList callNames() {
    QMutexLocker lock(&mutex);
    QStringList names;
    for (const QString& c : calls) names << QFileInfo(c).fileName();
    return names;
  }
};

// The number after the first letter: "f20.jpg" has the base name "f20" and gives 20. It is used as
// an index unchecked, so it must stay below the bin count.
int binOf(const QString& path) {
  const QString base = QFileInfo(path).completeBaseName();
  return base.mid(1).toInt();
}

// The function holds its own share of the gate, so a job still running when a test ends has a
// valid mutex to wait on. The path is recorded before the wait, which is how callCount() shows
// that a job has begun.
HistogramOverlayViewModel::ComputeV01a heldCompute(const std::shared_ptr<Gate>& gate) {
  return [gate](const QString& path, int bins) -> std::optional<HistogramData> {
    QMutexLocker lock(&gate->mutex);
    gate->calls << path;
    while (!gate->open) gate->opened.wait(&gate->mutex);
    HistogramData d;
    d.binCount = bins;
    d.red = d.green = d.blue = QVector<double>(bins, 0.0);
    const int bin = binOf(path);
    d.red[bin] = d.green[bin] = d.blue[bin] = 1000 + bin;
    d.maxValue = 1000 + bin;
    return d;
  };
}

// Records every published change, with what the model held at the time.
struct Recorder {
  struct Change {
    Field field;
    bool isLoading;
    std::optional<int> shownBin;  // bin of the published v01a peak
  };
  QList<Change> changes;
  QMetaObject::Connection connection;

  explicit Recorder(HistogramOverlayViewModel& model) {
    connection = QObject::connect(&model, &Observable::changed, [this, &model](int field) {
      std::optional<int> bin;
      // Undoes the 1000 + bin of heldCompute: a peak of 1020 gives 20. With a real picture the
      // peak is a pixel count, so this number is not a bin.
      if (const auto& h = model.histogramV01a.get()) bin = int(h->maxValue) - 1000;
      changes.append({Field(field), model.isLoading.get(), bin});
    });
  }
  // The handler captures this, while the fixture's model outlives a recorder local to a test.
  // Without the disconnect, a change published during TearDown would write to a dead object.
  ~Recorder() { QObject::disconnect(connection); }
  // Changes that clear the histogram carry no bin and are skipped, so the list holds one entry for
  // each published result, in order.
  QList<int> shownBins() const {
    QList<int> out;
    for (const Change& c : changes)
      if (c.field == Field::histogramV01a && c.shownBin) out << *c.shownBin;
    return out;
  }
};

class HistogramModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = TestSupport::makeTempDir(QStringLiteral("histogram-model"));
    gate = std::make_shared<Gate>();
  }
  void TearDown() override {
    gate->release();  // never leave the shared worker held
    TestSupport::waitUntil([&] { return !model.isCurrentlyLoading(); }, 2000);
    TestSupport::spin(20);
  }
  // Can be called right after loadHistogram, which raises isLoading before it returns, so the wait
  // does not pass before the job has begun.
  bool settled() {
    return TestSupport::waitUntil([&] { return !model.isLoading.get() && !model.isCurrentlyLoading(); });
  }
  QString file(int n) const { return QStringLiteral("f%1.jpg").arg(n); }

  QString dir;
  std::shared_ptr<Gate> gate;
  HistogramOverlayViewModel model;
};

}  // namespace

TEST_F(HistogramModelTest, StartsIdle) {
  EXPECT_FALSE(model.histogramV01a.get());
  EXPECT_FALSE(model.histogramV01b.get());
  EXPECT_FALSE(model.isLoading.get());
  EXPECT_FALSE(model.errorMessage.get());
  EXPECT_FALSE(model.loadTimeV01a.get());
  EXPECT_FALSE(model.loadTimeV01b.get());
  EXPECT_FALSE(model.toneType.get());
  EXPECT_FALSE(model.currentPath());
}

TEST_F(HistogramModelTest, MissingInputIsReportedOnTheMainQueue) {
  struct Case {
    std::optional<QString> folder;
    std::optional<QString> file;
    QString message;
  };
  const Case cases[] = {
      {std::nullopt, QStringLiteral("a.jpg"), QStringLiteral("未加载文件夹")},
      {QString(), QStringLiteral("a.jpg"), QStringLiteral("未加载文件夹")},
      {dir, std::nullopt, QStringLiteral("未选择图像")},
  };
  model.setComputeFunction(heldCompute(gate));
  gate->release();
  for (const Case& c : cases) {
    // Gives each case a result to clear and removes the message of the case before. The same file
    // loads again each time because the failed request left no current path.
    model.loadHistogram(dir, file(3));
    ASSERT_TRUE(settled());
    ASSERT_TRUE(model.histogramV01a.get());
    model.loadHistogram(c.folder, c.file);
    EXPECT_FALSE(model.currentPath());
    EXPECT_FALSE(model.errorMessage.get()) << "published later, on the main queue";
    TestSupport::spin(10);
    EXPECT_EQ(model.errorMessage.get(), c.message);
    EXPECT_FALSE(model.histogramV01a.get());
    EXPECT_FALSE(model.histogramV01b.get());
    EXPECT_FALSE(model.isLoading.get());
    EXPECT_EQ(model.toneType.get(), ToneType::lowShort) << "the tone stays as it was";
  }
}

TEST_F(HistogramModelTest, LoadsARealPictureInOrder) {
  // 40 x 30 gives 1200 pixels of one value, so one bin holds them all and the peak is 1200. PNG is
  // lossless, so no pixel drifts into a neighbouring bin.
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(qRgb(250, 250, 250));
  ASSERT_TRUE(image.save(QDir(dir).filePath(QStringLiteral("bright.png"))));
  Recorder recorder(model);
  TestSupport::LogCapture log;

  model.loadHistogram(dir, QStringLiteral("bright.png"));
  EXPECT_TRUE(model.isLoading.get());
  EXPECT_EQ(model.currentPath(), QDir(dir).filePath(QStringLiteral("bright.png")));
  ASSERT_TRUE(settled());

  ASSERT_TRUE(model.histogramV01a.get());
  EXPECT_EQ(model.histogramV01a.get()->binCount, 100);
  // 97.66 is cut down to bin 97. That lies above the 0.67 key bound and a single bin has no span,
  // hence highShort.
  EXPECT_EQ(model.histogramV01a.get()->red[97], 1200.0);  // 250 * 100 / 256
  EXPECT_EQ(model.toneType.get(), ToneType::highShort);
  ASSERT_TRUE(model.histogramV01b.get());
  EXPECT_EQ(model.histogramV01b.get()->maxValue, 1200.0);
  EXPECT_TRUE(model.loadTimeV01a.get());
  EXPECT_TRUE(model.loadTimeV01b.get());
  EXPECT_FALSE(model.errorMessage.get());

  QList<Field> order;
  for (const auto& c : recorder.changes) order << c.field;
  // The first four are the reset at the start of a load; the results follow, and isLoading falls
  // last. errorMessage is listed although it was unset before and after, so an assignment is
  // published even when the value stays the same.
  EXPECT_EQ(order, (QList<Field>{Field::isLoading, Field::errorMessage, Field::loadTimeV01a, Field::loadTimeV01b,
                                 Field::histogramV01a, Field::loadTimeV01a, Field::toneType, Field::histogramV01b,
                                 Field::loadTimeV01b, Field::isLoading}));
  for (const auto& c : recorder.changes)
    if (c.field == Field::histogramV01a) { EXPECT_TRUE(c.isLoading) << "loading until v01b is in"; }

  EXPECT_EQ(log.lines().filter(QRegularExpression(
                QStringLiteral(R"(^PERF-HISTOGRAM: v01a=\d+\.\d{3}s, peakValue=1200 \(bright\.png\)$)"))).size(), 1);
  EXPECT_EQ(log.lines().filter(QRegularExpression(
                QStringLiteral(R"(^PERF-HISTOGRAM: v01b=\d+\.\d{3}s, peakValue=1200 \(bright\.png\)$)"))).size(), 1);
}

TEST_F(HistogramModelTest, UnreadablePictureFailsWithoutV01b) {
  QFile text(QDir(dir).filePath(QStringLiteral("notes.jpg")));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("plain text");
  text.close();
  TestSupport::LogCapture log;

  model.loadHistogram(dir, QStringLiteral("notes.jpg"));
  ASSERT_TRUE(settled());
  EXPECT_EQ(model.errorMessage.get(), QStringLiteral("无法读取直方图数据"));
  EXPECT_TRUE(model.loadTimeV01a.get());
  EXPECT_FALSE(model.loadTimeV01b.get());
  EXPECT_FALSE(model.toneType.get());
  EXPECT_FALSE(model.histogramV01a.get());
  EXPECT_FALSE(model.histogramV01b.get());
  // The failed attempt is still timed and logged, with a peak of 0. The expected line is built
  // from the model's own time, rounded to the same three decimals.
  EXPECT_TRUE(log.lines().contains(QStringLiteral("PERF-HISTOGRAM: v01a=%1s, peakValue=0 (notes.jpg)")
                                       .arg(*model.loadTimeV01a.get(), 0, 'f', 3)));
  EXPECT_TRUE(log.lines().filter(QStringLiteral("v01b")).isEmpty());
}

TEST_F(HistogramModelTest, RepeatedRequestsForOnePictureStartOneJob) {
  model.setComputeFunction(heldCompute(gate));
  model.loadHistogram(dir, file(5));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return gate->callCount() == 1; }));
  model.loadHistogram(dir, file(5));  // while loading
  gate->release();
  ASSERT_TRUE(settled());
  EXPECT_EQ(model.histogramV01a.get()->maxValue, 1005.0);

  // Attached only after the first load has settled, so any change it sees comes from the request
  // below. The spin gives an unwanted job time to show itself.
  Recorder recorder(model);
  model.loadHistogram(QDir(dir).path() + "/", file(5));  // shown; the same path spelt with a slash
  TestSupport::spin(50);
  EXPECT_TRUE(recorder.changes.isEmpty());
  EXPECT_EQ(gate->callCount(), 1);
}

TEST_F(HistogramModelTest, OnlyTheNewestSelectionIsShown) {
  model.setComputeFunction(heldCompute(gate));
  Recorder recorder(model);
  model.loadHistogram(dir, file(10));
  // Makes sure file 10 is already inside the worker. Otherwise file 20 could replace it before it
  // began, and no outdated result would be there to drop.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return gate->callCount() == 1; }));
  model.loadHistogram(dir, file(20));
  gate->release();
  ASSERT_TRUE(settled());
  EXPECT_EQ(recorder.shownBins(), QList<int>{20});
  EXPECT_EQ(model.histogramV01b.get()->maxValue, 1020.0);
  EXPECT_EQ(model.currentPath(), QDir(dir).filePath(file(20)));
}

// A, then B, then A again while A's first job runs: both loads of A are
// shown, B never is.
TEST_F(HistogramModelTest, ReturningToTheLoadingPictureLoadsItAgain) {
  model.setComputeFunction(heldCompute(gate));
  Recorder recorder(model);
  model.loadHistogram(dir, file(10));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return gate->callCount() == 1; }));
  model.loadHistogram(dir, file(20));
  // Takes the waiting place from file 20, which therefore never reaches the compute function. The
  // first job's result is shown too, since its path is the current one again.
  model.loadHistogram(dir, file(10));
  gate->release();
  // settled() only says that nothing is loading at the moment; the count proves that the second
  // load was shown as well.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return recorder.shownBins().size() == 2; }));
  ASSERT_TRUE(settled());
  EXPECT_EQ(recorder.shownBins(), (QList<int>{10, 10}));
  EXPECT_FALSE(gate->callNames().contains(file(20)));
}

TEST_F(HistogramModelTest, ASelectionClearedWhileLoadingDropsTheResult) {
  model.setComputeFunction(heldCompute(gate));
  model.loadHistogram(dir, file(10));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return gate->callCount() == 1; }));
  model.loadHistogram(dir, std::nullopt);
  gate->release();
  // The held compute function cannot be interrupted, so it finishes after the selection is
  // cleared. The spin then lets a late result arrive before the checks.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !model.isCurrentlyLoading(); }));
  TestSupport::spin(20);
  EXPECT_FALSE(model.histogramV01a.get());
  EXPECT_EQ(model.errorMessage.get(), QStringLiteral("未选择图像"));
  EXPECT_FALSE(model.isLoading.get());
}

// A held arrow key: one job runs, the newest request waits, the rest never start.
TEST_F(HistogramModelTest, HeldKeyBurstRunsAtMostTwoJobs) {
  model.setComputeFunction(heldCompute(gate));
  Recorder recorder(model);
  for (int i = 0; i < 30; ++i) {
    model.loadHistogram(dir, file(i));
    // Only the first request waits for the worker. File 0 then occupies it while files 1 to 28
    // replace one another in the waiting place, which leaves file 29.
    if (i == 0) { ASSERT_TRUE(TestSupport::waitUntil([&] { return gate->callCount() == 1; })); }
  }
  gate->release();
  ASSERT_TRUE(settled());
  TestSupport::spin(20);
  EXPECT_EQ(gate->callNames(), (QStringList{file(0), file(29)}));
  EXPECT_EQ(recorder.shownBins(), QList<int>{29});
  EXPECT_EQ(model.toneType.get(), ToneType::lowShort);  // bin 29
}

TEST_F(HistogramModelTest, ResultsForADestroyedModelAreDropped) {
  auto doomed = std::make_unique<HistogramOverlayViewModel>();
  doomed->setComputeFunction(heldCompute(gate));
  doomed->loadHistogram(dir, file(1));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return gate->callCount() == 1; }));
  doomed->loadHistogram(dir, file(2));
  // The destructor has to return while the job is still held: if it waited for the worker, the
  // release below would never be reached.
  doomed.reset();
  gate->release();
  // TearDown watches only the fixture's own model, so this is the time the orphaned job gets to
  // finish and a wrongly kept second request to start.
  TestSupport::spin(50);
  EXPECT_EQ(gate->callCount(), 1) << "the waiting request goes with its model";
}
