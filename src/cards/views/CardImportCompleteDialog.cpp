#include "cards/views/CardImportCompleteDialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "cards/views/StorageStyle.h"

using namespace StorageStyle;

CardImportCompleteDialog::CardImportCompleteDialog(const std::optional<QString>& jpgFolderPath,
                                                   std::function<void()> onNavigateToSelect,
                                                   std::function<void()> onClose, QWidget* parent)
    : QDialog(parent),
      m_jpgFolderPath(jpgFolderPath),
      m_onNavigateToSelect(std::move(onNavigateToSelect)),
      m_onClose(std::move(onClose)) {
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
  m_problem->setVisible(false);
  layout->addWidget(m_problem);
  if (m_jpgFolderPath) {
    auto* block = new QVBoxLayout();
    block->setSpacing(8);
    block->addWidget(label(QStringLiteral("导入的文件已保存到："), subheadline(), secondaryText(), this));
    m_path = label(*m_jpgFolderPath, caption(), primaryText(), this);
    m_path->setObjectName(QStringLiteral("jpgFolderPath"));
    m_path->setWordWrap(true);
    m_path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_path->setContentsMargins(8, 8, 8, 8);
    m_path->setStyleSheet(QStringLiteral("QLabel#jpgFolderPath { background: rgba(0,122,255,26); border-radius: 4px; }"));
    block->addWidget(m_path);
    layout->addLayout(block);
  }
  layout->addWidget(divider());
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(12);
  m_close = new QPushButton(QStringLiteral("关闭"), this);
  m_close->setAutoDefault(false);
  connect(m_close, &QPushButton::clicked, this, &CardImportCompleteDialog::reject);
  buttons->addWidget(m_close);
  buttons->addStretch(1);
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

void CardImportCompleteDialog::setPartial(const QString& problem) {
  setWindowTitle(QStringLiteral("部分导入"));
  m_title->setText(QStringLiteral("部分导入"));
  m_problem->setText(problem);
  m_problem->setVisible(true);
}

QString CardImportCompleteDialog::titleText() const { return m_title->text(); }
QString CardImportCompleteDialog::problemText() const { return m_problem->isVisibleTo(this) ? m_problem->text() : QString(); }

void CardImportCompleteDialog::reject() {
  if (m_onClose) m_onClose();
}
