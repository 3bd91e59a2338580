/*
 * Builds a modal sheet that asks for a new name and reports the resulting path through a callback;
 * it moves nothing itself. Each edit goes through validateName(), which settles simple cases at
 * once and otherwise asks RepertoireDisk whether the target is taken. The answers arrive later, so
 * a generation counter ties them to the text they were made for. setValidity() turns the result
 * into the state of the confirm button and the error line, and performRename() checks that state
 * again before calling back and closing.
 */
#include "repertoire/views/RenameRepertoireView.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/FolderPaths.h"
#include "repertoire/RepertoireDisk.h"
#include "repertoire/RepertoireNaming.h"
#include "ui/ChromeWidgets.h"
#include "repertoire/views/SheetStyle.h"
#include "ui/SystemColors.h"

namespace {
using SheetStyle::borderedButton;
using SheetStyle::monospaced;
using SheetStyle::prominentButton;
using SheetStyle::rgba;

// The selector confines the rule to one widget, so its padding and background do not spread to
// children.
QString boxStyle(const QString& selector) {
  return QStringLiteral("%1 { background: %2; color: %3; border: none; border-radius: 6px; padding: 8px; }")
      .arg(selector, rgba(SystemColors::controlBackground()), rgba(SystemColors::secondaryLabel()));
}

}  // namespace

RenameRepertoireView::RenameRepertoireView(const QString& currentPath, const QString& currentName, OnRename onRename,
                                           QWidget* parent)
    : QDialog(parent), m_currentPath(currentPath), m_currentName(currentName), m_onRename(std::move(onRename)) {
  setObjectName(QStringLiteral("renameRepertoireView"));
  setWindowTitle(QStringLiteral("重命名 Repertoire"));
  setWindowModality(Qt::WindowModal);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, SystemColors::windowBackground());
  setPalette(pal);
  setAutoFillBackground(true);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 20, 0, 24);
  column->setSpacing(24);
  column->addWidget(plainLabel(QStringLiteral("重命名 Repertoire"), ChromeFonts::system(17, QFont::Bold),
                               SystemColors::label(), this),
                    0, Qt::AlignHCenter);

  auto* group = new QVBoxLayout;
  group->setContentsMargins(24, 0, 24, 0);
  group->setSpacing(12);
  group->addWidget(plainLabel(QStringLiteral("当前名称："), ChromeFonts::headline(), SystemColors::label(), this));
  m_currentNameBox = new QLabel(m_currentName, this);
  m_currentNameBox->setObjectName(QStringLiteral("renameCurrentName"));
  m_currentNameBox->setTextFormat(Qt::PlainText);  // a file's name, never markup
  m_currentNameBox->setFont(monospaced(13));
  // The width hint is ignored, so a long name cannot demand more than the sheet's fixed width.
  m_currentNameBox->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  m_currentNameBox->setStyleSheet(boxStyle(QStringLiteral("#renameCurrentName")));
  group->addWidget(m_currentNameBox);
  group->addWidget(plainLabel(QStringLiteral("新名称："), ChromeFonts::headline(), SystemColors::label(), this));
  m_field = new QLineEdit(this);
  m_field->setObjectName(QStringLiteral("renameNewName"));
  m_field->setPlaceholderText(QStringLiteral("输入新名称"));
  m_field->setFrame(false);
  m_field->setFont(monospaced(13));
  m_field->setStyleSheet(QStringLiteral("#renameNewName { background: %1; color: %2; border: none; border-radius: 6px;"
                                        " padding: 8px; }")
                             .arg(rgba(SystemColors::controlBackground()), rgba(SystemColors::label())));
  group->addWidget(m_field);
  m_errorLine = plainLabel(QStringLiteral("名称不能为空，且不能包含特殊字符"), ChromeFonts::caption(), Qt::red, this);
  m_errorLine->setObjectName(QStringLiteral("renameError"));
  // Its room stays reserved, so the boxes above never shift or squeeze when it comes and goes.
  QSizePolicy errorPolicy = m_errorLine->sizePolicy();
  errorPolicy.setRetainSizeWhenHidden(true);
  m_errorLine->setSizePolicy(errorPolicy);
  m_errorLine->hide();
  group->addWidget(m_errorLine);
  column->addLayout(group);

  column->addStretch(1);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(16);
  buttons->addStretch(1);
  m_cancelButton = borderedButton(QStringLiteral("取消"), this);
  m_confirmButton = prominentButton(QStringLiteral("确认"), this);
  m_confirmButton->setEnabled(false);
  buttons->addWidget(m_cancelButton);
  buttons->addWidget(m_confirmButton);
  buttons->addStretch(1);
  column->addLayout(buttons);

  // 400 by 300, taller only when this desktop's fonts need the room.
  ensurePolished();
  setFixedSize(400, std::max(300, column->sizeHint().height()));

  connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_confirmButton, &QPushButton::clicked, this, [this] { performRename(); });
  connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) { validateName(text); });
}

RenameRepertoireView::~RenameRepertoireView() = default;

QString RenameRepertoireView::newName() const { return m_field->text(); }

void RenameRepertoireView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only the first show fills the field, so hiding and showing the sheet again keeps what was
  // typed.
  if (m_shown) return;
  m_shown = true;
  {
    // The first check runs once, below, not from the change handler.
    const QSignalBlocker block(m_field);
    m_field->setText(m_currentName);
  }
  m_field->setFocus(Qt::OtherFocusReason);
  validateName(m_currentName);
}

void RenameRepertoireView::setValidity(bool valid, bool checking) {
  m_valid = valid;
  m_checking = checking;
  // Both flags are stored first because isValid() is asked here.
  m_confirmButton->setEnabled(isValid());
  // While the disk has not answered the line keeps what it showed, so it does not flicker per keystroke.
  if (!checking) m_errorLine->setVisible(!valid && !m_field->text().isEmpty());
}

// Ends in one of three ways: refused by the character rule, accepted because the path is the
// current one, or left pending until the disk answers.
void RenameRepertoireView::validateName(const QString& name) {
  // Raised even when the check ends early below, so that a late answer for older text cannot
  // overwrite the newer result.
  const quint64 generation = ++m_generation;
  const QString trimmed = name.trimmed();
  // "." and ".." would name the folder itself or its parent once the extension is empty.
  if (!RepertoireNaming::passesCharacterRule(name) || trimmed == QStringLiteral(".") ||
      trimmed == QStringLiteral("..")) {
    setValidity(false, false);
    return;
  }
  const QString candidate = RepertoireNaming::renamedPath(m_currentPath, name);
  // The bundle itself occupies this path, so a disk check would call the unchanged name taken.
  if (FolderPaths::same(candidate, m_currentPath)) {
    setValidity(true, false);
    return;
  }
  // The move uses the trimmed name: that path must be free as well, or the
  // move could replace an empty folder there.
  const QString moved = RepertoireNaming::renamedPath(m_currentPath, trimmed);
  // Typing a name with a trailing blank gives two different paths, with and without the blank, and
  // both are checked. Without outer blanks they are equal and one check is enough.
  const bool checkMoved = moved != candidate && !FolderPaths::same(moved, m_currentPath);
  // Marked as not valid while pending, before the request goes out.
  setValidity(false, true);
  QStringList paths{candidate};
  if (checkMoved) paths << moved;
  RepertoireDisk::anyTaken(paths, this, [this, generation](bool taken) {
    // An answer for text that has since changed is dropped.
    if (generation != m_generation) return;
    setValidity(!taken, false);
  });
}

void RenameRepertoireView::performRename() {
  if (!isValid() || m_done) return;
  // Set before the callback, so that a second trigger during it does nothing.
  m_done = true;
  const QString trimmed = m_field->text().trimmed();
  const QString newPath = RepertoireNaming::renamedPath(m_currentPath, trimmed);
  QPointer<RenameRepertoireView> guard(this);
  // If the trimmed name leads to the current path, there is nothing to move: the callback is
  // skipped and the sheet still closes as accepted.
  if (!FolderPaths::same(newPath, m_currentPath) && m_onRename) {
    // A local copy keeps the function alive if the callback destroys the sheet; the guard then
    // prevents accept() on a dead object.
    const OnRename callback = m_onRename;
    callback(newPath, trimmed);
  }
  if (guard) accept();
}
