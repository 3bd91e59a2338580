/*
 * Lays out a fixed-width panel with a header, two scrolling columns and a footer, and redraws a
 * column when the view model reports a change. Showing the panel reads the account from the login
 * manager and starts a load; the model's fields then change, and its signal leads to a rebuild of
 * the column concerned. The redeem button puts a cover with the voucher sheet over the panel, and
 * a successful redemption reloads the wallet. The login manager is held by reference, so it has to
 * outlive the panel.
 */
#include "account/views/UserProfileView.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include "account/LoginManager.h"
#include "account/views/AccountStyle.h"
#include "account/views/ProfileSections.h"
#include "account/views/UserProfileViewModel.h"
#include "account/views/UserWalletVouchView.h"
#include "platform/NotificationCenter.h"
#include "ui/Icons.h"

namespace {
QFrame* profileLine(Qt::Orientation o, QWidget* parent) {
  auto* l = new QFrame(parent);
  l->setFrameShape(o == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
  l->setFrameShadow(QFrame::Plain);
  // A plain frame line is drawn in the foreground colour, so this sets the line itself; alpha 70
  // of 255 is about 27 percent.
  l->setStyleSheet(QStringLiteral("color: rgba(128,128,128,70);"));
  return l;
}

QWidget* progress(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(QStringLiteral("loadingIndicator"));
  // A range of 0 to 0 puts the bar in its busy mode, as no progress figure is known.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setMaximumHeight(6);
  return bar;
}

// The panel doesn't hide or delete itself; an observer of this notification has to take it down.
void postClose() { NotificationCenter::defaultCenter().post(QStringLiteral("CloseUserProfile")); }
}  // namespace

UserProfileView::UserProfileView(LoginManager& loginManager, std::function<void()> onLogout, QWidget* parent,
                                 ViewModelFactory makeViewModel)
    : QWidget(parent), m_loginManager(loginManager), m_onLogout(std::move(onLogout)) {
  using namespace AccountStyle;
  setObjectName(QStringLiteral("userProfileView"));
  // 800 x 500 where the window has the room; lower in a low window, the
  // columns scrolling between the header and the footer.
  setFixedWidth(800);
  setMinimumHeight(240);
  setMaximumHeight(500);
  setFocusPolicy(Qt::ClickFocus);  // holds the keys once its sheet goes
  // Needed for the style sheet background of a QWidget subclass to be painted. The selectors below
  // match by object name, so renaming a part loses its colour and corners.
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet(QStringLiteral("#userProfileView { background: palette(window); border-radius: 12px; }"
                               "#profileHeader, #profileFooter { background: palette(alternate-base); }"
                               "#profileHeader { border-top-left-radius: 12px; border-top-right-radius: 12px; }"
                               "#profileFooter { border-bottom-left-radius: 12px; border-bottom-right-radius: 12px; }"));
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(40);
  shadow->setOffset(0, 10);
  shadow->setColor(QColor(0, 0, 0, 77));
  setGraphicsEffect(shadow);

  // An empty factory falls back to the default model. Either way the panel becomes the parent and
  // deletes the model, so a factory must not keep ownership.
  m_viewModel = makeViewModel ? makeViewModel() : new UserProfileViewModel();
  m_viewModel->setParent(this);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("profileHeader"));
  header->setAttribute(Qt::WA_StyledBackground, true);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(16, 12, 16, 12);
  headerRow->addWidget(label(QStringLiteral("用户资料"), QStringLiteral("title2"), header, false, true));
  headerRow->addStretch();
  auto* close = new QPushButton(header);
  close->setObjectName(QStringLiteral("profileCloseButton"));
  close->setIcon(Icons::tinted(QStringLiteral("xmark.circle.fill"), QColor(142, 142, 147)));
  close->setIconSize(QSize(22, 22));
  close->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
  close->setCursor(Qt::PointingHandCursor);
  connect(close, &QPushButton::clicked, this, [] { postClose(); });
  headerRow->addWidget(close);
  root->addWidget(header);
  root->addWidget(profileLine(Qt::Horizontal, this));

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("profileBody"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  auto* columns = new QWidget(scroll);
  columns->setAutoFillBackground(false);
  auto* body = new QHBoxLayout(columns);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  // Builds one column, handing back its layout and, when button isn't null, a redeem button. The
  // heading row gets index 0 and the stretch index 1. The rebuild methods insert their content at
  // 1, which moves the stretch to 2 and keeps the content at the top.
  auto makeColumn = [&](QVBoxLayout*& column, const QString& title, QPushButton** button) {
    auto* holder = new QWidget(columns);
    column = new QVBoxLayout(holder);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(20);
    auto* head = new QHBoxLayout();
    head->addWidget(label(title, QStringLiteral("headline"), holder));
    head->addStretch();
    if (button) {
      *button = new QPushButton(QStringLiteral("兑换"), holder);
      (*button)->setObjectName(QStringLiteral("openVoucherButton"));
      head->addWidget(*button);
    }
    column->addLayout(head);
    column->addStretch();
    body->addWidget(holder, 1);
  };
  makeColumn(m_profileColumn, QStringLiteral("用户资料"), nullptr);
  body->addWidget(profileLine(Qt::Vertical, columns));
  makeColumn(m_walletColumn, QStringLiteral("钱包信息"), &m_redeemButton);
  scroll->setWidget(columns);
  root->addWidget(scroll, 1);
  connect(m_redeemButton, &QPushButton::clicked, this, [this] { setShowVoucherView(true); });

  root->addWidget(profileLine(Qt::Horizontal, this));
  auto* footer = new QWidget(this);
  footer->setObjectName(QStringLiteral("profileFooter"));
  footer->setAttribute(Qt::WA_StyledBackground, true);
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(16, 12, 16, 12);
  footerRow->addStretch();
  auto* logout = new QPushButton(QStringLiteral("登出"), footer);
  logout->setObjectName(QStringLiteral("profileLogoutButton"));
  logout->setMinimumSize(120, 36);
  logout->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px; "
                                       "padding: 6px 18px; }")
                            .arg(css(blue)));
  // The callback runs before the close is posted; when it is empty the button merely closes the
  // panel.
  connect(logout, &QPushButton::clicked, this, [this] {
    if (m_onLogout) m_onLogout();
    postClose();
  });
  footerRow->addWidget(logout);
  root->addWidget(footer);

  // Field numbers 1, 3 and 5 belong to the profile, 2, 4 and 6 to the wallet. isLoadingWallet
  // arrives as 4, fails the three tests and rebuilds the wallet column. A new profile field must
  // be added to the test, or it would redraw the wrong column.
  connect(m_viewModel, &Observable::changed, this, [this](int field) {
    using F = UserProfileViewModel::Field;
    if (field == int(F::userProfile) || field == int(F::isLoadingProfile) || field == int(F::profileError))
      rebuildProfileColumn();
    else
      rebuildWalletColumn();
  });
  // With a fresh model both columns start empty, and the wallet call hides the redeem button until
  // there is a wallet.
  rebuildProfileColumn();
  rebuildWalletColumn();
}

void UserProfileView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, as when a minimised window is restored,
  // and don't reload; a show made by the program does.
  if (event->spontaneous()) return;
  const auto& info = m_loginManager.userInfo.get();
  m_viewModel->loadData(info ? info->account : std::nullopt);
}

void UserProfileView::rebuildProfileColumn() {
  // Deleting the widget also takes it out of its layout, and null is harmless. Each branch below
  // sets the pointer again, so it isn't left dangling.
  delete m_profileContent;
  const auto& vm = *m_viewModel;
  // Loading wins over data and data over an error, so a failed reload goes on showing the profile
  // fetched earlier.
  if (vm.isLoadingProfile) m_profileContent = progress(this);
  else if (vm.userProfile.get()) m_profileContent = new ProfileSection(*vm.userProfile.get(), this);
  else if (vm.profileError.get()) m_profileContent = new ErrorView(*vm.profileError.get(), this);
  else m_profileContent = nullptr;
  if (m_profileContent) m_profileColumn->insertWidget(1, m_profileContent);
}

void UserProfileView::rebuildWalletColumn() {
  delete m_walletContent;
  const auto& vm = *m_viewModel;
  // Depends on walletInfo alone, so the button stays up during a reload while the earlier wallet
  // is still held.
  m_redeemButton->setVisible(vm.walletInfo.get().has_value());
  if (vm.isLoadingWallet) m_walletContent = progress(this);
  else if (vm.walletInfo.get()) m_walletContent = new WalletSection(*vm.walletInfo.get(), this);
  else if (vm.walletError.get()) m_walletContent = new ErrorView(*vm.walletError.get(), this);
  else m_walletContent = nullptr;
  if (m_walletContent) m_walletColumn->insertWidget(1, m_walletContent);
}

void UserProfileView::setShowVoucherView(bool on) {
  // Without this check a second open would stack another cover and lose the pointer to the first.
  if (on == m_showVoucherView) return;
  m_showVoucherView = on;
  if (!on) {
    // The sheet's own button may be what got us here: it goes once that returns.
    if (m_sheetCover) {
      // Hidden at once because the deletion waits for the event loop. The voucher view is a child
      // of the cover and goes with it, hence both pointers are cleared.
      m_sheetCover->hide();
      m_sheetCover->deleteLater();
    }
    m_sheetCover = nullptr;
    m_voucherView = nullptr;
    // The keys stay with the panel, so the next Escape closes it.
    setFocus(Qt::OtherFocusReason);
    return;
  }
  // A sheet over the panel; without an account it has no content.
  m_sheetCover = new QWidget(this);
  m_sheetCover->setObjectName(QStringLiteral("voucherSheetCover"));
  m_sheetCover->setAttribute(Qt::WA_StyledBackground, true);
  m_sheetCover->setStyleSheet(QStringLiteral("#voucherSheetCover { background: rgba(0,0,0,60); border-radius: 12px; }"));
  // The cover sits in no layout, so it is sized by hand here and again in resizeEvent.
  m_sheetCover->setGeometry(rect());
  // A click on the sheet or its texts keeps the keys in the sheet.
  m_sheetCover->setFocusPolicy(Qt::ClickFocus);
  auto* layout = new QVBoxLayout(m_sheetCover);
  const auto& info = m_loginManager.userInfo.get();
  if (info && info->account) {
    const QString account = *info->account;
    // A redemption still running when the sheet or panel goes calls back later, so the callbacks
    // hold a guarded pointer, and the wallet one its own copy of the account.
    QPointer<UserProfileView> self(this);
    m_voucherView = new UserWalletVouchView(
        account,
        [self, account] {
          if (self) self->m_viewModel->loadWallet(account);
        },
        [self] {
          if (self) self->setShowVoucherView(false);
        },
        UserProfileService::shared(), m_sheetCover);
    m_voucherView->setFocusPolicy(Qt::ClickFocus);
    layout->addWidget(m_voucherView, 0, Qt::AlignCenter);
  }
  m_sheetCover->show();
  m_sheetCover->raise();
  // The sheet takes the keys: its field, else the sheet itself.
  if (auto* field = m_sheetCover->findChild<QLineEdit*>()) {
    field->setFocus(Qt::OtherFocusReason);
  } else {
    // With no field to type in, the cover itself takes the focus, so Escape still travels up to
    // the panel.
    m_sheetCover->setFocusPolicy(Qt::StrongFocus);
    m_sheetCover->setFocus(Qt::OtherFocusReason);
  }
}

void UserProfileView::keyPressEvent(QKeyEvent* event) {
  // Consumed here while the sheet is up, so the panel stays open; otherwise the key goes to the
  // base class and on to the parent.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && m_showVoucherView) {
    event->accept();
    setShowVoucherView(false);
    return;
  }
  QWidget::keyPressEvent(event);
}

void UserProfileView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (m_sheetCover) m_sheetCover->setGeometry(rect());
}
