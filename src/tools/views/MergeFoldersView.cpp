/*
 * Lets the user pick a source and an output folder, counts what the source holds, then copies it
 * in the background and reports the outcome. The work is done by MergeFolders, whose callbacks
 * store their results in members and then call refresh(), which derives the state of the buttons,
 * counts and progress from those members. Choosing a source starts an analysis, and the merge
 * button stays disabled until one has finished and an output is set. m_generation sorts out
 * overlapping analyses, and m_merging keeps a second merge from starting.
 */
#include "tools/views/MergeFoldersView.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "services/files/PathUtils.h"
#include "tools/views/FolderPickerField.h"
#include "ui/ChromeWidgets.h"
#include "ui/ModalAlert.h"
#include "ui/SystemColors.h"

// Each field has its own key, so the source and output pickers reopen at separate places. Renaming
// a key forgets the location stored under it.
QString MergeFoldersView::sourceLocationKey() { return QStringLiteral("MergeFoldersView_Source_LastLocation"); }
QString MergeFoldersView::outputLocationKey() { return QStringLiteral("MergeFoldersView_Output_LastLocation"); }

MergeFoldersView::MergeFoldersView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("mergeFoldersView"));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(20);

  // Header.
  auto* header = new QHBoxLayout();
  header->setSpacing(12);
  header->addWidget(new SymbolLabel(QStringLiteral("folder.badge.plus"), 36, SystemColors::accent(), this));
  auto* titles = new QVBoxLayout();
  titles->setSpacing(4);
  titles->addWidget(plainLabel(QStringLiteral("合并文件夹"), ChromeFonts::system(17, QFont::Bold), SystemColors::label(),
                               this));
  titles->addWidget(plainLabel(QStringLiteral("将源文件夹下各子文件夹中的图像汇总到目标输出位置"), ChromeFonts::caption(),
                               SystemColors::secondaryLabel(), this));
  header->addLayout(titles);
  header->addStretch(1);
  column->addLayout(header);

  // Folders.
  auto* folders = new QVBoxLayout();
  folders->setSpacing(12);
  m_source = new FolderPickerField(QStringLiteral("源文件夹"), sourceLocationKey(),
                                   QStringLiteral("选择包含多个子文件夹的上级目录"), true, this);
  m_source->setObjectName(QStringLiteral("mergeSourceField"));
  // startAnalysis() reads the folder back from the field, so the signal's argument is not needed.
  connect(m_source, &FolderPickerField::folderSelected, this, [this] { startAnalysis(); });
  folders->addWidget(m_source);
  auto* outputRow = new QHBoxLayout();
  outputRow->setSpacing(8);
  m_output = new FolderPickerField(QStringLiteral("输出文件夹"), outputLocationKey(),
                                   QStringLiteral("选择合并后的输出位置"), true, this);
  m_output->setObjectName(QStringLiteral("mergeOutputField"));
  connect(m_output, &FolderPickerField::folderSelected, this, [this] { refresh(); });
  outputRow->addWidget(m_output, 1);
  m_makeOutput = ToolButtons::bordered(QStringLiteral("自动生成"), this);
  m_makeOutput->setToolTip(QStringLiteral("基于源文件夹创建 <源>_MERGED（存在则追加数字后缀）"));
  connect(m_makeOutput, &QAbstractButton::clicked, this, &MergeFoldersView::makeOutputFolder);
  auto* makeColumn = new QVBoxLayout();
  // The stretch above and the margin below bring the button down beside the field's row instead of
  // its title.
  makeColumn->setContentsMargins(0, 0, 0, 10);
  makeColumn->addStretch(1);
  makeColumn->addWidget(m_makeOutput);
  outputRow->addLayout(makeColumn);
  folders->addLayout(outputRow);
  auto* namingRow = new QHBoxLayout();
  namingRow->setSpacing(8);
  namingRow->addWidget(plainLabel(QStringLiteral("输出命名格式"), ChromeFonts::subheadline(),
                                  SystemColors::secondaryLabel(), this));
  m_naming = new QLineEdit(MergeFolders::defaultNamingFormat(), this);
  m_naming->setPlaceholderText(QStringLiteral("例如：#子文件夹-#文件名"));
  m_naming->setMinimumHeight(28);
  // Connected after the default text is in place, so refresh() is not called while the widgets
  // created further down are still null.
  connect(m_naming, &QLineEdit::textChanged, this, [this] { refresh(); });
  namingRow->addWidget(m_naming, 1);
  folders->addLayout(namingRow);
  column->addLayout(folders);

  // Actions.
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  m_analyze = ToolButtons::bordered(QStringLiteral("分析汇总"), this);
  connect(m_analyze, &QAbstractButton::clicked, this, &MergeFoldersView::startAnalysis);
  buttons->addWidget(m_analyze);
  m_merge = ToolButtons::prominent(QStringLiteral("开始合并"), this);
  connect(m_merge, &QAbstractButton::clicked, this, &MergeFoldersView::startMerge);
  buttons->addWidget(m_merge);
  // Sits in the same row as the merge button; refresh() shows one or the other depending on
  // m_merging.
  m_mergeBusy = new QWidget(this);
  auto* busy = new QHBoxLayout(m_mergeBusy);
  busy->setContentsMargins(0, 0, 0, 0);
  busy->setSpacing(8);
  m_progressBar = new QProgressBar(m_mergeBusy);
  // A thousand steps let the bar move in tenths of a percent; the fraction in m_progress is
  // multiplied to match.
  m_progressBar->setRange(0, 1000);
  m_progressBar->setTextVisible(false);
  m_progressBar->setFixedSize(120, 6);
  busy->addWidget(m_progressBar);
  busy->addWidget(plainLabel(QStringLiteral("合并中…"), ChromeFonts::body(), SystemColors::label(), m_mergeBusy));
  buttons->addWidget(m_mergeBusy);
  m_reveal = ToolButtons::bordered(QStringLiteral("在文件管理器中查看"), this);
  connect(m_reveal, &QAbstractButton::clicked, this, &MergeFoldersView::revealOutput);
  buttons->addWidget(m_reveal);
  buttons->addStretch(1);
  column->addLayout(buttons);

  auto* box = new RoundedPanel(SystemColors::controlBackground(), 8, this, 1);
  box->setObjectName(QStringLiteral("mergeAnalysisBox"));
  auto* boxRow = new QHBoxLayout(box);
  boxRow->setContentsMargins(14, 12, 14, 12);
  auto* lines = new QVBoxLayout();
  lines->setSpacing(6);
  lines->addWidget(plainLabel(QStringLiteral("分析汇总"), ChromeFonts::headline(), SystemColors::label(), box));
  // The reference to the pointer is what stores each new label in m_counts. refresh() fills them
  // by index: subfolders, images, total size.
  for (QLabel*& l : m_counts) {
    l = plainLabel(QString(), ChromeFonts::body(), SystemColors::label(), box);
    lines->addWidget(l);
  }
  boxRow->addLayout(lines);
  boxRow->addStretch(1);
  column->addWidget(box);

  m_status = plainLabel(QString(), ChromeFonts::caption(), SystemColors::secondaryLabel(), this);
  m_status->setObjectName(QStringLiteral("mergeStatus"));
  m_status->setWordWrap(true);
  // Lets the user copy a path or an error out of the status line.
  m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(m_status);
  column->addStretch(1);
  // Touches nearly every widget above, so it has to come after they are all created.
  refresh();
}

// The folders and the format live in the widgets themselves, with no second copy in a member to
// keep in step.
QString MergeFoldersView::sourceFolder() const { return m_source->folder(); }
QString MergeFoldersView::outputFolder() const { return m_output->folder(); }
QString MergeFoldersView::namingFormat() const { return m_naming->text(); }
QString MergeFoldersView::statusText() const { return m_status->text(); }

// setFolder() sends no folderSelected(), so the analysis is started here by hand. The refresh()
// also covers an empty path, for which no analysis starts.
void MergeFoldersView::setSourceFolder(const QString& path) {
  m_source->setFolder(path);
  if (!path.isEmpty()) startAnalysis();
  refresh();
}

void MergeFoldersView::setOutputFolder(const QString& path) {
  m_output->setFolder(path);
  refresh();
}

// An empty text hides the label, so it takes no room in the column.
void MergeFoldersView::setStatus(const QString& text) {
  m_status->setText(text);
  m_status->setVisible(!text.isEmpty());
}

void MergeFoldersView::startAnalysis() {
  const QString source = sourceFolder();
  if (source.isEmpty()) return;
  m_analyzing = true;
  // The counts of the former source are cleared at once, so they are not shown beside the new
  // folder while it is being read.
  m_analysis = MergeFolders::Analysis();
  setStatus(QString());
  // Each run takes the next number, and the callback keeps its own copy to compare. If run 1
  // answers after run 2 has started, 1 differs from 2 and the answer is dropped.
  const quint64 generation = ++m_generation;
  refresh();
  MergeFolders::analyzeAsync(source, this, [this, generation](const MergeFolders::Analysis& a) {
    // m_analyzing is left true here, because it now belongs to the newer run.
    if (generation != m_generation) return;  // a newer analysis runs
    m_analysis = a;
    m_analyzing = false;
    // A folder left out is said here, before a merge is refused for it.
    setStatus(a.unreadable.isEmpty() ? QStringLiteral("分析完成")
                                     : QStringLiteral("分析完成，但无法读取：") + a.unreadable +
                                           QStringLiteral("，其中的图像未计入，合并前请先处理"));
    refresh();
    // Sent after refresh(), so a listener finds the counts and buttons up to date.
    emit analysisFinished();
  });
}

void MergeFoldersView::makeOutputFolder() {
  const QString source = sourceFolder();
  if (source.isEmpty()) {
    setStatus(QStringLiteral("请先选择源文件夹"));
    return;
  }
  // refresh() knows nothing of a folder being created and sets this button from the source,
  // analysis and merge state alone, so both ends of the callback call it to enable the button
  // again.
  m_makeOutput->setEnabled(false);
  MergeFolders::makeOutputFolderAsync(source, this, [this](const MergeFolders::OutputFolder& out) {
    if (!out.ok()) {
      setStatus(QStringLiteral("创建输出文件夹失败：") + out.error);
      refresh();
      return;
    }
    // Only the field changes here; the remembered location and the buttons are brought up to date
    // separately below.
    m_output->setFolder(out.path);
    // Makes the reveal button appear for the new folder even before anything is merged into it.
    m_lastOutput = out.path;
    // Stores the parent, as a choice by the user would: for "/p/A_MERGED" the next output picker
    // opens at "/p".
    UserDefaults::standard().set(outputLocationKey(), QFileInfo(out.path).path());
    setStatus(QStringLiteral("已生成输出文件夹：") + QFileInfo(out.path).fileName());
    refresh();
  });
}

void MergeFoldersView::startMerge() {
  const QString source = sourceFolder();
  const QString output = outputFolder();
  // The buttons already prevent these cases, but the method is public and can be called directly.
  if (source.isEmpty() || output.isEmpty() || m_merging) return;
  QString why;
  // Checked before m_merging is set, so a rejected format leaves the screen ready for another try.
  if (!MergeFolders::isValidNamingFormat(namingFormat(), &why)) {
    setStatus(QStringLiteral("合并失败：") + why);
    return;
  }
  // Set before refresh(), which swaps the merge button for the progress bar and disables the
  // analysis and folder creation buttons.
  m_merging = true;
  m_progress = 0;
  m_mergedCount = 0;
  setStatus(QString());
  refresh();
  MergeFolders::runAsync(
      source, output, namingFormat(), this,
      [this](int done, int total) {
        // No total counts as no progress, which avoids a division by zero. 3 of 8 gives 0.375 and
        // puts the bar at 375.
        m_progress = total > 0 ? double(done) / total : 0;
        m_progressBar->setValue(int(m_progress * 1000));
      },
      [this](const MergeFolders::Result& r) { finishMerge(r); });
}

// Ends a run whether it succeeded or not. The members are settled first, then the screen, then the
// signal, and the question comes last because it waits for the user.
void MergeFoldersView::finishMerge(const MergeFolders::Result& r) {
  m_merging = false;
  m_last = r;
  // Counts the files copied, so failures are not part of mergedCount().
  m_mergedCount = r.copied;
  // The file manager is offered for a folder that holds what this run wrote;
  // a refused run, or one that copied nothing, has nothing to show.
  m_lastOutput = r.copied > 0 ? r.outputFolder : QString();
  // The folder made for the refused run is gone again: the field says so.
  if (r.outputRemoved && outputFolder() == r.outputFolder) m_output->setFolder(QString());
  for (const QString& line : r.messages) Log::line(line);
  setStatus(MergeFolders::doneText(r));
  refresh();
  // Sent before the question, so listeners do not have to wait for its answer.
  emit mergeFinished();
  // The offer says the merge is done: not after a run with failures, whose
  // status line says why.
  const QString output = outputFolder();
  // The output was read after the field may have been cleared above, so a removed folder is not
  // offered either.
  if (!r.complete() || output.isEmpty()) return;
  ModalAlert alert;
  alert.title = QStringLiteral("合并完成，是否用 PROFESSOR 模式浏览？");
  alert.message = output;
  alert.buttons = {QStringLiteral("打开"), QStringLiteral("取消")};
  // 0 is the first entry of alert.buttons, the one that opens; any other result posts nothing.
  // From here on only the local copy of the path is used.
  if (alert.run(this) == 0)
    NotificationCenter::defaultCenter().post(QStringLiteral("NavigateToProfessorWithFolder"),
                                             QVariant(QUrl::fromLocalFile(output)));
}

void MergeFoldersView::revealOutput() {
  // Uses the folder last created or written into, which may differ from the one now in the output
  // field.
  if (!m_lastOutput.isEmpty()) PathUtils::revealPaths({m_lastOutput});
}

// The one place that turns the members into widget state. It starts no work and can be called at
// any time after construction, so whatever changes a member calls it afterwards.
void MergeFoldersView::refresh() {
  const bool hasSource = !sourceFolder().isEmpty();
  m_makeOutput->setEnabled(hasSource && !m_analyzing && !m_merging);
  m_analyze->setText(m_analyzing ? QStringLiteral("分析中…") : QStringLiteral("分析汇总"));
  // Stays enabled during an analysis: another click starts a newer run, and the older answer is
  // then ignored.
  m_analyze->setEnabled(hasSource && !m_merging);
  m_merge->setVisible(!m_merging);
  // The need for a finished analysis is enforced here and not in startMerge().
  m_merge->setEnabled(m_analysis.analyzed && !outputFolder().isEmpty() && !m_analyzing && !m_merging);
  m_mergeBusy->setVisible(m_merging);
  m_progressBar->setValue(int(m_progress * 1000));
  m_reveal->setVisible(!m_lastOutput.isEmpty());
  m_counts[0]->setText(QStringLiteral("子文件夹数量：%1").arg(m_analysis.subfolderCount));
  m_counts[1]->setText(QStringLiteral("图像总数量：%1").arg(m_analysis.imageFileCount));
  m_counts[2]->setText(QStringLiteral("文件总容量：") + MergeFolders::formatBytes(m_analysis.totalBytes));
  // Hides the label at construction, before setStatus() has ever run.
  m_status->setVisible(!m_status->text().isEmpty());
}
