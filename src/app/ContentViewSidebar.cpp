// The main window's sidebar: user header, tab rows, HOME title and folder, profile.
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "account/LoginManager.h"
#include "account/views/UserProfileView.h"
#include "app/ContentView.h"
#include "app/NavigationItemView.h"
#include "core/SettingsKeys.h"
#include "flow/FlowRoots.h"
#include "flow/FlowViewMemoryManager.h"
#include "platform/UserDefaults.h"
#include "ui/FolderPicker.h"

namespace {
// A label that reports clicks (the user card), and the profile's backdrop,
// which Escape taps too while it has the keys.
class ClickableFrame : public QFrame {
 public:
  using QFrame::QFrame;
  // Run by a counted click and by Escape; both places test it first, so a frame without a handler
  // just swallows the click.
  std::function<void()> onClick;
  QPointer<QWidget> focusBefore;  // given the keys back when the backdrop goes
  // The user card is one button with its texts; the backdrop is only what
  // lies outside the profile it holds.
  bool childrenAreMine = false;

 protected:
  // A click is a press and a release both on this frame's own area: what a
  // child leaves unhandled (a label, the profile's empty space, the voucher
  // sheet over it) comes up here too and must not count. The event is kept
  // either way, so nothing behind the frame sees it.
  void mousePressEvent(QMouseEvent* e) override {
    // A press that a child label ignores arrives here with its position mapped to this frame, so
    // onSelf can still tell it was over a child.
    m_pressedOnSelf = e->button() == Qt::LeftButton && onSelf(e->position().toPoint());
    e->accept();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    const bool click = m_pressedOnSelf && e->button() == Qt::LeftButton && onSelf(e->position().toPoint());
    // The press is forgotten and the event accepted before onClick runs, because the handler may
    // hide this frame and schedule its deletion; nothing of the frame is touched afterwards.
    m_pressedOnSelf = false;
    e->accept();
    if (click && onClick) onClick();
  }
  void keyPressEvent(QKeyEvent* e) override {
    // The focus policy is what separates the two uses: a QFrame starts with NoFocus, so the user
    // card never answers Escape, while the backdrop is given StrongFocus. Keys that a focused
    // child leaves unhandled climb to here as well.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier && onClick && focusPolicy() != Qt::NoFocus) {
      e->accept();
      onClick();
      return;
    }
    QFrame::keyPressEvent(e);
  }

 private:
  // The rect test matters on release, since the pressed widget keeps the mouse even when the
  // pointer has left it. A point on the card's nickname label has a child under it, yet counts
  // because childrenAreMine is true; a point on the profile does not count for the backdrop.
  bool onSelf(QPoint at) const { return rect().contains(at) && (childrenAreMine || !childAt(at)); }
  bool m_pressedOnSelf = false;
};
}  // namespace

// The list order is the row order. rawPick and clean have icons in NavigationItemView but get no
// row here.
const QList<NavigationItem>& ContentView::sidebarItems() {
  static const QList<NavigationItem> items = {NavigationItem::console,     NavigationItem::home,
                                              NavigationItem::qelMode,     NavigationItem::import_item,
                                              NavigationItem::repertoire, NavigationItem::settings};
  return items;
}

// Builds a snapshot of the user, the selected tab and the HOME title; none of it updates itself,
// so a change shows only after rebuildSidebars. The result has no parent yet, and the caller must
// place it in a layout or delete it.
QWidget* ContentView::buildSidebar(bool floating) {
  auto* sidebar = new QFrame();
  sidebar->setObjectName(floating ? QStringLiteral("floatingSidebar") : QStringLiteral("sidebar"));
  sidebar->setFixedWidth(250);
  sidebar->setAutoFillBackground(true);
  sidebar->setFrameShape(QFrame::NoFrame);
  // The selector by object name keeps the border on this frame; a bare rule would be inherited by
  // the child widgets too.
  sidebar->setStyleSheet(QStringLiteral("#%1 { border-right: 1px solid palette(mid); }").arg(sidebar->objectName()));
  if (floating) sidebar->setAttribute(Qt::WA_Hover);
  auto* column = new QVBoxLayout(sidebar);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Header: title, user card, sign-out button.
  auto* header = new QWidget(sidebar);
  header->setObjectName(QStringLiteral("sidebarHeader"));
  header->setBackgroundRole(QPalette::Button);
  header->setAutoFillBackground(true);
  auto* headerLayout = new QVBoxLayout(header);
  headerLayout->setContentsMargins(0, 20, 0, 20);
  headerLayout->setSpacing(12);
  headerLayout->setAlignment(Qt::AlignHCenter);
  auto* title = new QLabel(QStringLiteral("QEL"), header);
  QFont tf = title->font();
  tf.setPointSizeF(tf.pointSizeF() * 1.5);
  tf.setBold(true);
  title->setFont(tf);
  title->setAlignment(Qt::AlignCenter);
  auto* subtitle = new QLabel(QStringLiteral("Photographer Software"), header);
  subtitle->setAlignment(Qt::AlignCenter);
  subtitle->setForegroundRole(QPalette::PlaceholderText);
  auto* titleBlock = new QVBoxLayout();
  titleBlock->setSpacing(0);
  titleBlock->addWidget(title);
  titleBlock->addWidget(subtitle);
  headerLayout->addLayout(titleBlock);
  // Without user info the header has just the titles and the sign-out button.
  if (const auto& user = m_loginManager.userInfo.get()) {
    auto* card = new ClickableFrame(header);
    card->setObjectName(QStringLiteral("userCard"));
    card->setToolTip(QStringLiteral("点击查看用户资料"));
    card->setStyleSheet(QStringLiteral("#userCard { background: rgba(48,140,198,26); border-radius: 8px; }"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(12, 8, 12, 8);
    cardLayout->setSpacing(4);
    auto* nick = new QLabel(user->nickname, card);
    // A QLabel guesses its format by default, so a nickname that looks like markup would be
    // rendered as such.
    nick->setTextFormat(Qt::PlainText);
    nick->setAlignment(Qt::AlignCenter);
    QFont nf = nick->font();
    nf.setBold(true);
    nick->setFont(nf);
    auto* status = new QLabel(m_loginManager.loginStatusText(), card);
    status->setAlignment(Qt::AlignCenter);
    status->setForegroundRole(QPalette::PlaceholderText);
    cardLayout->addWidget(nick);
    cardLayout->addWidget(status);
    card->childrenAreMine = true;
    card->onClick = [this] { setShowUserProfile(true); };
    headerLayout->addWidget(card, 0, Qt::AlignHCenter);
  }
  auto* logout = new QPushButton(QStringLiteral("登出"), header);
  logout->setObjectName(QStringLiteral("logoutButton"));
  connect(logout, &QPushButton::clicked, this, [this] { m_loginManager.logout(); });
  headerLayout->addWidget(logout, 0, Qt::AlignHCenter);
  column->addWidget(header);

  // Rows.
  const auto& items = sidebarItems();
  for (int i = 0; i < items.size(); ++i) {
    const NavigationItem t = items[i];
    NavigationItemView::Config c;
    c.item = t;
    c.isSelected = t == selectedTab();
    if (t == NavigationItem::home) c.titleOverride = m_customHomeTitle;
    c.showSetDirectoryAffordance = t == NavigationItem::home;
    c.showEditAffordance = t == NavigationItem::home;
    // The two HOME callbacks are set on each row but matter only where the flags above are true,
    // because the row creates no button for them otherwise.
    c.onSetDirectory = [this] { chooseHomeDirectory(); };
    c.onEdit = [this] { beginHomeRename(); };
    // The tab is captured by value, as the loop's variable is gone by the time the row is clicked.
    c.action = [this, t] { selectTab(t); };
    column->addWidget(new NavigationItemView(c, sidebar));
    // Dividers go between rows and not after the last: six items give five lines.
    if (i + 1 < items.size()) {
      auto* divider = new QFrame(sidebar);
      divider->setFrameShape(QFrame::HLine);
      divider->setFrameShadow(QFrame::Sunken);
      // The inset is the wrapping row's alone: margins on the frame itself
      // would move its line in once more.
      auto* wrap = new QHBoxLayout();
      wrap->setContentsMargins(16, 0, 16, 0);
      wrap->addWidget(divider);
      column->addLayout(wrap);
    }
  }
  column->addStretch(1);
  return sidebar;
}

// Brings the stored HOME entry into the members, then rebuilds so that the row shows it. An absent
// or empty title leaves the present one, whereas path and bookmark are taken whenever their key
// exists.
void ContentView::loadHomeEntry() {
  auto& d = UserDefaults::standard();
  const QString title = d.string(QLatin1String(SettingsKeys::customHomeTitle));
  if (!title.isEmpty()) m_customHomeTitle = title;
  if (d.contains(QLatin1String(SettingsKeys::homeDirectoryPath)))
    m_homeDirectoryPath = d.string(QLatin1String(SettingsKeys::homeDirectoryPath));
  if (d.contains(QLatin1String(SettingsKeys::homeDirectoryBookmark)))
    m_homeDirectoryBookmarkData = d.data(QLatin1String(SettingsKeys::homeDirectoryBookmark));
  rebuildSidebars();
}

void ContentView::rebuildSidebars() {
  // Rebuilt from state whenever the tab, the HOME title or the user changes.
  QWidget* docked = buildSidebar(false);
  if (m_sidebar) {
    delete m_mainRow->replaceWidget(m_sidebar, docked);  // the old QWidgetItem is ours to free
    m_sidebar->hide();
    // Deletion waits for the event loop, so a row whose own click led to this rebuild can still
    // finish its handler.
    m_sidebar->deleteLater();
  } else {
    m_mainRow->insertWidget(0, docked);
  }
  m_sidebar = docked;
  m_sidebar->setVisible(sidebarShown());
  // The floating copy is dropped, not replaced in place, and its pointer cleared at once so that
  // nothing reaches the dying widget.
  if (m_floatingSidebar) {
    m_floatingSidebar->hide();
    m_floatingSidebar->deleteLater();
    m_floatingSidebar = nullptr;
  }
  if (m_floatingStrip) updateChrome();
}

void ContentView::selectTab(NavigationItem tab) {
  setSelectedTab(tab);
  if (usesFloatingSidebar()) setShowFloatingSidebar(false);
}

// Opens the rename sheet and returns at once; the outcome comes through saveHomeTitle or
// cancelHomeRename. The typed text lives in m_homeRenameInput, which the field updates on every
// change and which saving reads instead of the field.
void ContentView::beginHomeRename() {
  m_homeRenameInput = m_customHomeTitle;
  m_showHomeRenameSheet = true;
  auto* sheet = new QDialog(this);
  sheet->setObjectName(QStringLiteral("homeRenameSheet"));
  sheet->setWindowTitle(QStringLiteral("重命名 HOME"));
  sheet->setFixedWidth(360);
  auto* column = new QVBoxLayout(sheet);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);
  auto* heading = new QLabel(QStringLiteral("重命名 HOME"), sheet);
  QFont hf = heading->font();
  hf.setBold(true);
  heading->setFont(hf);
  auto* field = new QLineEdit(m_homeRenameInput, sheet);
  field->setObjectName(QStringLiteral("homeRenameField"));
  field->setPlaceholderText(QStringLiteral("请输入名称"));
  connect(field, &QLineEdit::textChanged, this, [this](const QString& t) { m_homeRenameInput = t; });
  auto* buttons = new QHBoxLayout();
  auto* cancel = new QPushButton(QStringLiteral("取消"), sheet);
  auto* save = new QPushButton(QStringLiteral("保存"), sheet);
  save->setDefault(true);
  buttons->addStretch();
  buttons->addWidget(cancel);
  buttons->addWidget(save);
  column->addWidget(heading);
  column->addWidget(field);
  column->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, this, [this] { cancelHomeRename(); });
  connect(save, &QPushButton::clicked, this, [this] { saveHomeTitle(); });
  // Escape or closing the window rejects the dialog without the cancel button, so the same
  // clean-up runs from here. The flag is cleared by cancelHomeRename, which keeps a late rejection
  // from repeating it.
  connect(sheet, &QDialog::rejected, this, [this] {
    if (m_showHomeRenameSheet) cancelHomeRename();
  });
  m_renameSheet = sheet;
  sheet->open();
  emit viewStateChanged();
}

// The common end of the sheet, for saving as well as for giving up. It is called from the sheet's
// own buttons, hence deleteLater and not delete.
void ContentView::cancelHomeRename() {
  m_showHomeRenameSheet = false;
  if (m_renameSheet) {
    m_renameSheet->hide();
    m_renameSheet->deleteLater();
    m_renameSheet = nullptr;
  }
  emit viewStateChanged();
}

void ContentView::saveHomeTitle() {
  // Input of "  Trips " is stored as "Trips"; input of blanks alone trims to nothing, so the old
  // title stays and the sheet still closes.
  const QString trimmed = m_homeRenameInput.trimmed();
  if (!trimmed.isEmpty()) {
    m_customHomeTitle = trimmed;
    UserDefaults::standard().set(QLatin1String(SettingsKeys::customHomeTitle), trimmed);
    rebuildSidebars();
  }
  cancelHomeRename();
}

void ContentView::chooseHomeDirectory() {
  std::optional<QString> chosen;
  // A chooser set on the view takes the place of the folder dialog.
  if (m_folderChooser) {
    chosen = m_folderChooser(this);
  } else {
    FolderPicker::Options options;
    options.title = QStringLiteral("选择 HOME 目录");
    options.acceptLabel = QStringLiteral("选择");
    // Blocking is required here: the callback writes to a local variable by reference, and the
    // result is read right after pick returns.
    options.modality = FolderPicker::Modality::blocking;
    FolderPicker::pick(this, options, [&chosen](std::optional<QString> folder) { chosen = folder; });
  }
  // Giving up the choice leaves the present folder, its bookmark and the flow's selection as they
  // were.
  if (!chosen || chosen->isEmpty()) return;
  m_homeDirectoryPath = *chosen;
  // The old bookmark belongs to the previous folder, so it goes before the new one is ready. Until
  // the callback delivers one, or if it brings none, the path stands without a bookmark.
  m_homeDirectoryBookmarkData.reset();
  // The bookmark reads the folder: made on a worker, kept once it is there.
  FlowRoots::chooseHome(*chosen, this, [this](const std::optional<QByteArray>& bookmark) {
    if (bookmark) m_homeDirectoryBookmarkData = bookmark;
  });
  // The flow opens at the new HOME's top: the channel and the SPACE record of
  // the old one give way.
  FlowViewMemoryManager::shared().saveSelection(std::nullopt, std::nullopt);
  FlowRepertoireSwitchManager::shared().clear();
  // This comes after the old selection is cleared, so the rebuilt page does not find it again. On
  // another tab there is no HOME page to rebuild.
  if (selectedTab() == NavigationItem::home) rebuildDetail();
  emit viewStateChanged();
}

// Every way of closing the profile shown here ends in this setter: a click outside, Escape,
// signing out and the notification. The early return makes a second close do nothing.
void ContentView::setShowUserProfile(bool on) {
  if (on == m_showUserProfile) return;
  m_showUserProfile = on;
  updateProfileOverlay();
  emit viewStateChanged();
}

// Brings the overlay in line with m_showUserProfile: builds it if wanted and missing, removes it
// if present and unwanted, and otherwise leaves it alone.
void ContentView::updateProfileOverlay() {
  if (!m_showUserProfile) {
    if (m_profileOverlay) {
      // The cast relies on the overlay being the ClickableFrame built below. Focus goes back
      // before hiding, or Qt would pick the next widget itself; focusBefore is null if that widget
      // has died meanwhile, for instance in a sidebar rebuild.
      if (auto* backdrop = static_cast<ClickableFrame*>(m_profileOverlay); backdrop->focusBefore)
        backdrop->focusBefore->setFocus(Qt::OtherFocusReason);
      m_profileOverlay->hide();
      m_profileOverlay->deleteLater();
      m_profileOverlay = nullptr;
    }
    return;
  }
  if (m_profileOverlay) return;
  auto* backdrop = new ClickableFrame(this);
  backdrop->setObjectName(QStringLiteral("profileBackdrop"));
  backdrop->setStyleSheet(QStringLiteral("#profileBackdrop { background: rgba(0,0,0,77); }"));
  backdrop->onClick = [this] { setShowUserProfile(false); };
  auto* layout = new QVBoxLayout(backdrop);
  auto* profile = new UserProfileView(
      LoginManager::shared(),
      [this] {
        // Signing out can make QELApp switch to the login screen, but it drops this view with
        // deleteLater, so the call that follows still has a live object.
        m_loginManager.logout();
        setShowUserProfile(false);
      },
      backdrop);
  layout->addWidget(profile, 0, Qt::AlignCenter);
  NotificationCenter::defaultCenter().addObserver(QStringLiteral("CloseUserProfile"), profile,
                                                  [this](const Notification&) { setShowUserProfile(false); });
  m_profileOverlay = backdrop;
  // No layout manages the backdrop, so it is sized by hand to cover the whole view.
  backdrop->setGeometry(rect());
  backdrop->show();
  backdrop->raise();
  // Read before the backdrop takes the focus, otherwise it would remember itself.
  backdrop->focusBefore = QApplication::focusWidget();
  // This also switches on the Escape handling in keyPressEvent, which is off under NoFocus.
  backdrop->setFocusPolicy(Qt::StrongFocus);
  backdrop->setFocus(Qt::OtherFocusReason);
}
