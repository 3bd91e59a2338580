// The mark letters: table, labels, and the application-wide catch.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "TestSupport.h"
#include "flow/cards/MarkKeys.h"

TEST(MarkKeys, TableAndLabels) {
  // A letter's index here is also its expected position and its index in FavourType::allCases():
  // 'q' is 0, 'r' is 3 and 'c' is 10. Changing the order in one place without the other breaks the
  // loop.
  const QString letters = "qwerasdfzxc";
  for (int i = 0; i < letters.size(); ++i) {
    SCOPED_TRACE(letters[i].toLatin1());
    ASSERT_TRUE(MarkKeyManager::favourType(letters[i]));
    EXPECT_EQ(MarkKeyManager::favourType(letters[i])->position(), i);
    EXPECT_EQ(MarkKeyManager::keyLabel(letters[i]), FavourType::allCases()[i].displayName());
  }
  // 'v' is a mark key with no type behind it, so isMarkKey being true does not promise that
  // favourType holds a value.
  EXPECT_TRUE(MarkKeyManager::isMarkKey(u'v'));
  EXPECT_FALSE(MarkKeyManager::favourType(u'v'));
  EXPECT_EQ(MarkKeyManager::keyLabel(u'v'), "清除");
  // Lookup is case-sensitive, so 'Q' fails although 'q' is in the table. The handler must lower
  // the letter itself, as the caps lock case below expects.
  for (QChar c : {u'b', u'1', u'Q'}) {
    EXPECT_FALSE(MarkKeyManager::isMarkKey(c));
    EXPECT_EQ(MarkKeyManager::keyLabel(c), "无效");
  }
}

TEST(MarkKeys, CaughtOnlyWhileActiveAndWithoutModifiers) {
  QLineEdit edit;
  edit.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
  edit.setFocus();
  QString caught;
  MarkKeyHandler handler([&](QChar c) { caught += c; });

  QTest::keyClick(&edit, Qt::Key_A);  // inactive: the widget gets it
  handler.setActive(true);
  EXPECT_TRUE(handler.hasMonitor());
  QTest::keyClick(&edit, Qt::Key_W);
  QTest::keyClick(&edit, 'A');  // caps lock: upper-case text without Shift
  QTest::keyClick(&edit, Qt::Key_V);
  QTest::keyClick(&edit, Qt::Key_A, Qt::ShiftModifier);
  QTest::keyClick(&edit, Qt::Key_F, Qt::ControlModifier);
  QTest::keyClick(&edit, Qt::Key_S, Qt::AltModifier);
  QTest::keyClick(&edit, Qt::Key_Q, Qt::MetaModifier);
  QTest::keyClick(&edit, Qt::Key_B);
  QTest::keyClick(&edit, Qt::Key_1);
  EXPECT_TRUE(caught.isEmpty());  // queued on the main queue
  TestSupport::spin(20);
  EXPECT_EQ(caught, "wav");
  // The first 'a' was typed while inactive; Shift, Alt and Meta let a, s and q through, and b and
  // 1 are no mark keys. Ctrl+F adds no text.
  EXPECT_EQ(edit.text(), "aasqb1");  // the modified letters reached the widget

  handler.setActive(false);
  EXPECT_FALSE(handler.hasMonitor());
  QTest::keyClick(&edit, Qt::Key_E);
  TestSupport::spin(20);
  EXPECT_EQ(caught, "wav");
  EXPECT_EQ(edit.text(), "aasqb1e");
}
