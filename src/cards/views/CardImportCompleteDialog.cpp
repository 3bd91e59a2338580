/*
 * Builds the closing sheet of a card import once, in the constructor, from the folders it is
 * given. setPartial() may then turn it into the report of an incomplete import. The buttons only
 * run the caller's callbacks, so the sheet stays open until the caller closes it.
 */
#include "cards/views/CardImportCompleteDialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "cards/views/StorageStyle.h"
#include "cards/views/StorageTexts.h"

CardImportCompleteDialog::CardImportCompleteDialog(const QList<CardImportService::TypeFolder>& folders,
                                                   const std::optional<QString>& jpgFolderPath,
                                                   std::function<void()> onNavigateToSelect,
                                                   std::function<void()> onClose, QWidget* parent)
    : QDialog(parent),
      m_jpgFolderPath(jpgFolderPath),
      m_onNavigateToSelect(std::move(onNavigateToSelect)),
      m_onClose(std::move(onClose)) {
  using namespace StorageStyle;
  setObjectName(QStringLiteral("cardImportComplete"));
  setWindowTitle(QStringLiteral("导入完成"));
  QVBoxLayout* layout = sheetBody(this, 20);
  m_title = label(QStringLiteral("导入完成"), headline(), primaryText(), this);
  m_title->setAlignment(Qt::AlignCenter);
  layout->addWidget(m_title);
  auto divider = [this] {
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
  };
  layout->addWidget(divider());
  m_problem = label(QString(), caption(), orange(), this);
  m_problem->setObjectName(QStringLiteral("importProblem"));
  m_problem->setWordWrap(true);
  // Built hidden in its final place, so setPartial() only has to fill and show it.
  m_problem->setVisible(false);
  layout->addWidget(m_problem);
  // Every folder that received files, not only the JPG one: RAW files and
  // videos go to folders of their own.
  if (!folders.isEmpty()) {
    auto* block = new QVBoxLayout();
    block->setSpacing(8);
    block->addWidget(label(QStringLiteral("导入的文件已保存到："), subheadline(), secondaryText(), this));
    for (const CardImportService::TypeFolder& folder : folders) {
      QLabel* count = label(StorageTexts::typeFolderText(folder), caption(QFont::DemiBold), primaryText(), this);
      QLabel* path = label(folder.path, caption(), primaryText(), this);
      path->setObjectName(QStringLiteral("importFolderPath"));
      path->setWordWrap(true);
      path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      path->setContentsMargins(8, 8, 8, 8);
      // The selector names the object, so the tint stays on the path labels; every row's label
      // shares that name.
      path->setStyleSheet(
          QStringLiteral("QLabel#importFolderPath { background: rgba(0,122,255,26); border-radius: 4px; }"));
      block->addWidget(count);
      block->addWidget(path);
      // Kept in the order shown, for folderLines() to read back. The widget tree owns the labels.
      m_folders.append(qMakePair(count, path));
    }
    layout->addLayout(block);
  }
  layout->addWidget(divider());
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(12);
  m_close = new QPushButton(QStringLiteral("关闭"), this);
  // Buttons in a dialog are auto-default unless told otherwise; without this, Enter could close
  // the sheet in place of going on to the pictures.
  m_close->setAutoDefault(false);
  connect(m_close, &QPushButton::clicked, this, &CardImportCompleteDialog::reject);
  buttons->addWidget(m_close);
  buttons->addStretch(1);
  // Only the presence of a path counts, not its text. Without one m_navigate stays null, and users
  // of navigateButton() must check for that.
  if (m_jpgFolderPath) {
    m_navigate = new QPushButton(QStringLiteral("跳转选图"), this);
    m_navigate->setDefault(true);
    connect(m_navigate, &QPushButton::clicked, this, [this] {
      if (m_onNavigateToSelect) m_onNavigateToSelect();
    });
    buttons->addWidget(m_navigate);
  }
  layout->addLayout(buttons);
}

// Changes the window title and the heading together. Nothing here switches the sheet back to the
// complete state.
void CardImportCompleteDialog::setPartial(const QString& problem) {
  setWindowTitle(QStringLiteral("部分导入"));
  m_title->setText(QStringLiteral("部分导入"));
  m_problem->setText(problem);
  m_problem->setVisible(true);
}

QList<QPair<QString, QString>> CardImportCompleteDialog::folderLines() const {
  QList<QPair<QString, QString>> lines;
  for (const auto& [count, path] : m_folders) lines.append({count->text(), path->text()});
  return lines;
}

QString CardImportCompleteDialog::titleText() const { return m_title->text(); }
// isVisibleTo() asks whether the label would show along with the dialog. isVisible() would be
// false until the dialog itself is on screen, and the text would seem empty.
QString CardImportCompleteDialog::problemText() const { return m_problem->isVisibleTo(this) ? m_problem->text() : QString(); }

// QDialog::reject() is deliberately not called: the button, Esc and the close box all end here,
// and hiding the sheet is left to the callback. With an empty callback the sheet stays as it is.
void CardImportCompleteDialog::reject() {
  if (m_onClose) m_onClose();
}
