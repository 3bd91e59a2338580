/*
 * Asks for an initialisation mode and the folders to create in a bundle, then has them created in
 * the background. Picking a mode card loads that mode's category list and ticks all of it; the
 * chips and the select-all button edit the ticked set. Each change ends in refresh(), which
 * derives the cards, chips and buttons from the mode, the lists and the ticked set. While creation
 * runs the dialog cannot be cancelled. Success calls the completion callback and accepts; failure
 * shows the error and leaves the dialog open.
 */
#include "repertoire/views/RepertoireInitView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "repertoire/RepertoireNaming.h"
#include "ui/ChromeWidgets.h"
#include "ui/FlowLayout.h"
#include "ui/Icons.h"
#include "ui/ModalAlert.h"
#include "ui/SystemColors.h"

namespace {

// Holds the folder set through setResourceFolder for all instances; empty means no override, and
// resourceFolder() then answers with the built-in ":/" folder.
QString& resourceFolderOverride() {
  static QString folder;
  return folder;
}

QColor accentAt(double opacity) {
  QColor c = SystemColors::accent();
  c.setAlphaF(opacity);
  return c;
}

QFrame* initDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setFixedHeight(1);
  // A plain HLine frame is drawn in the WindowText colour, so the separator colour has to go into
  // that role.
  QPalette pal = line->palette();
  pal.setColor(QPalette::WindowText, SystemColors::separator());
  line->setPalette(pal);
  return line;
}

// A mode card: a tinted symbol and the mode's name on a rounded fill that
// takes its share of the row.
class ModeCard : public QAbstractButton {
 public:
  ModeCard(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    // Expanding lets the cards fill the row; with the equal stretch they get from the constructor
    // they share its width.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  // The card does not select itself on a click. The dialog owns the selection and passes it down
  // from refresh(), which keeps at most one card marked.
  void setSelected(bool selected) {
    m_selected = selected;
    update();
  }
  bool isSelected() const { return m_selected; }
  QSize sizeHint() const override {
    // Symbol, gap and text plus 12 of padding on each side: a text 40 wide asks for 16 + 8 + 40 +
    // 24 = 88. It has to use the same font as paintEvent, or the text would not fit the hint.
    const QFontMetrics fm(font14());
    return {kSymbol + kSpacing + fm.horizontalAdvance(text()) + 24, std::max(kSymbol, fm.height()) + 24};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(shape, m_selected ? accentAt(0.1) : SystemColors::controlBackground());
    const QFontMetrics fm(font14());
    const int content = kSymbol + kSpacing + fm.horizontalAdvance(text());
    // Centres symbol and text as one group. In a card 200 wide with a text of 40 the group is 64,
    // so the symbol starts at 68 and the text at 92.
    const int x = (width() - content) / 2;
    const QString symbol = m_selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle");
    const QColor tint = m_selected ? SystemColors::accent() : SystemColors::secondaryLabel();
    p.drawPixmap(x, (height() - kSymbol) / 2, Icons::pixmap(symbol, kSymbol, tint, devicePixelRatioF()));
    p.setFont(font14());
    p.setPen(SystemColors::label());
    p.drawText(QRect(x + kSymbol + kSpacing, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }

 private:
  static QFont font14() { return ChromeFonts::system(14, QFont::Medium); }
  static constexpr int kSymbol = 16;
  static constexpr int kSpacing = 8;
  bool m_selected = false;
};

}  // namespace

QString RepertoireInitView::resourceFolder() {
  const QString& folder = resourceFolderOverride();
  return folder.isEmpty() ? QStringLiteral(":/") + QString::fromLatin1(RepertoireCategories::kResourceSubfolder)
                          : folder;
}

// Affects loads started later; a load already running has its own copy of the folder.
void RepertoireInitView::setResourceFolder(const QString& folder) { resourceFolderOverride() = folder; }

RepertoireInitView::RepertoireInitView(const QString& bundlePath, std::function<void()> onComplete, QWidget* parent)
    : QDialog(parent), m_bundlePath(bundlePath), m_onComplete(std::move(onComplete)) {
  // Comes before any list is loaded, as the default folder lies in the Qt resource system.
  RepertoireNaming::ensureResources();
  setObjectName(QStringLiteral("repertoireInitView"));
  setWindowTitle(QStringLiteral("初始化 Repertoire"));
  setWindowModality(Qt::WindowModal);
  setFixedSize(600, 500);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, SystemColors::windowBackground());
  setPalette(pal);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(24, 20, 24, 16);
  header->addWidget(
      plainLabel(QStringLiteral("初始化 Repertoire"), ChromeFonts::system(17, QFont::Bold), SystemColors::label(), this),
      0, Qt::AlignVCenter);
  header->addStretch(1);
  m_headerCancel = new QPushButton(QStringLiteral("取消"), this);
  // Push buttons in a QDialog are auto-default unless told otherwise, and Return would then press
  // one of them. All three buttons here switch that off.
  m_headerCancel->setAutoDefault(false);
  connect(m_headerCancel, &QPushButton::clicked, this, [this] { reject(); });
  header->addWidget(m_headerCancel, 0, Qt::AlignVCenter);
  root->addLayout(header);
  root->addWidget(initDivider(this));

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Needs no parent: the scroll area takes ownership in setWidget below.
  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(24);

  auto* modes = new QVBoxLayout;
  modes->setContentsMargins(24, 24, 24, 0);
  modes->setSpacing(12);
  modes->addWidget(plainLabel(QStringLiteral("选择初始化模式"), ChromeFonts::headline(), SystemColors::label(), content));
  auto* cards = new QHBoxLayout;
  cards->setSpacing(16);
  for (InitMode mode : RepertoireCategories::allModes()) {
    auto* card = new ModeCard(RepertoireCategories::rawValue(mode), content);
    card->setObjectName(RepertoireCategories::rawValue(mode));
    connect(card, &QAbstractButton::clicked, this, [this, mode] { selectMode(mode); });
    cards->addWidget(card, 1);
    // Appended in the order of allModes(). refresh() pairs card i with mode i, so the two orders
    // must stay the same.
    m_modeCards.append(card);
  }
  modes->addLayout(cards);
  column->addLayout(modes);

  m_categorySection = new QWidget(content);
  auto* section = new QVBoxLayout(m_categorySection);
  section->setContentsMargins(24, 0, 24, 0);
  section->setSpacing(12);
  auto* sectionHeader = new QHBoxLayout;
  sectionHeader->addWidget(plainLabel(QStringLiteral("选择要创建的文件夹"), ChromeFonts::headline(),
                                      SystemColors::label(), m_categorySection),
                           0, Qt::AlignVCenter);
  sectionHeader->addStretch(1);
  m_selectAll = new ChromeButton(m_categorySection);
  m_selectAll->setObjectName(QStringLiteral("repertoireSelectAll"));
  m_selectAll->setLabelFont(ChromeFonts::caption());
  m_selectAll->setMetrics(12, 6, 6);
  m_selectAll->setBorderWidth(0);
  m_selectAll->setColors({accentAt(0.1), SystemColors::accent(), Qt::transparent});
  connect(m_selectAll, &QAbstractButton::clicked, this, [this] { toggleSelectAll(); });
  sectionHeader->addWidget(m_selectAll, 0, Qt::AlignVCenter);
  section->addLayout(sectionHeader);
  m_chipHost = new QWidget(m_categorySection);
  // The layout attaches itself to the host; rebuildChips reaches it later through
  // m_chipHost->layout().
  new FlowLayout(m_chipHost, 12);
  section->addWidget(m_chipHost);
  m_loadingLabel = plainLabel(QStringLiteral("正在加载..."), ChromeFonts::subheadline(), SystemColors::secondaryLabel(),
                              m_categorySection);
  m_loadingLabel->setContentsMargins(0, 20, 0, 20);
  section->addWidget(m_loadingLabel);
  column->addWidget(m_categorySection);
  column->addStretch(1);
  scroll->setWidget(content);
  root->addWidget(scroll, 1);

  root->addWidget(initDivider(this));
  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(24, 16, 24, 16);
  footer->setSpacing(16);
  footer->addStretch(1);
  m_cancel = new QPushButton(QStringLiteral("取消"), this);
  m_cancel->setAutoDefault(false);
  connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
  footer->addWidget(m_cancel, 0, Qt::AlignVCenter);
  m_confirm = new QPushButton(QStringLiteral("确认创建"), this);
  m_confirm->setAutoDefault(false);
  connect(m_confirm, &QPushButton::clicked, this, [this] { createCategoryFolders(); });
  footer->addWidget(m_confirm, 0, Qt::AlignVCenter);
  root->addLayout(footer);

  // With no mode chosen yet, this hides the category section and disables the confirm button.
  refresh();
}

RepertoireInitView::~RepertoireInitView() = default;

// Compares as sets, so order and repeated entries in the list do not matter: a, b, a counts as
// fully selected once a and b are ticked. An empty list is never fully selected.
bool RepertoireInitView::allSelected() const {
  if (!m_selectedMode) return false;
  const QStringList list = m_lists.value(*m_selectedMode);
  return !list.isEmpty() && QSet<QString>(list.cbegin(), list.cend()) == m_selectedCategories;
}

// Drops the old ticks first, as they belong to another mode's list. If this mode was loaded
// before, its cached chips appear at once, unticked, until the new load ticks them all. Clicking
// the current mode again also resets the ticks this way.
void RepertoireInitView::selectMode(InitMode mode) {
  m_selectedMode = mode;
  m_selectedCategories.clear();
  refresh();
  loadCategories(mode);
}

void RepertoireInitView::loadCategories(InitMode mode) {
  // Each load takes a new number and its callback keeps it. After clicks on two modes the loads
  // have 1 and 2; the answer to 1 no longer matches the counter and changes nothing, even if it
  // arrives last.
  const int generation = ++m_loadGeneration;
  m_loading = true;
  const QString fileName = RepertoireCategories::resourceFileName(mode);
  const QString folder = resourceFolder();
  const QString fallback = qEnvironmentVariable(kResourcesEnvironment);
  RepertoireCategories::loadCategoryFileInBackground(
      fileName, folder, fallback, this, [this, generation, mode](const RepertoireCategories::LoadedList& loaded) {
        // Only the latest click counts; an earlier load's answer is dropped.
        if (generation != m_loadGeneration) return;
        m_loading = false;
        if (loaded.list) {
          m_lists[mode] = *loaded.list;
          // A fresh list starts with everything ticked, replacing ticks made on a cached list
          // while the load was running.
          m_selectedCategories = QSet<QString>(loaded.list->cbegin(), loaded.list->cend());
          refresh();
        } else {
          // Refreshes before the alert, so the dialog behind it already shows the settled state.
          refresh();
          showError(loaded.errorMessage);
        }
      });
}

void RepertoireInitView::toggleCategory(const QString& category) {
  // remove() reports whether the entry was there, so one lookup decides: a ticked category is now
  // gone, an unticked one gets added.
  if (!m_selectedCategories.remove(category)) m_selectedCategories.insert(category);
  refresh();
}

void RepertoireInitView::toggleSelectAll() {
  if (!m_selectedMode) return;
  const QStringList list = m_lists.value(*m_selectedMode);
  // A partial selection is completed, not cleared: with 2 of 5 ticked the first click gives 5 and
  // the second gives 0.
  if (allSelected()) {
    for (const QString& category : list) m_selectedCategories.remove(category);
  } else {
    for (const QString& category : list) m_selectedCategories.insert(category);
  }
  refresh();
}

void RepertoireInitView::createCategoryFolders() {
  // The disabled button already covers these cases; the test here also covers a direct call, and
  // keeps a second run from starting while one is in progress.
  if (!m_selectedMode || m_selectedCategories.isEmpty() || m_isCreating) return;
  m_isCreating = true;
  refresh();
  const QString bundle = m_bundlePath;
  // The worker gets its own copy, so the ticks can change afterwards without affecting the folders
  // being made.
  const QSet<QString> categories = m_selectedCategories;
  QPointer<RepertoireInitView> self(this);
  RepertoireCategories::createCategoryFoldersInBackground(
      bundle, categories, this, [self](const RepertoireCategories::CreateResult& result) {
        // Cleared before anything else, for two reasons: after a failure the buttons work again
        // for another try, and reject() stops refusing.
        self->m_isCreating = false;
        self->refresh();
        if (!result.ok()) {
          self->showError(result.errorMessage);
          return;
        }
        if (self->m_onComplete) self->m_onComplete();
        // The callback may destroy the dialog, so the guarded pointer is tested again before
        // accepting.
        if (self) self->accept();
      });
}

// Both cancel buttons, Escape and closing the window end up here, so this one test keeps the
// dialog open until the worker has answered.
void RepertoireInitView::reject() {
  if (m_isCreating) return;
  QDialog::reject();
}

void RepertoireInitView::rebuildChips() {
  const QStringList list = m_selectedMode ? m_lists.value(*m_selectedMode) : QStringList();
  // Ticking a chip leaves the list unchanged, so the existing chips stay and refresh() only
  // recolours them. Without this test each click would replace all chips, including the one
  // clicked.
  if (list == m_chipList && m_chips.size() == list.size()) return;
  for (ChromeButton* chip : std::as_const(m_chips)) {
    // Taken out of the layout now, so the new chips are not placed after the old ones; the
    // deletion itself waits for the event loop.
    m_chipHost->layout()->removeWidget(chip);
    chip->deleteLater();
  }
  m_chips.clear();
  m_chipList = list;
  for (const QString& category : list) {
    auto* chip = new ChromeButton(m_chipHost);
    chip->setText(category);
    chip->setObjectName(category);
    chip->setLabelFont(ChromeFonts::caption());
    chip->setSymbolFont(ChromeFonts::system(12));
    chip->setMetrics(12, 8, 6, 6);
    chip->setBorderWidth(0);
    connect(chip, &QAbstractButton::clicked, this, [this, category] { toggleCategory(category); });
    m_chipHost->layout()->addWidget(chip);
    // A child added to a parent that is already visible stays hidden until it is shown.
    chip->show();
    m_chips.append(chip);
  }
}

// Safe to call after any change, since it only reads the selection state and sets the widgets from
// it. The chips are rebuilt first, because the colouring and the test for an empty list below use
// the new ones.
void RepertoireInitView::refresh() {
  for (int i = 0; i < m_modeCards.size(); ++i)
    static_cast<ModeCard*>(m_modeCards.at(i))
        ->setSelected(m_selectedMode && *m_selectedMode == RepertoireCategories::allModes().at(i));

  m_categorySection->setVisible(m_selectedMode.has_value());
  rebuildChips();
  for (ChromeButton* chip : std::as_const(m_chips)) {
    // The chip's text is the key into the ticked set, so it has to remain the exact category name,
    // without decoration.
    const bool ticked = m_selectedCategories.contains(chip->text());
    chip->setSymbol(ticked ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"));
    chip->setColors(ticked ? ButtonColors{SystemColors::accent(), Qt::white, Qt::transparent}
                           : ButtonColors{SystemColors::controlBackground(), SystemColors::label(), Qt::transparent});
  }
  const bool empty = m_chipList.isEmpty();
  m_chipHost->setVisible(!empty);
  m_loadingLabel->setVisible(empty);
  m_selectAll->setText(allSelected() ? QStringLiteral("取消全选") : QStringLiteral("全选"));
  m_selectAll->setEnabled(!empty);

  // Creation needs a mode, at least one ticked category and no run in progress, the same
  // conditions createCategoryFolders tests.
  m_confirm->setEnabled(m_selectedMode && !m_selectedCategories.isEmpty() && !m_isCreating);
  m_headerCancel->setEnabled(!m_isCreating);
  m_cancel->setEnabled(!m_isCreating);
}

void RepertoireInitView::showError(const QString& message) {
  ModalAlert alert;
  alert.title = QStringLiteral("错误");
  alert.message = message;
  alert.run(this);
}
