/*
 * Lets the user choose the work folder and edit the naming, with live previews and reasons for
 * what cannot be used. An edit goes to the manager first, and refresh() then rebuilds the display
 * from the manager's values, so the widgets hold no settings of their own apart from refused text
 * left in a field. The manager's changed signal also leads to refresh(), which is how a finished
 * folder check appears. Showing the page reloads the settings. The save button starts a separate
 * write to disk, with m_saving keeping a second one from starting before the first has answered.
 */
#include "settings/views/LocalWorkSettingsView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "settings/LocalWorkSettingsManager.h"
#include "settings/views/SettingsCard.h"
#include "ui/ChromeWidgets.h"
#include "ui/FolderPicker.h"
#include "ui/Icons.h"
#include "ui/ModalAlert.h"
#include "ui/SystemColors.h"

namespace {

// Shared by the hint beside the buttons and their tooltips, so both give the same reason.
const QString kNeedsFolder = QStringLiteral("请先选择工作文件夹");

// A plain frame line is drawn in the palette's WindowText colour, so the separator colour is set
// under that role.
QWidget* hline(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  QPalette pal = line->palette();
  pal.setColor(QPalette::WindowText, SystemColors::separator());
  line->setPalette(pal);
  return line;
}

// Starts hidden and empty, so it takes no room in the layout until refresh() has a reason to show.
QLabel* warning(QWidget* parent) {
  QLabel* l = SettingsText::label(QString(), ChromeFonts::caption(), parent);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, QColor(0xd7, 0x3a, 0x2f));
  l->setPalette(pal);
  l->hide();
  return l;
}

}  // namespace

LocalWorkSettingsView::LocalWorkSettingsView(QWidget* parent)
    : LocalWorkSettingsView(LocalWorkSettingsManager::shared(), parent) {}

// The widgets must all exist before the closing refresh(), which uses them without null checks.
// The manager is held by reference and must outlive the page.
LocalWorkSettingsView::LocalWorkSettingsView(LocalWorkSettingsManager& manager, QWidget* parent)
    : QWidget(parent), m_manager(manager) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(24);
  QLabel* title = SettingsText::label(QStringLiteral("本地工作设置"), ChromeFonts::system(20, QFont::DemiBold), this);
  title->setContentsMargins(0, 0, 0, 8);
  column->addWidget(title);

  // The work folder: shown, chosen in the panel, never typed.
  auto* folderSection = new QVBoxLayout();
  folderSection->setSpacing(12);
  folderSection->addWidget(SettingsText::label(QStringLiteral("本地工作文件夹"), ChromeFonts::headline(), this));
  auto* folderRow = new QHBoxLayout();
  m_folder = new QLineEdit(this);
  m_folder->setPlaceholderText(QStringLiteral("请选择工作文件夹"));
  // Read-only but enabled: the chosen folder reads as set, not greyed out.
  m_folder->setReadOnly(true);
  // A click still gives focus, so the path can be selected and copied, but the Tab key passes over
  // the field.
  m_folder->setFocusPolicy(Qt::ClickFocus);
  folderRow->addWidget(m_folder, 1);
  m_choose = new QPushButton(QStringLiteral("选择文件夹"), this);
  connect(m_choose, &QAbstractButton::clicked, this, [this] { chooseFolder(); });
  folderRow->addWidget(m_choose);
  folderSection->addLayout(folderRow);
  // Mark and text share one parent widget, so refresh() shows or hides them together.
  m_folderCheck = new QWidget(this);
  auto* checkRow = new QHBoxLayout(m_folderCheck);
  checkRow->setContentsMargins(0, 0, 0, 0);
  auto* mark = new QLabel(m_folderCheck);
  mark->setPixmap(Icons::pixmap(QStringLiteral("checkmark.circle.fill"), 14, QColor(0x34, 0xc7, 0x59), devicePixelRatioF()));
  checkRow->addWidget(mark);
  checkRow->addWidget(SettingsText::label(QStringLiteral("已设置工作文件夹"), ChromeFonts::caption(), m_folderCheck, true));
  checkRow->addStretch(1);
  folderSection->addWidget(m_folderCheck);
  m_folderProblem = warning(this);
  m_folderProblem->setWordWrap(true);
  folderSection->addWidget(m_folderProblem);
  column->addLayout(folderSection);
  column->addWidget(hline(this));

  // The naming: author prefix and date pattern, each with its reset.
  auto* naming = new QVBoxLayout();
  naming->setSpacing(16);
  naming->addWidget(SettingsText::label(QStringLiteral("自动编码方式"), ChromeFonts::headline(), this));
  m_limit = SettingsText::label(QStringLiteral("作者前缀和时间表示各最多 %1 个字符：两者合起来是每次导入新建的文件夹名称")
                                    .arg(LocalWorkSettingsManager::maxNameLength),
                                ChromeFonts::caption(), this, true);
  m_limit->setWordWrap(true);
  naming->addWidget(m_limit);
  // Makes one naming block and hands its field, reset button and warning back through the
  // reference parameters, which are the page's members. The returned layout lets the caller add
  // more rows below the note, as the time block does with its previews.
  const auto block = [this, naming](const QString& heading, QLineEdit*& field, const QString& placeholder,
                                    QAbstractButton*& reset, QLabel*& problem, const QString& note) {
    auto* box = new QVBoxLayout();
    box->setSpacing(8);
    QFont medium = ChromeFonts::subheadline();
    medium.setWeight(QFont::Medium);
    box->addWidget(SettingsText::label(heading, medium, this));
    auto* row = new QHBoxLayout();
    field = new QLineEdit(this);
    field->setPlaceholderText(placeholder);
    // The limit also cuts text set by code, not just typing: a stored value of 40 characters
    // appears as its first 32.
    field->setMaxLength(LocalWorkSettingsManager::maxNameLength);
    row->addWidget(field, 1);
    reset = new QPushButton(QStringLiteral("重置"), this);
    row->addWidget(reset);
    box->addLayout(row);
    problem = warning(this);
    box->addWidget(problem);
    box->addWidget(SettingsText::label(note, ChromeFonts::caption(), this, true));
    naming->addLayout(box);
    return box;
  };
  block(QStringLiteral("作者前缀"), m_author, QStringLiteral("默认值：计算机名"), m_authorReset, m_authorProblem,
        QStringLiteral("用于文件命名时的作者标识"));
  QVBoxLayout* timeBlock = block(QStringLiteral("时间表示"), m_time, QStringLiteral("YY_MMDD"), m_timeReset,
                                 m_timeProblem, QStringLiteral("支持 YY、MM、DD 等信息和其他字符串组合"));
  m_namingRow = new QWidget(this);
  auto* namingLine = new QHBoxLayout(m_namingRow);
  namingLine->setContentsMargins(0, 4, 0, 0);
  namingLine->addWidget(SettingsText::label(QStringLiteral("命名预览："), ChromeFonts::caption(), m_namingRow, true));
  QFont mediumCaption = ChromeFonts::caption();
  mediumCaption.setWeight(QFont::Medium);
  // The previews shorten or scroll a long value: the page never grows
  // wider than the window for them.
  m_naming = new ElidedLabel(m_namingRow);
  m_naming->setFont(mediumCaption);
  m_naming->setColor(SystemColors::accent());
  m_naming->setElideMode(Qt::ElideRight);
  namingLine->addWidget(m_naming, 0);
  namingLine->addStretch(1);
  timeBlock->addWidget(m_namingRow);
  auto* pathRow = new QHBoxLayout();
  pathRow->setContentsMargins(0, 2, 0, 0);
  pathRow->setSpacing(6);
  pathRow->addWidget(SettingsText::label(QStringLiteral("路径预览："), ChromeFonts::caption(), this, true));
  m_path = new QLineEdit(this);
  m_path->setObjectName(QStringLiteral("pathPreview"));
  m_path->setReadOnly(true);
  m_path->setFrame(false);
  m_path->setFocusPolicy(Qt::ClickFocus);
  m_path->setFont(ChromeFonts::caption());
  // The selector names this one object, so the style stays off other line edits.
  m_path->setStyleSheet(QStringLiteral("QLineEdit#pathPreview { background: transparent; padding: 0; }"));
  pathRow->addWidget(m_path, 1);
  timeBlock->addLayout(pathRow);
  column->addLayout(naming);
  column->addWidget(hline(this));

  auto* actions = new QHBoxLayout();
  auto* save = new QPushButton(QStringLiteral("保存设置"), this);
  save->setDefault(true);
  m_save = save;
  m_apply = new QPushButton(QStringLiteral("应用设置"), this);
  actions->addWidget(m_save);
  actions->addWidget(m_apply);
  // Why the two buttons are off, beside them.
  m_actionsHint = SettingsText::label(kNeedsFolder, ChromeFonts::caption(), this, true);
  actions->addWidget(m_actionsHint);
  actions->addStretch(1);
  column->addLayout(actions);
  column->addStretch(1);

  // Each keystroke is a change the manager saves at once. A refused value
  // ("." or "..") stays in the field with the reason under it.
  connect(m_author, &QLineEdit::textEdited, this, [this](const QString& text) {
    m_manager.setAuthorPrefix(text);
    // Needed beside the changed signal: a refused value changes nothing in the manager, so without
    // this call its reason would not appear. It also clears the reason when the text returns to
    // the value already stored.
    refresh();
  });
  connect(m_time, &QLineEdit::textEdited, this, [this](const QString& text) {
    m_manager.setTimeFormat(text);
    refresh();
  });
  connect(m_authorReset, &QAbstractButton::clicked, this,
          [this] { m_manager.setAuthorPrefix(LocalWorkSettingsManager::hostDefault()); });
  connect(m_timeReset, &QAbstractButton::clicked, this,
          [this] { m_manager.setTimeFormat(QString::fromLatin1(LocalWorkSettingsManager::defaultTimeFormat)); });
  connect(m_save, &QAbstractButton::clicked, this, [this] { saveSettings(); });
  // Applying changes no setting, so no refresh follows; the message sends the user to the console,
  // where the summary is printed.
  connect(m_apply, &QAbstractButton::clicked, this, [this] {
    m_manager.applySettings();
    showAlert(QStringLiteral("设置已应用，详情请查看控制台日志"));
  });
  // The folder check is published by the same manager, so its result, which comes later from a
  // worker, arrives here too.
  connect(&m_manager, &Observable::changed, this, [this](int) { refresh(); });
  refresh();
}

// Picks up values stored since the last showing. Loading also starts a new folder check, so the
// mark reflects the folder's present state.
void LocalWorkSettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  m_manager.loadSettings();
}

void LocalWorkSettingsView::refresh() {
  const QString& folder = m_manager.localWorkFolderPath.get();
  // Set only when different, because setText() would drop the user's selection and move the
  // cursor.
  if (m_folder->text() != folder) m_folder->setText(folder);
  // The mark only once the folder was found writable and its choice is on disk.
  const LocalWorkSettingsManager::FolderCheck& check = m_manager.folderCheck.get();
  // The result must belong to the folder shown. If /a is chosen and then /b, a result for /a does
  // not count, and neither mark nor problem shows until the one for /b is in.
  const bool checked = check.done && check.folder == folder;
  m_folderCheck->setVisible(!folder.isEmpty() && checked && check.problem.isEmpty());
  m_folderProblem->setText(checked ? check.problem : QString());
  m_folderProblem->setVisible(!folder.isEmpty() && checked && !check.problem.isEmpty());
  // A field keeps what the user typed while it is refused. A stored value
  // longer than the field takes (a settings file edited by hand) is shown
  // cut short, and said to be too long.
  const auto sync = [](QLineEdit* field, const QString& value, QLabel* problem) {
    const QString typed = field->text();
    // Only these two exact texts are refused; "..a" is treated as an ordinary name.
    const bool refused = typed == QLatin1String(".") || typed == QLatin1String("..");
    // While the user types an accepted value, field and manager agree, so the text is not set
    // again and the cursor stays put. setText() does not emit textEdited, so a value shown cut
    // short is not saved back in that form.
    if (!refused && typed != value) field->setText(value);
    // Judges the typed text only when it is refused, otherwise the stored value. A stored 40
    // characters are thus reported as too long although the field shows 32, and an accepted "a/b"
    // can still carry its note.
    const QString why = LocalWorkSettingsManager::nameProblem(refused ? typed : value);
    problem->setText(why);
    problem->setVisible(!why.isEmpty());
  };
  sync(m_author, m_manager.authorPrefix, m_authorProblem);
  sync(m_time, m_manager.timeFormat, m_timeProblem);
  // With the computer's name already in place there is nothing to reset.
  m_authorReset->setEnabled(m_manager.authorPrefix.get() != LocalWorkSettingsManager::hostDefault());
  m_timeReset->setEnabled(m_manager.timeFormat.get() != QLatin1String(LocalWorkSettingsManager::defaultTimeFormat));
  // The name preview needs both parts; with either one empty the row goes, while the path preview
  // below stays.
  m_namingRow->setVisible(!m_manager.timeFormat->isEmpty() && !m_manager.authorPrefix->isEmpty());
  m_naming->setText(m_manager.namingPrefix());
  const QString path = m_manager.fullNamingPath();
  if (m_path->text() != path) {
    m_path->setText(path);
    // setText() leaves the cursor at the end, which would scroll a long path to its tail. Position
    // 0 shows its start, and doing this only on a change keeps a selection alive through other
    // refreshes.
    m_path->setCursorPosition(0);
  }
  m_path->setToolTip(path);
  const bool hasFolder = !folder.isEmpty();
  // Saving also waits for a running save to end; applying needs only a folder.
  m_save->setEnabled(hasFolder && !m_saving);
  m_apply->setEnabled(hasFolder);
  m_actionsHint->setVisible(!hasFolder);
  for (QAbstractButton* b : {m_save, m_apply}) b->setToolTip(hasFolder ? QString() : kNeedsFolder);
}

void LocalWorkSettingsView::chooseFolder() {
  FolderPicker::Options options;
  options.acceptLabel = QStringLiteral("选择工作文件夹");
  options.modality = FolderPicker::Modality::window;
  // The answer comes through a callback and the page may be gone by then, so the guarded pointer
  // is tested before use.
  QPointer<LocalWorkSettingsView> self(this);
  FolderPicker::pick(this, options, [self](std::optional<QString> folder) {
    if (self) self->folderChosen(folder);
  });
}

void LocalWorkSettingsView::folderChosen(const std::optional<QString>& folder) {
  // No folder, or an empty one, leaves the present choice as it is.
  if (!folder || folder->isEmpty()) return;
  // No refresh here: the manager's signal brings the new path to the page and, later, its check.
  m_manager.setLocalWorkFolderPath(*folder);
}

void LocalWorkSettingsView::saveSettings() {
  // Guards against calls that do not come through the disabled button.
  if (m_saving) return;
  m_saving = true;
  // Called after the flag is set, so the save button goes off before the write begins.
  refresh();
  // Said saved only once the file holds the settings.
  m_manager.saveAsync(this, [this](const std::optional<LocalWorkSettingsManager::SaveFailure>& failure) {
    // Cleared and refreshed before either message, on success and failure alike, so the button is
    // ready again whatever the outcome.
    m_saving = false;
    refresh();
    if (!failure) showAlert(QStringLiteral("设置已保存"));
    else showAlert(failure->text, true, failure->title);
  });
}

// An empty title falls back to 提示. Inside this method "warning" is the flag, which hides the label
// helper of the same name.
void LocalWorkSettingsView::showAlert(const QString& message, bool warning, const QString& title) {
  ModalAlert{warning ? ModalAlert::Style::warning : ModalAlert::Style::informational,
             title.isEmpty() ? QStringLiteral("提示") : title, message, {QStringLiteral("确定")}}
      .run(this);
}

// isHidden() tells whether this widget itself was hidden. isVisible() would also be false whenever
// the page is not on screen, so these readers work before it is shown.
bool LocalWorkSettingsView::showsFolderCheck() const { return !m_folderCheck->isHidden(); }
QString LocalWorkSettingsView::folderProblemText() const {
  return m_folderProblem->isHidden() ? QString() : m_folderProblem->text();
}
bool LocalWorkSettingsView::showsNamingPreview() const { return !m_namingRow->isHidden(); }
// Gives the text even while the preview row is hidden; showsNamingPreview() tells whether it is
// shown.
QString LocalWorkSettingsView::namingPreviewText() const { return m_naming->text(); }
QString LocalWorkSettingsView::pathPreviewText() const { return m_path->text(); }
// A hidden label reads as empty, so the caller sees only a reason the page shows.
QString LocalWorkSettingsView::authorProblemText() const { return m_authorProblem->isHidden() ? QString() : m_authorProblem->text(); }
QString LocalWorkSettingsView::actionsHintText() const { return m_actionsHint->isHidden() ? QString() : m_actionsHint->text(); }
QString LocalWorkSettingsView::limitText() const { return m_limit->text(); }
QString LocalWorkSettingsView::timeProblemText() const { return m_timeProblem->isHidden() ? QString() : m_timeProblem->text(); }
