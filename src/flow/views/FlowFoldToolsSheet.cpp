/*
 * Builds the fold-card tool dialog and mirrors the clean-up run's state from the flow model. The
 * clean button only asks the session to start; progress comes back through the observed model
 * fields, each change running refresh(), which updates the busy bar, the button and the status
 * text. The dialog holds no run state of its own, so one opened in the middle of a run shows the
 * current progress at once.
 */
#include "flow/views/FlowFoldToolsSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/ChromeWidgets.h"
#include "flow/FlowSession.h"

namespace {
// Plain text format keeps Qt from reading markup into the string, and word wrap lets long
// explanations fit the sheet's limited width.
QLabel* foldToolsCaption(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(ChromeFonts::caption());
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}
}  // namespace

FlowFoldToolsSheet::FlowFoldToolsSheet(FlowSession& session, QWidget* parent) : QDialog(parent), m_session(session), m_model(session.model()) {
  setObjectName(QStringLiteral("foldToolsSheet"));
  setWindowTitle(QStringLiteral("卡片整理工具"));
  setMinimumSize(420, 200);
  setMaximumWidth(520);
  resize(460, 220);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(16);

  auto* header = new QHBoxLayout;
  auto* title = new QLabel(QStringLiteral("卡片整理工具"), this);
  title->setFont(ChromeFonts::headline());
  m_busy = new QProgressBar(this);
  // An equal minimum and maximum of 0 makes Qt show a moving busy indicator instead of a
  // percentage; the figures are in the status text.
  m_busy->setRange(0, 0);
  m_busy->setFixedSize(60, 8);
  m_busy->setTextVisible(false);
  header->addWidget(title);
  header->addStretch(1);
  header->addWidget(m_busy);
  column->addLayout(header);

  auto* tools = new QHBoxLayout;
  tools->setSpacing(12);
  m_clean = new QPushButton(QStringLiteral("[清理]-层结构"), this);
  m_clean->setObjectName(QStringLiteral("layerCleanButton"));
  m_clean->setFont(ChromeFonts::caption());
  m_clean->setFlat(true);
  auto* explain = new QVBoxLayout;
  explain->setSpacing(4);
  explain->addWidget(foldToolsCaption(QStringLiteral("对当前文件夹下所有 FOLD-CARD 结构进行检查："), this));
  explain->addWidget(foldToolsCaption(
      QStringLiteral("若某层文件夹内部只包含一个子文件夹且没有图像文件，则提取内层内容到当前层，并删除该冗余文件夹。"),
      this));
  tools->addWidget(m_clean, 0, Qt::AlignTop);
  tools->addLayout(explain, 1);
  column->addLayout(tools);

  m_status = foldToolsCaption(QString(), this);
  m_status->setFont(ChromeFonts::caption2());
  column->addWidget(m_status);
  column->addStretch(1);

  auto* footer = new QHBoxLayout;
  m_close = new QPushButton(QStringLiteral("关闭"), this);
  footer->addStretch(1);
  footer->addWidget(m_close);
  column->addLayout(footer);

  connect(m_clean, &QPushButton::clicked, &session, &FlowSession::startLayerStructureClean);
  // reject() just closes the dialog; nothing here tells the session to stop a run.
  connect(m_close, &QPushButton::clicked, this, &QDialog::reject);  // Escape too
  using F = FlowModel::Field;
  // topicFolders is watched as well because the clean button is enabled only when the current
  // folder has subfolders.
  m_model.observe(this,
                  {F::isCleaningLayerStructure, F::cleanedFolderCount, F::totalFoldersToCheck,
                   F::cleanElapsedSeconds, F::topicFolders},
                  [this] { refresh(); });
  refresh();
}

// Picks one of three texts: progress while a run is on, the hint while the total is below 1,
// otherwise the summary of the last run. The total is therefore what tells "nothing checked yet"
// from "finished".
QString FlowFoldToolsSheet::statusText(const FlowModel& model) {
  if (model.isCleaningLayerStructure) {
    // The floor of 1 avoids dividing by zero before the total is known: 0 of 0 gives 0%. The
    // conversion to double keeps the fraction until rounding, so 1 of 3 gives 33.3 and is shown as
    // 33%.
    const double percent = double(model.cleanedFolderCount) / std::max(model.totalFoldersToCheck.get(), 1) * 100;
    return QStringLiteral("进度：%1 / %2 (%3%)")
               .arg(model.cleanedFolderCount)
               .arg(model.totalFoldersToCheck)
               .arg(QString::number(percent, 'f', 0)) +
           QStringLiteral("\n已用时间：%1 秒").arg(model.cleanElapsedSeconds);
  }
  if (model.totalFoldersToCheck < 1) return QStringLiteral("提示：请选择包含 FOLD-CARD 的目录后，可使用此工具清理冗余层级。");
  return QStringLiteral("上次清理：检查 %1 个文件夹，用时 %2 秒。").arg(model.totalFoldersToCheck).arg(model.cleanElapsedSeconds);
}

void FlowFoldToolsSheet::refresh() {
  const bool running = m_model.isCleaningLayerStructure;
  m_busy->setVisible(running);
  // Disabled during a run, so the button cannot ask for a second one.
  m_clean->setEnabled(!running && !m_model.topicFolders->isEmpty());
  // Grey while running, the palette's highlight colour otherwise. The same colour is used for the
  // text and, at alpha 51 of 255 (20%), for the background.
  const QColor color = running ? QColor(142, 142, 147) : palette().color(QPalette::Highlight);
  m_clean->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: rgba(%2,%3,%4,51); border: none;"
                                        " border-radius: 6px; padding: 6px 10px; }")
                             .arg(color.name())
                             .arg(color.red())
                             .arg(color.green())
                             .arg(color.blue()));
  m_status->setText(statusText(m_model));
}
