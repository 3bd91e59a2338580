/*
 * Lists the known repertoires as a wrapping flow of rows inside a card, or an empty state when
 * there are none. loadRepertoires() is the single way rows are made: it runs when the program
 * shows the view and whenever the store announces a creation. Adding existing bundles goes from
 * the chooser through addExistingPaths() to a disk job, whose result is reported in an alert. That
 * path does not touch the rows itself but relies on the store's notification to refresh them.
 */
#include "repertoire/views/RepertoireListView.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "repertoire/RepertoireDisk.h"
#include "repertoire/views/RepertoireFileView.h"
#include "repertoire/views/RepertoireView.h"
#include "ui/FlowLayout.h"
#include "ui/FolderPicker.h"
#include "ui/Icons.h"
#include "ui/ModalAlert.h"
#include "ui/SystemColors.h"

namespace {
// One chooser is shared by every list view and is created on first use. While it is empty,
// addExistingFiles() falls back to the folder panel.
RepertoireListView::Chooser& listChooser() {
  static RepertoireListView::Chooser instance;
  return instance;
}

std::optional<QStringList> runFolderPanel(QWidget* parent) {
  FolderPicker::Options options;
  options.title = QStringLiteral("选择 Repertoire 文件");
  // The callback below writes to a local variable by reference, so it has to run before this
  // function returns. A panel that answered later would write to a dead variable.
  options.modality = FolderPicker::Modality::blocking;
  // Bundles are folders; the panel takes several of them at once.
  std::optional<QStringList> chosen;
  FolderPicker::pickSeveral(parent, options, [&chosen](std::optional<QStringList> folders) { chosen = folders; });
  // Stays empty when the callback passes no folders, which addExistingFiles() treats as a
  // cancelled choice.
  return chosen;
}
}  // namespace

RepertoireListView::RepertoireListView(QWidget* parent) : QScrollArea(parent) {
  setObjectName(QStringLiteral("repertoireListView"));
  // The content follows the viewport's width, which lets the flow layout wrap its rows, as
  // horizontal scrolling is off.
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  auto* content = new QWidget;
  auto* outer = new QVBoxLayout(content);
  outer->setContentsMargins(16, 16, 16, 16);
  outer->setSpacing(0);

  auto* card = new QWidget(content);
  card->setObjectName(QStringLiteral("repertoireListCard"));
  card->setAttribute(Qt::WA_StyledBackground);
  // The selector names the card alone, so the background and rounded corners do not spread to the
  // widgets inside it.
  card->setStyleSheet(QStringLiteral("#repertoireListCard { background: %1; border-radius: 12px; }")
                          .arg(SystemColors::windowBackground().name()));
  auto* cardLayout = new QVBoxLayout(card);
  cardLayout->setContentsMargins(0, 0, 0, 0);
  cardLayout->setSpacing(16);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(16, 16, 16, 0);
  auto* title = new QLabel(QStringLiteral("Repertoire 文件"), card);
  title->setTextFormat(Qt::PlainText);
  QFont headline = title->font();
  headline.setBold(true);
  title->setFont(headline);
  header->addWidget(title);
  header->addStretch(1);
  m_addButton = new QToolButton(card);
  m_addButton->setObjectName(QStringLiteral("addRepertoireFilesButton"));
  m_addButton->setAutoRaise(true);
  m_addButton->setToolTip(QStringLiteral("添加 Repertoire 文件"));
  m_addButton->setIcon(Icons::tinted(QStringLiteral("plus.circle.fill"), SystemColors::accent()));
  m_addButton->setIconSize(QSize(18, 18));
  connect(m_addButton, &QToolButton::clicked, this, [this] { addExistingFiles(); });
  header->addWidget(m_addButton);
  cardLayout->addLayout(header);

  m_emptyState = new QWidget(card);
  m_emptyState->setObjectName(QStringLiteral("repertoireEmptyState"));
  auto* empty = new QVBoxLayout(m_emptyState);
  empty->setContentsMargins(0, 60, 0, 60);
  empty->setSpacing(12);
  QColor faded = SystemColors::secondaryLabel();
  faded.setAlphaF(0.5);
  auto* symbol = new QLabel(m_emptyState);
  symbol->setPixmap(Icons::pixmap(QStringLiteral("folder.badge.questionmark"), 48, faded, devicePixelRatioF()));
  symbol->setAlignment(Qt::AlignCenter);
  empty->addWidget(symbol);
  auto* emptyText = new QLabel(QStringLiteral("还没有创建 Repertoire 文件"), m_emptyState);
  emptyText->setTextFormat(Qt::PlainText);
  emptyText->setAlignment(Qt::AlignCenter);
  emptyText->setStyleSheet(QStringLiteral("color: %1;").arg(SystemColors::secondaryLabel().name()));
  empty->addWidget(emptyText);
  cardLayout->addWidget(m_emptyState);

  m_rowArea = new QWidget(card);
  m_rowArea->setObjectName(QStringLiteral("repertoireRows"));
  auto* rowPadding = new QVBoxLayout(m_rowArea);
  rowPadding->setContentsMargins(16, 0, 16, 16);
  // The flow layout gets a host widget of its own, which loadRepertoires() later finds through
  // parentWidget() and uses as the parent of each row.
  auto* flowHost = new QWidget(m_rowArea);
  m_flow = new FlowLayout(flowHost, 16);
  rowPadding->addWidget(flowHost);
  cardLayout->addWidget(m_rowArea);

  outer->addWidget(card);
  outer->addStretch(1);
  setWidget(content);

  // Stays registered for the view's whole life, so a creation reloads the list even while it is
  // hidden. The destructor must remove it, because the handler uses this view.
  NotificationCenter::defaultCenter().addObserver(RepertoireStore::kDidCreate, this,
                                                  [this](const Notification&) { loadRepertoires(); });
  m_emptyState->setVisible(true);
  m_rowArea->setVisible(false);
}

RepertoireListView::~RepertoireListView() { NotificationCenter::defaultCenter().removeObservers(this); }

void RepertoireListView::setChooser(Chooser c) { listChooser() = std::move(c); }

// Checks the widget's own hidden flag. isVisible() would also be false whenever the list itself is
// not on screen.
bool RepertoireListView::showsEmptyState() const { return !m_emptyState->isHidden(); }

// All three keys must be present or the entry is refused. Only their presence is checked: a value
// that cannot be turned into text becomes an empty string. The display name is derived from the
// path, not read from the entry.
std::optional<RepertoireInfo> RepertoireListView::repertoireInfo(const QVariantMap& entry) {
  const QString path = QStringLiteral("path"), category = QStringLiteral("category"),
                created = QStringLiteral("createdDate");
  if (!entry.contains(path) || !entry.contains(category) || !entry.contains(created)) return std::nullopt;
  const QString p = entry.value(path).toString();
  return RepertoireInfo{p, entry.value(category).toString(), entry.value(created).toString(),
                        RepertoireStore::displayName(p)};
}

void RepertoireListView::loadRepertoires() {
  // The store's reading: newest first, a malformed element skipped, the valid ones kept.
  const QList<RepertoireInfo> list = RepertoireStore().repertoires();
  m_repertoires = list;

  // Deferred deletion: the row that caused the reload may still be on the stack.
  for (RepertoireFileView* row : std::as_const(m_rows)) {
    m_flow->removeWidget(row);
    // The row lives on until the event loop deletes it, so it is hidden at once to keep it from
    // being painted among the new ones.
    row->hide();
    row->deleteLater();
  }
  m_rows.clear();
  QWidget* host = m_flow->parentWidget();
  for (const RepertoireInfo& info : std::as_const(m_repertoires)) {
    auto* row = new RepertoireFileView(info.path, info.displayName, info.path, host);
    row->onOpenToolbarItem = [](const QString& filePath, const QString& fileName) {
      postOpenRepertoireItem(filePath, fileName);
    };
    m_flow->addWidget(row);
    // A child created after its parent is already on screen starts hidden, so each new row is
    // shown explicitly.
    row->show();
    m_rows.append(row);
  }
  // The two areas are always switched as a pair, so exactly one of them is unhidden.
  m_emptyState->setVisible(m_repertoires.isEmpty());
  m_rowArea->setVisible(!m_repertoires.isEmpty());
}

void RepertoireListView::showEvent(QShowEvent* event) {
  QScrollArea::showEvent(event);
  // Spontaneous shows come from the window system, for example when a minimised window is
  // restored. They leave the rows as they are.
  if (!event->spontaneous()) loadRepertoires();
}

void RepertoireListView::addExistingFiles() {
  const std::optional<QStringList> chosen = listChooser() ? listChooser()(this) : runFolderPanel(this);
  // No value means the choice was cancelled. An empty list is a different case and still goes on
  // to addExistingPaths().
  if (!chosen) return;
  addExistingPaths(*chosen);
}

// The work is handed over with this view as its context and the result arrives in the callback.
// There, `done` runs last, even when there was nothing to report.
void RepertoireListView::addExistingPaths(const QStringList& paths, std::function<void()> done) {
  // The list reloads on the store's "QEL_RepertoireDidCreate"; the report is this screen's.
  RepertoireDisk::addExistingBundles(paths, this, [this, done = std::move(done)](const RepertoireStore::AddedBundles& r) {
    // Two added and one skipped give two lines of text. With none added and three skipped only the
    // second line appears, without a leading line break. When both are 0 no alert is shown.
    if (r.added + r.skipped > 0) {
      QString text;
      if (r.added > 0) text = QStringLiteral("成功添加 ") + QString::number(r.added) + QStringLiteral(" 个文件");
      if (r.skipped > 0) {
        if (!text.isEmpty()) text += QLatin1Char('\n');
        text += QStringLiteral("跳过 ") + QString::number(r.skipped) + QStringLiteral(" 个文件（已存在或无效）");
      }
      ModalAlert alert;
      alert.title = QStringLiteral("添加完成");
      alert.message = text;
      alert.run(this);
    }
    if (done) done();
  });
}
