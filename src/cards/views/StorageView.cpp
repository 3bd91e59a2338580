/*
 * Runs the page that lists connected and remembered disks and lets the user eject, remember,
 * forget, open or import from them. The monitor and the store hold the data: their changes reach
 * scheduleRebuild(), which queues one rebuild() that fills the rows from current values. Rows
 * carry callbacks into the page, where eject and forget first ask for confirmation and outcomes
 * are told through setAlertMessage(). Ejects and dialogs answer later, so their callbacks test
 * that the page still exists. buildLayout() must run before the first rebuild(), which uses its
 * list and headers.
 */
#include "cards/views/StorageView.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/ChromeWidgets.h"
#include "cards/DiskMonitorService.h"
#include "cards/RangeStore.h"
#include "cards/views/CardImportCompleteDialog.h"
#include "cards/views/CardImportDialog.h"
#include "cards/views/CardImportProgressView.h"
#include "cards/views/StorageRow.h"
#include "cards/views/StorageStyle.h"
#include "cards/views/StorageTexts.h"
#include "services/files/PathUtils.h"
#include "settings/LocalWorkSettingsManager.h"
#include "ui/Icons.h"
#include "ui/ModalAlert.h"

namespace {
// A question whose first button does what was asked and is the default;
// `answered` hears whether it was pressed, not once the view is gone.
QDialog* storageViewConfirm(QWidget* view, const QString& question, const QString& confirm,
                            std::function<void(bool)> answered) {
  ModalAlert alert{ModalAlert::Style::question, question, {}, {confirm, QStringLiteral("取消")}};
  alert.destructiveButton = 0;
  // The dialog can answer after the view is destroyed, and the callbacks passed in capture the
  // page directly, so this guard is what keeps them from touching it.
  QPointer<QWidget> alive(view);
  return alert.open(view, Qt::WindowModal, [alive, answered = std::move(answered)](int answer) {
    if (alive) answered(answer == 0);
  });
}
}  // namespace

StorageView::StorageView(QWidget* parent)
    : StorageView(DiskMonitorService::shared(), RangeStore::shared(), CardImportService::shared(),
                  LocalWorkSettingsManager::shared(), parent) {}

StorageView::StorageView(DiskMonitorService& diskMonitor, RangeStore& rangeStore, CardImportService& importService,
                         LocalWorkSettingsManager& settingsManager, QWidget* parent)
    : QWidget(parent),
      m_diskMonitor(diskMonitor),
      m_rangeStore(rangeStore),
      m_importService(importService),
      m_settingsManager(settingsManager) {
  setObjectName(QStringLiteral("storageView"));
  buildLayout();
  // The card check runs for lists that differ from the one the page first sees.
  m_lastSeenDisks = m_diskMonitor.mountedDisks;
  // These ids start as known, so disks mounted before the page was made do not trigger the
  // settling read.
  for (const MountedDisk& d : m_lastSeenDisks) m_listedIds.insert(d.id);
  connect(&m_diskMonitor, &Observable::changed, this, &StorageView::onMonitorChanged);
  connect(&m_rangeStore, &Observable::changed, this, &StorageView::scheduleRebuild);
  rebuild();
}

StorageView::~StorageView() = default;

void StorageView::buildLayout() {
  using namespace StorageStyle;
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(16, 16, 16, 16);
  page->setSpacing(12);

  auto* header = new QHBoxLayout();
  auto* titles = new QVBoxLayout();
  titles->setSpacing(4);
  titles->addWidget(label(QStringLiteral("STORAGE"), title2(), primaryText(), this));
  titles->addWidget(label(QStringLiteral("当前连接中的磁盘"), subheadline(), secondaryText(), this));
  header->addLayout(titles);
  header->addStretch(1);
  // A scan of a large card takes a while: say that it runs.
  m_scanIndicator = new QWidget(this);
  auto* scan = new QHBoxLayout(m_scanIndicator);
  scan->setContentsMargins(0, 0, 0, 0);
  scan->addWidget(new Spinner(0.8, m_scanIndicator));
  scan->addWidget(label(QStringLiteral("正在扫描存储卡..."), caption(), secondaryText(), m_scanIndicator));
  m_scanIndicator->setVisible(false);
  header->addWidget(m_scanIndicator);
  m_refresh = new QPushButton(Icons::icon(QStringLiteral("arrow.clockwise")), QStringLiteral("刷新"), this);
  m_refresh->setObjectName(QStringLiteral("refreshButton"));
  // The user's refresh also counts the cards again: files may have been
  // copied onto a card since it mounted.
  connect(m_refresh, &QPushButton::clicked, this, [this] { m_diskMonitor.requestRecount(); });
  header->addWidget(m_refresh);
  page->addLayout(header);
  auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
  shortcut->setContext(Qt::WidgetWithChildrenShortcut);
  connect(shortcut, &QShortcut::activated, this, [this] { m_diskMonitor.requestRecount(); });

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("storageList"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  content->setObjectName(QStringLiteral("storageListContent"));
  m_list = new QVBoxLayout(content);
  m_list->setContentsMargins(0, 0, 0, 0);
  m_list->setSpacing(6);
  m_connectedHeader = label(QStringLiteral("外接磁盘"), subheadline(QFont::DemiBold), secondaryText(), content);
  m_rememberedHeader = label(QString(), subheadline(QFont::DemiBold), secondaryText(), content);
  scroll->setWidget(content);
  page->addWidget(scroll, 1);
}

void StorageView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, such as a window restored from minimised;
  // those do not seed again.
  if (!event->spontaneous()) seedCardInfoFromRemembered();
}

void StorageView::onMonitorChanged(int field) {
  if (field == DiskMonitorService::MountedDisksField) {
    // A volume's figures can be read while the system still sets it up
    // (a fresh mount): a disk that has just appeared is read once more a
    // moment later, so its row shows the space as it is, not as it was.
    QSet<QString> ids;
    for (const MountedDisk& d : m_diskMonitor.mountedDisks.get()) ids.insert(d.id);
    // Tests for new ids, not for any change: a second read that reports the same ids does not
    // start another timer. Because m_listedIds is replaced below, a disk that was away and returns
    // counts as new.
    if (!(ids - m_listedIds).isEmpty()) {
      constexpr int kSettleMs = 1000;
      QTimer::singleShot(kSettleMs, this, [this] { m_diskMonitor.requestRefresh(); });
    }
    m_listedIds = ids;
  }
  // A signal that brings an equal list does not start the check again.
  if (field == DiskMonitorService::MountedDisksField && m_diskMonitor.mountedDisks.get() != m_lastSeenDisks) {
    m_lastSeenDisks = m_diskMonitor.mountedDisks;
    detectCameraFormat();
  }
  scheduleRebuild();
}

// Several changes in one pass of the event loop share one rebuild: the flag stays set until
// rebuild() clears it. Queuing also means that a row whose click caused the change is not
// rearranged inside its own handler.
void StorageView::scheduleRebuild() {
  if (m_rebuildQueued) return;
  m_rebuildQueued = true;
  QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
}

// ---- Disks -------------------------------------------------------------

void StorageView::seedCardInfoFromRemembered() {
  m_diskMonitor.requestRefresh();
  // Puts the saved camera types and card figures under the entry's id in the monitor's maps, from
  // which rebuild() takes the figures for its rows, so that a remembered card can have them while
  // it is away.
  for (const RememberedDisk& r : m_rangeStore.remembered.get()) {
    if (r.cameraType)
      m_diskMonitor.cameraTypes.modify([&](QHash<QString, QString>& map) { map.insert(r.id, *r.cameraType); });
    if (r.cardStats)
      m_diskMonitor.cardStats.modify([&](QHash<QString, DigitalCardStats>& map) { map.insert(r.id, *r.cardStats); });
  }
}

void StorageView::detectCameraFormat() {
  // Works on a copy, so the loop stays valid if a call below makes the monitor publish a new list.
  const QList<MountedDisk> disks = m_diskMonitor.mountedDisks;
  for (const MountedDisk& d : disks) {
    m_rangeStore.refresh(d);
    // The store is told of every disk before this test; recognition is for external ones, once per
    // id.
    if (!d.isExternal || m_recognizedDisks.contains(d.id)) continue;
    // The monitor examines the card on its worker; its answer comes back as
    // a change of the published types, and the row follows it.
    if (!m_diskMonitor.cameraTypes->contains(d.id)) m_diskMonitor.requestRecognition(d);
    m_recognizedDisks.insert(d.id);
  }
}

void StorageView::requestEject(const MountedDisk& disk) {
  m_diskToEject = disk;
  if (m_ejectBox) m_ejectBox->deleteLater();
  m_ejectBox = storageViewConfirm(this, QStringLiteral("确认弹出磁盘?"), QStringLiteral("确认弹出"), [this](bool confirmed) {
    // ejectDisk() reads m_diskToEject, so the reset has to come after it.
    if (confirmed) ejectDisk();
    m_diskToEject.reset();  // dismissed by any means
  });
  if (m_ejectBox) m_ejectBox->setObjectName(QStringLiteral("ejectConfirmation"));
}

void StorageView::ejectDisk() {
  if (!m_diskToEject) return;
  // A copy, because the confirmation's callback empties the optional as soon as this returns,
  // while the eject may still run.
  const MountedDisk d = *m_diskToEject;
  if (m_ejectingIds.contains(d.id)) return;
  const bool rememberedById = std::any_of(m_rangeStore.remembered->begin(), m_rangeStore.remembered->end(),
                                          [&](const RememberedDisk& r) { return r.id == d.id; });
  if (rememberedById) m_rangeStore.refresh(d);
  // The system may take a while (or refuse: a busy card); the page stays
  // responsive and the row says that the eject runs.
  m_ejectingIds.insert(d.id);
  scheduleRebuild();
  QPointer<StorageView> self(this);
  m_diskMonitor.eject(d, [self, d](bool ok, const QString& error) {
    if (self) self->finishEject(d, ok, error);
  });
}

void StorageView::finishEject(const MountedDisk& d, bool ok, const QString& error) {
  // Cleared on failure too; otherwise the row would stay busy and ejectDisk() would turn down
  // another try.
  m_ejectingIds.remove(d.id);
  if (ok) {
    m_diskMonitor.requestRefresh();
    m_rangeStore.markEjected(d);
    setAlertMessage(QStringLiteral("已安全弹出 ") + d.name);
  } else {
    setAlertMessage(QStringLiteral("弹出失败: ") + error);
  }
  scheduleRebuild();
}

void StorageView::openFolder(const QString& folder) {
  if (folder.isEmpty()) return;
  // Both ways of opening report through this: an opener set in m_folderOpener answers at once by
  // its return value, while PathUtils is handed the callback.
  const auto answered = [this, folder](bool shown) {
    if (!shown) setAlertMessage(QStringLiteral("没有文件管理器响应，无法打开 ") + folder);
  };
  if (m_folderOpener)
    answered(m_folderOpener(folder));
  else
    PathUtils::showFolder(folder, this, answered);
}

void StorageView::rememberDisk(const MountedDisk& disk) {
  // The entry is made first, since the two setters below name it by id alone.
  m_rangeStore.remember(disk);
  // A card recognised before it was remembered keeps its tile while it is away.
  if (const auto type = m_diskMonitor.cameraTypes->constFind(disk.id); type != m_diskMonitor.cameraTypes->constEnd())
    m_rangeStore.setCameraType(disk.id, *type);
  if (const auto stats = m_diskMonitor.cardStats->constFind(disk.id); stats != m_diskMonitor.cardStats->constEnd())
    m_rangeStore.setCardStats(disk.id, *stats);
}

void StorageView::requestForget(const RememberedDisk& disk) {
  m_rememberedToForget = disk;
  if (m_forgetBox) m_forgetBox->deleteLater();
  m_forgetBox = storageViewConfirm(this, QStringLiteral("确认忘记该磁盘?"), QStringLiteral("确认忘记"), [this](bool confirmed) {
    if (confirmed) confirmForget();
    m_rememberedToForget.reset();
  });
  if (m_forgetBox) m_forgetBox->setObjectName(QStringLiteral("forgetConfirmation"));
}

void StorageView::confirmForget() {
  if (!m_rememberedToForget) return;
  // Copied because the name is needed after the entry is gone from the store.
  const RememberedDisk r = *m_rememberedToForget;
  m_rangeStore.forget(r.id);
  setAlertMessage(QStringLiteral("已忘记 ") + r.name);
  m_rememberedToForget.reset();
}

void StorageView::setAlertMessage(const std::optional<QString>& message) {
  m_alertMessage = message;
  if (!message) {
    if (m_alertBox) m_alertBox->close();
    return;
  }
  const ModalAlert alert{ModalAlert::Style::plain, *message, {}};
  // A newer message replaces one that is still showing; one just closed is
  // on its way out and a new box takes its place.
  if (m_alertBox && m_alertBox->isVisible()) {
    alert.replaceText(m_alertBox);
    return;
  }
  QPointer<StorageView> self(this);
  // Dismissing the box clears the stored message, so the message does not outlast the box that
  // shows it.
  m_alertBox = alert.open(this, Qt::WindowModal, [self](int) {
    if (self) self->m_alertMessage.reset();
  });
  if (m_alertBox) m_alertBox->setObjectName(QStringLiteral("storageAlert"));
}

// ---- List ----------------------------------------------------------------

std::optional<MountedDisk> StorageView::connectedDiskFor(const RememberedDisk& r) const {
  // Two passes, so an exact id anywhere in the list wins over a disk that only resembles the
  // entry, even one listed earlier. Two cards of the same name and size are thus told apart when
  // one has the entry's id.
  const QList<MountedDisk>& disks = m_diskMonitor.mountedDisks;
  for (const MountedDisk& d : disks)
    if (d.id == r.id) return d;
  for (const MountedDisk& d : disks)
    if (StorageTexts::diskMatches(d, r)) return d;
  return std::nullopt;
}

StorageRowValues StorageView::connectedValues(const MountedDisk& d) const {
  // Goes by the id alone. A disk that only resembles an entry can still be remembered, though
  // rebuild() gives it the background of a known one.
  const bool remembered = std::any_of(m_rangeStore.remembered->begin(), m_rangeStore.remembered->end(),
                                      [&](const RememberedDisk& r) { return r.id == d.id; });
  StorageRowValues v;
  v.title = d.name;
  v.subtitle = d.mountPath;
  v.mountPath = d.mountPath;
  v.vendor = d.vendor;
  v.model = d.model;
  v.primaryActionTitle = QStringLiteral("弹出");
  v.primaryActionIcon = QStringLiteral("eject");
  // The method is const but the callbacks change the page, hence the cast. They hold copies of the
  // disk, so they act on the values the row was filled with, not on the monitor's latest.
  QPointer<StorageView> self(const_cast<StorageView*>(this));
  v.primaryAction = [self, d] {
    if (self) self->requestEject(d);
  };
  v.secondaryActionTitle = remembered ? QStringLiteral("已记住") : QStringLiteral("记住");
  v.secondaryActionIcon = remembered ? QStringLiteral("checkmark.circle") : QStringLiteral("bookmark");
  v.secondaryActionDisabled = remembered;
  v.secondaryAction = [self, d] {
    if (self) self->rememberDisk(d);
  };
  v.disk = d;
  v.onCardDoubleTap = [self, d] {
    if (self) self->startCardImport(d, std::nullopt);
  };
  v.openFolder = [self, path = d.mountPath] {
    if (self) self->openFolder(path);
  };
  if (m_ejectingIds.contains(d.id)) v.primaryBusyText = QStringLiteral("正在弹出...");
  return v;
}

StorageRowValues StorageView::rememberedValues(const RememberedDisk& r,
                                               const std::optional<MountedDisk>& c) const {
  StorageRowValues v;
  v.title = r.name;
  v.subtitle = r.lastKnownMountPath;
  v.mountPath = c ? c->mountPath : r.lastKnownMountPath;
  // Live values win where the disk is connected and states them; otherwise the remembered ones
  // fill in, so a connected disk without a vendor shows the entry's.
  v.vendor = c && c->vendor ? c->vendor : r.vendor;
  v.model = c && c->model ? c->model : r.model;
  v.isDimmed = !c;
  v.primaryActionTitle = QStringLiteral("忘记");
  v.primaryActionIcon = QStringLiteral("trash");
  QPointer<StorageView> self(const_cast<StorageView*>(this));
  v.primaryAction = [self, r] {
    if (self) self->requestForget(r);
  };
  v.secondaryActionDisabled = true;
  v.secondaryAction = [] {};
  v.disk = c;
  v.rememberedDisk = r;
  // An unknown path becomes an empty string, which openFolder() ignores.
  v.openFolder = [self, path = v.mountPath.value_or(QString())] {
    if (self) self->openFolder(path);
  };
  // A connected disk is handed to the import itself; for one that is away the entry is passed
  // instead.
  if (c)
    v.onCardDoubleTap = [self, c] {
      if (self) self->startCardImport(*c, std::nullopt);
    };
  else
    v.onCardDoubleTap = [self, r] {
      if (self) self->startCardImport(std::nullopt, r);
    };
  return v;
}

// take() removes the row from the pool, so what is left there after a rebuild belongs to disks no
// longer listed.
StorageRow* StorageView::takeRow(QHash<QString, StorageRow*>& pool, const QString& key) {
  if (StorageRow* row = pool.take(key)) return row;
  return new StorageRow(m_list->parentWidget());
}

void StorageView::rebuild() {
  using namespace StorageStyle;
  // Cleared first, so a change arriving during the rebuild queues another one.
  m_rebuildQueued = false;
  const QHash<QString, DigitalCardStats> stats = m_diskMonitor.cardStats;
  const QList<RememberedDisk> remembered = m_rangeStore.remembered;
  QHash<QString, StorageRow*> pool = m_rowsByKey;  // rows keep their badge state while their disk stays
  m_rowsByKey.clear();
  m_connectedRows.clear();
  m_rememberedRows.clear();
  while (QLayoutItem* item = m_list->takeAt(0)) delete item;

  // Deleting the layout items left their widgets alive; the headers and reused rows are added
  // again in their new order.
  m_list->addWidget(m_connectedHeader);
  for (const MountedDisk& d : m_diskMonitor.mountedDisks.get()) {
    if (!d.isExternal && !d.isRemovable) continue;
    // The prefix keeps the two sections apart, since a disk that is connected and remembered has a
    // row in each.
    const QString key = QStringLiteral("c:") + d.id;
    if (m_rowsByKey.contains(key)) continue;  // one row per identity
    StorageRow* row = takeRow(pool, key);
    row->setValues(connectedValues(d), stats);
    const bool corresponds = std::any_of(remembered.begin(), remembered.end(),
                                         [&](const RememberedDisk& r) { return StorageTexts::isSameOrMatches(d, r); });
    row->setBackground(corresponds ? QColor(Qt::transparent) : withAlpha(Qt::white, 0.1));
    m_list->addWidget(row);
    m_rowsByKey.insert(key, row);
    m_connectedRows << row;
  }

  m_rememberedHeader->setText(StorageTexts::rememberedSectionHeader(remembered));
  m_list->addSpacing(8);
  m_list->addWidget(m_rememberedHeader);
  // Entries whose disk is connected come first, and each group keeps the last-use order: with A
  // away, B connected, C connected and D away the list reads B, C, A, D.
  QList<QPair<RememberedDisk, std::optional<MountedDisk>>> connected, away;
  for (const RememberedDisk& r : StorageTexts::sortedByLastUse(remembered)) {
    const auto c = connectedDiskFor(r);
    (c ? connected : away).append({r, c});
  }
  for (const auto& [r, c] : connected + away) {
    const QString key = QStringLiteral("r:") + r.id;
    if (m_rowsByKey.contains(key)) continue;
    StorageRow* row = takeRow(pool, key);
    row->setValues(rememberedValues(r, c), stats);
    row->setBackground(Qt::transparent);
    m_list->addWidget(row);
    m_rowsByKey.insert(key, row);
    m_rememberedRows << row;
  }
  m_list->addStretch(1);
  // No disk claimed these rows. deleteLater() leaves their destruction to the event loop, so none
  // goes while its own code may be running.
  for (StorageRow* gone : std::as_const(pool)) gone->deleteLater();
  // Widgets created after their parent became visible start hidden; showing them here makes them
  // appear without waiting for the layout.
  for (StorageRow* row : std::as_const(m_connectedRows)) row->show();
  for (StorageRow* row : std::as_const(m_rememberedRows)) row->show();
}

QString StorageView::connectedHeaderText() const { return m_connectedHeader->text(); }
QString StorageView::rememberedHeaderText() const { return m_rememberedHeader->text(); }

// A count and not a flag: with two scans running, the indicator stays until both have ended.
void StorageView::updateScanIndicator() { m_scanIndicator->setVisible(m_scansRunning > 0); }

QDialog* StorageView::alertBox() const { return m_alertBox; }
QDialog* StorageView::ejectConfirmation() const { return m_ejectBox; }
QDialog* StorageView::forgetConfirmation() const { return m_forgetBox; }
CardImportDialog* StorageView::importDialog() const { return m_importDialog; }
CardImportProgressView* StorageView::progressSheet() const { return m_progressSheet; }
CardImportCompleteDialog* StorageView::completeSheet() const { return m_completeSheet; }
