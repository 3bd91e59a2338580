/*
 * Lays a dimmed layer with a centred report panel over its host and keeps the report in step with
 * the folder and file list in the state. A change passes through sourceChanged() to rebuild(),
 * which raises m_generation; answers carrying an older number are dropped. Saving and copying
 * first read the report anew through withFreshReport(), and the two index runs go on in the
 * background even when the overlay closes. The loading, saving and running flags take effect in
 * the header only through refreshHeader(), so it follows each change to them. The panel and the
 * tag view take turns in the same rectangle.
 */
#include "report/views/AssistantRollOverlay.h"

#include <QClipboard>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

#include "analysis/vision/BoardIndexService.h"
#include "analysis/vision/VisionIndexService.h"
#include "analysis/vision/views/VisionIndexTagView.h"
#include "state/QELModeState.h"
#include "platform/Log.h"
#include "report/AssistantReportFile.h"
#include "report/views/ReportCardsView.h"
#include "services/files/PathUtils.h"
#include "ui/ChromeWidgets.h"
#include "ui/NoticeBox.h"
#include "ui/SystemColors.h"

namespace {
constexpr int kMaxPanelWidth = 800, kMaxPanelHeight = 570;
constexpr int kPanelPadding = 16;
constexpr double kPanelRadius = 10;
constexpr int kBannerMillis = 3000;

ChromeButton* iconButton(const QString& symbol, const QString& tip, QWidget* parent) {
  auto* b = new ChromeButton(parent);
  b->setSymbol(symbol);
  b->setToolTip(tip);
  b->setColors({Qt::transparent, SystemColors::label(), Qt::transparent});
  b->setSymbolFont(ChromeFonts::system(16));
  b->setMetrics(5, 4, 6);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

// "eye" and "查看": opens the run's output in the file manager.
ChromeButton* revealButton(const QString& tip, QWidget* parent) {
  // Starts from the plain icon button and then overrides its font and metrics, so these calls must
  // come after iconButton().
  auto* b = iconButton(QStringLiteral("eye"), tip, parent);
  b->setText(QStringLiteral("查看"));
  b->setLabelFont(ChromeFonts::caption());
  b->setSymbolFont(ChromeFonts::caption());
  b->setMetrics(6, 4, 6, 4);
  return b;
}

void reveal(const QString& path) {
  const QFileInfo info(path);
  PathUtils::revealInFinder(info.absolutePath(), info.fileName());
}

// A rounded panel in the window colour with a hairline outline.
class OutlinedPanel : public QWidget {
 public:
  OutlinedPanel(double radius, QWidget* parent) : QWidget(parent), m_radius(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // A pen of width 1 is centred on its path. Moving the path in by half a pixel puts the line on
    // whole pixels inside the widget instead of smearing it over two and cutting it at the edge.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
    p.fillPath(shape, SystemColors::windowBackground());
    p.setPen(QPen(SystemColors::separator(), 1));
    p.drawPath(shape);
  }

 private:
  double m_radius;
};
}  // namespace

// A run's progress in the header: a bar 80 wide and the whole percent.
class IndexProgressView : public QWidget {
 public:
  explicit IndexProgressView(QWidget* parent) : QWidget(parent) { setFixedHeight(20); }
  // Any value may be stored; both the bar and percentText() limit it to 0..1 when painting.
  void setFraction(double f) {
    m_fraction = f;
    updateGeometry();
    update();
  }
  QSize sizeHint() const override {
    // Room is reserved for the widest text, "100%", so the header does not shift while the number
    // grows. The 80 and 8 match the bar's width and the text's start at 88 in paintEvent().
    const QFontMetrics fm(ChromeFonts::caption());
    return {80 + 8 + fm.horizontalAdvance(QStringLiteral("100%")), 20};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, height() / 2.0 - 2, 80, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(SystemColors::separator());
    p.drawRoundedRect(track, 2, 2);
    p.setBrush(SystemColors::accent());
    // A fraction of 0.5 fills 40 of the 80. Without the clamp a value above 1 would draw over the
    // percent text.
    p.drawRoundedRect(QRectF(track.left(), track.top(), 80 * std::clamp(m_fraction, 0.0, 1.0), 4), 2, 2);
    p.setFont(ChromeFonts::caption());
    p.setPen(SystemColors::secondaryLabel());
    p.drawText(QRectF(88, 0, width() - 88, height()), Qt::AlignLeft | Qt::AlignVCenter,
               AssistantRollOverlay::percentText(m_fraction));
  }

 private:
  double m_fraction = 0;
};

AssistantRollOverlay::AssistantRollOverlay(QELModeState& state, std::function<void()> onClose, QWidget* host)
    : QWidget(host), m_state(&state), m_onClose(std::move(onClose)) {
  m_panel = new OutlinedPanel(kPanelRadius, this);
  auto* shadow = new QGraphicsDropShadowEffect(m_panel);
  shadow->setColor(QColor(0, 0, 0, 84));
  shadow->setBlurRadius(24);
  shadow->setOffset(0, 0);
  m_panel->setGraphicsEffect(shadow);

  auto* column = new QVBoxLayout(m_panel);
  column->setContentsMargins(kPanelPadding, kPanelPadding - 4, kPanelPadding, kPanelPadding);
  column->setSpacing(12);
  auto* header = new QHBoxLayout();
  header->setSpacing(6);
  buildHeader(header);
  column->addLayout(header);
  m_header = header;

  // The order of insertion fixes the page numbers used elsewhere: 0 is the spinner with the read
  // count, 1 the report cards.
  m_content = new QStackedWidget(m_panel);
  auto* loading = new QWidget(m_content);
  auto* loadingColumn = new QVBoxLayout(loading);
  loadingColumn->addStretch();
  loadingColumn->addWidget(new Spinner(1.0, loading), 0, Qt::AlignHCenter);
  m_progress = plainLabel(QString(), ChromeFonts::caption(), SystemColors::secondaryLabel(), loading);
  m_progress->setAlignment(Qt::AlignCenter);
  loadingColumn->addWidget(m_progress, 0, Qt::AlignHCenter);
  loadingColumn->addStretch();
  m_content->addWidget(loading);
  m_cards = new ReportCardsView(m_content);
  m_content->addWidget(m_cards);
  column->addWidget(m_content, 1);

  buildBanner();

  // `this` as the context ends the connection together with the overlay, even if the state lives
  // longer.
  connect(&state, &Observable::changed, this, [this](int field) {
    using F = QELModeState::Field;
    if (F(field) == F::originalFolderPath || F(field) == F::imageFiles) sourceChanged();
  });
  // The overlay is not in a layout of its host, so it learns of a new host size only through this
  // filter.
  if (host) host->installEventFilter(this);
  // Comes after all widgets are built: rebuild() writes to the progress label, the stack and the
  // header buttons, and place() asks the banner whether it is shown.
  rebuild();
  refreshHeader();
  place();
}

void AssistantRollOverlay::logFeatureBanner() {
  Log::line(QStringLiteral("=== FEATURE: ASSISTANT_ROLL ==="));
  Log::line(QStringLiteral("✅ 组照分析器 已被正确触发 (PROFESSOR/ASSISTANT/ASSISTANT_ROLL)"));
  Log::line(QStringLiteral("=== END FEATURE: ASSISTANT_ROLL ==="));
}

void AssistantRollOverlay::buildHeader(QHBoxLayout* row) {
  auto* title = plainLabel(QStringLiteral("组照小报告"), ChromeFonts::system(15, QFont::DemiBold),
                           SystemColors::label(), m_panel);
  row->addWidget(title);
  row->addStretch(1);

  m_save = iconButton(QStringLiteral("square.and.arrow.down"), QStringLiteral("保存小报告"), m_panel);
  connect(m_save, &QAbstractButton::clicked, this, [this] { saveReport(); });
  m_copy = iconButton(QStringLiteral("doc.on.doc"), QStringLiteral("复制小报告"), m_panel);
  connect(m_copy, &QAbstractButton::clicked, this, [this] { copyReport(); });

  // The progress bar, the reveal button and the start button of a run share one place in the row;
  // refreshHeader() shows one of them at a time. The Vision run below works alike, with the tag
  // button joining its reveal button.
  m_boardProgressView = new IndexProgressView(m_panel);
  m_boardReveal = revealButton(QStringLiteral("查看索引图"), m_panel);
  connect(m_boardReveal, &QAbstractButton::clicked, this, [this] { reveal(m_boardOutput); });
  m_board = iconButton(QStringLiteral("list.bullet.rectangle"), QStringLiteral("导出索引图"), m_panel);
  connect(m_board, &QAbstractButton::clicked, this, [this] { generateBoardIndex(); });

  m_visionProgressView = new IndexProgressView(m_panel);
  m_visionReveal = revealButton(QStringLiteral("查看识别结果"), m_panel);
  connect(m_visionReveal, &QAbstractButton::clicked, this, [this] { reveal(m_visionOutput); });
  m_tags = iconButton(QStringLiteral("tag"), QStringLiteral("显示标签统计"), m_panel);
  connect(m_tags, &QAbstractButton::clicked, this, [this] { toggleVisionTagView(); });
  m_vision = iconButton(QStringLiteral("eye.circle"), QStringLiteral("Vision 识别"), m_panel);
  connect(m_vision, &QAbstractButton::clicked, this, [this] { generateVisionIndex(); });

  m_close = iconButton(QStringLiteral("xmark"), QString(), m_panel);
  connect(m_close, &QAbstractButton::clicked, this, [this] {
    // The overlay does not close itself; a click only tells the owner.
    if (m_onClose) m_onClose();
  });

  for (QWidget* w : std::initializer_list<QWidget*>{m_save, m_copy, m_boardProgressView, m_boardReveal, m_board,
                                                     m_visionProgressView, m_visionReveal, m_tags, m_vision})
    row->addWidget(w);
  row->addSpacing(4);
  row->addWidget(m_close);
}

void AssistantRollOverlay::buildBanner() {
  // A child of the overlay, not of the panel, so it floats above the panel's layout and place()
  // must position it.
  m_banner = new OutlinedPanel(8, this);
  auto* row = new QHBoxLayout(m_banner);
  row->setContentsMargins(10, 8, 10, 8);
  row->setSpacing(8);
  m_bannerText = plainLabel(QString(), ChromeFonts::body(), SystemColors::label(), m_banner);
  row->addWidget(m_bannerText);
  m_bannerReveal = new ChromeButton(m_banner);
  m_bannerReveal->setText(QStringLiteral("查看报告"));
  m_bannerReveal->setMetrics(10, 4, 5);
  m_bannerReveal->setCursor(Qt::PointingHandCursor);
  connect(m_bannerReveal, &QAbstractButton::clicked, this, [this] {
    if (!m_bannerPath.isEmpty()) reveal(m_bannerPath);
  });
  row->addWidget(m_bannerReveal);
  auto* lift = new QGraphicsDropShadowEffect(m_banner);
  lift->setColor(QColor(0, 0, 0, 60));
  lift->setBlurRadius(12);
  lift->setOffset(0, 1);
  m_banner->setGraphicsEffect(lift);
  m_banner->hide();
  m_bannerTimer = new QTimer(this);
  m_bannerTimer->setSingleShot(true);
  connect(m_bannerTimer, &QTimer::timeout, m_banner, &QWidget::hide);
}

// MARK: the report

QString AssistantRollOverlay::contentState() const {
  // The tag view wins over the rest. A report that is present while m_loading is set still reads
  // "loading": sourceChanged() sets the flag before rebuild() drops the old report.
  if (m_showTags) return QStringLiteral("tags");
  return m_report && !m_loading ? QStringLiteral("report") : QStringLiteral("loading");
}

QString AssistantRollOverlay::progressText() const {
  if (!m_loading) return {};
  return QStringLiteral("正在读取 %1 / %2").arg(m_readDone).arg(m_readTotal);
}

bool AssistantRollOverlay::hasInput() const {
  // Both index runs dereference the optional folder right after this check, so it has to keep
  // testing for it.
  return m_state && m_state->originalFolderPath.get() && !m_state->imageFiles->isEmpty();
}

void AssistantRollOverlay::sourceChanged() {
  if (!m_state) return;
  // Every write is announced, equal or not; only a new folder or list is read again.
  const bool same = m_reportFolder == m_state->originalFolderPath.get() && m_reportFiles == m_state->imageFiles.get();
  // Done before the early return because the index buttons depend on the folder and list now in
  // the state, not on those last read.
  refreshHeader();
  if (same) return;
  // Nothing is read while the tag view covers the panel. The mark makes setTagViewShown(false)
  // catch up with a single rebuild, however many changes came in.
  if (m_showTags) {
    m_stale = true;
    return;
  }
  // The old report is not shown for the new list; several writes in one
  // block read the folder once.
  m_loading = true;
  m_readDone = 0;
  m_readTotal = int(m_state->imageFiles->size());
  m_progress->setText(progressText());
  m_content->setCurrentIndex(0);
  refreshHeader();
  if (m_rebuildQueued) return;
  m_rebuildQueued = true;
  // The zero timer fires once control is back in the event loop, so a folder and a list written
  // one after the other are both in place when rebuild() reads them. The overlay as context
  // cancels the call if it is destroyed first.
  QTimer::singleShot(0, this, [this] {
    m_rebuildQueued = false;
    rebuild();
  });
}

void AssistantRollOverlay::rebuild() {
  if (!m_state) return;
  m_stale = false;
  const std::optional<QString> folder = m_state->originalFolderPath.get();
  const QStringList files = m_state->imageFiles.get();
  // The test of m_loading matters when the list goes from A to B and back to A before the timer
  // fires: folder and files match again, but the loading page is up and only a full rebuild brings
  // the report back.
  if (m_report && !m_loading && m_reportFolder == folder && m_reportFiles == files) return;
  // From here on the callbacks of any earlier build no longer match and do nothing, so a slow old
  // read cannot replace a newer report.
  const quint64 generation = ++m_generation;
  // The report on screen belongs to the old list: it is neither shown nor
  // saved once the list has changed.
  m_report.reset();
  m_reportFolder = folder;
  m_reportFiles = files;
  m_loading = true;
  m_readDone = 0;
  m_readTotal = int(files.size());
  m_progress->setText(progressText());
  m_content->setCurrentIndex(0);
  refreshHeader();

  QPointer<AssistantRollOverlay> self(this);
  AssistantReport::buildAsync(
      folder, files, this,
      [self, generation](int done, int total) {
        // An outdated build may still be reading; its numbers would otherwise overwrite the
        // progress of the current one.
        if (!self || generation != self->m_generation) return;
        self->m_readDone = done;
        self->m_readTotal = total;
        self->m_progress->setText(self->progressText());
      },
      [self, generation, folder, files](const AssistantReportData& data) {
        if (!self || generation != self->m_generation) return;
        self->m_report = data;
        self->m_loading = false;
        self->m_cards->setReport(data);
        // The cards are shown before the dates are known. Clearing them keeps the previous shoot's
        // times from standing beside the new figures.
        self->m_cards->setShootDates({}, {});
        self->m_content->setCurrentIndex(1);
        self->refreshHeader();
        // The clock's dates come from the facts just read, so this is quick.
        AssistantReport::shootDatesAsync(folder, files, self, [self, generation](const AssistantReport::ShootDates& d) {
          // Checked again because the list can change between the report's arrival and that of the
          // dates.
          if (!self || generation != self->m_generation) return;
          self->m_cards->setShootDates(d.start, d.end);
        });
      });
}

// MARK: save and copy

void AssistantRollOverlay::withFreshReport(std::function<void(const AssistantReportData&)> use) {
  // Labels change without the list changing, so the report is read again
  // (facts from the cache, labels from the files); the panel shows it too.
  QPointer<AssistantRollOverlay> self(this);
  // The number is read, not raised: this extra build does not make the shown report invalid, but a
  // rebuild() started meanwhile makes this answer too old for the panel.
  const quint64 generation = m_generation;
  AssistantReport::buildAsync(m_reportFolder, m_reportFiles, this, {},
                              [self, generation, use = std::move(use)](const AssistantReportData& data) {
                                // `use` is not called once the overlay is gone, so a save or copy
                                // still waiting for its data at that point does not take place.
                                if (!self) return;
                                // The cards are replaced only if the answer still belongs to the
                                // shown list and differs from it. m_loading covers the gap in
                                // which sourceChanged() has run but the queued rebuild() has not
                                // yet raised the generation.
                                if (generation == self->m_generation && !self->m_loading && data != self->m_report) {
                                  self->m_report = data;
                                  self->m_cards->setReport(data);
                                }
                                // Runs even when the panel has moved on to another list: the
                                // person asked for the report that was shown at the click, and
                                // `data` was built from that list.
                                use(data);
                              });
}

void AssistantRollOverlay::saveReport() {
  // m_saving stays set from the click until the result arrives, so a second click meanwhile does
  // not write a second file.
  if (!m_report || m_loading || m_saving) return;
  if (!m_reportFolder) {
    showBanner(QStringLiteral("尚未选择文件夹"), {});
    return;
  }
  m_saving = true;
  refreshHeader();
  QPointer<AssistantRollOverlay> self(this);
  // Copied now, because the members may point to another shoot by the time the fresh report
  // arrives. The file's name and place must match the report's content.
  const std::optional<QString> folder = m_reportFolder;
  const QStringList files = m_reportFiles;
  withFreshReport([self, folder, files](const AssistantReportData& report) {
    AssistantReportFile::saveAsync(report, folder, files, self, [self](const AssistantReportFile::SaveResult& result) {
      if (!self) return;
      // Cleared before the outcome is looked at, so the button returns after a failure as well.
      self->m_saving = false;
      self->refreshHeader();
      if (result.ok()) {
        self->m_savedFile = result.path;
        self->showBanner(QStringLiteral("已保存报告"), result.path);
      } else if (!result.error.isEmpty()) {
        self->showBanner(QStringLiteral("保存报告失败: ") + result.error, {});
      }
    });
  });
}

void AssistantRollOverlay::copyReport() {
  if (!m_report || m_loading) return;
  // Taken at the click, like the files the report is built from, so the text does not name a
  // folder chosen later.
  const std::optional<QString> folder = m_reportFolder;
  withFreshReport([folder](const AssistantReportData& report) {
    QGuiApplication::clipboard()->setText(AssistantReportFile::text(report, folder));
  });
}

void AssistantRollOverlay::showFailure(const QString& title, const QString& text) {
  // Stays until the person closes it: a reason with a folder's path is not
  // read in the banner's few seconds.
  m_banner->hide();
  NoticeBox::show(window(), QStringLiteral("reportIndexFailed"), title, text);
}

void AssistantRollOverlay::showBanner(const QString& text, const QString& revealPath) {
  m_bannerText->setText(text);
  m_bannerPath = revealPath;
  m_bannerReveal->setVisible(!revealPath.isEmpty());
  m_bannerReveal->setToolTip(QDir::toNativeSeparators(revealPath));
  // The new text and the reveal button's visibility both change the width, so the size is worked
  // out after them.
  m_banner->adjustSize();
  m_banner->show();
  m_banner->raise();
  // Starting a running timer restarts it, so a second message gets its full three seconds rather
  // than what was left of the first.
  m_bannerTimer->start(kBannerMillis);
  // Comes last because place() moves the banner only when it is shown.
  place();
}

QString AssistantRollOverlay::bannerText() const {
  // isVisibleTo() leaves the overlay's own visibility out of account, so the text is returned even
  // while the overlay is not on screen.
  return m_banner->isVisibleTo(this) ? m_bannerText->text() : QString();
}

// MARK: index runs

QString AssistantRollOverlay::percentText(double fraction) {
  // Truncating keeps 0.999 at 99 %, so 100 % does not appear early. The tiny addition makes up for
  // floating point: 0.29 * 100 comes out just below 29 and would otherwise read 28.
  const double percent = std::trunc(std::clamp(fraction, 0.0, 1.0) * 100.0 + 1e-9);
  return QString::number(qint64(percent)) + QLatin1Char('%');
}

void AssistantRollOverlay::generateBoardIndex() {
  // One board run at a time; the flag falls in boardIndexDidFinish().
  if (m_boardRunning) return;
  if (!hasInput()) {
    Log::line(QStringLiteral("BOARD_INDEX - 无法生成索引：缺少文件夹路径或图像文件"));
    return;
  }
  m_boardRunning = true;
  m_boardProgress = 0;
  m_boardOutput.clear();
  refreshHeader();
  // The service works on itself in the background: the run owns it, so it
  // outlives a closed overlay and still finishes and logs.
  auto service = std::make_shared<BoardIndexService>();
  QPointer<AssistantRollOverlay> self(this);
  service->generateAsync(
      *m_state->originalFolderPath.get(), m_state->imageFiles.get(),
      [self, service](int done, int total) {
        if (!self) return;
        // A total of 0 counts as no progress instead of dividing by zero.
        const double fraction = total > 0 ? double(done) / total : 0;
        self->m_boardProgress = fraction;
        // The bar is set directly, without refreshHeader(): during a run only the fraction
        // changes. The member is kept as well so that a later refresh draws the same value.
        self->m_boardProgressView->setFraction(fraction);
      },
      [self, service](const QStringList& boards, const QString& error) {
        if (self) {
          self->boardIndexDidFinish(boards, error);
          return;
        }
        Log::line(boards.isEmpty() ? QStringLiteral("BOARD_INDEX - 索引生成失败")
                                   : QStringLiteral("BOARD_INDEX - 索引生成完成: 共 %1 个文件").arg(boards.size()));
      });
}

void AssistantRollOverlay::boardIndexDidFinish(const QStringList& boards, const QString& error) {
  m_boardRunning = false;
  // An empty list alone marks the failure. Without an error text it is logged and no notice is
  // shown.
  if (boards.isEmpty()) {
    Log::line(QStringLiteral("BOARD_INDEX - 索引生成失败"));
    if (!error.isEmpty()) showFailure(QStringLiteral("板图索引没有生成"), error);
  } else {
    // The first board is enough for the reveal button, which opens the file manager at one file.
    m_boardOutput = boards.first();
    Log::line(QStringLiteral("BOARD_INDEX - 索引生成完成: 共 %1 个文件").arg(boards.size()));
    Log::line(boards.size() == 1 ? QStringLiteral("BOARD_INDEX - 文件已保存: ") + boards.first()
                                 : QStringLiteral("BOARD_INDEX - 多个文件已保存，第一个: ") + boards.first());
  }
  refreshHeader();
}

void AssistantRollOverlay::generateVisionIndex() {
  if (m_visionRunning) return;
  if (!hasInput()) {
    Log::line(QStringLiteral("VISION_INDEX - 无法生成索引：缺少文件夹路径或图像文件"));
    return;
  }
  m_visionRunning = true;
  m_visionProgress = 0;
  m_visionOutput.clear();
  refreshHeader();
  QPointer<AssistantRollOverlay> self(this);
  // No context: a run outliving the overlay still logs how it ended.
  VisionIndexService::shared().generateIndex(
      m_state->imageFiles.get(), *m_state->originalFolderPath.get(),
      [self](const VisionIndexService::Outcome& outcome) {
        // Success and failure are folded into one optional, so the overlay and the plain log line
        // below test the same value.
        const std::optional<QString> file =
            outcome.succeeded() ? std::optional<QString>(outcome.indexFilePath) : std::nullopt;
        if (self) {
          self->visionIndexDidFinish(file, outcome.errorMessage);
          return;
        }
        Log::line(file ? QStringLiteral("VISION_INDEX - 识别完成: ") + *file : QStringLiteral("VISION_INDEX - 识别失败"));
      },
      [self](int done, int total) {
        if (!self) return;
        const double fraction = total > 0 ? double(done) / total : 0;
        self->m_visionProgress = fraction;
        self->m_visionProgressView->setFraction(fraction);
      });
}

void AssistantRollOverlay::visionIndexDidFinish(const std::optional<QString>& indexFile, const QString& error) {
  m_visionRunning = false;
  if (indexFile) {
    // A path here is what lets refreshHeader() show both the reveal and the tag button.
    m_visionOutput = *indexFile;
    Log::line(QStringLiteral("VISION_INDEX - 识别完成: ") + *indexFile);
  } else {
    Log::line(QStringLiteral("VISION_INDEX - 识别失败"));
    if (!error.isEmpty()) showFailure(QStringLiteral("Vision 索引没有生成"), error);
  }
  refreshHeader();
}

// MARK: tag statistics

VisionIndexTagView* AssistantRollOverlay::tagView() const {
  // The cast holds because setTagViewShown() stores nothing but a VisionIndexTagView or null in
  // m_tagView. A cleared pointer gives null.
  return static_cast<VisionIndexTagView*>(m_tagView.data());
}

void AssistantRollOverlay::toggleVisionTagView() { setTagViewShown(!m_showTags); }

void AssistantRollOverlay::setTagViewShown(bool shown) {
  // The binding's write arrives late through a timer, perhaps after the view was already closed
  // another way; repeating the current value must then change nothing.
  if (m_showTags == shown) return;
  // Set before the view is created, since the view's binding reads this flag.
  m_showTags = shown;
  if (shown) {
    QPointer<AssistantRollOverlay> self(this);
    const std::optional<QString> folder = m_state ? m_state->originalFolderPath.get() : std::nullopt;
    m_tagView = new VisionIndexTagView(
        folder,
        Binding<bool>([self] { return self && self->m_showTags; },
                      [self](const bool& v) {
                        // The back button's write lands after its click is handled.
                        if (self) QTimer::singleShot(0, self.data(), [self, v] {
                            if (self) self->setTagViewShown(v);
                          });
                      }),
        this);
    m_panel->hide();
    m_banner->hide();
    m_tagView->show();
  } else {
    if (m_tagView) {
      // Hidden at once but deleted only from the event loop, so a handler of the view that is
      // still running does not lose its object.
      m_tagView->hide();
      m_tagView->deleteLater();
    }
    m_tagView = nullptr;
    m_panel->show();
    // The panel kept its old report while covered; it is read again only if the folder or list
    // changed in that time.
    if (m_stale) rebuild();
  }
  // A newly created tag view has no geometry of its own yet.
  place();
}

// MARK: layout

void AssistantRollOverlay::refreshHeader() {
  const bool input = hasInput();
  const bool ready = m_report.has_value() && !m_loading;
  // Copying stays possible during a save, since it writes no file and has its own build.
  m_save->setEnabled(ready && !m_saving);
  m_copy->setEnabled(ready);

  m_boardProgressView->setVisible(m_boardRunning);
  m_boardProgressView->setFraction(m_boardProgress);
  // After a success the reveal button takes the start button's place. After a failure the output
  // is still empty, so the start button returns and the run can be repeated.
  m_boardReveal->setVisible(!m_boardRunning && !m_boardOutput.isEmpty());
  m_board->setVisible(!m_boardRunning && m_boardOutput.isEmpty());
  m_board->setEnabled(input);

  m_visionProgressView->setVisible(m_visionRunning);
  m_visionProgressView->setFraction(m_visionProgress);
  m_visionReveal->setVisible(!m_visionRunning && !m_visionOutput.isEmpty());
  m_tags->setVisible(!m_visionRunning && !m_visionOutput.isEmpty());
  m_vision->setVisible(!m_visionRunning && m_visionOutput.isEmpty());
  m_vision->setEnabled(input);

  // A disabled symbol reads as disabled.
  for (ChromeButton* b : {m_save, m_copy, m_board, m_vision}) {
    QColor fg = SystemColors::label();
    // The colour is set on every refresh, not only for disabled buttons, so a button enabled again
    // returns to full strength.
    if (!b->isEnabled()) fg.setAlphaF(0.3);
    b->setColors({Qt::transparent, fg, Qt::transparent});
  }
}

QRect AssistantRollOverlay::panelRect(QSize host) {
  // At least 24 stay free on each side until the maximum is reached. A host of 700 by 900 gives a
  // panel of 652 by 570 at (24, 165). Below 48 the size becomes 0 rather than negative.
  const int w = std::min(kMaxPanelWidth, std::max(0, host.width() - 48));
  const int h = std::min(kMaxPanelHeight, std::max(0, host.height() - 48));
  return {(host.width() - w) / 2, (host.height() - h) / 2, w, h};
}

QRect AssistantRollOverlay::headerRect(QSize host) const {
  const QRect panel = panelRect(host);
  // The height is the panel's top margin plus the header row, so the padding term must stay the
  // same as in the constructor's setContentsMargins().
  return {panel.left(), panel.top(), panel.width(), kPanelPadding - 4 + m_header->sizeHint().height()};
}

void AssistantRollOverlay::place() {
  if (QWidget* host = parentWidget()) setGeometry(host->rect());
  // size() is read after the overlay has taken the host's rectangle, so the panel is centred in
  // the new size.
  const QRect panel = panelRect(size());
  m_panel->setGeometry(panel);
  // The tag view gets exactly the panel's rectangle, so switching between them does not move the
  // frame.
  if (m_tagView) m_tagView->setGeometry(panel);
  if (m_banner->isVisibleTo(this)) {
    const QSize b = m_banner->sizeHint();
    // QRect::right() is left + width - 1, hence the + 1. A panel at 100 with a width of 800 has
    // right() 899, so the banner ends at 888, which is 12 inside the edge. The bottom works the
    // same way.
    m_banner->setGeometry(panel.right() + 1 - 12 - b.width(), panel.bottom() + 1 - 12 - b.height(), b.width(),
                          b.height());
  }
}

bool AssistantRollOverlay::eventFilter(QObject* watched, QEvent* event) {
  // The event is only observed: the base class's answer is returned, so the host still handles its
  // own resize.
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  return QWidget::eventFilter(watched, event);
}

void AssistantRollOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 89));  // 35 %
}
