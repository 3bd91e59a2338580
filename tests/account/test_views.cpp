// The sign-in view, the profile panel and the voucher sheet, driven
// offscreen against the local account service; screenshots are written when
// QEL_SHOT_DIR names a folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include "AccountFixture.h"
#include "TestSupport.h"
#include "account/LoginManager.h"
#include "account/views/LoginView.h"
#include "account/views/UserProfileView.h"
#include "account/api/SMSService.h"
#include "account/views/ProfileSections.h"
#include "account/views/UserProfileViewModel.h"
#include "account/views/UserWalletVouchView.h"
#include "app/ContentView.h"
#include "app/QELApp.h"
#include "platform/NotificationCenter.h"

using TestSupport::LogCapture;
using TestSupport::waitUntil;

namespace {

// Works the account widgets as a user would, finding them by object name and reading back their
// texts, enabled states and the window's current page. Input goes through key and mouse events or
// the views' own methods, the local service answers, and the tests wait on view or model state
// before they look at labels. The app test follows one user from the phone number to the main
// window and back; the others take single views, with some replies scripted. Pure helpers for
// digits, dates and counts are checked without the service.
template <typename T = QWidget>
T* child(QWidget* w, const char* name) {
  return w->findChild<T*>(QString::fromLatin1(name));
}

// Searches the whole tree below the widget. Comparing the full list also checks the number of
// labels, so a leftover from an earlier state shows up as an extra entry.
QStringList texts(QWidget* w, const char* name) {
  QStringList out;
  for (auto* l : w->findChildren<QLabel*>(QString::fromLatin1(name))) out << l->text();
  return out;
}

// Waits for what the local service answers: long enough for a loaded
// machine, only ever reached when the answer never comes.
constexpr int kServiceMs = 60000;

// Sign-ins go into the shared login manager, so each test starts from a reset account and leaves
// one behind.
class Views : public ::testing::Test {
 protected:
  void SetUp() override { AccountFixture::reset(); }
  void TearDown() override { AccountFixture::reset(); }
};

}  // namespace

TEST(LoginViewFilter, KeepsDecimalDigitsOnlyAsAscii) {
  // The limit applies to the digits that are kept, not to the characters typed. "+86 138 0013
  // 8000" loses its plus and spaces but not the 86, which leaves 13 digits, cut to the first 11.
  // The last row takes two UTF-16 units for each styled digit, so a filter that went unit by unit
  // would miss them.
  const struct {
    QString in;
    int limit;
    QString out;
  } cases[] = {
      {"138 0013-8000", 11, "13800138000"},
      {"+86 138 0013 8000", 11, "86138001380"},
      {"１３８００１３８０００", 11, "13800138000"},        // full-width
      {"١٢٣٤٥٦", 6, "123456"},                           // Arabic-Indic
      {"½¾²³Ⅻ12", 6, "12"},                              // numeric but not decimal digits
      {"12345678", 6, "123456"},
      {QString::fromUcs4(U"𝟏𝟐3"), 6, "123"},            // outside the basic plane
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.toStdString());
    EXPECT_EQ(LoginView::filterDigits(c.in, c.limit), c.out);
  }
}

// The empty fields' placeholders are drawn at half the field's size: their
// ink is about half as tall as the field's own text would be.
TEST(LoginViewLook, PlaceholdersAreDrawnAtHalfTheFieldsSize) {
  LoginView view(LoginManager::shared());
  view.resize(600, 600);
  view.show();
  // Without an exposed window, the grab below could come before the layout and fonts are in place.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  for (const char* name : {"phoneField", "codeField"}) {
    SCOPED_TRACE(name);
    auto* field = view.findChild<QLineEdit*>(name);
    ASSERT_TRUE(field);
    ASSERT_TRUE(field->text().isEmpty());
    // The placeholder is drawn by other means; a text set here as well would appear over it.
    EXPECT_TRUE(field->placeholderText().isEmpty());  // not drawn a second time at the field's size
    const QImage shot = field->grab().toImage();
    // Inside the field's frame.
    const QRgb paper = shot.pixel(shot.width() - 8, shot.height() / 2);
    // Starting values that no pixel can have: if no ink is found, bottom stays at -1 below top,
    // and the assertion after the loop stops the test.
    int top = shot.height(), bottom = -1, left = shot.width();
    // Five pixels are skipped at the edges because the frame would count as ink, and only the left
    // half is searched.
    for (int y = 5; y < shot.height() - 5; ++y)
      for (int x = 5; x < shot.width() / 2; ++x)
        if (std::abs(qGray(shot.pixel(x, y)) - qGray(paper)) > 30) {
          top = std::min(top, y);
          bottom = std::max(bottom, y);
          left = std::min(left, x);
        }
    ASSERT_GE(bottom, top) << "no placeholder drawn";
    const int ink = bottom - top + 1;
    // Full-size text would come close to the font's height. With a height of 20 the ink has to
    // stay under 13 pixels, which half-size text does.
    EXPECT_LT(ink, QFontMetrics(field->font()).height() * 0.65) << ink;
    EXPECT_GE(left, 6);  // 8 in from the leading edge
  }
}

TEST_F(Views, SignInThroughTheViewReachesTheMainWindowAndSignOutReturns) {
  LogCapture log;
  QELApp app;
  auto* root = qobject_cast<QStackedWidget*>(app.rootWindow());
  ASSERT_TRUE(root);
  root->resize(1200, 800);
  root->show();
  // The account was reset, so the app has nobody to restore and opens on the sign-in view.
  auto* view = qobject_cast<LoginView*>(root->currentWidget());
  ASSERT_TRUE(view);
  auto* phone = child<QLineEdit>(view, "phoneField");
  auto* code = child<QLineEdit>(view, "codeField");
  auto* send = child<QPushButton>(view, "sendCodeButton");
  auto* login = child<QPushButton>(view, "loginButton");
  EXPECT_FALSE(code->isEnabled());
  EXPECT_FALSE(login->isEnabled());
  // Typed with spaces, but only the ten digits stay, one short of the eleven that the send button
  // needs.
  QTest::keyClicks(phone, "138 0013 800");
  EXPECT_EQ(phone->text(), "1380013800");
  EXPECT_FALSE(send->isEnabled());
  QTest::keyClicks(phone, "0");
  EXPECT_TRUE(send->isEnabled());
  EXPECT_EQ(send->text(), "获取验证码");
  AccountFixture::shoot(view, "login");

  QTest::mouseClick(send, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return view->isCodeSent(); }, kServiceMs));
  // The countdown shows its full 60 seconds as soon as the code is sent, and the number can no
  // longer be changed under it.
  EXPECT_EQ(send->text(), "60秒");
  EXPECT_FALSE(phone->isEnabled());
  EXPECT_TRUE(code->isEnabled());
  // The service prints the code instead of sending a message, and the test reads it from there.
  const QString printed = AccountFixture::lastPrintedCode("13800138000");
  ASSERT_EQ(printed.size(), 6);
  // Return in the code field does what the button does, and only when the
  // button could: with five digits it sends nothing.
  QTest::keyClicks(code, printed.left(5));
  QTest::keyClick(code, Qt::Key_Return);
  // Loading would be set if Return had started a request, so this shows that five digits sent
  // nothing.
  EXPECT_FALSE(view->isLoading());
  QTest::keyClicks(code, printed.mid(5));
  EXPECT_TRUE(login->isEnabled());
  AccountFixture::shoot(view, "login-code");
  QTest::keyClick(code, Qt::Key_Return);
  // The view asks for nothing here: the app changes the page when the login state changes.
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<ContentView*>(root->currentWidget()) != nullptr; }, kServiceMs));
  EXPECT_TRUE(LoginManager::shared().isLoggedIn);
  EXPECT_TRUE(log.contains("✅ 登录成功: 用户8000"));

  auto* content = qobject_cast<ContentView*>(root->currentWidget());
  auto* logout = child<QPushButton>(content, "logoutButton");
  ASSERT_TRUE(logout);
  QTest::mouseClick(logout, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<LoginView*>(root->currentWidget()) != nullptr; }, kServiceMs));
  // Looked up again, not reached through the earlier pointer, which may be gone after the page
  // changes. The view now shown must not carry over the old number or its sent code.
  auto* fresh = qobject_cast<LoginView*>(root->currentWidget());
  EXPECT_TRUE(fresh->phoneNumber().isEmpty());
  EXPECT_FALSE(fresh->isCodeSent());
}

TEST_F(Views, LoginViewStatesAndErrors) {
  LoginView view(LoginManager::shared());
  view.show();
  auto* phone = child<QLineEdit>(&view, "phoneField");
  auto* code = child<QLineEdit>(&view, "codeField");
  auto* error = child<QLabel>(&view, "errorLabel");
  phone->setText("13800138000");
  // A refused code request: error shown, nothing else changes.
  AccountFixture::server().script({"POST", "/api/user/sms-code", 200, R"({"success":false,"message":"发送过于频繁"})"});
  // The scripted refusal answers this request only; the second send further down gets the
  // service's real reply.
  view.sendVerificationCode();
  ASSERT_TRUE(waitUntil([&] { return !view.isLoading(); }, kServiceMs));
  EXPECT_EQ(error->text(), "发送过于频繁");
  EXPECT_TRUE(error->isVisible());
  EXPECT_FALSE(view.isCodeSent());
  EXPECT_TRUE(phone->isEnabled());
  // The x is filtered out again, so the number is still complete for the next send, while the edit
  // itself hides the error.
  phone->setText("13800138000x");  // any edit hides the line
  EXPECT_FALSE(error->isVisible());

  view.sendVerificationCode();
  ASSERT_TRUE(waitUntil([&] { return view.isCodeSent(); }, kServiceMs));
  // Seven digits set at once are cut to six, so the limit holds for pasted text as well as for
  // typing.
  code->setText("1234567");
  EXPECT_EQ(code->text(), "123456");
  view.login();  // wrong code
  ASSERT_TRUE(waitUntil([&] { return !view.isLoading(); }, kServiceMs));
  EXPECT_EQ(error->text(), "验证码错误或已过期");
  // A refused code stays in the field, so that it can be corrected without typing it all again.
  EXPECT_EQ(code->text(), "123456");
  EXPECT_FALSE(LoginManager::shared().isLoggedIn);

  // The resend countdown: 60 at once, "重发" after 60 ticks.
  for (int i = 0; i < 60; ++i) view.countdownTick();
  // The ticks are called directly, which spares the test a minute of waiting.
  EXPECT_EQ(view.countdown(), 0);
  EXPECT_EQ(child<QPushButton>(&view, "sendCodeButton")->text(), "重发");
  EXPECT_TRUE(child<QPushButton>(&view, "sendCodeButton")->isEnabled());
  // Only the button comes back at zero; the number stays locked, since a code has already been
  // sent to it.
  EXPECT_FALSE(phone->isEnabled());
}

TEST_F(Views, WithoutAServiceTheViewSaysSo) {
  SMSService none(QString{});
  LoginView view(LoginManager::shared(), none);
  view.resize(800, 700);
  view.show();
  auto* notice = child<QLabel>(&view, "notConfiguredLabel");
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->text().startsWith("未配置账号服务"));
  child<QLineEdit>(&view, "phoneField")->setText("13800138000");
  // The number is complete, so the button is off for want of a service and not because digits are
  // missing.
  EXPECT_FALSE(child<QPushButton>(&view, "sendCodeButton")->isEnabled());
  EXPECT_FALSE(child<QLineEdit>(&view, "phoneField")->isEnabled());
  AccountFixture::shoot(&view, "login-unconfigured");
}

TEST_F(Views, ProfilePanelShowsProfileWalletAndRedeemsAVoucher) {
  // A new user each run (one ticket, no last sign-in) and a voucher of its own.
  static int run = 0;
  // Padded to four digits: the first run gives 0001, hence the eleven-digit number 13700110001 and
  // the voucher QEL-TEST-0001. The counter is static, so repeats within one process get a new user
  // and voucher too.
  const QString number = QStringLiteral("%1").arg(++run, 4, 10, QLatin1Char('0'));
  const QString account = AccountFixture::signIn(QStringLiteral("1370011") + number);
  ASSERT_TRUE(AccountFixture::account().addVoucher(QStringLiteral("QEL-TEST-") + number, 2, 3));
  bool loggedOut = false;
  int closes = 0;
  QWidget host;
  // Tied to the host widget and checked when the notice is posted, which is the only moment when
  // the order of the two can be seen.
  NotificationCenter::defaultCenter().addObserver("CloseUserProfile", &host, [&](const Notification&) {
    EXPECT_TRUE(loggedOut);  // the owner's callback comes first
    ++closes;
  });
  host.resize(900, 600);
  auto* panel = new UserProfileView(LoginManager::shared(), [&] { loggedOut = true; }, &host);
  panel->move(50, 50);
  host.show();
  auto& vm = panel->viewModel();
  // The labels below are filled from the wallet, so they mean nothing until it has arrived.
  ASSERT_TRUE(waitUntil([&] { return vm.walletInfo.get().has_value(); }, kServiceMs));
  EXPECT_EQ(texts(panel, "rollTicketCount"), QStringList{"1"});
  // One ticket is worth 500+40 pictures, so the line shows 1 × 540.
  EXPECT_EQ(texts(panel, "picturesLine"), QStringList{"540 P"});
  EXPECT_EQ(texts(panel, "perTicketLine"), QStringList{"500+40 = 540 P"});
  EXPECT_EQ(texts(panel, "walletCardValue"), QStringList{"0"});
  EXPECT_EQ(panel->findChildren<ProfileRow*>().size(), 6);  // id, nickname, account, phone, status, created
  ASSERT_TRUE(child<QPushButton>(panel, "openVoucherButton")->isVisible());
  AccountFixture::shoot(panel, "profile");

  panel->setShowVoucherView(true);
  auto* sheet = panel->voucherView();
  ASSERT_TRUE(sheet);
  auto* field = child<QLineEdit>(sheet, "voucherField");
  auto* redeem = child<QPushButton>(sheet, "redeemButton");
  EXPECT_FALSE(redeem->isEnabled());
  // Lower case with spaces around it: the code has to be normalised for the request, while the
  // field keeps what was typed.
  const QString typed = QStringLiteral("  qel-test-") + number + QStringLiteral(" ");
  QTest::keyClicks(field, typed);
  AccountFixture::shoot(panel, "voucher");
  QTest::mouseClick(redeem, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return sheet->redeemResult().has_value(); }, kServiceMs));
  EXPECT_EQ(field->text(), typed);  // the typed code stays as typed
  ASSERT_TRUE(sheet->redeemResult()->isSuccess());
  EXPECT_TRUE(child(sheet, "addedRoll") && child(sheet, "addedVisitor") && child(sheet, "balanceRoll"));
  // The new user's one ticket plus the voucher's two make 3. The wallet is tested for a value
  // first because it is optional.
  ASSERT_TRUE(waitUntil([&] { return vm.walletInfo.get() && vm.walletInfo.get()->rollTickets == 3; }, kServiceMs));
  AccountFixture::shoot(panel, "voucher-success");
  QTest::mouseClick(child<QPushButton>(sheet, "voucherOkButton"), Qt::LeftButton);
  EXPECT_FALSE(panel->showVoucherView());
  // The model is ahead of the label, so the text on the panel is waited for separately.
  ASSERT_TRUE(waitUntil([&] { return texts(panel, "rollTicketCount") == QStringList{"3"}; }, kServiceMs));

  // An unknown code: the service answers 404.
  panel->setShowVoucherView(true);
  // Fetched again after reopening, because the pointer from the first showing may no longer be
  // valid.
  sheet = panel->voucherView();
  QTest::keyClicks(child<QLineEdit>(sheet, "voucherField"), "NOPE");
  sheet->submitVoucher();
  ASSERT_TRUE(waitUntil([&] { return sheet->redeemResult().has_value(); }, kServiceMs));
  EXPECT_EQ(texts(sheet, "voucherErrorMessage"), QStringList{"兑换码不存在"});
  EXPECT_FALSE(child<QPushButton>(sheet, "voucherCloseButton")->isVisible());
  AccountFixture::shoot(panel, "voucher-error");
  panel->setShowVoucherView(false);

  QTest::mouseClick(child<QPushButton>(panel, "profileLogoutButton"), Qt::LeftButton);
  // Nothing is waited for after the click: callback and notice both happen inside it, and the
  // notice exactly once.
  EXPECT_TRUE(loggedOut);
  EXPECT_EQ(closes, 1);
}

TEST_F(Views, ProfilePanelWithoutAccountLoadsNothing) {
  LoginManager::UserInfo info;
  info.id = "9";
  info.nickname = "无账号";
  // Saved straight into the manager, because a sign-in through the service would supply the
  // account that has to be missing here.
  LoginManager::shared().saveLogin(info);
  AccountFixture::server().clearRequests();
  UserProfileView panel(LoginManager::shared(), [] {});
  panel.show();
  // Gives a request that should not be sent the time to reach the service before the list is
  // checked.
  TestSupport::spin(50);
  // Two labels carry this name, and both have to show the same message.
  EXPECT_EQ(texts(&panel, "errorMessage"), (QStringList{"未登录", "未登录"}));
  EXPECT_TRUE(AccountFixture::server().requests().empty());
  EXPECT_FALSE(child<QPushButton>(&panel, "openVoucherButton")->isVisible());
}

TEST_F(Views, ProfileSectionFormatsAndCounts) {
  EXPECT_EQ(ProfileSection::formatDate("2025-01-02 03:04:05"), "2025年1月2日 03:04");
  // Text in another format comes back unchanged, neither dropped nor converted.
  EXPECT_EQ(ProfileSection::formatDate("2025-01-02T03:04:05Z"), "2025-01-02T03:04:05Z");
  EXPECT_EQ(RollTicketCard::pictures(2, 540), 1080);
  // The product would overflow 64 bits, so it stops at the largest value instead of wrapping to a
  // negative count.
  EXPECT_EQ(RollTicketCard::pictures(std::numeric_limits<qint64>::max(), 540), std::numeric_limits<qint64>::max());
  UserProfileInfo bare{"1", "n", "a", {}, {}, {}, {}, false};
  ProfileSection section(bare);
  // Empty optional fields get no row: only id, nickname and account remain of the six that a full
  // profile shows.
  EXPECT_EQ(section.findChildren<ProfileRow*>().size(), 3);
  EXPECT_FALSE(section.findChild<QLabel*>("newUserBadge"));
  // Spaces and line breaks at the ends go and letters are raised, but the hyphen stays, as it is
  // part of the code.
  EXPECT_EQ(UserWalletVouchView::normalizedCode("  ab-c1 \n"), "AB-C1");
}
