// The three sheets around spending a ROLL-TICKET, and the quota block rounding.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <limits>

#include "TestSupport.h"
#include "roll/session/views/CreateRollDialogs.h"
#include "ui/SystemColors.h"

namespace {
// Finds labels at any depth, because findChildren recurses by default, and includes hidden ones.
// Tests use it for wording the dialogs offer no accessor for.
QStringList labelTexts(const QWidget& w) {
  QStringList out;
  for (const QLabel* l : w.findChildren<QLabel*>()) out << l->text();
  return out;
}
}  // namespace

TEST(CreateRollConfirmation, BalanceAfterCreationTurnsOrangeAtTwoOrLess) {
  const QColor orange(255, 149, 0);
  // Creating a roll costs one ticket and the colour follows what is left: 3 leaves 2, which is
  // orange, while 4 leaves 3 and keeps the ordinary label colour. The case of 1 pins the zero end.
  struct Case {
    qint64 balance;
    const char* after;
    bool low;
  } cases[] = {{3, "2 ROLL-TICKETS", true}, {4, "3 ROLL-TICKETS", false}, {1, "0 ROLL-TICKETS", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.balance);
    CreateRollConfirmationDialog d(c.balance, [] {}, [] {});
    EXPECT_EQ(d.balanceAfterText(), QString::fromLatin1(c.after));
    EXPECT_EQ(d.balanceAfterColor(), c.low ? orange : SystemColors::label());
  }

  // What the roll brings is fixed text, not the service's figures.
  CreateRollConfirmationDialog d(3, [] {}, [] {});
  const QStringList texts = labelTexts(d);
  for (const char* t : {"确认创建 Roll", "创建 Roll 将消耗：", "• ROLL-TICKET:", "1 个", "创建后将获得：",
                        "• 图片额度:", "540 张 (500+40)", "• 访问者额度:", "创建后余额:"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(t))) << t;
  EXPECT_EQ(d.width(), 450);
}

TEST(CreateRollConfirmation, ButtonsAndEscapeReportTheChoiceAndNeverCloseTheSheet) {
  int confirms = 0, cancels = 0;
  CreateRollConfirmationDialog d(5, [&] { ++confirms; }, [&] { ++cancels; });
  d.show();
  EXPECT_EQ(d.confirmButton()->text(), "确认创建");
  EXPECT_EQ(d.cancelButton()->text(), "取消");
  d.confirmButton()->click();
  EXPECT_EQ(confirms, 1);
  EXPECT_EQ(cancels, 0);
  d.cancelButton()->click();
  EXPECT_EQ(cancels, 1);
  EXPECT_TRUE(d.isVisible());  // the caller closes it
  // Closed by the system: gone, then reported; the caller's own close() after
  // that finds nothing left to do.
  bool hiddenWhenTold = false;
  // The callback needs a dialog that does not exist until the constructor receiving it returns.
  // The lambda captures this pointer by reference, so it sees the address assigned after
  // construction.
  CreateRollConfirmationDialog* self = nullptr;
  CreateRollConfirmationDialog e(5, [] {}, [&] {
    // Visibility has to be read before close(), or the callback would record the effect of its own
    // call.
    hiddenWhenTold = !self->isVisible();
    self->close();
  });
  self = &e;
  e.show();
  EXPECT_TRUE(e.close());
  EXPECT_TRUE(hiddenWhenTold);
  EXPECT_FALSE(e.isVisible());
}

TEST(InsufficientBalanceAlert, OffersRedeemOnlyWithItsCallbackAndRedeemsBeforeDismissing) {
  QStringList calls;
  InsufficientBalanceAlert plain(0, 1, [&] { calls << "dismiss"; });
  EXPECT_EQ(plain.redeemButton(), nullptr);
  // Counting the children shows that the redeem button was not made at all; a hidden one would
  // still be found here.
  EXPECT_EQ(plain.findChildren<QPushButton*>().size(), 1);
  EXPECT_EQ(plain.okButton()->text(), "确定");
  EXPECT_EQ(plain.currentBalanceText(), "0 ROLL-TICKETS");
  EXPECT_EQ(plain.requiredText(), "1 ROLL-TICKETS");
  const QStringList texts = labelTexts(plain);
  for (const char* t : {"余额不足", "无法创建 Roll", "当前余额:", "需要:"}) EXPECT_TRUE(texts.contains(QString::fromUtf8(t))) << t;
  plain.okButton()->click();
  EXPECT_EQ(calls, QStringList{"dismiss"});

  calls.clear();
  InsufficientBalanceAlert redeem(0, 1, [&] { calls << "dismiss"; }, [&] { calls << "redeem"; });
  ASSERT_NE(redeem.redeemButton(), nullptr);
  EXPECT_EQ(redeem.redeemButton()->text(), "兑换 Ticket");
  redeem.redeemButton()->click();
  EXPECT_EQ(calls, (QStringList{"redeem", "dismiss"}));
}

TEST(CreateRollSuccess, ShowsTheIdOnOneSelectableFixedPitchLineAndTheNewBalance) {
  // The trailing tags would vanish into bold type if the label took the id as rich text, and the
  // length would tempt a wrapping label to break the line.
  const QString id = QStringLiteral("ROLL-0123456789ABCDEF0123456789ABCDEF<b>x</b>");
  int dismissed = 0;
  CreateRollSuccessView v(id, 2, [&] { ++dismissed; });
  EXPECT_EQ(v.rollIdLabel()->text(), id);
  EXPECT_EQ(v.rollIdLabel()->textFormat(), Qt::PlainText);
  EXPECT_FALSE(v.rollIdLabel()->wordWrap());
  EXPECT_TRUE(v.rollIdLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_TRUE(v.rollIdLabel()->font().fixedPitch());
  EXPECT_EQ(v.rollIdLabel()->font().styleHint(), QFont::Monospace);
  EXPECT_EQ(v.newBalanceText(), "2 ROLL-TICKETS");
  EXPECT_TRUE(labelTexts(v).contains("Roll 创建成功"));
  v.okButton()->click();
  // Both ways out report: one call from the button and one from reject() make the 2 below.
  v.reject();
  EXPECT_EQ(dismissed, 2);
}

TEST(RollQuotaBlock, RoundsUpToWholeBlocksOf540AndClampsWhatCannotFit) {
  EXPECT_EQ(roundedUpToRollQuotaBlock(0), 0);
  EXPECT_EQ(roundedUpToRollQuotaBlock(-7), 0);
  EXPECT_EQ(roundedUpToRollQuotaBlock(std::numeric_limits<qint64>::min()), 0);
  EXPECT_EQ(roundedUpToRollQuotaBlock(1), 540);
  EXPECT_EQ(roundedUpToRollQuotaBlock(540), 540);
  EXPECT_EQ(roundedUpToRollQuotaBlock(541), 1080);
  EXPECT_EQ(roundedUpToRollQuotaBlock(1620), 1620);
  // Rounding the maximum up would leave 64 bits, so the result is the largest multiple of 540 that
  // fits. The next three checks allow only that value: positive, a whole number of blocks, and
  // less than 540 below the maximum. The last one checks that a value already on a block stays
  // put.
  const qint64 top = roundedUpToRollQuotaBlock(std::numeric_limits<qint64>::max());
  EXPECT_GT(top, 0);
  EXPECT_EQ(top % 540, 0);
  EXPECT_GT(top, std::numeric_limits<qint64>::max() - 540);
  EXPECT_EQ(roundedUpToRollQuotaBlock(top), top);
}
