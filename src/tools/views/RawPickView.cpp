/*
 * Matches the files of a JPG folder against a RAW folder and copies the matched RAW files, with
 * RawPick doing both jobs in the background. The order is two folders, then startAnalysis(), which
 * fills m_matched, then startPick(), which copies that list. Changing either folder throws the
 * match away and raises m_generation, so a late answer for the old pair is dropped. Each step
 * changes members and then calls refresh(), which redraws the screen from them.
 */
#include "tools/views/RawPickView.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "platform/Log.h"
#include "services/files/PathUtils.h"
#include "services/navigation/FolderLoad.h"
#include "tools/views/FolderPickerField.h"
#include "tools/views/JpgRawParts.h"
#include "ui/ChromeWidgets.h"
#include "ui/FolderPicker.h"
#include "ui/Icons.h"
#include "ui/ModalAlert.h"
#include "ui/SystemColors.h"


RawPickView::RawPickView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("rawPickView"));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(20, 20, 20, 20);
  stack->setSpacing(24);

  // Header.
  auto* header = new QVBoxLayout();
  header->setSpacing(6);
  QFont title = ChromeFonts::system(22, QFont::Bold);
  header->addWidget(plainLabel(QStringLiteral("RAW PICK"), title, SystemColors::label(), this));
  header->addWidget(plainLabel(QStringLiteral("依据JPG清单，复制匹配RAW至 RAW_PICK 文件夹"), ChromeFonts::caption(),
                               SystemColors::secondaryLabel(), this));
  stack->addLayout(header);

  // Folder section.
  auto* folders = new QVBoxLayout();
  folders->setContentsMargins(24, 0, 24, 0);
  folders->setSpacing(18);
  folders->addWidget(plainLabel(QStringLiteral("选择文件夹"), ChromeFonts::headline(), SystemColors::label(), this));
  auto* panels = new QHBoxLayout();
  panels->setSpacing(30);
  // A drop goes straight to the folder setter, while a button opens the picker first; both ways
  // end in the same two setters.
  const auto zones = JpgRawParts::addFolderColumns(
      panels, {QStringLiteral("JPG文件夹（参照清单）"), QStringLiteral("拖拽到此 或 点击下方按钮选择")},
      {QStringLiteral("RAW文件夹（来源范围）"), QStringLiteral("拖拽到此 或 点击下方按钮选择")}, 20, 110, this,
      [this](bool jpg) { choose(jpg); },
      [this](bool jpg, const QString& folder) { jpg ? setJPGFolder(folder) : setRAWFolder(folder); });
  m_jpgZone = zones.jpg;
  m_rawZone = zones.raw;
  folders->addLayout(panels);
  stack->addLayout(folders);

  // Action section.
  auto* actions = new QVBoxLayout();
  actions->setSpacing(12);
  m_analyze = JpgRawParts::matchButton(this);
  connect(m_analyze, &QAbstractButton::clicked, this, &RawPickView::startAnalysis);
  actions->addWidget(m_analyze, 0, Qt::AlignHCenter);

  // Groups all that depends on a match, so refresh() can show or hide it as one.
  m_result = new QWidget(this);
  auto* result = new QVBoxLayout(m_result);
  result->setContentsMargins(0, 6, 0, 0);
  result->setSpacing(6);
  m_summary = plainLabel(QString(), ChromeFonts::subheadline(), SystemColors::secondaryLabel(), m_result);
  result->addWidget(m_summary, 0, Qt::AlignHCenter);
  m_pick = new ToolActionButton(QStringLiteral("square.and.arrow.down.on.square"), QStringLiteral("PICK"),
                                QStringLiteral("复制中..."), ToolActionButton::Look::prominent, m_result);
  m_pick->setFixedWidth(120 + 32);
  connect(m_pick, &QAbstractButton::clicked, this, &RawPickView::startPick);
  result->addWidget(m_pick, 0, Qt::AlignHCenter);
  m_reveal = ToolButtons::bordered(QStringLiteral("打开 RAW_PICK"), m_result);
  m_reveal->setIcon(Icons::tinted(QStringLiteral("folder"), SystemColors::label()));
  connect(m_reveal, &QAbstractButton::clicked, this, &RawPickView::revealInFinder);
  result->addWidget(m_reveal, 0, Qt::AlignHCenter);
  m_progressBox = new ToolProgress(6, m_result);
  m_progressBox->setFixedWidth(320);
  result->addWidget(m_progressBox, 0, Qt::AlignHCenter);
  actions->addWidget(m_result);
  // The outcome of the last pick, failures counted: it stays when the
  // result list is emptied by a folder change.
  m_outcome = plainLabel(QString(), ChromeFonts::caption(), SystemColors::secondaryLabel(), this);
  m_outcome->setObjectName(QStringLiteral("rawPickOutcome"));
  m_outcome->setAlignment(Qt::AlignCenter);
  m_outcome->setWordWrap(true);
  actions->addWidget(m_outcome);
  stack->addLayout(actions);
  stack->addStretch(1);
  refresh();
}

QString RawPickView::pickSummary() const { return m_lastSummary; }

// The path is not compared with the old one, so setting the same folder again also discards the
// match.
void RawPickView::setJPGFolder(const QString& path) {
  ++m_generation;
  m_jpgFolder = path;
  m_matched.clear();
  m_matchedSize = 0;
  m_undecodable = 0;
  // The dropped answer will not reset this flag, so it is done here; otherwise the match button
  // would stay busy.
  m_analyzing = false;
  refresh();
}

// Clears the same state as setJPGFolder(), because a match is valid only for the pair it was made
// from.
void RawPickView::setRAWFolder(const QString& path) {
  ++m_generation;
  m_rawFolder = path;
  m_matched.clear();
  m_matchedSize = 0;
  m_undecodable = 0;
  m_analyzing = false;
  refresh();
}

void RawPickView::chooseJPGFolder() { choose(true); }
void RawPickView::chooseRAWFolder() { choose(false); }

void RawPickView::choose(bool jpg) {
  FolderPicker::Options options = JpgRawParts::pickerOptions(jpg, QStringLiteral("rawPick"));
  // The answer comes later, and ImportView deletes this view when another section is shown, so the
  // callback checks that it still exists.
  QPointer<RawPickView> self(this);
  FolderPicker::pick(window(), options, [self, jpg](std::optional<QString> folder) {
    if (!self) return;
    // Closing the picker, even cancelled, asks for a fresh match.
    const QString path = folder ? *folder : (jpg ? self->m_jpgFolder : self->m_rawFolder);
    jpg ? self->setJPGFolder(path) : self->setRAWFolder(path);
  });
}

void RawPickView::startAnalysis() {
  // refresh() disables the button in this state, so the message is for direct calls.
  if (m_jpgFolder.isEmpty() || m_rawFolder.isEmpty()) {
    ModalAlert alert;
    alert.title = QStringLiteral("提示");
    alert.message = QStringLiteral("请先选择JPG和RAW文件夹");
    alert.run(this);
    return;
  }
  m_analyzing = true;
  // Only the folder setters raise the number; here it is copied, to tell later whether the pair is
  // still the same.
  const quint64 generation = m_generation;
  refresh();
  RawPick::analyzeAsync(m_jpgFolder, m_rawFolder, this, [this, generation](const RawPick::Analysis& a) {
    // An answer for a pair no longer chosen is not this screen's result.
    if (generation != m_generation) return;
    m_matched = a.matchedRawFiles;
    m_matchedSize = a.matchedTotalSize;
    m_undecodable = a.undecodable;
    m_analyzing = false;
    refresh();
    emit analysisFinished();
  });
}

void RawPickView::startPick() {
  // The button can be enabled with an empty list when the box is shown just for files left out of
  // the match, so the click is ignored here.
  if (m_matched.isEmpty() || m_picking) return;
  m_picking = true;
  m_progress = 0;
  refresh();
  // Progress is kept in m_progress as well as drawn, so a refresh() during the copy does not set
  // the bar back.
  RawPick::runAsync(
      m_jpgFolder, m_matched, this,
      [this](int done, int total) { m_progressBox->setFraction(m_progress = ToolProgress::fraction(done, total)); },
      [this](const RawPick::Result& r) { finishPick(r); });
}

void RawPickView::finishPick(const RawPick::Result& r) {
  m_picking = false;
  m_progress = 0;
  // An incomplete run leaves the folder of an earlier complete one on offer.
  if (r.complete()) m_lastPickFolder = r.targetFolder;
  // Three copied and one already there reads "已复制 3 个 · 已存在 1 个 · 失败 0 个". The labels are appended
  // afterwards and not passed through arg(), so a percent sign in them stays as it is.
  m_lastSummary = QStringLiteral("已复制 %1 个 · 已存在 %2 个 · 失败 %3 个").arg(r.copied).arg(r.skipped).arg(r.failed);
  if (!r.labels.isEmpty()) m_lastSummary += QStringLiteral(" · ") + r.labels;
  // Redrawn and announced before the alert, so the outcome is already on screen while the message
  // is open.
  refresh();
  emit pickFinished();
  if (!r.complete()) {
    for (const QString& line : r.messages) Log::line(line);
    ModalAlert alert;
    alert.title = QStringLiteral("提示");
    alert.style = ModalAlert::Style::warning;
    alert.message = QStringLiteral("PICK失败：") + r.problem;
    alert.run(this);
  }
}

void RawPickView::revealInFinder() {
  if (m_lastPickFolder.isEmpty()) return;
  PathUtils::showFolder(m_lastPickFolder);
}

// Derives the whole screen from the members, so every method that changes them ends its change
// with this call.
void RawPickView::refresh() {
  m_jpgZone->setPath(m_jpgFolder);
  m_rawZone->setPath(m_rawFolder);
  m_analyze->setBusy(m_analyzing);
  m_analyze->setEnabled(!m_jpgFolder.isEmpty() && !m_rawFolder.isEmpty() && !m_analyzing);
  // Also shown with no match at all if some files could not take part, so the user learns why the
  // count is 0.
  m_result->setVisible(!m_matched.isEmpty() || m_undecodable > 0);
  QString summary = QStringLiteral("匹配RAW: %1 个  ·  复制体量: %2").arg(m_matched.size()).arg(ToolText::megaGigaBytes(m_matchedSize));
  if (m_undecodable > 0)
    summary += QStringLiteral("\n%1 个文件未参与匹配：").arg(m_undecodable) + FolderLoad::notUtf8Reason();
  m_summary->setText(summary);
  m_pick->setBusy(m_picking);
  m_pick->setEnabled(!m_picking);
  m_reveal->setVisible(!m_picking && !m_lastPickFolder.isEmpty());
  m_progressBox->setVisible(m_picking);
  // Set even while the bar is hidden; startPick() resets the value first, so a new run does not
  // open with the old one.
  m_progressBox->setFraction(m_progress);
  // The previous outcome is blanked during a copy but kept in m_lastSummary.
  m_outcome->setText(m_picking ? QString() : m_lastSummary);
  m_outcome->setVisible(!m_outcome->text().isEmpty());
}
