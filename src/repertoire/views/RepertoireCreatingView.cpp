/*
 * Runs a dialog that collects a name, an extension and a folder, creates a repertoire bundle in
 * the background, and then swaps the form for a result card. Chip and date picks feed the name
 * field, whose textChanged signal drives updateValidity, the one place that enables the create
 * button. The chip lists, the folder check and the creation all answer later through callbacks, so
 * m_showResultView, m_selectedPath and m_isCreating tell those callbacks what still applies.
 * Closing by any button or by Escape ends in done(), which notifies the owner once.
 */
#include "repertoire/views/RepertoireCreatingView.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "core/LabelColors.h"
#include "platform/UserDefaults.h"
#include "repertoire/RepertoireNaming.h"
#include "ui/ChromeWidgets.h"
#include "ui/FlowLayout.h"
#include "ui/FolderPicker.h"
#include "ui/Icons.h"
#include "ui/ModalAlert.h"
#include "ui/SystemColors.h"

const char RepertoireCreatingView::kStoragePickerName[] = "RepertoireStoragePicker";

namespace {

const QColor kCreatingGreen(52, 199, 89);

// Fill of a selected device chip. Selected category chips use the accent colour instead, see
// updateChips.
QColor deviceSelectedFill() {
  QColor blue(0, 122, 255);
  blue.setAlphaF(0.7);
  return blue;
}

QFont creatingTitleFont() { return ChromeFonts::system(22, QFont::Bold); }

QFont repertoireCreatingMonospaced(int pixelSize) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.setPixelSize(pixelSize);
  return f;
}

// Adding the content to the layout reparents it to the new box, so the caller places only the box
// and no longer manages the content itself.
QWidget* padded(QWidget* content, const QMargins& margins, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(margins);
  layout->addWidget(content);
  return box;
}

// A check box drawn as a symbol and a caption, without button chrome. The
// unticked box is drawn by hand when the symbol table has no plain square.
class DateCheckBox : public QAbstractButton {
 public:
  // NoFocus matters beyond looks: a click on the box must leave the name field focused, because
  // toggleIncludeDate decides by that focus whether to patch the name or rebuild it.
  explicit DateCheckBox(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  // The box never ticks itself on a click. The click reaches toggleIncludeDate, which flips
  // m_includeDate and sends the state back here through updateDateToggle.
  void setTicked(bool ticked) {
    m_ticked = ticked;
    update();
  }
  bool ticked() const { return m_ticked; }
  // Width is box, gap, caption and 2 spare pixels. A caption 120 wide gives 14 + 6 + 120 + 2 =
  // 142, and paintEvent then has 122 left for the text.
  QSize sizeHint() const override {
    const QFontMetrics fm(ChromeFonts::caption());
    return {kBox + kSpacing + fm.horizontalAdvance(text()) + 2, std::max(kBox, fm.height())};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Centres the 14 pixel box in the row: in a row 18 high it starts at y = 2.
    const int top = (height() - kBox) / 2;
    if (m_ticked) {
      p.drawPixmap(0, top, Icons::pixmap(QStringLiteral("checkmark.square.fill"), kBox, SystemColors::accent(),
                                         devicePixelRatioF()));
    } else if (Icons::has(QStringLiteral("square"))) {
      p.drawPixmap(0, top, Icons::pixmap(QStringLiteral("square"), kBox, SystemColors::secondaryLabel(),
                                         devicePixelRatioF()));
    } else {
      p.setPen(QPen(SystemColors::secondaryLabel(), 1.2));
      p.setBrush(Qt::NoBrush);
      // Inset by 1.5 on each side so the 1.2 wide stroke stays inside the 14 pixel box; the
      // outline itself is 11 by 11.
      p.drawRoundedRect(QRectF(1.5, top + 1.5, kBox - 3, kBox - 3), 2.5, 2.5);
    }
    p.setFont(ChromeFonts::caption());
    p.setPen(SystemColors::label());
    p.drawText(QRect(kBox + kSpacing, 0, width() - kBox - kSpacing, height()), Qt::AlignVCenter | Qt::AlignLeft,
               text());
  }

 private:
  static constexpr int kBox = 14;
  static constexpr int kSpacing = 6;
  bool m_ticked = false;
};

}  // namespace

// Order matters here. The stored sequence number must be read before generateFileName uses it, and
// both pages must be built before the update calls, which dereference their widgets.
RepertoireCreatingView::RepertoireCreatingView(std::function<void()> close, QWidget* parent)
    : QDialog(parent), m_close(std::move(close)) {
  setObjectName(QStringLiteral("repertoireCreatingView"));
  setWindowTitle(QStringLiteral("新建 Repertoire"));
  setWindowModality(Qt::WindowModal);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, SystemColors::windowBackground());
  setPalette(pal);

  m_sequenceNumber = RepertoireNaming::storedSequence(UserDefaults::standard(), RepertoireNaming::dayStamp());

  m_stack = new QStackedLayout(this);
  m_stack->setContentsMargins(0, 0, 0, 0);
  m_form = buildForm();
  m_resultCard = buildResult();
  m_stack->addWidget(m_form);
  m_stack->addWidget(m_resultCard);
  m_stack->setCurrentWidget(m_form);

  generateFileName();
  updateDateToggle();
  updatePath();
  // Called explicitly because setText emits textChanged only when the text differs: an empty
  // proposal in the empty field would leave the mark and the create button in their initial state.
  updateValidity();
  fitForm();
  // The chip lists are read on a worker; their rows fill in once they are in.
  RepertoireNaming::loadChipListsInBackground(this, [this](const RepertoireNaming::ChipLists& lists) {
    m_categories = lists.categories;
    m_deviceCategories = lists.deviceCategories;
    rebuildChips();
    if (!m_showResultView) fitForm();
  });

  // The sheet opens with the name field unfocused: picks rewrite the proposal
  // until the user starts editing the name.
  setFocus(Qt::OtherFocusReason);
}

RepertoireCreatingView::~RepertoireCreatingView() = default;

// Builds the input page and stores the widgets that later updates touch. The name field must stay
// empty until this returns, since its textChanged handler runs updateValidity, which needs
// m_nameMark and m_createButton.
QWidget* RepertoireCreatingView::buildForm() {
  auto* form = new QWidget(this);
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(24);
  column->addStretch(1);

  auto* title = plainLabel(QStringLiteral("新建 Repertoire"), creatingTitleFont(), SystemColors::label(), form);
  title->setAlignment(Qt::AlignHCenter);
  column->addWidget(padded(title, QMargins(0, 32, 0, 0), form));

  // File name, extension, chips and the date box.
  auto* nameGroup = new QWidget(form);
  auto* names = new QVBoxLayout(nameGroup);
  names->setContentsMargins(32, 0, 32, 0);
  names->setSpacing(16);
  names->addWidget(plainLabel(QStringLiteral("文件名"), ChromeFonts::headline(), SystemColors::label(), nameGroup));

  auto* nameRow = new QHBoxLayout;
  nameRow->setSpacing(8);
  m_nameField = new QLineEdit(nameGroup);
  m_nameField->setObjectName(QStringLiteral("repertoireFileNameField"));
  m_nameField->setFont(ChromeFonts::system(16));
  connect(m_nameField, &QLineEdit::textChanged, this, [this] { updateValidity(); });
  nameRow->addWidget(m_nameField, 1);
  m_extensionMenu = new QComboBox(nameGroup);
  m_extensionMenu->setObjectName(QStringLiteral("repertoireExtensionMenu"));
  m_extensionMenu->addItem(QStringLiteral(".kelvra"));
  m_extensionMenu->addItem(QStringLiteral(".zelmar"));
  m_extensionMenu->setFixedWidth(100);
  m_extensionMenu->setFont(ChromeFonts::system(16));
  // A click on the menu leaves the name field focused; Tab still reaches it.
  m_extensionMenu->setFocusPolicy(Qt::TabFocus);
  // Connected after the items are added, so the automatic selection of the first item is not
  // reported. Until the user picks another entry, m_selectedExtension keeps its initial value,
  // which therefore has to match the first item.
  connect(m_extensionMenu, &QComboBox::currentTextChanged, this,
          [this](const QString& extension) { m_selectedExtension = extension; });
  nameRow->addWidget(m_extensionMenu);
  m_nameMark = new SymbolLabel(QStringLiteral("checkmark.circle.fill"), 20, kCreatingGreen, nameGroup);
  nameRow->addWidget(m_nameMark);
  names->addLayout(nameRow);

  auto* chipGroups = new QVBoxLayout;
  chipGroups->setContentsMargins(4, 0, 4, 0);
  chipGroups->setSpacing(12);
  // The host is returned through the reference so that rebuildChips can fill it later. The
  // FlowLayout becomes the host's own layout, which is how rebuildChips reaches it. Until the
  // lists arrive, the group shows only its heading.
  auto addChipGroup = [&](const QString& heading, QWidget*& host) {
    auto* group = new QVBoxLayout;
    group->setSpacing(8);
    group->addWidget(plainLabel(heading, ChromeFonts::caption(), SystemColors::secondaryLabel(), nameGroup));
    host = new QWidget(nameGroup);
    new FlowLayout(host, 8);
    group->addWidget(host);
    chipGroups->addLayout(group);
  };
  addChipGroup(QStringLiteral("类别"), m_categoryHost);
  addChipGroup(QStringLiteral("设备类别（可选）"), m_deviceHost);
  names->addLayout(chipGroups);

  auto* dateRow = new QHBoxLayout;
  auto* date = new DateCheckBox(QStringLiteral("包含日期 (YYYYMMDD)"), nameGroup);
  date->setObjectName(QStringLiteral("repertoireIncludeDate"));
  connect(date, &QAbstractButton::clicked, this, [this] { toggleIncludeDate(); });
  m_dateToggle = date;
  dateRow->addWidget(date);
  dateRow->addStretch(1);
  names->addLayout(dateRow);
  column->addWidget(nameGroup);

  // Storage folder.
  auto* storage = new QWidget(form);
  auto* storageColumn = new QVBoxLayout(storage);
  storageColumn->setContentsMargins(32, 0, 32, 0);
  storageColumn->setSpacing(16);
  storageColumn->addWidget(plainLabel(QStringLiteral("存储路径"), ChromeFonts::headline(), SystemColors::label(), storage));
  auto* pathRow = new QHBoxLayout;
  pathRow->setSpacing(12);
  auto* pathBox = new RoundedPanel(SystemColors::controlBackground(), 6, storage);
  auto* pathBoxLayout = new QHBoxLayout(pathBox);
  pathBoxLayout->setContentsMargins(8, 8, 8, 8);
  // The placeholder and the path label share this box with equal stretch; updatePath shows exactly
  // one of them at a time.
  m_pathPlaceholder =
      plainLabel(QStringLiteral("未选择路径"), ChromeFonts::system(13), SystemColors::secondaryLabel(), pathBox);
  pathBoxLayout->addWidget(m_pathPlaceholder, 1);
  m_pathLabel = new ElidedLabel(pathBox);
  m_pathLabel->setFont(repertoireCreatingMonospaced(13));
  m_pathLabel->setColor(SystemColors::secondaryLabel());
  m_pathLabel->setElideMode(Qt::ElideMiddle);
  pathBoxLayout->addWidget(m_pathLabel, 1);
  pathRow->addWidget(pathBox, 1);
  m_pathButton = new QPushButton(QStringLiteral("选择路径"), storage);
  m_pathButton->setObjectName(QStringLiteral("repertoireChoosePath"));
  m_pathButton->setFont(ChromeFonts::system(13));
  m_pathButton->setAutoDefault(false);
  connect(m_pathButton, &QPushButton::clicked, this, [this] { selectStoragePath(); });
  pathRow->addWidget(m_pathButton);
  m_pathMark = new SymbolLabel(QStringLiteral("checkmark.circle.fill"), 20, kCreatingGreen, storage);
  pathRow->addWidget(m_pathMark);
  storageColumn->addLayout(pathRow);
  // Why no bundle can be made in the chosen folder: said before "创建".
  m_pathProblem = plainLabel(QString(), ChromeFonts::system(12), LabelColors::orange(), storage);
  m_pathProblem->setObjectName(QStringLiteral("repertoirePathProblem"));
  m_pathProblem->setWordWrap(true);
  storageColumn->addWidget(m_pathProblem);
  column->addWidget(storage);

  // Buttons: Escape cancels (the dialog's own key), Return creates.
  auto* buttons = new QWidget(form);
  auto* buttonRow = new QHBoxLayout(buttons);
  buttonRow->setContentsMargins(0, 0, 0, 32);
  buttonRow->setSpacing(16);
  buttonRow->addStretch(1);
  m_cancelButton = new QPushButton(QStringLiteral("取消"), buttons);
  // With autoDefault left on, a focused button in a dialog takes over Return. It is switched off
  // on the other buttons so that Return stays with the create button.
  m_cancelButton->setAutoDefault(false);
  connect(m_cancelButton, &QPushButton::clicked, this, [this] { reject(); });
  buttonRow->addWidget(m_cancelButton);
  m_createButton = new QPushButton(QStringLiteral("创建"), buttons);
  m_createButton->setDefault(true);
  // The button owns this effect. updateValidity looks it up again to dim the button to half
  // opacity while it is disabled.
  m_createButton->setGraphicsEffect(new QGraphicsOpacityEffect(m_createButton));
  connect(m_createButton, &QPushButton::clicked, this, [this] { createRepertoireFile(); });
  buttonRow->addWidget(m_createButton);
  buttonRow->addStretch(1);
  column->addWidget(buttons);
  column->addStretch(1);
  return form;
}

// Builds the success page once, up front, with an empty path. finishCreation fills in the path and
// sizes its box before the page is shown.
QWidget* RepertoireCreatingView::buildResult() {
  auto* card = new QWidget(this);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(40, 40, 40, 40);
  column->setSpacing(24);
  column->addStretch(1);
  column->addWidget(new SymbolLabel(QStringLiteral("checkmark.circle.fill"), 64, kCreatingGreen, card), 0, Qt::AlignHCenter);
  column->addWidget(plainLabel(QStringLiteral("创建成功"), creatingTitleFont(), SystemColors::label(), card), 0,
                    Qt::AlignHCenter);
  column->addWidget(plainLabel(QStringLiteral("文件已创建："), ChromeFonts::headline(), SystemColors::secondaryLabel(), card),
                    0, Qt::AlignHCenter);

  auto* pathBox = new RoundedPanel(SystemColors::controlBackground(), 6, card);
  auto* pathLayout = new QVBoxLayout(pathBox);
  pathLayout->setContentsMargins(12, 12, 12, 12);
  m_resultPath = plainLabel(QString(), repertoireCreatingMonospaced(13), SystemColors::secondaryLabel(), pathBox);
  m_resultPath->setObjectName(QStringLiteral("repertoireCreatedPath"));
  m_resultPath->setWordWrap(true);
  m_resultPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
  pathLayout->addWidget(m_resultPath);
  m_resultPathBox = pathBox;
  column->addWidget(pathBox, 0, Qt::AlignHCenter);

  auto* row = new QHBoxLayout;
  row->setSpacing(16);
  row->addStretch(1);
  m_backButton = new QPushButton(QStringLiteral("返回"), card);
  m_backButton->setAutoDefault(false);
  connect(m_backButton, &QPushButton::clicked, this, [this] { reject(); });
  row->addWidget(m_backButton);
  m_openNowButton = new QPushButton(QStringLiteral("现在打开"), card);
  m_openNowButton->setAutoDefault(false);
  connect(m_openNowButton, &QPushButton::clicked, this, [this] { showCreatedPathAlert(); });
  row->addWidget(m_openNowButton);
  row->addStretch(1);
  column->addLayout(row);
  column->addStretch(1);
  return card;
}

// Replaces both chip rows. The old chips are deleted at once, so this must not be called from a
// chip's own click handler. The selection is kept as text in m_category and m_deviceCategory, so
// it survives the rebuild and updateChips paints it again.
void RepertoireCreatingView::rebuildChips() {
  auto fill = [this](QWidget* host, const QStringList& entries, QList<ChromeButton*>& chips, bool device) {
    for (ChromeButton* chip : std::as_const(chips)) delete chip;
    chips.clear();
    for (const QString& entry : entries) {
      auto* chip = new ChromeButton(host);
      chip->setText(entry);
      chip->setObjectName(entry);
      chip->setLabelFont(ChromeFonts::caption());
      chip->setMetrics(12, 6, 6);
      chip->setBorderWidth(0);
      chip->setFocusPolicy(Qt::NoFocus);  // the name field keeps its focus
      // entry and device are captured by value because the click comes long after this loop has
      // ended.
      connect(chip, &QAbstractButton::clicked, this, [this, entry, device] {
        device ? selectDeviceCategory(entry) : selectCategory(entry);
      });
      host->layout()->addWidget(chip);
      // Shown now, not on the next turn, so the rows count it when the form is fitted.
      chip->show();
      chips.append(chip);
    }
  };
  fill(m_categoryHost, m_categories, m_categoryChips, false);
  fill(m_deviceHost, m_deviceCategories, m_deviceChips, true);
  updateChips();
}

// The stack has no margins, so the form's height is the dialog's height: a form needing 430 gives
// 600 x 500, one needing 620 gives 600 x 620. Call it again whenever the chips or the path warning
// change, but not once the result card is shown, which has its own size.
void RepertoireCreatingView::fitForm() {
  // 600 x 500, taller only when the chip rows would otherwise be cut off.
  setFixedSize(600, std::max(500, m_form->layout()->heightForWidth(600)));
}

void RepertoireCreatingView::updateChips() {
  const ButtonColors plain{SystemColors::controlBackground(), SystemColors::label(), Qt::transparent};
  for (ChromeButton* chip : std::as_const(m_categoryChips))
    chip->setColors(chip->text() == m_category ? ButtonColors{SystemColors::accent(), Qt::white, Qt::transparent}
                                               : plain);
  for (ChromeButton* chip : std::as_const(m_deviceChips))
    chip->setColors(chip->text() == m_deviceCategory ? ButtonColors{deviceSelectedFill(), Qt::white, Qt::transparent}
                                                     : plain);
}

// The cast holds because buildForm assigns only a DateCheckBox. That class has no Q_OBJECT, so
// qobject_cast could not be used for it.
void RepertoireCreatingView::updateDateToggle() { static_cast<DateCheckBox*>(m_dateToggle)->setTicked(m_includeDate); }

QString RepertoireCreatingView::customFileName() const { return m_nameField->text(); }

// focusWidget() is the dialog's own record of its focused child, so the answer stays the same
// while another window is active. The pick handlers use it to choose between patching the typed
// name and proposing a new one.
bool RepertoireCreatingView::isFileNameFocused() const { return focusWidget() == m_nameField; }

bool RepertoireCreatingView::isFileNameValid() const {
  return RepertoireNaming::isCreationNameValid(customFileName());
}

// Must run after each change to the name, m_isPathValid or m_isCreating. A refused folder does not
// disable the button: m_pathWritable only drives the warning in updatePath, and a creation that
// fails is reported by showError.
void RepertoireCreatingView::updateValidity() {
  const bool nameValid = isFileNameValid();
  m_nameMark->setVisible(nameValid);
  const bool enabled = nameValid && m_isPathValid && !m_isCreating;
  m_createButton->setEnabled(enabled);
  if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_createButton->graphicsEffect()))
    effect->setOpacity(enabled ? 1.0 : 0.5);
}

void RepertoireCreatingView::updatePath() {
  m_pathPlaceholder->setVisible(m_selectedPath.isEmpty());
  m_pathLabel->setVisible(!m_selectedPath.isEmpty());
  m_pathLabel->setText(m_selectedPath);
  // ✅ only beside a folder the engine found writable; a warning and the
  // reason beside one it refuses; nothing while it is asked.
  const bool refused = m_isPathValid && m_pathWritable == false;
  m_pathMark->setSymbol(refused ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("checkmark.circle.fill"));
  m_pathMark->setColor(refused ? LabelColors::orange() : kCreatingGreen);
  m_pathMark->setVisible(m_isPathValid && m_pathWritable.has_value());
  m_pathProblem->setVisible(refused);
}

QString RepertoireCreatingView::pathBoxText() const {
  return m_selectedPath.isEmpty() ? m_pathPlaceholder->text() : m_pathLabel->text();
}

// Replaces the whole field with a proposal built from the current picks, discarding any typed
// text. The pick handlers call it only while the name field is not focused.
void RepertoireCreatingView::generateFileName() {
  m_nameField->setText(RepertoireNaming::proposedName(
      {m_category, m_deviceCategory, m_includeDate, m_sequenceNumber, RepertoireNaming::dayStamp()}));
}

// Picking the selected chip again clears it: with "A" chosen, a second click on "A" leaves
// m_category empty. While the user is in the name field, the text is patched instead of rebuilt so
// that their own edits are not thrown away.
void RepertoireCreatingView::selectCategory(const QString& category) {
  m_category = m_category == category ? QString() : category;
  updateChips();
  if (isFileNameFocused())
    m_nameField->setText(RepertoireNaming::patchCategory(customFileName(), m_category, m_categories));
  else
    generateFileName();
}

// Same toggle as selectCategory, for the device part. The patch call is also given the category
// list, not just the device list.
void RepertoireCreatingView::selectDeviceCategory(const QString& device) {
  m_deviceCategory = m_deviceCategory == device ? QString() : device;
  updateChips();
  if (isFileNameFocused())
    m_nameField->setText(
        RepertoireNaming::patchDeviceCategory(customFileName(), m_deviceCategory, m_categories, m_deviceCategories));
  else
    generateFileName();
}

void RepertoireCreatingView::toggleIncludeDate() {
  m_includeDate = !m_includeDate;
  updateDateToggle();
  if (isFileNameFocused())
    m_nameField->setText(RepertoireNaming::patchDate(customFileName(), m_includeDate, RepertoireNaming::dayStamp()));
  else
    generateFileName();
}

// Both steps answer through callbacks that may come after the dialog is gone, hence the QPointer
// check at the start of each. The folder counts as chosen at once, and the writability answer only
// adds the mark or the warning later.
void RepertoireCreatingView::selectStoragePath() {
  FolderPicker::Options options;
  options.title = QStringLiteral("选择存储位置");
  options.acceptLabel = QStringLiteral("选择");
  options.objectName = QString::fromLatin1(kStoragePickerName);
  options.modality = FolderPicker::Modality::window;
  QPointer<RepertoireCreatingView> self(this);
  FolderPicker::pick(this, options, [self](std::optional<QString> folder) {
    if (!self || !folder) return;
    self->m_selectedPath = *folder;
    self->m_isPathValid = true;
    // Drops the answer for the previous folder, so its mark does not stand beside the new path
    // while the check runs.
    self->m_pathWritable.reset();
    self->updatePath();
    self->updateValidity();
    RepertoireNaming::checkStorageFolderInBackground(*folder, self, [self, folder = *folder](const QString& refusal) {
      if (!self || self->m_selectedPath != folder) return;  // another folder chosen since
      self->m_pathWritable = refusal.isEmpty();
      // Set even when the refusal is empty; updatePath keeps the line hidden unless the folder was
      // refused.
      self->m_pathProblem->setText(QStringLiteral("无法在此文件夹中创建：") + refusal);
      self->updatePath();
      // The warning wraps and may add height, so the form is fitted again, unless the result card
      // is already showing at its own size.
      if (!self->m_showResultView) self->fitForm();
    });
  });
}

// m_isCreating blocks a second run while the first is under way, and updateValidity disables the
// button to match. On failure it is cleared here so the user can try again; on success it stays
// set until finishCreation swaps the page.
void RepertoireCreatingView::createRepertoireFile() {
  if (!isFileNameValid() || !m_isPathValid) return;
  if (m_isCreating) return;
  m_isCreating = true;
  updateValidity();

  const QString folder = m_selectedPath, name = customFileName(), extension = m_selectedExtension,
                category = m_category;
  RepertoireNaming::createRepertoireInBackground(
      folder, name, extension, category, this,
      [this](const std::optional<QString>& created, qint64 count, const QString& why) {
        if (created) {
          m_sequenceNumber = count;
          finishCreation(*created);
        } else {
          m_isCreating = false;
          updateValidity();
          showError(QStringLiteral("创建失败：") + why);
        }
      });
}

// m_createdBundlePath keeps the plain path for showCreatedPathAlert. Only the label gets the
// version with zero-width spaces.
void RepertoireCreatingView::finishCreation(const QString& path) {
  m_createdBundlePath = path;
  // Long paths wrap after a slash rather than running out of the card.
  QString wrappable = path;
  wrappable.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
  m_resultPath->setText(wrappable);
  // At most 500 wide, as tall as the wrapped path needs.
  const int width = std::min(500, QFontMetrics(m_resultPath->font()).horizontalAdvance(path) + 2 * 12 + 2);
  m_resultPathBox->setFixedSize(width, m_resultPath->heightForWidth(width - 2 * 12) + 2 * 12);
  // The form stays up for 300 ms with the create button still disabled. The dialog is the timer's
  // context, so nothing runs if it is destroyed first. m_showResultView is set before the resize
  // so that later folder or chip answers do not fit the window to the hidden form.
  QTimer::singleShot(300, this, [this] {
    m_showResultView = true;
    m_isCreating = false;
    updateValidity();
    m_stack->setCurrentWidget(m_resultCard);
    setFixedSize(600, std::max(400, m_resultCard->layout()->heightForWidth(600)));
  });
}

void RepertoireCreatingView::showError(const QString& message) {
  ModalAlert alert;
  alert.style = ModalAlert::Style::warning;
  alert.title = QStringLiteral("错误");
  alert.message = message;
  alert.run(this);
}

void RepertoireCreatingView::showCreatedPathAlert() {
  ModalAlert alert;
  alert.style = ModalAlert::Style::informational;
  alert.title = QStringLiteral("文件路径");
  alert.message = m_createdBundlePath;
  alert.run(this);
}

// reject() from the cancel and back buttons, and from Escape, arrives here. The base class first
// hides the dialog and emits its result signals, then m_close runs as the last step. m_closed is
// set before that call, so a second done(), even one made from inside m_close, does not notify
// again.
void RepertoireCreatingView::done(int result) {
  QDialog::done(result);
  if (m_closed) return;
  m_closed = true;
  if (m_close) m_close();
}
