/*
 * Hosts two tabs, a roll list and a folder's sync panel, and keeps just the content of the current
 * one alive. Tab clicks, the switch notification and an adopted hand-over all end in
 * setCurrentTab(), which repaints the tab buttons and has showContent() replace the content
 * widget. The folder, roll id and flags are members that outlive each content widget, so they must
 * be set before the tab is switched: a new sync panel reads them when it is constructed. Height
 * requests from either content are passed on to the host, which asks heightShowingRolls() for the
 * size.
 */
#include "roll/session/views/RollPanelContentView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaType>
#include <QPointer>
#include <QVBoxLayout>

#include "platform/BackgroundAnswers.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "roll/session/views/CreateRollDialogs.h"  // RollListView.h holds a QPointer to its dialog
#include "roll/session/views/RollListView.h"
#include "ui/ChromeWidgets.h"
#include "ui/SystemColors.h"

namespace {
const QColor kRollPanelContentBlue(0, 122, 255);

ChromeButton* tabButton(const QString& title, QWidget* parent) {
  auto* b = new ChromeButton(parent);
  b->setText(title);
  b->setCheckable(true);
  b->setFocusPolicy(Qt::NoFocus);
  b->setMetrics(0, 6, 0);
  b->setBorderWidth(0);
  b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return b;
}

// Sets the checked state as well as the colours, because clicking a checkable button toggles it: a
// click on the tab already selected would otherwise leave it unchecked.
void paintTab(ChromeButton* b, bool selected) {
  b->setChecked(selected);
  b->setLabelFont(ChromeFonts::system(11, selected ? QFont::DemiBold : QFont::Normal));
  QColor wash = kRollPanelContentBlue;
  wash.setAlphaF(0.1);
  b->setColors({selected ? wash : QColor(Qt::transparent), selected ? SystemColors::label() : SystemColors::secondaryLabel(),
                Qt::transparent});
}

// Tests the stored type rather than calling toString(), which would also turn a number into text.
// A missing key gives an invalid variant and fails the test.
bool isText(const QVariant& v) { return v.metaType().id() == QMetaType::QString; }
}  // namespace

RollPanelContentView::RollPanelContentView(std::optional<QString> folderPath, QWidget* parent)
    : QWidget(parent), m_folderPath(std::move(folderPath)) {
  setObjectName(QStringLiteral("rollPanelContent"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* tabs = new QHBoxLayout;
  tabs->setContentsMargins(8, 8, 8, 0);
  tabs->setSpacing(0);
  auto* listTab = tabButton(QStringLiteral("ROLL-LIST"), this);
  auto* syncTab = tabButton(QStringLiteral("SYN"), this);
  m_listTab = listTab;
  m_syncTab = syncTab;
  tabs->addWidget(listTab, 1);
  tabs->addWidget(syncTab, 1);
  column->addLayout(tabs);

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  QPalette p = line->palette();
  p.setColor(QPalette::WindowText, SystemColors::separator());
  line->setPalette(p);
  column->addWidget(line);

  m_contentLayout = new QVBoxLayout;
  m_contentLayout->setContentsMargins(0, 0, 0, 0);
  m_contentLayout->setSpacing(0);
  column->addLayout(m_contentLayout, 1);

  connect(listTab, &QAbstractButton::clicked, this, [this] { setCurrentTab(Tab::list); });
  connect(syncTab, &QAbstractButton::clicked, this, [this] { setCurrentTab(Tab::sync); });
  // Has to come after the tab buttons and m_contentLayout exist, since it paints the former and
  // fills the latter.
  setCurrentTab(Tab::list);

  NotificationCenter::defaultCenter().addObserver(switchToSyncTabNotification(), this, [this](const Notification& n) {
    if (Dispatch::isMainThread()) {
      handleSwitchToSyncTab(n.userInfo);
      return;
    }
    // The queued call runs after this callback has returned, so it carries its own copy of the map
    // instead of the notification reference.
    const QVariantMap info = n.userInfo;
    // With this view as the context object, the call runs on the view's thread and is dropped if
    // the view is destroyed first.
    QMetaObject::invokeMethod(this, [this, info] { handleSwitchToSyncTab(info); }, Qt::QueuedConnection);
  });

  // The list reports its count only once it shows rolls; until then the panel
  // says "nothing" in the stored mode, after construction, since a listener
  // sizes itself from the report.
  Background::onMain(this, [this] {
    // Null when the sync tab was opened before this ran; the zero count is then still posted.
    auto* list = qobject_cast<RollListView*>(m_listContent);
    if (list && list->page() == RollListView::Page::rolls) return;
    postCount();
  });
}

QString RollPanelContentView::rollListCountChangedNotification() { return QStringLiteral("RollListCountChanged"); }
QString RollPanelContentView::switchToSyncTabNotification() { return QStringLiteral("SwitchToSyncTab"); }

// Any stored value other than "image", including none, reads as "txt".
QString RollPanelContentView::storedDisplayMode() {
  const QString mode = UserDefaults::standard().string(QStringLiteral("RollListDisplayMode"));
  return mode == QLatin1String("image") ? mode : QStringLiteral("txt");
}

// There is no early return for an unchanged tab: choosing the current one again rebuilds its
// content.
void RollPanelContentView::setCurrentTab(Tab tab) {
  m_tab = tab;
  // The members are typed as QAbstractButton, but both come from tabButton(), so the cast holds.
  paintTab(static_cast<ChromeButton*>(m_listTab), tab == Tab::list);
  paintTab(static_cast<ChromeButton*>(m_syncTab), tab == Tab::sync);
  showContent();
}

// Leaving a tab drops its content; the sync tab always gets a new panel (and
// run state) for the effective folder.
void RollPanelContentView::showContent() {
  // Empty only on the first call, made from the constructor.
  if (m_content) {
    m_contentLayout->removeWidget(m_content);
    m_content->hide();
    m_content->deleteLater();  // its button may be mid-click
  }
  m_content = nullptr;
  m_listContent = nullptr;
  m_syncPanel = nullptr;
  if (m_tab == Tab::list) {
    m_listContent = makeListContent();
    m_content = m_listContent;
    m_contentLayout->addWidget(m_content, 1);
  } else {
    // When one sync panel replaces another, the new one attaches to its run state here, before the
    // old one's deferred deletion detaches.
    m_syncPanel = new RollSyncPanel(effectiveSyncFolder(), m_autoStartSync, m_isExistingRoll, m_existingRollId, this,
                                    m_syncServices);
    m_syncPanel->keepSheetClearOf(this);
    // The panel can emit this from its own resize and layout handling; queuing lets that finish
    // before the host resizes anything.
    connect(m_syncPanel, &RollSyncPanel::wantedHeightChanged, this, &RollPanelContentView::wantedHeightChanged,
            Qt::QueuedConnection);
    m_content = m_syncPanel;
    // Top alignment keeps the panel at its own height instead of stretching it over the whole
    // area.
    m_contentLayout->addWidget(m_content, 1, Qt::AlignTop);
    m_syncPanel->setContentsMargins(0, 12, 0, 0);
    // The host sizes the panel for the list's rolls: the sync panel says what it needs.
    QMetaObject::invokeMethod(this, &RollPanelContentView::wantedHeightChanged, Qt::QueuedConnection);
  }
  m_content->show();
}

// The list is centred in its area and reloads each time it is shown.
QWidget* RollPanelContentView::makeListContent() {
  auto* list = new RollListView(this);
  connect(list, &RollListView::wantedHeightChanged, this, &RollPanelContentView::wantedHeightChanged);
  return list;
}

int RollPanelContentView::heightShowingRolls(int maxRolls) const {
  // The sync panel's card, status line and buttons as this desktop's fonts size them.
  // A status line wraps onto as many lines as this width takes.
  if (m_syncPanel) return width() > 0 && hasHeightForWidth() ? heightForWidth(width()) : sizeHint().height();
  RollListView* list = listView();
  if (!list) return 0;
  const int listHeight = list->heightShowing(maxRolls);
  if (listHeight <= 0) return 0;
  // Everything around the list keeps its present height and only the list's share is exchanged: a
  // view 400 high with a list of 340 that wants 200 gives 400 - 340 + 200 = 260.
  return height() - list->height() + listHeight;
}


void RollPanelContentView::handleSwitchToSyncTab(const QVariantMap& userInfo) {
  const QVariant folder = userInfo.value(QStringLiteral("folderPath"));
  if (userInfo.isEmpty() || !isText(folder)) return;
  const QString folderPath = folder.toString();
  m_autoStartSync = false;
  m_targetFolderPath = folderPath;
  const QVariant existing = userInfo.value(QStringLiteral("isExistingRoll"));
  // Only a real boolean counts; the text "true" or the number 1 reads as false.
  m_isExistingRoll = existing.metaType().id() == QMetaType::Bool && existing.toBool();
  const QVariant rollId = userInfo.value(QStringLiteral("rollId"));
  // A missing or non-text id clears the previous one, so an earlier roll's id is never carried
  // over to the new folder.
  m_existingRollId = isText(rollId) ? std::optional<QString>(rollId.toString()) : std::nullopt;
  // The write finishes later on a worker. The panel made below does not depend on it, as it
  // receives the id through its constructor.
  if (m_existingRollId) writeRollIdFile(*m_existingRollId, folderPath);
  // Also when already on the sync tab: the new folder gets its own panel.
  setCurrentTab(Tab::sync);
}

void RollPanelContentView::writeRollIdFile(const QString& rollId, const QString& folderPath) {
  RollSyncPanel::writeRollIdFile(rollId, folderPath, QStringLiteral("RollPanel"));
}

std::optional<RollPanelContentView::SyncHandover> RollPanelContentView::syncHandover() const {
  // A sync tab that shows the view's own folder yields nothing, because no notification or
  // hand-over has set a target.
  if (m_tab != Tab::sync || !m_targetFolderPath) return std::nullopt;
  return SyncHandover{*m_targetFolderPath, m_isExistingRoll, m_existingRollId};
}

void RollPanelContentView::adoptSyncHandover(const SyncHandover& handover) {
  m_autoStartSync = false;
  m_targetFolderPath = handover.folderPath;
  m_isExistingRoll = handover.isExistingRoll;
  m_existingRollId = handover.rollId;
  // Comes last so that the panel it builds sees the adopted folder, flag and id.
  setCurrentTab(Tab::sync);
}

void RollPanelContentView::postCount() {
  NotificationCenter::defaultCenter().post(rollListCountChangedNotification(), {},
                                           {{QStringLiteral("count"), 0}, {QStringLiteral("mode"), storedDisplayMode()}});
}

// The cast of a null pointer is null, which is what callers get on the sync tab.
RollListView* RollPanelContentView::listView() const { return qobject_cast<RollListView*>(m_listContent); }
