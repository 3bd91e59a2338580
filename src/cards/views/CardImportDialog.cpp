/*
 * Shows what a card scan found and asks which roll should receive it. The constructor fills the
 * summary from the scan and builds one row per existing roll plus a row for a new one. The choice
 * lives in m_isCreatingNewRoll, m_selectedRollNumber and m_nextRollNumber; whoever changes them
 * calls refreshRows() to bring the rows in line. Activating the window and confirming a new roll
 * both read the destination folder again, asynchronously, to renew the new roll's number. The
 * outcome leaves through the confirm or cancel callback, and the sheet does not close itself.
 */
#include "cards/views/CardImportDialog.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "cards/views/StorageStyle.h"
#include "cards/views/StorageTexts.h"
#include "ui/Icons.h"

namespace {

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// Pads to two digits: 3 gives "roll03" and 12 gives "roll12".
QString rollName(int n) { return QStringLiteral("roll%1").arg(n, 2, 10, QLatin1Char('0')); }

}  // namespace

CardImportDialog::CardImportDialog(const QString& sourcePath, const QString& destinationBasePath,
                                   const CardImportService::NewFileInfo& newFiles, Confirm onConfirm,
                                   std::function<void()> onCancel, QWidget* parent)
    : QDialog(parent),
      m_sourcePath(sourcePath),
      m_destinationBasePath(destinationBasePath),
      m_newFiles(newFiles),
      m_onConfirm(std::move(onConfirm)),
      m_onCancel(std::move(onCancel)) {
  using namespace StorageStyle;
  setObjectName(QStringLiteral("cardImportDialog"));
  setWindowTitle(QStringLiteral("导入新文件"));
  QVBoxLayout* layout = sheetBody(this, 16);

  layout->addWidget(label(QStringLiteral("导入新文件"), headline(), primaryText(), this));
  layout->addWidget(divider(this));

  auto* summary = new QFrame(this);
  summary->setObjectName(QStringLiteral("importSummary"));
  summary->setStyleSheet(QStringLiteral("QFrame#importSummary { background: rgba(0,122,255,26); border-radius: 8px; }"));
  auto* summaryLayout = new QVBoxLayout(summary);
  summaryLayout->setSpacing(8);
  summaryLayout->setContentsMargins(12, 12, 12, 12);
  summaryLayout->addWidget(label(QStringLiteral("新文件信息："), subheadline(QFont::DemiBold), primaryText(), summary));
  auto* columns = new QHBoxLayout();
  columns->setSpacing(16);
  const QList<QPair<QString, qsizetype>> counts = {{QStringLiteral("JPG"), newFiles.jpgFiles.size()},
                                                    {QStringLiteral("RAW"), newFiles.rawFiles.size()},
                                                    {QStringLiteral("视频"), newFiles.videoFiles.size()}};
  for (const auto& [name, count] : counts) {
    // Kinds without files get no column: 120 JPG, no RAW and 3 videos leave "JPG 120" and "视频 3".
    if (count == 0) continue;
    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    column->addWidget(label(name, caption(), secondaryText(), summary));
    column->addWidget(label(QString::number(count), headline(), primaryText(), summary));
    columns->addLayout(column);
    m_summaryColumns << name + QLatin1Char(' ') + QString::number(count);
  }
  columns->addStretch(1);
  summaryLayout->addLayout(columns);
  auto* size = new QHBoxLayout();
  m_totalSizeText = CardImportService::formatFileSize(newFiles.totalSize);
  size->addWidget(label(QStringLiteral("总容量："), caption(), secondaryText(), summary));
  size->addWidget(label(m_totalSizeText, caption(QFont::Medium), primaryText(), summary));
  size->addStretch(1);
  summaryLayout->addLayout(size);
  // What stays on the card is said, never left behind in silence.
  m_notes = StorageTexts::importNotes(sourcePath, newFiles);
  for (const QString& note : std::as_const(m_notes)) {
    // The colour counts on importNotes() putting the line on unreadable parts last; with another
    // order there, the wrong line would turn orange.
    const bool unread = note == m_notes.last() && !newFiles.unreadable.isEmpty();
    auto* line = label(note, caption(), unread ? orange() : secondaryText(), summary);
    line->setWordWrap(true);
    summaryLayout->addWidget(line);
  }
  layout->addWidget(summary);

  auto* rollSection = new QVBoxLayout();
  rollSection->setSpacing(8);
  rollSection->addWidget(label(QStringLiteral("选择导入位置："), subheadline(QFont::DemiBold), primaryText(), this));
  auto* choice = new QFrame(this);
  choice->setObjectName(QStringLiteral("rollChoice"));
  choice->setStyleSheet(QStringLiteral("QFrame#rollChoice { background: rgba(142,142,147,26); border-radius: 6px; }"));
  m_choiceBox = new QVBoxLayout(choice);
  m_choiceBox->setSpacing(4);
  m_choiceBox->setContentsMargins(8, 8, 8, 8);
  rollSection->addWidget(choice);
  layout->addLayout(rollSection);
  layout->addWidget(divider(this));

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  m_cancelButton = new QPushButton(QStringLiteral("取消"), this);
  m_cancelButton->setAutoDefault(false);
  // Goes through reject(), so the button and Esc take the same path to the cancel callback.
  connect(m_cancelButton, &QPushButton::clicked, this, &CardImportDialog::reject);
  buttons->addWidget(m_cancelButton);
  m_confirm = new QPushButton(QStringLiteral("确认导入"), this);
  m_confirm->setDefault(true);
  connect(m_confirm, &QPushButton::clicked, this, &CardImportDialog::confirm);
  buttons->addWidget(m_confirm);
  layout->addLayout(buttons);

  // On appearance: the lowest existing roll is preselected, else the new one.
  m_availableRolls = newFiles.rolls;
  m_nextRollNumber = CardImportService::nextRollNumber(m_availableRolls);
  if (!m_availableRolls.isEmpty()) {
    // Takes the first entry for the lowest, so the scan has to deliver its rolls in ascending
    // order: 1, 2 and 5 preselect 1.
    m_selectedRollNumber = m_availableRolls.first();
    m_isCreatingNewRoll = false;
  } else {
    // m_selectedRollNumber keeps its initial 1 here, which names no existing roll; read it only
    // while m_isCreatingNewRoll is false.
    m_isCreatingNewRoll = true;
  }
  // These rows are built once from the scan. Later reads of the folder change only the number on
  // the new roll row and add no rows here.
  for (int n : std::as_const(m_availableRolls)) {
    auto* row = new QPushButton(rollName(n), choice);
    row->setFlat(true);
    // refreshRows() compares this property with the selection, so the number never has to be
    // parsed out of the row's text.
    row->setProperty("rollNumber", n);
    connect(row, &QPushButton::clicked, this, [this, n] { chooseExistingRoll(n); });
    m_choiceBox->addWidget(row);
    m_rows << row;
  }
  auto* rowDivider = divider(choice);
  m_choiceBox->addSpacing(4);
  m_choiceBox->addWidget(rowDivider);
  m_choiceBox->addSpacing(4);
  m_newRollRow = new QPushButton(choice);
  m_newRollRow->setFlat(true);
  m_newRollRow->setObjectName(QStringLiteral("newRollRow"));
  connect(m_newRollRow, &QPushButton::clicked, this, &CardImportDialog::chooseNewRoll);
  m_choiceBox->addWidget(m_newRollRow);
  for (QPushButton* b : std::as_const(m_rows)) b->setStyleSheet(QStringLiteral("text-align: left; padding: 2px;"));
  m_newRollRow->setStyleSheet(QStringLiteral("text-align: left; padding: 2px;"));
  // Comes last because it needs every row in place; it also gives the new roll row its text, which
  // is empty until now.
  refreshRows();
}

void CardImportDialog::refreshRows() {
  using namespace StorageStyle;
  auto mark = [](QPushButton* row, bool chosen) {
    row->setIcon(chosen ? Icons::tinted(QStringLiteral("checkmark.circle.fill"), accent())
                        : Icons::tinted(QStringLiteral("circle"), secondaryText()));
    // The icon cannot be read back, so the mark is kept as a property too, for chosenRowText().
    row->setProperty("chosen", chosen);
  };
  for (QPushButton* row : std::as_const(m_rows))
    mark(row, !m_isCreatingNewRoll && row->property("rollNumber").toInt() == m_selectedRollNumber);
  const auto next = m_nextRollNumber;
  m_newRollRow->setText(next ? QStringLiteral("新建 ") + rollName(*next) : QStringLiteral("新建 roll --"));
  // With no number free the row can't be newly chosen. If it was chosen already and the last
  // number went meanwhile, it stays enabled, so the current choice is not shown as a disabled row.
  m_newRollRow->setEnabled(next.has_value() || m_isCreatingNewRoll);
  mark(m_newRollRow, m_isCreatingNewRoll);
}

QStringList CardImportDialog::rowTexts() const {
  QStringList texts;
  for (const QPushButton* row : m_rows) texts << row->text();
  texts << m_newRollRow->text();
  return texts;
}

// Reads the marks refreshRows() has set, not the members behind them; empty when no row is marked.
QString CardImportDialog::chosenRowText() const {
  for (const QPushButton* row : m_rows)
    if (row->property("chosen").toBool()) return row->text();
  return m_newRollRow->property("chosen").toBool() ? m_newRollRow->text() : QString();
}

// The number is not checked against the available rolls. One without a row is still stored and
// passed by confirm(), but no row is marked for it.
void CardImportDialog::chooseExistingRoll(int rollNumber) {
  m_isCreatingNewRoll = false;
  m_selectedRollNumber = rollNumber;
  refreshRows();
}

void CardImportDialog::chooseNewRoll() {
  // The earlier roll number is kept but ignored while this flag is set.
  m_isCreatingNewRoll = true;
  refreshRows();
}

QStringList CardImportDialog::summaryColumns() const { return m_summaryColumns; }
QString CardImportDialog::totalSizeText() const { return m_totalSizeText; }

void CardImportDialog::confirm() {
  // The second condition drops presses that arrive while the folder is still being read, so one
  // read leads to one callback.
  if (!m_onConfirm || m_confirming) return;
  // An existing roll needs no fresh number, so the callback runs at once, before confirm()
  // returns.
  if (!m_isCreatingNewRoll) return m_onConfirm(m_selectedRollNumber, CardImportService::RollChoice::existing);
  // A roll folder made while the sheet was open (in the file manager) is not
  // the new roll: the number is taken as the folder stands now.
  m_confirming = true;
  m_confirm->setEnabled(false);
  CardImportService::readRollsAsync(m_destinationBasePath, this, [this](const QList<int>& rolls) {
    m_confirming = false;
    // The sheet may stay open after the callback, so the button must work again.
    m_confirm->setEnabled(true);
    // Suppose the sheet offered roll03 and the user made that folder meanwhile: the fresh list
    // contains 3, and the row and the callback both get 4. When no number is free, the callback
    // receives none and has to handle it.
    m_nextRollNumber = CardImportService::nextRollNumber(rolls);
    refreshRows();
    if (m_onConfirm) m_onConfirm(m_nextRollNumber, CardImportService::RollChoice::newRoll);
  });
}

// Leaves out QDialog::reject(), so the sheet stays visible until the caller closes it.
void CardImportDialog::reject() {
  if (m_onCancel) m_onCancel();
}

// The row is checked as well because events can arrive before the constructor has created it, and
// refreshRows() uses it without a check.
bool CardImportDialog::event(QEvent* e) {
  // A roll folder made meanwhile (in the file manager) moves the new number
  // once the folder has been read again.
  if (e->type() == QEvent::WindowActivate && m_newRollRow) {
    CardImportService::readRollsAsync(m_destinationBasePath, this, [this](const QList<int>& rolls) {
      m_nextRollNumber = CardImportService::nextRollNumber(rolls);
      // Only the offered number is renewed; the user's choice between an existing and a new roll
      // stays as it was.
      refreshRows();
    });
  }
  // The activation is only observed, so it still goes on to the base class like other events.
  return QDialog::event(e);
}
