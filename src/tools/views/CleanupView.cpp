/*
 * Builds the page that compares a JPG folder with a RAW folder and moves the RAW files without a
 * matching JPG to the Trash. Picking or dropping a folder goes through applyFolder, which discards
 * the old analysis; startAnalysis and startClean then hand the work to RawCleanup and take its
 * answer in a callback on this view. The state lives in plain members (folders, analysis, busy
 * flags, history), and refresh copies it into the widgets, so a method that changes state calls
 * refresh afterwards. m_generation ties an analysis to the folder pair it was started for, and
 * cleanOffered checks that tie again by path before anything is moved.
 */
#include "tools/views/CleanupView.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "services/navigation/FolderLoad.h"
#include "tools/views/FolderPickerField.h"
#include "tools/views/JpgRawParts.h"
#include "ui/ChromeWidgets.h"
#include "ui/FolderPicker.h"
#include "ui/ModalAlert.h"
#include "ui/SystemColors.h"

namespace {
// Blue and purple mark the JPG and RAW number panels; green and red mark success and failure in
// the banner and the history rows.
const QColor kCleanupBlue(0x0A, 0x84, 0xFF);
const QColor kCleanupPurple(0xAF, 0x52, 0xDE);
const QColor kCleanupGreen(0x30, 0xB0, 0x50);
const QColor kCleanupRed(0xE5, 0x48, 0x4D);

// The switch names each type without a default case; a value outside the four falls through to an
// empty title.
QString alertTitle(CleanupView::AlertType type) {
  switch (type) {
    case CleanupView::AlertType::info: return QStringLiteral("信息");
    case CleanupView::AlertType::warning: return QStringLiteral("警告");
    case CleanupView::AlertType::error: return QStringLiteral("错误");
    case CleanupView::AlertType::success: return QStringLiteral("成功");
  }
  return {};
}
}  // namespace

// loadLastLocations and saveLastLocations both go through these two keys. Changing a string makes
// the folder remembered under the old one unreachable.
QString CleanupView::jpgLocationKey() { return QStringLiteral("CleanView_JPG_LastLocation"); }
QString CleanupView::rawLocationKey() { return QStringLiteral("CleanView_RAW_LastLocation"); }

// Creates the widgets once, in page order from top to bottom. Later changes only fill, show or
// hide them, except for the history rows, which are rebuilt. The members that refresh touches must
// all exist before the call at the end.
CleanupView::CleanupView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("cleanupView"));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  // The content takes the width of the viewport; without this the word-wrapped texts would have no
  // page width to break at.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The panels fit the page's width (their texts break into lines); only
  // an unusually narrow page scrolls sideways rather than cut them.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  outer->addWidget(scroll);
  auto* content = new QWidget(scroll);
  content->setAutoFillBackground(true);
  content->setBackgroundRole(QPalette::Base);
  scroll->setWidget(content);
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(20, 20, 20, 20);
  stack->setSpacing(30);

  // Header: the tool's mark on the left, the steps on the right.
  auto* header = new QHBoxLayout();
  header->setSpacing(20);
  auto* mark = new QVBoxLayout();
  mark->setSpacing(8);
  mark->addWidget(new SymbolLabel(QStringLiteral("trash"), 50, SystemColors::accent(), content), 0, Qt::AlignHCenter);
  mark->addWidget(plainLabel(QStringLiteral("CLEAN"), ChromeFonts::system(22, QFont::Bold), SystemColors::label(), content),
                  0, Qt::AlignHCenter);
  mark->addWidget(plainLabel(QStringLiteral("JPG-RAW配对清理"), ChromeFonts::caption(), SystemColors::secondaryLabel(),
                             content),
                  0, Qt::AlignHCenter);
  mark->addStretch(1);
  header->addLayout(mark);
  header->addStretch(1);
  auto* steps = new RoundedPanel(SystemColors::withAlpha(SystemColors::windowBackground(), 0.5), 8, content);
  steps->setMaximumWidth(320);
  auto* stepsColumn = new QVBoxLayout(steps);
  stepsColumn->setContentsMargins(16, 16, 16, 16);
  stepsColumn->setSpacing(12);
  stepsColumn->addWidget(plainLabel(QStringLiteral("使用说明"), ChromeFonts::system(15, QFont::DemiBold),
                                    SystemColors::label(), steps),
                         0, Qt::AlignHCenter);
  auto* stepRows = new QVBoxLayout();
  stepRows->setSpacing(8);
  // The texts are plain char literals holding UTF-8, so they are turned into QString with fromUtf8
  // below.
  const std::pair<const char*, const char*> texts[] = {{"1.", "选择JPG文件夹作为保留范围"},
                                                       {"2.", "选择RAW文件夹作为清理目标"},
                                                       {"3.", "系统自动匹配同名文件，清理冗余RAW"}};
  for (const auto& [n, t] : texts) {
    auto* r = new QHBoxLayout();
    r->setSpacing(8);
    QFont nf = ChromeFonts::body();
    nf.setWeight(QFont::Medium);
    r->addWidget(plainLabel(QString::fromUtf8(n), nf, kCleanupBlue, steps));
    // A step breaks into lines rather than push the page wider than the window.
    auto* step = plainLabel(QString::fromUtf8(t), ChromeFonts::body(), SystemColors::label(), steps);
    step->setWordWrap(true);
    r->addWidget(step, 1);
    stepRows->addLayout(r);
  }
  stepsColumn->addLayout(stepRows);
  header->addWidget(steps, 0, Qt::AlignTop);
  stack->addLayout(header);

  // Folder section.
  auto* folders = new QVBoxLayout();
  folders->setContentsMargins(40, 0, 40, 0);
  folders->setSpacing(20);
  folders->addWidget(plainLabel(QStringLiteral("选择文件夹"), ChromeFonts::headline(), SystemColors::label(), content),
                     0, Qt::AlignHCenter);
  auto* panels = new QHBoxLayout();
  panels->setSpacing(30);
  // The first callback belongs to the pick route and receives only the side, so choose has to ask
  // for a folder. The second already carries a path and goes straight to the setters, which also
  // show a banner.
  const auto zones = JpgRawParts::addFolderColumns(
      panels, {QStringLiteral("JPG文件夹（保留范围）"), QStringLiteral("拖拽JPG文件夹到此处 或 点击下方按钮选择")},
      {QStringLiteral("RAW文件夹（待清理目标）"), QStringLiteral("拖拽RAW文件夹到此处 或 点击下方按钮选择")}, 24, 120,
      content, [this](bool jpg) { choose(jpg); },
      [this](bool jpg, const QString& folder) { jpg ? setJPGFolder(folder) : setRAWFolder(folder); });
  m_jpgZone = zones.jpg;
  m_rawZone = zones.raw;
  folders->addLayout(panels);
  stack->addLayout(folders);

  // Analyse.
  m_analyze = JpgRawParts::matchButton(content);
  connect(m_analyze, &QAbstractButton::clicked, this, &CleanupView::startAnalysis);
  stack->addWidget(m_analyze, 0, Qt::AlignHCenter);

  // Analysis display.
  m_display = new QWidget(content);
  auto* display = new QVBoxLayout(m_display);
  display->setContentsMargins(0, 0, 0, 0);
  display->setSpacing(16);
  auto* titleLine = new QHBoxLayout();
  titleLine->setSpacing(8);
  titleLine->addStretch(1);
  titleLine->addWidget(plainLabel(QStringLiteral("分析结果"), ChromeFonts::headline(), SystemColors::label(), m_display));
  m_checkmark = new SymbolLabel(QStringLiteral("checkmark.circle.fill"), 20, kCleanupGreen, m_display);
  titleLine->addWidget(m_checkmark);
  titleLine->addStretch(1);
  display->addLayout(titleLine);
  auto* numbersBox = new RoundedPanel(SystemColors::controlBackground(), 12, m_display);
  auto* numbersColumn = new QVBoxLayout(numbersBox);
  numbersColumn->setContentsMargins(16, 16, 16, 16);
  numbersColumn->setSpacing(12);
  // Builds one panel of four labels and stores them in m_numbers from index `first` on. Labels 0
  // and 1 go to the left column, 2 and 3 to the right. With first = 4, i = 3 gives m_numbers[7],
  // the lower label on the right. refresh writes to these labels by fixed index, so the order here
  // and the order there must change together.
  const auto numbersPanel = [&](const QString& symbol, const QString& title, const QColor& color, int first) {
    auto* p = new RoundedPanel(SystemColors::withAlpha(color, 0.10), 8, numbersBox);
    auto* col = new QVBoxLayout(p);
    col->setContentsMargins(16, 12, 16, 12);
    col->setSpacing(8);
    auto* head = new QHBoxLayout();
    head->setSpacing(6);
    head->addWidget(new SymbolLabel(symbol, 15, color, p));
    head->addWidget(plainLabel(title, ChromeFonts::headline(), color, p));
    head->addStretch(1);
    col->addLayout(head);
    auto* nums = new QHBoxLayout();
    auto* left = new QVBoxLayout();
    left->setSpacing(4);
    auto* right = new QVBoxLayout();
    right->setSpacing(4);
    for (int i = 0; i < 4; ++i) {
      auto* l = plainLabel(QString(), ChromeFonts::subheadline(), SystemColors::secondaryLabel(), p);
      m_numbers[first + i] = l;
      if (i < 2) {
        left->addWidget(l);
      } else {
        l->setAlignment(Qt::AlignRight);
        right->addWidget(l, 0, Qt::AlignRight);
      }
    }
    nums->addLayout(left);
    nums->addStretch(1);
    nums->addLayout(right);
    col->addLayout(nums);
    numbersColumn->addWidget(p);
  };
  // The offsets 0 and 4 keep the two panels apart: JPG figures take slots 0 to 3, RAW figures 4 to
  // 7.
  numbersPanel(QStringLiteral("photo"), QStringLiteral("JPG-INFO"), kCleanupBlue, 0);
  numbersPanel(QStringLiteral("camera.filters"), QStringLiteral("RAW-TO-CLEAN"), kCleanupPurple, 4);
  // What can be freed stands out.
  m_numbers[7]->setStyleSheet(QStringLiteral("color: rgb(255,159,10); font-weight: 500;"));
  auto* boxRow = new QHBoxLayout();
  boxRow->setContentsMargins(40, 0, 40, 0);
  boxRow->addWidget(numbersBox);
  display->addLayout(boxRow);

  m_clean = new ToolActionButton(QStringLiteral("trash.circle"), QStringLiteral("开始清理"), QStringLiteral("清理中..."),
                                 ToolActionButton::Look::destructive, m_display);
  m_clean->setFixedWidth(200);
  // The click leads to a confirmation first; startClean also checks for itself whether cleaning is
  // offered, so it doesn't rely on the button being hidden.
  connect(m_clean, &QAbstractButton::clicked, this, &CleanupView::startClean);
  display->addWidget(m_clean, 0, Qt::AlignHCenter);
  // The icon and text share one host widget, so refresh can hide the whole line, margins included,
  // when there is nothing to say.
  m_notice = new QWidget(m_display);
  auto* notice = new QHBoxLayout(m_notice);
  notice->setContentsMargins(40, 0, 40, 0);
  notice->setSpacing(6);
  notice->addStretch(1);
  notice->addWidget(new SymbolLabel(QStringLiteral("info.circle"), 13, SystemColors::secondaryLabel(), m_notice),
                    0, Qt::AlignTop);
  m_noticeText = plainLabel(QString(), ChromeFonts::caption(), SystemColors::secondaryLabel(), m_notice);
  m_noticeText->setObjectName(QStringLiteral("cleanupNotice"));
  // One line: wrapping between stretches left it one character wide.
  m_noticeText->setWordWrap(false);
  notice->addWidget(m_noticeText);
  notice->addStretch(1);
  display->addWidget(m_notice);
  stack->addWidget(m_display);

  // Progress.
  m_progressBlock = new ToolProgress(8, content);
  m_progressBlock->layout()->setContentsMargins(40, 0, 40, 0);
  stack->addWidget(m_progressBlock);
  stack->addStretch(1);

  // History.
  auto* history = new RoundedPanel(SystemColors::controlBackground(), 12, content);
  m_historyPanel = history;
  auto* historyColumn = new QVBoxLayout(history);
  historyColumn->setContentsMargins(16, 16, 16, 16);
  historyColumn->setSpacing(12);
  auto* historyHead = new QHBoxLayout();
  historyHead->setSpacing(6);
  historyHead->addWidget(new SymbolLabel(QStringLiteral("clock.arrow.circlepath"), 15, SystemColors::label(), history));
  historyHead->addWidget(plainLabel(QStringLiteral("RAW - RELEASED RESULT"), ChromeFonts::headline(),
                                    SystemColors::label(), history));
  historyHead->addStretch(1);
  auto* clear = new QPushButton(QStringLiteral("清空记录"), history);
  // Inside a dialog, an auto-default button could be pressed by the Return key, which here would
  // wipe the history.
  clear->setAutoDefault(false);
  clear->setFlat(true);
  clear->setCursor(Qt::PointingHandCursor);
  clear->setStyleSheet(QStringLiteral("QPushButton { color: rgb(229,72,77); border: none; padding: 2px 6px; }"));
  connect(clear, &QAbstractButton::clicked, this, &CleanupView::clearHistory);
  historyHead->addWidget(clear);
  historyColumn->addLayout(historyHead);
  auto* historyScroll = new QScrollArea(history);
  historyScroll->setWidgetResizable(true);
  historyScroll->setFrameShape(QFrame::NoFrame);
  historyScroll->setMaximumHeight(200);
  auto* rows = new QWidget(historyScroll);
  // rebuildHistory reaches the host widget through this layout's parentWidget, so the layout has
  // to stay installed on `rows`.
  m_historyRows = new QVBoxLayout(rows);
  m_historyRows->setContentsMargins(0, 0, 0, 0);
  m_historyRows->setSpacing(6);
  historyScroll->setWidget(rows);
  historyColumn->addWidget(historyScroll);
  auto* historyRow = new QHBoxLayout();
  historyRow->setContentsMargins(40, 0, 40, 0);
  historyRow->addWidget(history);
  stack->addLayout(historyRow);

  // The banner floats over the whole screen.
  auto* banner = new RoundedPanel(kCleanupGreen, 8, this, 3);
  // The banner is a child of the view itself and sits in no layout, so scrolling doesn't move it
  // and placeBanner has to set its geometry by hand.
  m_banner = banner;
  auto* bannerRow = new QHBoxLayout(banner);
  bannerRow->setContentsMargins(16, 10, 16, 12);
  bannerRow->setSpacing(8);
  m_bannerSymbol = new SymbolLabel(QStringLiteral("checkmark.circle.fill"), 16, Qt::white, banner);
  bannerRow->addWidget(m_bannerSymbol);
  m_bannerText = plainLabel(QString(), ChromeFonts::headline(), Qt::white, banner);
  m_bannerText->setObjectName(QStringLiteral("cleanupBanner"));
  bannerRow->addWidget(m_bannerText);
  // Hidden explicitly, because a child would otherwise appear together with its parent, and
  // because isTempMessageShown reads exactly this flag.
  m_banner->hide();

  // Brings the empty starting state to the screen: no folders, so the match button is disabled and
  // the result, progress and history blocks are hidden.
  refresh();
}

// The remembered locations are read again at each show, not just once at construction. The folders
// chosen on the page are left as they are.
void CleanupView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  loadLastLocations();
}

// The banner has no layout to follow the page, so it is centred again on each resize, even while
// hidden.
void CleanupView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  placeBanner();
}

// Fills only the remembered paths, which choose uses as a starting point. It doesn't select a
// folder or start an analysis.
void CleanupView::loadLastLocations() {
  m_jpgLast = UserDefaults::standard().string(jpgLocationKey());
  m_rawLast = UserDefaults::standard().string(rawLocationKey());
  const auto shown = [](const QString& s) { return s.isEmpty() ? QStringLiteral("无记忆") : s; };
  Log::line(QStringLiteral("📁 加载位置记忆:"));
  Log::line(QStringLiteral("  JPG位置: ") + shown(m_jpgLast));
  Log::line(QStringLiteral("  RAW位置: ") + shown(m_rawLast));
}

// Writes both keys even when one side changed. The other side's value must therefore have been
// loaded before, or an empty string is stored in its place.
void CleanupView::saveLastLocations() {
  UserDefaults::standard().set(jpgLocationKey(), m_jpgLast);
  UserDefaults::standard().set(rawLocationKey(), m_rawLast);
  Log::line(QStringLiteral("💾 保存位置记忆:"));
  Log::line(QStringLiteral("  JPG位置: ") + m_jpgLast);
  Log::line(QStringLiteral("  RAW位置: ") + m_rawLast);
}

// Shared by the setters and the picker. It changes state and stores the locations but leaves the
// widgets alone, so the caller has to call refresh.
void CleanupView::applyFolder(bool jpg, const QString& path) {
  // Whatever was analysed described the old pair: it goes, and an analysis
  // still running for it is dropped when it answers.
  ++m_generation;
  m_analysis = RawCleanup::Analysis();
  // The dropped answer returns before it clears this flag, so it is cleared here; otherwise the
  // match button would stay busy and disabled for the new pair.
  m_analyzing = false;
  if (jpg) {
    m_jpgFolder = path;
    m_jpgLast = path;
  } else {
    m_rawFolder = path;
    m_rawLast = path;
  }
  saveLastLocations();
}

// Unlike a pick through choose, this keeps the RAW folder already set, so a dropped JPG folder can
// be matched against it at once.
void CleanupView::setJPGFolder(const QString& path) {
  applyFolder(true, path);
  showTempMessage(QStringLiteral("JPG文件夹已设置：") + QFileInfo(path).fileName(), AlertType::success);
  refresh();
}

void CleanupView::setRAWFolder(const QString& path) {
  applyFolder(false, path);
  Log::line(QStringLiteral("💾 RAW文件夹路径已更新: ") + path);
  showTempMessage(QStringLiteral("RAW文件夹已设置：") + QFileInfo(path).fileName(), AlertType::success);
  refresh();
}

void CleanupView::chooseJPGFolder() { choose(true); }
void CleanupView::chooseRAWFolder() { choose(false); }

// Opens the picker for one side and applies the answer in a callback. A new JPG folder also
// empties m_rawFolder, but m_rawLast stays, so the next RAW pick still starts at the remembered
// place.
void CleanupView::choose(bool jpg) {
  FolderPicker::Options options = JpgRawParts::pickerOptions(jpg, QStringLiteral("cleanup"));
  const QString last = jpg ? m_jpgLast : m_rawLast;
  const QString other = jpg ? m_rawFolder : m_jpgFolder;
  // The remembered folder comes first, then the parent of the other side's folder, then an empty
  // path. With nothing remembered for RAW and "/shoot/JPG" as the JPG folder, the picker starts in
  // "/shoot".
  options.startFolder = !last.isEmpty() ? last : (!other.isEmpty() ? QFileInfo(other).path() : QString());
  // The answer may come after the view has been destroyed, so the callback holds a guarded pointer
  // and not `this`.
  QPointer<CleanupView> self(this);
  FolderPicker::pick(window(), options, [self, jpg](std::optional<QString> folder) {
    // No value and an empty path both leave the current folders and their analysis untouched.
    if (!self || !folder || folder->isEmpty()) return;
    self->applyFolder(jpg, *folder);
    // A new keep range asks for its RAW folder again.
    if (jpg) self->m_rawFolder.clear();
    self->refresh();
  });
}

// Runs from the match button and again after a clean that moved files. m_analysis isn't reset
// here, so on a repeat run the previous numbers stay visible until the new ones arrive.
void CleanupView::startAnalysis() {
  if (m_jpgFolder.isEmpty() || m_rawFolder.isEmpty()) {
    showAlert(QStringLiteral("请先选择JPG和RAW文件夹"), AlertType::warning);
    return;
  }
  m_analyzing = true;
  // Copied by value into the callback. If this is 4 and a folder changes meanwhile, m_generation
  // becomes 5 and the answer for 4 is dropped.
  const quint64 generation = m_generation;
  refresh();
  RawCleanup::analyzeAsync(m_jpgFolder, m_rawFolder, this, [this, generation](const RawCleanup::Analysis& a) {
    // The early return leaves m_analyzing alone: applyFolder has already cleared it, and an
    // analysis of the new pair may have set it again.
    if (generation != m_generation) return;  // the folders changed meanwhile
    m_analysis = a;
    m_analyzing = false;
    refresh();
    emit analysisFinished();
  });
}

// Used both to show the button and to guard the action. The path comparison also covers a cleared
// RAW folder; whether the match result itself permits cleaning is decided by the analysis.
bool CleanupView::cleanOffered() const {
  // Only an analysis of the folders on screen may be acted on.
  return m_analysis.isAnalyzed && m_analysis.jpgFolder == m_jpgFolder && m_analysis.rawFolder == m_rawFolder &&
         m_analysis.cleanOffered();
}

// Checks, asks, checks again, and only then hands the files to the worker. m_cleaning blocks a
// second run until recordCleanResult clears it.
void CleanupView::startClean() {
  if (m_cleaning || !cleanOffered()) return;
  // One click would empty a folder of hundreds of RAW files: say how many first.
  ModalAlert confirm;
  confirm.style = ModalAlert::Style::warning;
  confirm.title = QStringLiteral("清理 RAW 文件");
  confirm.message = QStringLiteral("将把 %1 个没有对应 JPG 的 RAW 文件（%2）移到回收站。")
                        .arg(m_analysis.candidateCount())
                        .arg(ToolText::megaGigaBytes(m_analysis.unmatchedTotalSize));
  confirm.buttons = {QStringLiteral("移到回收站"), QStringLiteral("取消")};
  // Button 0 is the move to the Trash; every other answer stops here. The conditions are tested
  // again because events are still handled while the dialog is open, so the folders or the
  // analysis may have changed.
  if (confirm.run(this) != 0 || m_cleaning || !cleanOffered()) return;
  m_cleaning = true;
  m_progress = 0;
  // A copy, so the run works on the list the person confirmed even if the folders change and
  // m_analysis is reset while it is under way.
  const RawCleanup::Analysis cleaned = m_analysis;
  refresh();
  // The progress step stores the fraction in m_progress as well as in the bar, because a refresh
  // during the run sets the bar from that member.
  RawCleanup::cleanAsync(
      cleaned.rawFolder, cleaned.unmatchedFiles, this,
      [this](int done, int total) { m_progressBlock->setFraction(m_progress = ToolProgress::fraction(done, total)); },
      [this, cleaned](const RawCleanup::CleanResult& r) { recordCleanResult(cleaned, r); });
}

// Closes a clean: clears the busy state, logs each failure, adds a history entry, then tells
// listeners. A new analysis starts if anything moved, and the alert for a failed run comes last
// because it blocks; by then the history and the numbers' renewal are already under way.
void CleanupView::recordCleanResult(const RawCleanup::Analysis& cleaned, const RawCleanup::CleanResult& r) {
  Q_UNUSED(cleaned);
  // Cleared before refresh, which would otherwise keep the button busy and the progress bar
  // visible.
  m_cleaning = false;
  m_progress = 0;
  HistoryEntry entry;
  entry.timestamp = QDateTime::currentDateTime();
  // A run can move some files and still fail, so the moved count and size are recorded next to the
  // failures in either case.
  entry.cleanedFilesCount = r.movedCount;
  entry.failedCount = int(r.failures.size());
  entry.freedSpace = r.movedSize;
  entry.success = r.success();
  for (const RawCleanup::Failure& f : r.failures)
    Log::line(QStringLiteral("Error moving file to trash: ") + f.path + QStringLiteral(": ") + f.reason);
  const QString freed = ToolText::megaGigaBytes(r.movedSize);
  if (entry.success) {
    entry.message = QStringLiteral("清理完成！已删除 %1 个冗余RAW文件，释放了 %2 存储空间").arg(r.movedCount).arg(freed);
    showTempMessage(QStringLiteral("清理完成！释放了 %1 存储空间").arg(freed), AlertType::success);
  } else {
    entry.message = r.problem;
    showTempMessage(QStringLiteral("清理未完成：%1 个文件未能移到回收站").arg(r.failures.size()), AlertType::error);
  }
  // Entries are appended, so the list runs from oldest to newest; rebuildHistory walks it
  // backwards to put the newest on top.
  m_history.append(entry);
  rebuildHistory();
  refresh();
  emit cleanFinished();
  // Files have left the folder (all or some): the numbers on screen must
  // show the folder as it is now.
  if (r.movedCount > 0 && !m_jpgFolder.isEmpty() && !m_rawFolder.isEmpty()) startAnalysis();
  // The history row lies below the fold: what failed and why is told where it is seen.
  if (!entry.success) showAlert(r.problem, AlertType::error);
}

void CleanupView::clearHistory() {
  m_history.clear();
  rebuildHistory();
  // Needed to hide the history panel, whose visibility depends on the list being non-empty.
  refresh();
}

// Blocks until the person closes it, so callers put their state in order first.
void CleanupView::showAlert(const QString& message, AlertType type) {
  ModalAlert alert;
  // Four types map to two styles: warning and error look like a warning, info and success are
  // informational. The title still tells the four apart.
  alert.style = type == AlertType::warning || type == AlertType::error ? ModalAlert::Style::warning
                                                                       : ModalAlert::Style::informational;
  alert.title = alertTitle(type);
  alert.message = message;
  alert.run(this);
}

// Shows the banner for 1.5 seconds, replacing the text of one still on screen. Any type other than
// success gets the red fill and the cross.
void CleanupView::showTempMessage(const QString& text, AlertType type) {
  const bool good = type == AlertType::success;
  // The cast holds because the constructor creates m_banner as a RoundedPanel; giving it another
  // class would make this call undefined.
  static_cast<RoundedPanel*>(m_banner)->setFill(good ? kCleanupGreen : kCleanupRed);
  m_bannerSymbol->setSymbol(good ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill"));
  m_bannerText->setText(text);
  m_banner->adjustSize();
  placeBanner();
  m_banner->show();
  m_banner->raise();
  // Only the newest message's timer hides it.
  const quint64 serial = ++m_bannerSerial;
  // With messages at 0 ms and 1000 ms, the first timer fires at 1500 ms, finds a newer serial and
  // does nothing; the second hides the banner at 2500 ms.
  Dispatch::mainAfter(1500, this, [this, serial] {
    if (serial == m_bannerSerial) m_banner->hide();
  });
}

// isHidden reflects only the banner's own flag, so the answer doesn't depend on whether the page
// around it is visible.
bool CleanupView::isTempMessageShown() const { return !m_banner->isHidden(); }
QString CleanupView::tempMessage() const { return m_bannerText->text(); }

// Measures the banner unwrapped first and wraps only if that is too wide, then centres it.
// Starting from the unwrapped state lets a banner that was wrapped on a narrow page return to one
// line when the page grows.
void CleanupView::placeBanner() {
  if (!m_banner) return;
  // On a page narrower than the message, the text wraps inside the page
  // rather than the banner running off both sides.
  m_bannerText->setWordWrap(false);
  // Drops the layout's cached size, which may still belong to the previous text or wrap mode.
  m_banner->layout()->invalidate();
  QSize s = m_banner->sizeHint();
  // Leaves 4 pixels on each side; the lower bound of 1 keeps the width positive on a tiny page.
  const int room = std::max(1, width() - 8);
  if (s.width() > room) {
    m_bannerText->setWordWrap(true);
    m_banner->layout()->invalidate();
    // For a page 300 wide and a hint of 420 by 40, the width becomes 292 and the height whatever
    // the wrapped text needs, but at least 40.
    s = QSize(room, std::max(s.height(), m_banner->layout()->totalHeightForWidth(room)));
  }
  // On a page of 800 by 600, a banner of 300 by 40 lands at (250, 280).
  m_banner->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
}

// Explains why no clean is offered, and reports files left out of the match. The result is empty
// before an analysis and when there is nothing to explain; refresh then hides the line.
QString CleanupView::noticeText() const {
  if (!m_analysis.isAnalyzed) return {};
  QStringList lines;
  if (!cleanOffered()) {
    switch (RawCleanup::noticeFor(m_analysis)) {
      case RawCleanup::Notice::noMatches:
        lines << QStringLiteral("两个文件夹里，没有匹配的内容，请再检查一下\nJPG: %1\nRAW: %2")
                     .arg(m_analysis.jpgFolder, m_analysis.rawFolder);
        break;
      case RawCleanup::Notice::fewMatches: lines << QStringLiteral("匹配数量较少（≤3），为防误删暂不提供清理"); break;
      case RawCleanup::Notice::nothingToClean: lines << QStringLiteral("未发现可清理的RAW文件"); break;
      case RawCleanup::Notice::none: break;
    }
  }
  // Left out of the match and never offered for the Trash.
  if (m_analysis.undecodable > 0)
    lines << QStringLiteral("%1 个文件未参与匹配：").arg(m_analysis.undecodable) + FolderLoad::notUtf8Reason();
  // The no-match text already holds three lines, so together with the left-out files the notice
  // reaches four.
  return lines.join(QLatin1Char('\n'));
}

// Throws away all rows and builds them again from m_history. Visibility of the panel is left to
// refresh.
void CleanupView::rebuildHistory() {
  while (QLayoutItem* item = m_historyRows->takeAt(0)) {
    // Deleting a layout item doesn't delete its widget, so the row goes first. The closing stretch
    // has no widget, and deleting null does nothing.
    delete item->widget();
    delete item;
  }
  QWidget* host = m_historyRows->parentWidget();
  const QLocale locale;
  // The index is signed so that it can reach -1 and end the loop; an empty history starts at -1
  // and adds no rows.
  for (qsizetype i = m_history.size() - 1; i >= 0; --i) {
    const HistoryEntry& e = m_history[i];
    auto* row = new RoundedPanel(SystemColors::windowBackground(), 8, host);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(10, 8, 10, 8);
    h->setSpacing(10);
    h->addWidget(new SymbolLabel(e.success ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill"),
                                 18, e.success ? kCleanupGreen : kCleanupRed, row),
                 0, Qt::AlignTop);
    auto* col = new QVBoxLayout();
    col->setSpacing(2);
    col->addWidget(plainLabel(e.success ? QStringLiteral("清理成功") : QStringLiteral("清理失败"), ChromeFonts::headline(),
                              e.success ? kCleanupGreen : kCleanupRed, row));
    // A failed run that moved nothing shows no line about freed space.
    if (e.cleanedFilesCount > 0 || e.success)
      col->addWidget(plainLabel(QStringLiteral("释放空间: ") + ToolText::megaGigaBytes(e.freedSpace),
                                ChromeFonts::caption(), SystemColors::label(), row));
    if (!e.success)
      col->addWidget(plainLabel(QStringLiteral("%1（已移到回收站 %2 个，失败 %3 个）")
                                    .arg(e.message)
                                    .arg(e.cleanedFilesCount)
                                    .arg(e.failedCount),
                                ChromeFonts::caption(), SystemColors::label(), row));
    col->addWidget(plainLabel(locale.toString(e.timestamp, QLocale::ShortFormat), ChromeFonts::caption(),
                              SystemColors::secondaryLabel(), row));
    h->addLayout(col, 1);
    // Only a successful row has the count on the right; a failed one gives its moved and failed
    // counts in the text above.
    if (e.success)
      h->addWidget(plainLabel(QStringLiteral("%1 个文件").arg(e.cleanedFilesCount), ChromeFonts::subheadline(),
                              SystemColors::secondaryLabel(), row),
                   0, Qt::AlignVCenter);
    m_historyRows->addWidget(row);
  }
  // Pushes few rows to the top. The clearing loop removes it along with the rows, so each rebuild
  // adds it again.
  m_historyRows->addStretch(1);
}

// Derives the widgets' content and visibility from the members and changes no state itself, so it
// can be called as often as needed.
void CleanupView::refresh() {
  m_jpgZone->setPath(m_jpgFolder);
  m_rawZone->setPath(m_rawFolder);
  m_analyze->setBusy(m_analyzing);
  m_analyze->setEnabled(!m_jpgFolder.isEmpty() && !m_rawFolder.isEmpty() && !m_analyzing);
  const RawCleanup::Analysis& a = m_analysis;
  m_display->setVisible(a.isAnalyzed);
  // Shown only when at least one RAW file matched and none is left over; two folders without any
  // match don't earn it.
  m_checkmark->setVisible(a.unmatchedFiles.isEmpty() && !a.matchedFiles.isEmpty());
  m_numbers[0]->setText(QStringLiteral("文件数量: %1 个").arg(a.jpgFiles.size()));
  m_numbers[1]->setText(QStringLiteral("总大小: ") + ToolText::megaGigaBytes(a.jpgTotalSize));
  m_numbers[2]->setText(QStringLiteral("匹配数量: %1 个").arg(a.matchedFiles.size()));
  m_numbers[3]->setText(QStringLiteral("匹配大小: ") + ToolText::megaGigaBytes(a.matchedTotalSize));
  m_numbers[4]->setText(QStringLiteral("原始数量: %1 个").arg(a.rawFiles.size()));
  m_numbers[5]->setText(QStringLiteral("原始大小: ") + ToolText::megaGigaBytes(a.rawTotalSize));
  m_numbers[6]->setText(QStringLiteral("清理数量: %1 个").arg(a.unmatchedFiles.size()));
  m_numbers[7]->setText(QStringLiteral("可释放: ") + ToolText::megaGigaBytes(a.unmatchedTotalSize));
  const bool offered = cleanOffered();
  // Changing a folder during a clean hides this button, while the progress bar below follows
  // m_cleaning alone and stays until the run ends.
  m_clean->setVisible(offered);
  m_clean->setBusy(m_cleaning);
  m_clean->setEnabled(!m_cleaning);
  m_noticeText->setText(noticeText());
  // Tests the text just set on the label, so the line above has to run first.
  m_notice->setVisible(a.isAnalyzed && !m_noticeText->text().isEmpty());
  m_progressBlock->setVisible(m_cleaning);
  m_progressBlock->setFraction(m_progress);
  m_historyPanel->setVisible(!m_history.isEmpty());
}
