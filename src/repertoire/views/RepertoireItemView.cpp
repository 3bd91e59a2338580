/*
 * Shows one bundle as a page driven by two chained background reads. The first show starts
 * loadFolderCategories(), whose reply stores names and counts, rebuilds the tabs and header, then
 * starts loadFavPNGFiles() for the current selection; that reply fills the waterfall or shows the
 * empty label. Picking a tab repeats just the second read, while a finished drop, a new path or
 * the INIT sheet repeats both. Each read has its own generation counter, so a late reply is
 * dropped instead of overwriting newer state. The page itself holds the keyboard, and its children
 * are kept from taking it.
 */
#include "repertoire/views/RepertoireItemView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "core/FeatureLogManager.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "repertoire/FavouriteMove.h"
#include "repertoire/RepertoireContents.h"
#include "repertoire/views/CategoryDropTarget.h"
#include "repertoire/views/FavPNGWaterfallView.h"
#include "repertoire/views/RepertoireInitView.h"
#include "services/navigation/FolderLoad.h"
#include "ui/ChromeWidgets.h"
#include "ui/NoticeBox.h"
#include "ui/SystemColors.h"

namespace {
// The key comes from FavouriteMove, so this page's load messages are logged under the same feature
// as the one named there.
const QString kDragFeature = QString::fromLatin1(FavouriteMove::kLogFeature);


QFrame* itemDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(SystemColors::separator().name()));
  return line;
}
}  // namespace

// Builds the widgets and reads nothing from the bundle; that waits for the first showEvent(). The
// order matters: the column layout must be installed before buildHeader(), which adds to layout(),
// and the tab strip must exist before tabArrow(), which uses it as parent.
RepertoireItemView::RepertoireItemView(const QString& repertoireName, const QString& filePath, bool headerFolded,
                                       QWidget* parent)
    : QWidget(parent), m_repertoireName(repertoireName), m_filePath(filePath), m_headerFolded(headerFolded) {
  setObjectName(QStringLiteral("repertoireItemView"));
  // A click anywhere gives the page the keyboard (its children take none).
  setFocusPolicy(Qt::ClickFocus);
  // A plain child widget does not paint its Window colour unless it is told to fill its
  // background, so the palette change below depends on this.
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, SystemColors::controlBackground());
  setPalette(pal);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  buildHeader();

  m_tabStrip = new QWidget(this);
  auto* stripLayout = new QHBoxLayout(m_tabStrip);
  stripLayout->setContentsMargins(0, 0, 0, 0);
  stripLayout->setSpacing(0);
  m_tabsBack = tabArrow(QStringLiteral("chevron.left"), QStringLiteral("repertoireTabsBack"));
  m_tabsForward = tabArrow(QStringLiteral("chevron.right"), QStringLiteral("repertoireTabsForward"));
  m_tabScroll = new QScrollArea(m_tabStrip);
  m_tabScroll->setFrameShape(QFrame::NoFrame);
  m_tabScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_tabScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_tabScroll->setWidgetResizable(true);
  m_tabScroll->setFocusPolicy(Qt::NoFocus);
  m_tabScroll->viewport()->setAutoFillBackground(false);
  // The viewport, not the scroll area, receives wheel and press events over the strip, so the
  // filter has to sit there. eventFilter() uses it both for sideways scrolling and for taking the
  // focus.
  m_tabScroll->viewport()->installEventFilter(this);
  // Created without a parent because setWidget() below takes ownership of it. The tabs made later
  // in rebuildTabs() become its children too, through the All tab's parentWidget().
  auto* row = new QWidget;
  row->setAutoFillBackground(false);
  m_tabRow = new QHBoxLayout(row);
  m_tabRow->setContentsMargins(20, 0, 20, 8);
  m_tabRow->setSpacing(8);
  m_allTab = new ChromeButton(row);
  m_allTab->setObjectName(QStringLiteral("repertoireAllTab"));
  m_allTab->setFocusPolicy(Qt::NoFocus);
  m_allTab->setLabelFont(ChromeFonts::system(12, QFont::Medium));
  m_allTab->setMetrics(10, 6, 6);
  m_allTab->setBorderWidth(0);
  connect(m_allTab, &QAbstractButton::clicked, this, [this] { setSelectedCategory(std::nullopt); });
  m_tabRow->addWidget(m_allTab);
  // The trailing stretch keeps the tabs packed to the left. rebuildTabs() inserts between the All
  // tab and this stretch, so both must stay in the row.
  m_tabRow->addStretch(1);
  m_tabScroll->setWidget(row);
  m_tabScroll->setFixedHeight(row->sizeHint().height());
  // Top alignment keeps the arrows level with the tabs, because the row inside the scroll area has
  // its 8 pixel margin at the bottom and none at the top.
  stripLayout->addWidget(m_tabsBack, 0, Qt::AlignTop);
  stripLayout->addWidget(m_tabScroll, 1);
  stripLayout->addWidget(m_tabsForward, 0, Qt::AlignTop);
  QScrollBar* tabBar = m_tabScroll->horizontalScrollBar();
  // The range changes when tabs are added or the page is resized, the value when the strip
  // scrolls. Both are needed: the first decides whether the arrows show, the second which of them
  // is enabled.
  connect(tabBar, &QScrollBar::rangeChanged, this, [this] { updateTabArrows(); });
  connect(tabBar, &QScrollBar::valueChanged, this, [this] { updateTabArrows(); });
  connect(m_tabsBack, &QAbstractButton::clicked, this, [this] { scrollTabs(-1); });
  connect(m_tabsForward, &QAbstractButton::clicked, this, [this] { scrollTabs(1); });
  updateTabArrows();
  layout()->addWidget(m_tabStrip);

  layout()->addWidget(itemDivider(this));

  auto* contentHost = new QWidget(this);
  m_content = new QStackedLayout(contentHost);
  m_empty = new QLabel(QStringLiteral("暂无内容"), contentHost);
  m_empty->setAlignment(Qt::AlignCenter);
  m_empty->setFont(ChromeFonts::caption());
  m_empty->setStyleSheet(QStringLiteral("color: %1;").arg(SystemColors::secondaryLabel().name()));
  m_waterfall = new FavPNGWaterfallView(210, 8, contentHost);
  m_waterfall->setFocusPolicy(Qt::NoFocus);
  // The waterfall keeps presses on its items (a drag may start there).
  m_waterfall->viewport()->installEventFilter(this);
  // The first widget added to a stacked layout becomes the current one, so the empty label is what
  // shows until the first file load arrives.
  m_content->addWidget(m_empty);
  m_content->addWidget(m_waterfall);
  layout()->addWidget(contentHost);
  // All spare height goes to the content, so the header and the tab strip keep their natural
  // height when the window grows.
  column->setStretchFactor(contentHost, 1);

  // No categories are known yet, so this hides both the fold toggle and the tab strip. They appear
  // with the first reply that brings at least one category.
  updateHeader();
  updateAllTab();
}

RepertoireItemView::~RepertoireItemView() = default;

// Needs the page's layout to be in place, as it ends by adding the header to it. The fold toggle
// gets its symbol, tooltip and visibility later from updateHeader().
void RepertoireItemView::buildHeader() {
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(20, 16, 20, 16);

  m_home = new ChromeButton(header);
  m_home->setObjectName(QStringLiteral("repertoireItemHome"));
  m_home->setFocusPolicy(Qt::NoFocus);
  m_home->setSymbol(QStringLiteral("house.fill"));
  m_home->setSymbolFont(ChromeFonts::system(14, QFont::DemiBold));
  m_home->setColors({Qt::transparent, SystemColors::accent(), Qt::transparent});
  m_home->setMetrics(0, 0, 0);
  // Going home is only announced. The page neither hides nor deletes itself here, so whoever
  // listens to the notification has to switch the screen.
  connect(m_home, &QAbstractButton::clicked, this,
          [] { NotificationCenter::defaultCenter().post(QStringLiteral("QEL_RepertoireItemGoBack")); });

  // Names come from files: shown as their characters, never as markup.
  m_title = new QLabel(header);
  m_title->setTextFormat(Qt::PlainText);
  m_title->setText(m_repertoireName);
  QFont titleFont = ChromeFonts::system(20, QFont::DemiBold);
  m_title->setFont(titleFont);
  m_title->setStyleSheet(QStringLiteral("color: %1;").arg(SystemColors::label().name()));

  m_fold = new ChromeButton(header);
  m_fold->setObjectName(QStringLiteral("repertoireItemFold"));
  m_fold->setFocusPolicy(Qt::NoFocus);
  m_fold->setSymbolFont(ChromeFonts::system(12, QFont::Medium));
  m_fold->setColors({Qt::transparent, SystemColors::secondaryLabel(), Qt::transparent});
  m_fold->setMetrics(6, 6, 0);
  // A fixed size keeps the title from shifting sideways when the symbol switches between the two
  // chevrons.
  m_fold->setFixedSize(24, 24);
  connect(m_fold, &QAbstractButton::clicked, this, [this] { setHeaderFolded(!m_headerFolded); });

  m_init = new ChromeButton(header);
  m_init->setObjectName(QStringLiteral("repertoireItemInit"));
  m_init->setFocusPolicy(Qt::NoFocus);
  m_init->setText(QStringLiteral("INIT"));
  m_init->setLabelFont(ChromeFonts::system(12, QFont::DemiBold));
  m_init->setColors({SystemColors::withAlpha(SystemColors::accent(), 0.1), SystemColors::accent(), Qt::transparent});
  m_init->setMetrics(12, 6, 6);
  m_init->setBorderWidth(0);
  connect(m_init, &QAbstractButton::clicked, this, [this] { openInitView(); });

  row->addWidget(m_home);
  row->addStretch(1);
  row->addWidget(m_title);
  row->addWidget(m_fold);
  row->addStretch(1);
  row->addWidget(m_init);
  layout()->addWidget(header);
}

// The title is updated even when the path is unchanged, which covers a pure change of name. Only a
// different path costs a new read of the bundle.
void RepertoireItemView::setRepertoire(const QString& repertoireName, const QString& filePath) {
  m_repertoireName = repertoireName;
  m_title->setText(repertoireName);
  if (filePath == m_filePath) return;
  m_filePath = filePath;
  loadFolderCategories();
}

// Used by the toggle and by outside callers alike. An unchanged value returns before the callback,
// so an owner that sets the same state back from onHeaderFoldedChanged does not start a loop.
void RepertoireItemView::setHeaderFolded(bool folded) {
  if (m_headerFolded == folded) return;
  m_headerFolded = folded;
  updateHeader();
  if (onHeaderFoldedChanged) onHeaderFoldedChanged(folded);
}

// With no categories both the toggle and the strip are hidden, whatever the fold state. With
// categories the toggle stays visible, so a folded strip can be opened again.
void RepertoireItemView::updateHeader() {
  const bool hasCategories = !m_folderCategories.isEmpty();
  m_fold->setVisible(hasCategories);
  m_fold->setSymbol(m_headerFolded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.up"));
  m_fold->setToolTip(m_headerFolded ? QStringLiteral("展开分类标签") : QStringLiteral("折叠分类标签"));
  m_tabStrip->setVisible(!m_headerFolded && hasCategories);
}

// The All tab counts as selected when no category is set. Call this after either the selection or
// the counts change, since its text and colours depend on both.
void RepertoireItemView::updateAllTab() {
  const bool all = !m_selectedCategory.has_value();
  m_allTab->setText(QStringLiteral("全部 (") + QString::number(RepertoireContents::totalCount(m_favPNGCounts)) +
                    QLatin1Char(')'));
  m_allTab->setColors({all ? SystemColors::withAlpha(SystemColors::accent(), 0.2) : SystemColors::windowBackground(),
                       all ? SystemColors::accent() : SystemColors::label(), Qt::transparent});
}

QStringList RepertoireItemView::sortedCategories() const {
  return RepertoireContents::sortedCategories(m_folderCategories, m_favPNGCounts);
}

// Replaces every category tab from the current names, counts and selection, so those fields must
// be up to date first. The All tab is left in place.
void RepertoireItemView::rebuildTabs() {
  for (CategoryDropTarget* tab : std::as_const(m_tabs)) {
    m_tabRow->removeWidget(tab);
    // Removing a widget from a layout does not hide it, and deleteLater() waits for the event
    // loop. Without this the old tabs would stay painted under the new ones for a while.
    tab->hide();
    tab->deleteLater();
  }
  m_tabs.clear();
  // With three categories the All tab stays at 0, the new tabs take 1, 2 and 3, and the stretch is
  // pushed to 4.
  int at = 1;  // after the All tab
  for (const QString& category : sortedCategories()) {
    auto* tab = new CategoryDropTarget(category, m_filePath, m_allTab->parentWidget());
    tab->setCount(m_favPNGCounts.value(category));
    // An empty optional never equals a string, so no category tab is marked while All is selected.
    tab->setSelected(m_selectedCategory == category);
    tab->onSelect = [this, category] { setSelectedCategory(category); };
    // A completed drop may have changed the counts of several categories, so the whole category
    // read is repeated rather than one number adjusted.
    tab->onDropComplete = [this] { loadFolderCategories(); };
    m_tabRow->insertWidget(at++, tab);
    m_tabs.append(tab);
  }
  // The height was first measured with the All tab alone, so it is measured again now that
  // category tabs are in the row.
  m_tabScroll->setFixedHeight(m_tabScroll->widget()->sizeHint().height());
  updateTabArrows();
}

// The strip has no scroll bar: arrows at its ends show that tabs lie beyond
// an edge and bring them in, a view's width at a time.
ChromeButton* RepertoireItemView::tabArrow(const QString& symbol, const QString& name) {
  auto* arrow = new ChromeButton(m_tabStrip);
  arrow->setObjectName(name);
  arrow->setFocusPolicy(Qt::NoFocus);
  arrow->setSymbol(symbol);
  arrow->setSymbolFont(ChromeFonts::system(12, QFont::DemiBold));
  arrow->setMetrics(8, 6, 0);
  arrow->setBorderWidth(0);
  // Hidden until updateTabArrows() finds that the tabs overflow the strip.
  arrow->hide();
  return arrow;
}

void RepertoireItemView::updateTabArrows() {
  const QScrollBar* bar = m_tabScroll->horizontalScrollBar();
  // A maximum above 0 means the row is wider than the viewport. Both arrows appear or vanish
  // together, so the strip keeps its width while it scrolls from one end to the other.
  const bool cut = bar->maximum() > 0;
  m_tabsBack->setVisible(cut);
  m_tabsForward->setVisible(cut);
  // With a range of 0 to 300, value 0 disables back and value 300 disables forward. This must come
  // before the colour loop below, which reads isEnabled().
  m_tabsBack->setEnabled(bar->value() > bar->minimum());
  m_tabsForward->setEnabled(bar->value() < bar->maximum());
  // The button paints no disabled state of its own: a spent arrow is dimmed.
  for (ChromeButton* arrow : {m_tabsBack, m_tabsForward})
    arrow->setColors({Qt::transparent,
                      arrow->isEnabled() ? SystemColors::accent() : SystemColors::withAlpha(SystemColors::secondaryLabel(), 0.35),
                      Qt::transparent});
}

void RepertoireItemView::scrollTabs(int direction) {
  QScrollBar* bar = m_tabScroll->horizontalScrollBar();
  // Moves by three quarters of the visible width, so part of the old view stays in sight: 400
  // pixels wide gives 300. At 40 pixels wide the result would be 30, so the minimum of 40 applies.
  // The scroll bar clamps the value at both ends.
  bar->setValue(bar->value() + direction * std::max(40, m_tabScroll->viewport()->width() * 3 / 4));
}

// No value means all categories. Choosing the current selection again does nothing, so it does not
// trigger a reload either.
void RepertoireItemView::setSelectedCategory(const std::optional<QString>& category) {
  if (m_selectedCategory == category) return;
  m_selectedCategory = category;
  // The existing tabs are only repainted, not rebuilt, so the tab whose click led here outlives
  // its own handler.
  for (CategoryDropTarget* tab : std::as_const(m_tabs)) tab->setSelected(tab->category() == category);
  updateAllTab();
  loadFavPNGFiles(category);
}

// Two quick calls get generations 1 and 2; when the reply for 1 arrives the counter is already 2,
// so it is dropped. The fields change only in the accepted reply, and the old tabs stay until
// then.
void RepertoireItemView::loadFolderCategories() {
  const quint64 generation = ++m_categoryGeneration;
  RepertoireContents::loadCategoriesInBackground(
      m_filePath, this, [this, generation](const RepertoireContents::Categories& loaded) {
        if (generation != m_categoryGeneration) return;
        m_folderCategories = loaded.names;
        m_favPNGCounts = loaded.counts;
        if (loaded.leftOutFiles > 0 || loaded.leftOutFolders > 0)
          NoticeBox::showForFolder(this, m_filePath, QStringLiteral("folderNamesLeftOut"),
                                   FolderLoad::leftOutTitle(loaded.leftOutFiles, loaded.leftOutFolders),
                                   FolderLoad::leftOutNote(m_filePath, loaded.leftOutFiles, loaded.leftOutFolders));
        // The names and counts are stored before these calls because all of them read the fields.
        // The file load comes last since it passes the new category list on to its worker.
        rebuildTabs();
        updateHeader();
        updateAllTab();
        loadFavPNGFiles(m_selectedCategory);
      });
}

// Depends on m_folderCategories being loaded. It has a counter of its own, so switching tabs
// quickly discards older file replies without cancelling a category read in progress.
void RepertoireItemView::loadFavPNGFiles(const std::optional<QString>& category) {
  const quint64 generation = ++m_fileGeneration;
  RepertoireContents::favPngFilesInBackground(
      m_filePath, m_folderCategories, category, this, [this, generation](const QStringList& files) {
        if (generation != m_fileGeneration) return;
        m_favPNGFiles = files;
        const QString n = QString::number(files.size());
        Log::line(QStringLiteral("[RepertoireItemDrag] 加载了 ") + n + QStringLiteral(" 个 fav-png 文件"));
        FeatureLogManager::shared().log(kDragFeature, QStringLiteral("加载了 ") + n + QStringLiteral(" 个 fav-png 文件"),
                                        true);
        showFiles();
        // Counted after showFiles(), so a caller that sees the number rise finds the new files
        // already shown. Dropped replies are not counted.
        ++m_favLoadsDone;
      });
}

void RepertoireItemView::showFiles() {
  m_waterfall->setPngFiles(m_favPNGFiles);
  // The two widgets have unrelated pointer types, so one is cast to QWidget* to give the
  // conditional a common type.
  m_content->setCurrentWidget(m_favPNGFiles.isEmpty() ? static_cast<QWidget*>(m_empty) : m_waterfall);
}

void RepertoireItemView::openInitView() {
  // One sheet per page: a second request brings the open one forward. Deleting the sheet on close
  // clears the QPointer, after which a new one can be made.
  if (m_initView) return m_initView->raise();
  QPointer<RepertoireItemView> self(this);
  auto* sheet = new RepertoireInitView(m_filePath, [self] {
    // The sheet's work finishes later, so the page is checked for being alive before it reloads to
    // show the new folders.
    if (self) self->loadFolderCategories();
  }, this);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  m_initView = sheet;
  sheet->open();
}

void RepertoireItemView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Later shows, such as returning from another screen, neither reload the bundle nor take the
  // focus again.
  if (m_appeared) return;
  m_appeared = true;
  Log::line(QStringLiteral("[RepertoireItemDrag] ========== RepertoireItemView 已加载 =========="));
  Log::line(QStringLiteral("[RepertoireItemDrag] filePath: ") + m_filePath);
  FeatureLogManager::shared().log(kDragFeature, QStringLiteral("RepertoireItemView 已加载，filePath: ") + m_filePath,
                                  true);
  loadFolderCategories();
  // Takes the focus shortly after the show rather than during it, so that Space reaches
  // keyPressEvent() without a click first.
  Dispatch::mainAfter(100, this, [this] { setFocus(Qt::OtherFocusReason); });
}

bool RepertoireItemView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_tabScroll->viewport() && event->type() == QEvent::Wheel) {
    // The strip has no scroll bar: a plain wheel moves it sideways, so the
    // tabs beyond the right edge can be reached with a mouse.
    const QPoint delta = static_cast<QWheelEvent*>(event)->angleDelta();
    // The larger axis wins, and a tie goes to the vertical one. One wheel notch towards the user
    // is -120, which moves the strip 60 pixels to the right. Multiplying before dividing keeps
    // small steps: 40 gives 20, where 40 / 120 would already be 0.
    const int steps = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
    QScrollBar* bar = m_tabScroll->horizontalScrollBar();
    bar->setValue(bar->value() - steps * 60 / 120);
    // Consumed here, so the scroll area does not handle the same wheel event again.
    return true;
  }
  // The press is only observed and then passed on, so the waterfall can still select an item or
  // begin a drag with it.
  if (event->type() == QEvent::MouseButtonPress) setFocus(Qt::MouseFocusReason);
  return QWidget::eventFilter(watched, event);
}

void RepertoireItemView::keyPressEvent(QKeyEvent* event) {
  // Only a bare Space leaves the page. Other keys and combinations such as Shift+Space go to the
  // base class, which lets them travel on to the parent.
  if (event->key() != Qt::Key_Space || event->modifiers() != Qt::NoModifier) return QWidget::keyPressEvent(event);
  const QString feature = QStringLiteral("flow-repertoire-switch");
  FeatureLogManager::shared().log(feature, QStringLiteral("⌨️ REPERTOIRE 内容页 SPACE 键被按下"));
  NotificationCenter::defaultCenter().post(QStringLiteral("NavigateBackToFlow"));
  FeatureLogManager::shared().log(feature, QStringLiteral("✅ 已发送 NavigateBackToFlow 通知"));
  event->accept();
}
