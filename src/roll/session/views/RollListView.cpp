/*
 * Builds the roll list panel: a header of controls, an error line, a notice line and a stack of
 * pages for loading, empty, rolls and unreadable. Input goes to RollListModel, and its changed
 * signal comes back through onModelChanged(), which redraws just the parts that depend on the
 * changed field. rebuildCells() turns the filtered rolls into text rows or cards and reuses a cell
 * while its roll stays equal. Creating a roll runs from a wallet check through a confirmation to a
 * sheet, then reloads the list. Changes of content queue wantedHeightChanged, and heightShowing()
 * measures the height.
 */
#include "roll/session/views/RollListView.h"

#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "account/LoginManager.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "roll/client/RollManagerService.h"
#include "roll/client/RollSyncError.h"
#include "roll/session/RollListActions.h"
#include "roll/session/RollListModel.h"
#include "roll/session/views/CreateRollDialogs.h"
#include "roll/session/views/RollCardView.h"
#include "roll/session/views/RollTextRow.h"
#include "ui/ChromeWidgets.h"
#include "ui/SystemColors.h"

namespace {
const QColor kRollListBlue(0x00, 0x7A, 0xFF);

// Keeps the alpha, which QColor::name() drops by default: half-transparent black becomes
// "#80000000", a form style sheets accept.
QString rollListCss(const QColor& c) { return c.name(QColor::HexArgb); }

// QLabel guesses the format by default, so a message holding markup such as "<b>" would be
// rendered as rich text; here it is shown as written.
QLabel* rollListPlain(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// A status of nullopt means no filter at all, which differs from an empty string.
struct StatusEntry {
  const char* title;
  std::optional<QString> status;
};
// The order is the menu's order. build() fills the combo box from it, and both directions of the
// sync use the position as the index, so index 2 stands for "active" when picked and when set from
// the model.
std::vector<StatusEntry> statusEntries() {
  return {{"全部", std::nullopt},
          {"草稿", QStringLiteral("draft")},
          {"活跃", QStringLiteral("active")},
          {"已归档", QStringLiteral("archived")}};
}
// The empty list's symbol, text and button: a column where the height allows
// it, else one row. The directory panel gives an empty list little room, and
// a squeezed column would draw the symbol over the text.
// The empty list: the symbol, the text and the button stacked, centred.
class EmptyRollsPage : public QWidget {
 public:
  // The two stretches share the spare height, one above and one below, which centres whatever
  // add() puts between them.
  explicit EmptyRollsPage(QWidget* parent) : QWidget(parent) {
    m_box = new QVBoxLayout(this);
    m_box->setContentsMargins(4, 4, 4, 4);
    m_box->setSpacing(kEmptyRollsSpacing);
    m_box->addStretch(1);
    m_box->addStretch(1);
  }
  // Inserts before the closing stretch: the first item goes to index 1 of 2, the next to index 2
  // of 3, so items stack in the order they are added.
  void add(QWidget* item) {
    m_box->insertWidget(m_box->count() - 1, item, 0, Qt::AlignCenter);
    m_items.push_back(item);
  }
  // The height of the stack, its margins included.
  int stackHeight() const {
    // Sums size hints, not current geometry, so the answer is the wanted height even while the
    // page is squeezed. Three items give 4 + 4 + 12 * 2 = 32 plus their hints; the max keeps an
    // empty page from subtracting a gap.
    const QMargins m = m_box->contentsMargins();
    int h = m.top() + m.bottom() + kEmptyRollsSpacing * std::max(0, int(m_items.size()) - 1);
    for (const QWidget* item : m_items) h += item->sizeHint().height();
    return h;
  }

 private:
  static constexpr int kEmptyRollsSpacing = 12;
  QVBoxLayout* m_box = nullptr;
  std::vector<QWidget*> m_items;
};
}  // namespace

// The model is a child of the view and must exist before build(), which hands it to the actions
// and connects to it.
RollListView::RollListView(QWidget* parent) : QWidget(parent) {
  m_model = new RollListModel(this);
  build();
}

RollListView::RollListView(RollManagerService& service, QWidget* parent) : QWidget(parent) {
  m_model = new RollListModel(service, this);
  build();
}

// Child objects are deleted by the base class destructor, when members such as m_cells are already
// gone; a change signalled then would run onModelChanged() on them.
RollListView::~RollListView() {
  // Cells and sheets answer the model; disconnect before the model goes.
  disconnect(m_model, nullptr, this, nullptr);
}

void RollListView::build() {
  m_actions = new RollListActions(*m_model, this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Header.
  auto* header = new QWidget(this);
  // A plain child widget doesn't paint its palette's window colour unless this is set.
  header->setAutoFillBackground(true);
  QPalette hp = header->palette();
  hp.setColor(QPalette::Window, SystemColors::controlBackground());
  header->setPalette(hp);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(10, 6, 10, 6);
  row->setSpacing(12);

  m_create = new ChromeButton(header);
  m_create->setSymbol(QStringLiteral("plus.circle.fill"));
  m_create->setText(QStringLiteral("新建"));
  m_create->setLabelFont(ChromeFonts::system(12));
  m_create->setColors({Qt::transparent, kRollListBlue, Qt::transparent});
  m_create->setMetrics(2, 2, 4, 4);
  // This button checks the wallet first; the one on the empty page opens the sheet directly.
  connect(m_create, &QAbstractButton::clicked, this, [this] { checkBalanceAndCreate(); });
  row->addWidget(m_create);

  auto* divider = new QFrame(header);
  divider->setFrameShape(QFrame::VLine);
  divider->setFixedHeight(20);
  row->addWidget(divider);

  // The menu's title stands before it, as a picker's does.
  auto* statusTitle = rollListPlain(QStringLiteral("状态"), header);
  statusTitle->setObjectName(QStringLiteral("rollStatusTitle"));
  row->addWidget(statusTitle);
  m_status = new QComboBox(header);
  statusTitle->setBuddy(m_status);
  m_status->setToolTip(QStringLiteral("状态"));
  m_status->setFixedWidth(100);
  // Filled before the signal is connected: the first item moves the index from -1 to 0, which
  // would otherwise set a filter while the view is still being built.
  for (const StatusEntry& e : statusEntries()) m_status->addItem(QString::fromUtf8(e.title));
  connect(m_status, &QComboBox::currentIndexChanged, this, [this](int index) {
    const auto entries = statusEntries();
    // A combo box reports -1 when nothing is current, and the cast to size_t below would turn that
    // into a huge index.
    if (index < 0 || index >= int(entries.size())) return;
    // A notice speaks of the list it stood over.
    showNotice(std::nullopt);
    m_model->setStatusFilter(entries[size_t(index)].status);
  });
  row->addWidget(m_status);

  m_search = new QLineEdit(header);
  m_search->setPlaceholderText(QStringLiteral("搜索 ROLL ID 或标题"));
  m_search->setMaximumWidth(200);
  m_search->setClearButtonEnabled(true);
  // textChanged also fires for setText(), which is why onModelChanged() blocks signals when it
  // writes the model's text back.
  connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) { m_model->filterRolls(text); });
  row->addWidget(m_search);
  row->addStretch(1);

  auto* countBox = new QHBoxLayout;
  countBox->setSpacing(4);
  const QString secondary = QStringLiteral("color: %1; font-size: 11px;").arg(rollListCss(SystemColors::secondaryLabel()));
  auto* before = rollListPlain(QStringLiteral("共"), header);
  before->setStyleSheet(secondary);
  m_count = rollListPlain(QStringLiteral("0"), header);
  m_count->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; font-weight: 600;").arg(rollListCss(SystemColors::label())));
  auto* after = rollListPlain(QStringLiteral("个"), header);
  after->setStyleSheet(secondary);
  countBox->addWidget(before);
  countBox->addWidget(m_count);
  countBox->addWidget(after);
  row->addLayout(countBox);

  auto* modes = new QHBoxLayout;
  modes->setSpacing(4);
  m_txt = new ChromeButton(header);
  m_txt->setText(QStringLiteral("TXT"));
  m_image = new ChromeButton(header);
  m_image->setText(QStringLiteral("IMAGE"));
  // Colours and fonts are left to refreshHeader(), since they depend on the current mode.
  for (ChromeButton* b : {m_txt, m_image}) {
    b->setMetrics(8, 4, 4, 0);
    b->setBorderWidth(0);
    modes->addWidget(b);
  }
  connect(m_txt, &QAbstractButton::clicked, this, [this] { setDisplayMode(RollListModel::txtMode()); });
  connect(m_image, &QAbstractButton::clicked, this, [this] { setDisplayMode(RollListModel::imageMode()); });
  row->addLayout(modes);

  m_refresh = new ChromeButton(header);
  m_refresh->setSymbol(QStringLiteral("arrow.clockwise"));
  m_refresh->setSymbolFont(ChromeFonts::system(12));
  m_refresh->setColors({Qt::transparent, SystemColors::secondaryLabel(), Qt::transparent});
  m_refresh->setMetrics(2, 2, 4, 0);
  m_refresh->setBorderWidth(0);
  connect(m_refresh, &QAbstractButton::clicked, this, [this] { reloadRolls(); });
  row->addWidget(m_refresh);
  column->addWidget(header);

  // The last failure, with a retry of exactly that operation.
  m_errorLine = new QWidget(this);
  auto* errorRow = new QHBoxLayout(m_errorLine);
  errorRow->setContentsMargins(10, 4, 10, 4);
  errorRow->setSpacing(8);
  m_errorText = rollListPlain({}, m_errorLine);
  m_errorText->setWordWrap(true);
  m_errorText->setStyleSheet(QStringLiteral("color: #FF3B30; font-size: 11px;"));
  m_retry = new QPushButton(QStringLiteral("重试"), m_errorLine);
  // Inside a dialog an auto-default button can be triggered by Enter, for instance from the search
  // field.
  m_retry->setAutoDefault(false);
  connect(m_retry, &QPushButton::clicked, this, [this] { m_model->retry(); });
  errorRow->addWidget(m_errorText, 1);
  errorRow->addWidget(m_retry);
  column->addWidget(m_errorLine);

  // Kept apart from the error line: notices are set by the view through showNotice(), errors come
  // from the model, and both can be visible together.
  m_notice = rollListPlain({}, this);
  m_notice->setWordWrap(true);
  m_notice->setContentsMargins(10, 4, 10, 4);
  m_notice->setStyleSheet(QStringLiteral("color: #FF9500; font-size: 11px;"));
  m_notice->hide();
  column->addWidget(m_notice);

  // Pages are added as loading, empty, rolls, unread. page() and refreshPage() cast between the
  // index and Page, so this order and the enum's must stay the same.
  m_pages = new QStackedWidget(this);
  auto* loading = new QWidget(m_pages);
  auto* loadingBox = new QVBoxLayout(loading);
  loadingBox->addWidget(new Spinner(1.0, loading), 0, Qt::AlignCenter);
  m_pages->addWidget(loading);

  auto* empty = new EmptyRollsPage(m_pages);
  m_emptyPage = empty;
  empty->add(new SymbolLabel(QStringLiteral("tray"), 48, SystemColors::secondaryLabel(), empty));
  auto* emptyText = rollListPlain(QStringLiteral("暂无 ROLL"), empty);
  emptyText->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;").arg(rollListCss(SystemColors::secondaryLabel())));
  empty->add(emptyText);
  m_createFirst = new QPushButton(QStringLiteral("创建第一个 ROLL"), empty);
  m_createFirst->setAutoDefault(false);
  m_createFirst->setStyleSheet(QStringLiteral(
      "QPushButton { color: white; background: #007AFF; border: none; border-radius: 6px; padding: 5px 14px; font-size: 12px; }"));
  connect(m_createFirst, &QPushButton::clicked, this, [this] { showCreateSheet(); });
  empty->add(m_createFirst);
  m_pages->addWidget(empty);

  m_scroll = new QScrollArea(m_pages);
  m_scroll->setWidgetResizable(true);
  m_scroll->setFrameShape(QFrame::NoFrame);
  // A bar that is always there keeps the viewport's width independent of the number of cells, so
  // the cells don't change width when the list grows past the visible height.
  m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The container stays for the life of the view; rebuildCells() replaces only its layout and
  // cells.
  m_container = new QWidget(m_scroll);
  m_scroll->setWidget(m_container);
  m_pages->addWidget(m_scroll);
  // Not "no rolls": the list could not be read.
  auto* unread = new QWidget(m_pages);
  auto* unreadBox = new QVBoxLayout(unread);
  auto* unreadText = rollListPlain(QStringLiteral("无法读取 ROLL 列表"), unread);
  unreadText->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;").arg(rollListCss(SystemColors::secondaryLabel())));
  unreadBox->addWidget(unreadText, 0, Qt::AlignCenter);
  m_pages->addWidget(unread);
  column->addWidget(m_pages, 1);

  // Connected once the widgets exist, since the handler uses them. The calls below draw the state
  // the model already has, for which no signal will come.
  connect(m_model, &Observable::changed, this, [this](int field) { onModelChanged(field); });
  rebuildCells();
  refreshHeader();
  refreshError();
  refreshPage();
}

// The stack's index is the only record of the current page, so there is no second state to keep in
// step.
RollListView::Page RollListView::page() const { return Page(m_pages->currentIndex()); }

void RollListView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, such as restoring a minimised window.
  // Only a show made by the program reloads the list.
  if (!event->spontaneous()) loadDisplayMode();
}

void RollListView::loadDisplayMode() {
  // Restored before loading, so the arriving rolls are built as cells of the right kind instead of
  // being built and then replaced.
  m_model->restoreDisplayMode();
  m_model->load();
}

void RollListView::setDisplayMode(const QString& mode) { m_model->setDisplayMode(mode); }

void RollListView::reloadRolls() {
  showNotice(std::nullopt);
  m_model->load();
}

// Receives the number of the model field that changed. Values are read back from the model, so
// handling the same field twice does no harm.
void RollListView::onModelChanged(int field) {
  using F = RollListModel::Field;
  switch (RollListModel::Field(field)) {
    case F::filteredRolls:
      rebuildCells();
      refreshHeader();
      refreshPage();
      // refreshPage() may just have posted and updated m_postedCount, so the comparison avoids a
      // second post. Going from 5 to 3 rolls on the visible page posts once; while the loading
      // page is up nothing is posted.
      if (page() == Page::rolls && m_postedCount != int(m_model->filteredRolls->size())) postCount();
      break;
    case F::displayMode:
      rebuildCells();
      refreshHeader();
      // Posted even when the count is the same, because the notification also carries the mode.
      if (page() == Page::rolls) postCount();
      break;
    case F::rolls:
    case F::isLoading:
    case F::loadFailed:
      refreshHeader();
      refreshPage();
      break;
    case F::errorMessage:
      refreshError();
      break;
    case F::currentStatus: {
      const auto entries = statusEntries();
      for (size_t i = 0; i < entries.size(); ++i) {
        // nullopt equals only nullopt, so a model without a filter selects the first entry. A
        // status that isn't in the menu leaves the selection as it is.
        if (entries[i].status != m_model->currentStatus.get()) continue;
        // Without the blocker the index change would call setStatusFilter() again and clear the
        // notice.
        const QSignalBlocker block(m_status);
        m_status->setCurrentIndex(int(i));
      }
      break;
    }
    case F::searchText:
      // While the user types, the model reports the text already in the field; setting it again
      // would move the cursor to the end.
      if (m_search->text() != m_model->searchText.get()) {
        const QSignalBlocker block(m_search);
        m_search->setText(m_model->searchText.get());
      }
      break;
  }
}

void RollListView::postCount() {
  const int count = int(m_model->filteredRolls->size());
  // Remembered so that onModelChanged() and refreshPage() can tell whether the host already knows
  // this count.
  m_postedCount = count;
  NotificationCenter::defaultCenter().post(QStringLiteral("RollListCountChanged"), {},
                                           {{QStringLiteral("count"), count}, {QStringLiteral("mode"), m_model->displayMode.get()}});
}

void RollListView::refreshHeader() {
  // A list that could not be read has no count: not "0".
  const bool unknown = m_model->loadFailed.get() && m_model->rolls->empty();
  // A failed load that still has rolls keeps showing a number; the dash appears only when there
  // are none. The number counts filtered rolls, so 5 rolls with 2 matches show "2".
  m_count->setText(unknown ? QStringLiteral("–") : QString::number(m_model->filteredRolls->size()));
  m_refresh->setEnabled(!m_model->isLoading.get());
  const bool image = m_model->displayMode.get() == RollListModel::imageMode();
  QColor on = kRollListBlue;
  on.setAlphaF(0.2f);
  const ButtonColors current{on, SystemColors::label(), Qt::transparent};
  const ButtonColors other{Qt::transparent, SystemColors::secondaryLabel(), Qt::transparent};
  m_txt->setColors(image ? other : current);
  m_image->setColors(image ? current : other);
  m_txt->setLabelFont(ChromeFonts::system(10, image ? QFont::Normal : QFont::DemiBold));
  m_image->setLabelFont(ChromeFonts::system(10, image ? QFont::DemiBold : QFont::Normal));
}

void RollListView::refreshError() {
  const auto& message = m_model->errorMessage.get();
  m_errorLine->setVisible(bool(message));
  m_errorText->setText(message.value_or(QString()));
  // canRetry() is read only when the message changes, so the model has to settle it before it sets
  // errorMessage.
  m_retry->setVisible(message && m_model->canRetry());
  announceWantedHeight();
}

void RollListView::refreshPage() {
  // Loading wins over the rest. The empty test uses the unfiltered rolls, so a search without
  // matches stays on the rolls page with no cells instead of offering to create a first roll.
  Page p = Page::rolls;
  if (m_model->isLoading.get())
    p = Page::loading;
  else if (m_model->rolls->empty())
    p = m_model->loadFailed.get() ? Page::unread : Page::empty;
  // Read before the index is set; the tests below compare the old page with the new one. Going
  // from loading to unread, for example, announces no height, as heightShowing() answers 0 for
  // both.
  const Page was = page();
  m_pages->setCurrentIndex(int(p));
  const bool wasRolls = was == Page::rolls;
  // The rolls and the empty state each want their own height.
  if (was != p && (wasRolls || p == Page::rolls || was == Page::empty || p == Page::empty)) announceWantedHeight();
  // Shown again: the host learns the count it may have missed.
  if (p == Page::rolls && !wasRolls && m_postedCount != int(m_model->filteredRolls->size())) postCount();
}

// nullopt hides the line and clears its text. The height is announced either way, because the
// wrapped line takes space from the pages.
void RollListView::showNotice(const std::optional<QString>& text) {
  m_notice->setVisible(bool(text));
  m_notice->setText(text.value_or(QString()));
  announceWantedHeight();
}

void RollListView::rebuildCells() {
  const QString mode = m_model->displayMode.get();
  const bool image = mode == RollListModel::imageMode();
  // Rows and cards can't stand in for each other, so a mode change drops the whole cache. The
  // cells are deleted later because the change may have started in one of their own handlers.
  if (mode != m_cellMode) {
    for (auto& [id, cell] : m_cells)
      if (cell) {
        cell->hide();
        cell->deleteLater();
      }
    m_cells.clear();
    m_cellMode = mode;
  }
  // A widget accepts a new layout only when it has none. Deleting the layout leaves the cells
  // alive, as they belong to the container; on the first run this deletes a null pointer, which is
  // allowed.
  delete m_container->layout();

  std::map<QString, QPointer<QWidget>> kept;
  std::vector<QWidget*> ordered;
  // Taken once, so the reused rows are all given the same moment.
  const QDateTime now = QDateTime::currentDateTime();
  for (const Roll& roll : m_model->filteredRolls.get()) {
    // Matched by id, not by the whole roll, so the selection survives a change of title or status.
    const bool selected = m_selected && m_selected->rollId == roll.rollId;
    QWidget* cell = nullptr;
    auto found = m_cells.find(roll.rollId);
    if (found != m_cells.end() && found->second) {
      auto* card = qobject_cast<RollCardView*>(found->second.data());
      auto* row = qobject_cast<RollTextRow*>(found->second.data());
      // One of the two casts is null. The whole roll must be equal: a draft that became active
      // fails the test, gets a new cell, and its old one stays in m_cells to be removed below.
      if ((card && card->roll() == roll) || (row && row->roll() == roll)) {
        cell = found->second;
        // Taking the entry out marks the cell as used; what is left in m_cells after the loop is
        // no longer wanted.
        m_cells.erase(found);
        if (row) row->showTime(now);
      }
    }
    if (!cell) {
      if (image) {
        auto* card = new RollCardView(roll, selected, *m_model, m_container);
        card->onSelect = [this](const Roll& r) { select(r); };
        cell = card;
      } else {
        auto* row = new RollTextRow(roll, selected, *m_model, m_container);
        connect(row, &RollTextRow::clicked, this, [this](const Roll& r) { select(r); });
        connect(row, &RollTextRow::doubleClicked, this, [this](const Roll& r) { handleRollDoubleClick(r); });
        cell = row;
      }
    }
    if (kept.count(roll.rollId)) {  // a duplicate id: one cell each
      cell = image ? static_cast<QWidget*>(new RollCardView(roll, selected, *m_model, m_container))
                   : new RollTextRow(roll, selected, *m_model, m_container);
      ordered.push_back(cell);
      continue;
    }
    kept[roll.rollId] = cell;
    ordered.push_back(cell);
  }
  // Cells whose roll left the list or changed: the model may still be
  // answering one of them, so they go after this turn.
  for (auto& [id, cell] : m_cells)
    if (cell) {
      cell->hide();
      cell->deleteLater();
    }
  m_cells = std::move(kept);

  if (image) {
    auto* grid = new QGridLayout(m_container);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setSpacing(12);
    // Equal stretches on three columns keep a lone card at a third of the width.
    for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, 1);
    for (size_t i = 0; i < ordered.size(); ++i) grid->addWidget(ordered[i], int(i / 3), int(i % 3));
    // The row after the last one takes the spare height, keeping the cards at the top. Four cards
    // fill rows 0 and 1, and (4 + 2) / 3 = 2.
    grid->setRowStretch(int((ordered.size() + 2) / 3), 1);
  } else {
    auto* list = new QVBoxLayout(m_container);
    list->setContentsMargins(10, 6, 10, 6);
    list->setSpacing(8);
    for (QWidget* cell : ordered) list->addWidget(cell);
    list->addStretch(1);
  }
  // Reused cells still carry the selection they had before. They are also shown explicitly, since
  // a widget created under a visible parent starts hidden.
  for (QWidget* cell : ordered) {
    if (auto* card = qobject_cast<RollCardView*>(cell)) card->setSelected(m_selected && m_selected->rollId == card->roll().rollId);
    if (auto* row = qobject_cast<RollTextRow*>(cell)) row->setSelected(m_selected && m_selected->rollId == row->roll().rollId);
    cell->show();
  }
  announceWantedHeight();
}

// The view height needed to show the first maxCells cells whole, or the empty state, for which
// maxCells is ignored. Returns 0 when there is nothing to measure: loading, unread, no cells or
// maxCells below 1. In image mode cells are cards, so 4 reaches into the second row.
int RollListView::heightShowing(int maxCells) const {
  if (page() == Page::empty) {
    // The empty state stacked whole below the header.
    layout()->activate();
    // Header and message lines are measured as laid out. With a view 300 high and pages from 60 to
    // 300, below is 0, and a stack of 150 gives 210.
    const int above = m_pages->mapTo(this, QPoint(0, 0)).y();
    const int below = height() - above - m_pages->height();
    return above + static_cast<const EmptyRollsPage*>(m_emptyPage)->stackHeight() + below;
  }
  if (page() != Page::rolls) return 0;
  QLayout* cells = m_container->layout();
  if (!cells || maxCells <= 0) return 0;
  // Runs pending layout work now; otherwise the positions read below could be from before the last
  // change.
  layout()->activate();
  cells->activate();
  QWidget* last = nullptr;
  int shown = 0;
  // The text list ends in a stretch, an item without a widget, which must not count as a cell.
  for (int i = 0; i < cells->count() && shown < maxCells; ++i)
    if (QWidget* cell = cells->itemAt(i)->widget()) {
      last = cell;
      ++shown;
    }
  if (!last) return 0;
  const int above = m_scroll->viewport()->mapTo(this, QPoint(0, 0)).y();
  const int below = height() - above - m_scroll->viewport()->height();
  // QRect::bottom() is one less than the true edge, hence the + 1: a row at 6 with height 40 ends
  // at 46. The geometry is relative to the container, so scrolling doesn't affect it.
  return above + last->geometry().bottom() + 1 + cells->contentsMargins().bottom() + below;
}

void RollListView::announceWantedHeight() {
  // After the layout has settled on the change.
  QMetaObject::invokeMethod(this, &RollListView::wantedHeightChanged, Qt::QueuedConnection);
}

// Read from the layout because m_cells is sorted by id, not by list order. In image mode the casts
// fail and the result is empty; cards() is the counterpart.
std::vector<RollTextRow*> RollListView::rows() const {
  std::vector<RollTextRow*> out;
  if (auto* layout = m_container->layout())
    for (int i = 0; i < layout->count(); ++i)
      if (auto* row = qobject_cast<RollTextRow*>(layout->itemAt(i)->widget())) out.push_back(row);
  return out;
}

std::vector<RollCardView*> RollListView::cards() const {
  std::vector<RollCardView*> out;
  if (auto* layout = m_container->layout())
    for (int i = 0; i < layout->count(); ++i)
      if (auto* card = qobject_cast<RollCardView*>(layout->itemAt(i)->widget())) out.push_back(card);
  return out;
}

void RollListView::select(const Roll& roll) {
  // Stored as well as drawn, since rebuildCells() needs it to mark the cells it makes later.
  m_selected = roll;
  for (RollTextRow* row : rows()) row->setSelected(row->roll().rollId == roll.rollId);
  for (RollCardView* card : cards()) card->setSelected(card->roll().rollId == roll.rollId);
}

// Reached from text rows; no such connection is made for cards, which handle their own double
// click.
void RollListView::handleRollDoubleClick(const Roll& roll) { m_actions->openRollFolder(roll); }

void RollListView::checkBalanceAndCreate() {
  // Ignores further clicks while a check is running or a dialog is already up.
  if (m_balanceCheckRunning || m_createSheet || m_confirmation) return;
  const auto& user = LoginManager::shared().userInfo.get();
  // Without an account there is nothing to look up. As with a failed request below, the sheet then
  // opens without a confirmation; only a known shortage of tickets stops here.
  if (!user || !user->account) {
    Log::line(QStringLiteral("⚠️ [RollListView] 余额检查失败: ") + RollSyncError::notAuthenticated().localizedDescription());
    showCreateSheet();
    return;
  }
  m_balanceCheckRunning = true;
  // The reply may arrive after the view is destroyed; the guard is null then.
  QPointer<RollListView> guard(this);
  UserProfileService::shared().fetchWallet(*user->account, [guard](AccountResult<WalletInfo> r) {
    if (!guard) return;
    // Reset before looking at the result, so a failed request doesn't leave the button dead.
    guard->m_balanceCheckRunning = false;
    if (!r.ok()) {
      Log::line(QStringLiteral("⚠️ [RollListView] 余额检查失败: ") + r.error().description());
      guard->showCreateSheet();
      return;
    }
    guard->applyWalletForCreate(r.value());
  });
}

void RollListView::applyWalletForCreate(const WalletInfo& wallet) {
  if (wallet.rollTickets < 1) {
    Log::line(QStringLiteral("⚠️ [RollListView] 余额不足，无法创建 Roll"));
    showNotice(QStringLiteral("ROLL-TICKET 余额不足，无法创建 ROLL"));
    return;
  }
  // Tested again because the reply comes later than the test in checkBalanceAndCreate().
  if (m_confirmation) return;
  QPointer<RollListView> guard(this);
  auto* dialog = new CreateRollConfirmationDialog(
      wallet.rollTickets,
      [guard] {
        if (!guard) return;
        // Closed first so the sheet doesn't open on top of the confirmation. Closing with
        // WA_DeleteOnClose defers the deletion, so the dialog survives until this callback
        // returns.
        if (guard->m_confirmation) guard->m_confirmation->close();
        guard->showCreateSheet();
      },
      [guard] {
        if (guard && guard->m_confirmation) guard->m_confirmation->close();
      },
      this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  m_confirmation = dialog;
  // open() returns at once, unlike exec(), so the answer arrives through the callbacks above.
  dialog->open();
}

void RollListView::showCreateSheet() {
  if (m_createSheet) return;
  QPointer<RollListView> guard(this);
  auto* sheet = new CreateRollSheet(m_model->service(), [guard](const CreateRollSheet::Created& created) {
    if (!guard) return;
    // The model is loaded directly afterwards because reloadRolls() would clear this notice again.
    guard->showNotice(created.warning);
    guard->m_model->load();
  }, this);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  m_createSheet = sheet;
  sheet->open();
}
