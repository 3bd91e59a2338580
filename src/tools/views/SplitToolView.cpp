/*
 * Takes a source folder, runs SplitTool on it and shows progress and outcome. The line edit holds
 * the source: the picker and the drop zone write to it through setSourceFolder, and its
 * textChanged signal passes the change to the zone and to refresh. startSplit gives
 * SplitTool::runAsync two callbacks: one moves the bar, the other stores the result, fills the
 * completion box and emits splitFinished. refresh works out what is visible and enabled from
 * m_processing, m_completed and the field, so it has to run after those flags change.
 */
#include "tools/views/SplitToolView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QShortcut>
#include <QVBoxLayout>

#include "platform/Log.h"
#include "services/files/PathUtils.h"
#include "tools/views/FolderPickerField.h"
#include "ui/ChromeWidgets.h"
#include "ui/FolderPicker.h"
#include "ui/SystemColors.h"

namespace {
const QColor kSplitToolGreen(0x30, 0xB0, 0x50);
const QColor kSplitToolOrange(0xFF, 0x9F, 0x0A);  // a run with failures

QColor splitTinted(QColor c) {
  c.setAlphaF(0.10f);
  return c;
}

// Changes just the WindowText role on a copy of the palette; statusColor() reads the colour back
// from that same role.
void splitToolTextColor(QLabel* label, const QColor& color) {
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, color);
  label->setPalette(pal);
}
}  // namespace

SplitToolView::SplitToolView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("splitToolView"));
  // A plain child widget paints no background of its own; filling it with the Base role gives the
  // screen its own surface.
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(10);

  column->addWidget(plainLabel(QStringLiteral("数据分割"), ChromeFonts::system(17, QFont::DemiBold),
                               SystemColors::label(), this));

  auto* zoneRow = new QHBoxLayout();
  zoneRow->setContentsMargins(20, 0, 20, 0);
  m_zone = new FolderDropZone(QStringLiteral("folder.badge.plus"), SystemColors::accent(), 28,
                              QStringLiteral("拖拽文件夹到此处 或 点击下方按钮选择"), QStringLiteral("选择文件夹"), 140,
                              this);
  // Both ways in end at setSourceFolder: a drop directly, a click by way of the picker.
  connect(m_zone, &FolderDropZone::chooseClicked, this, &SplitToolView::chooseSourceFolder);
  connect(m_zone, &FolderDropZone::folderDropped, this, &SplitToolView::setSourceFolder);
  zoneRow->addWidget(m_zone);
  column->addLayout(zoneRow);

  auto* sourceRow = new QHBoxLayout();
  sourceRow->setSpacing(6);
  sourceRow->addWidget(plainLabel(QStringLiteral("来源:"), ChromeFonts::body(), SystemColors::label(), this));
  m_source = new QLineEdit(this);
  m_source->setPlaceholderText(QStringLiteral("选择来源文件夹路径"));
  m_source->setClearButtonEnabled(true);
  // Typing changes the source without touching the status line.
  connect(m_source, &QLineEdit::textChanged, this, [this] {
    // The zone gets the text as typed, while sourceFolder() trims it, so a field holding blanks
    // alone still leaves the start button disabled.
    m_zone->setPath(m_source->text());
    refresh();
  });
  sourceRow->addWidget(m_source, 1);
  column->addLayout(sourceRow);

  m_start = ToolButtons::prominent(QStringLiteral("开始分割"), this);
  connect(m_start, &QAbstractButton::clicked, this, &SplitToolView::startSplit);
  column->addWidget(m_start, 0, Qt::AlignLeft);

  m_status = plainLabel(QStringLiteral("等待设置..."), ChromeFonts::caption2(), SystemColors::secondaryLabel(), this);
  m_status->setObjectName(QStringLiteral("splitStatus"));
  m_status->setWordWrap(true);
  column->addWidget(m_status);

  auto* box = new RoundedPanel(splitTinted(kSplitToolGreen), 8, this);
  m_doneBox = box;
  auto* boxColumn = new QVBoxLayout(box);
  boxColumn->setContentsMargins(8, 8, 8, 8);
  boxColumn->setSpacing(8);
  auto* firstRow = new QHBoxLayout();
  firstRow->setSpacing(8);
  m_doneSymbol = new SymbolLabel(QStringLiteral("checkmark.circle.fill"), 16, kSplitToolGreen, box);
  firstRow->addWidget(m_doneSymbol, 0, Qt::AlignTop);
  m_doneText = plainLabel(QString(), ChromeFonts::subheadline(), SystemColors::label(), box);
  m_doneText->setObjectName(QStringLiteral("splitCompletedMessage"));
  m_doneText->setWordWrap(true);
  m_doneText->setTextInteractionFlags(Qt::TextSelectableByMouse);
  firstRow->addWidget(m_doneText, 1);
  boxColumn->addLayout(firstRow);
  m_browse = ToolButtons::bordered(QStringLiteral("浏览目标文件夹"), box);
  connect(m_browse, &QAbstractButton::clicked, this, &SplitToolView::openResultFolder);
  boxColumn->addWidget(m_browse, 0, Qt::AlignHCenter);
  column->addWidget(m_doneBox);

  m_progressRow = new QWidget(this);
  auto* progress = new QHBoxLayout(m_progressRow);
  progress->setContentsMargins(0, 0, 0, 0);
  progress->setSpacing(8);
  m_progressBar = new QProgressBar(m_progressRow);
  // The bar counts in thousandths of the run, so a fraction of 0.375 is set as 375.
  m_progressBar->setRange(0, 1000);
  m_progressBar->setTextVisible(false);
  m_progressBar->setMaximumWidth(240);
  m_progressBar->setFixedHeight(6);
  progress->addWidget(m_progressBar, 1);
  m_percent = plainLabel(QString(), ChromeFonts::caption2(), SystemColors::secondaryLabel(), m_progressRow);
  progress->addWidget(m_percent);
  progress->addStretch(1);
  column->addWidget(m_progressRow);
  column->addStretch(1);

  // Return starts the split, or opens the result once one is shown.
  auto* ret = new QShortcut(QKeySequence(Qt::Key_Return), this);
  // The shortcut works while the focus is in this view or one of its children, the path field
  // included, and leaves Return alone elsewhere in the window.
  ret->setContext(Qt::WidgetWithChildrenShortcut);
  connect(ret, &QShortcut::activated, this, [this] {
    if (m_start->isEnabled())
      startSplit();
    else if (m_completed)
      openResultFolder();
  });
  // Has to come last, as refresh uses the button, the box and the progress row. With no source yet
  // it disables the button and hides the other two.
  refresh();
}

QString SplitToolView::sourceFolder() const { return m_source->text().trimmed(); }
QString SplitToolView::statusText() const { return m_status->text(); }
QString SplitToolView::completedMessage() const { return m_doneText->text(); }
QColor SplitToolView::statusColor() const { return m_status->palette().color(QPalette::WindowText); }
QString SplitToolView::completedSymbol() const { return m_doneSymbol->symbol(); }

// Text and colour are set together, so an ordinary message after a failed run also takes the
// warning colour away.
void SplitToolView::setStatus(const QString& text, bool warning) {
  m_status->setText(text);
  splitToolTextColor(m_status, warning ? kSplitToolOrange : SystemColors::secondaryLabel());
}

// Setting a different text emits textChanged, so the zone and the start button are up to date
// before the status line is written. The same path again emits nothing, yet the status line is
// still set.
void SplitToolView::setSourceFolder(const QString& path) {
  m_source->setText(path);
  setStatus(QStringLiteral("来源设置为：") + path);
}

void SplitToolView::chooseSourceFolder() {
  FolderPicker::Options options;
  options.objectName = QStringLiteral("splitSourcePicker");
  QPointer<SplitToolView> self(this);
  // The picker may answer after this view is gone; the QPointer is null by then. A missing or
  // empty answer leaves the source as it was.
  FolderPicker::pick(window(), options, [self](std::optional<QString> folder) {
    if (self && folder && !folder->isEmpty()) self->setSourceFolder(*folder);
  });
}

void SplitToolView::startSplit() {
  const QString source = sourceFolder();
  if (source.isEmpty()) {
    setStatus(QStringLiteral("请选择来源文件夹"));
    return;
  }
  // The disabled button already stops a second click, but this method is public, so a direct call
  // during a run must be turned away here too.
  if (m_processing) return;
  m_processing = true;
  m_progress = 0;
  setStatus(QStringLiteral("开始分割：") + source + QStringLiteral(" → ") + source);
  // Locks the button and shows the progress row at zero before the run can report anything.
  refresh();
  SplitTool::runAsync(
      source, QString(), this,
      [this](int done, int total) {
        // One operand is made a double first, or the integer division would give 0 until the end:
        // 3 of 8 gives 0.375. A total of 0 counts as no progress. Keeping the fraction in
        // m_progress lets refresh set the same value again.
        m_progress = total > 0 ? double(done) / total : 0;
        m_progressBar->setValue(int(m_progress * 1000));
        m_percent->setText(ToolText::percent(m_progress));
      },
      [this](const SplitTool::Result& r) {
        m_processing = false;
        m_last = r;
        // Only a run that moved something shows its result folder; one with
        // failures says so in the warning colour, never as done.
        m_completed = !r.failedOutright();
        // The warning colour covers partial runs as well as those that failed outright.
        setStatus(SplitTool::statusText(r), !r.complete());
        if (m_completed) {
          m_doneText->setText(SplitTool::completionText(r));
          // The box is reused from run to run, so fill, symbol and symbol colour are set in both
          // cases; otherwise a complete run after a partial one would stay orange.
          m_doneBox->setFill(splitTinted(r.partial() ? kSplitToolOrange : kSplitToolGreen));
          m_doneSymbol->setSymbol(r.partial() ? QStringLiteral("exclamationmark.triangle.fill")
                                              : QStringLiteral("checkmark.circle.fill"));
          m_doneSymbol->setColor(r.partial() ? kSplitToolOrange : kSplitToolGreen);
        }
        for (const QString& line : r.messages) Log::line(line);
        refresh();
        // Emitted last, so that listeners already see the new result, the cleared processing flag
        // and the updated widgets.
        emit splitFinished();
      });
}

void SplitToolView::openResultFolder() {
  // Falls back to the source when the last result names no folder, as before the first run.
  const QString folder = m_last.resultFolder.isEmpty() ? sourceFolder() : m_last.resultFolder;
  if (!folder.isEmpty()) PathUtils::showFolder(folder);
}

void SplitToolView::refresh() {
  m_start->setText(m_processing ? QStringLiteral("处理中...") : QStringLiteral("开始分割"));
  m_start->setEnabled(!sourceFolder().isEmpty() && !m_processing);
  m_doneBox->setVisible(m_completed);
  m_progressRow->setVisible(m_processing);
  m_progressBar->setValue(int(m_progress * 1000));
  m_percent->setText(ToolText::percent(m_progress));
}
