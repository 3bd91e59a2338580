// Qt's own dialogs speak the interface's language; message boxes keep their
// title bar short.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include "ModalBoxes.h"
#include "TestSupport.h"
#include "lifecycle/AppStartup.h"
#include "ui/ModalAlert.h"

TEST(QtTranslations, StandardButtonsAndTheFolderPanelAreChinese) {
  QTranslator* translator = nullptr;
  bool answered = false;
  AppStartup::installQtTranslationsInBackground([&](QTranslator* installed) {
    translator = installed;
    answered = true;
  });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return answered; }));
  ASSERT_TRUE(translator) << "qtbase_zh_CN.qm not in " << QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString();

  QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  EXPECT_EQ(buttons.button(QDialogButtonBox::Ok)->text(), "确定");
  EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), "取消");
  QMessageBox box(QMessageBox::Warning, "QEL", "x", QMessageBox::Ok);
  EXPECT_EQ(box.button(QMessageBox::Ok)->text(), "确定");

  // The folder panel Qt draws itself.
  QFileDialog panel;
  panel.setOption(QFileDialog::DontUseNativeDialog);
  panel.setFileMode(QFileDialog::Directory);
  QStringList labels;
  for (QLabel* l : panel.findChildren<QLabel*>()) labels << l->text();
  EXPECT_FALSE(labels.contains("Look in:")) << labels.join('|').toStdString();
  for (QPushButton* b : panel.findChildren<QPushButton*>()) EXPECT_NE(b->text(), "Cancel");

  // Later tests of this program see Qt as it was.
  QCoreApplication::removeTranslator(translator);
  delete translator;
}

TEST(MessageBoxes, TheTitleBarNamesTheApplicationNotTheMessage) {
  ModalBoxReader boxes;
  QStringList& seen = boxes.seen;
  const ModalAlert alert{ModalAlert::Style::warning, "无法移动", "目标文件夹不可写", {"确定"}};
  alert.run(nullptr);
  EXPECT_EQ(seen, (QStringList{"QEL", "无法移动", "目标文件夹不可写"}));
}

// A box that does not hold its caller answers through its callback, with the
// index run() would give (-1 when closed without a button), and goes away
// once answered.
TEST(MessageBoxes, AnOpenBoxAnswersLaterWithTheChosenButton) {
  struct Case {
    QString pressed;  // empty: the window is closed
    int answer;
  };
  for (const Case& c : {Case{"继续", 0}, Case{"稍后", 1}, Case{"取消", 2}, Case{{}, -1}}) {
    QList<int> answers;
    const ModalAlert alert{ModalAlert::Style::warning, "标题", "说明", {"继续", "稍后", "取消"}};
    QPointer<QDialog> box = alert.open(nullptr, Qt::NonModal, [&](int i) { answers << i; });
    auto* message = qobject_cast<QMessageBox*>(box.data());
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(QStringList({message->windowTitle(), message->text(), message->informativeText()}),
              QStringList({"QEL", "标题", "说明"}));
    EXPECT_TRUE(answers.isEmpty());
    if (c.pressed.isEmpty()) message->close();
    for (QAbstractButton* b : message->buttons())
      if (b->text() == c.pressed) b->click();
    EXPECT_EQ(answers, QList<int>{c.answer}) << c.pressed.toStdString();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return box.isNull(); }));
  }

  // A test's answerer takes the place of the box.
  ModalAlert::setAnswerer([](const ModalAlert& a) { return int(a.buttons.size()) - 1; });
  QList<int> answers;
  EXPECT_EQ(ModalAlert{}.open(nullptr, Qt::WindowModal, [&](int i) { answers << i; }), nullptr);
  ModalAlert::setAnswerer({});
  EXPECT_EQ(answers, QList<int>{0});
}

// What the box looks like and which button Return and Escape press follow
// the alert: a destructive button keeps its role wherever it stands, and the
// default may be any button.
TEST(MessageBoxes, IconRolesAndDefaultFollowTheAlert) {
  struct Case {
    ModalAlert::Style style;
    QStringList buttons;
    int defaultButton;
    int destructiveButton;
    QMessageBox::Icon icon;
    QList<QMessageBox::ButtonRole> roles;
    int returnAnswer;
    int escapeAnswer;
  };
  using R = QMessageBox::ButtonRole;
  const QList<Case> cases{
      {ModalAlert::Style::warning, {"继续", "稍后", "取消"}, 0, -1, QMessageBox::Warning,
       {R::AcceptRole, R::ActionRole, R::RejectRole}, 0, 2},
      {ModalAlert::Style::warning, {"删除", "取消"}, 1, 0, QMessageBox::Warning, {R::DestructiveRole, R::RejectRole}, 1, 1},
      {ModalAlert::Style::question, {"确认弹出", "取消"}, 0, 0, QMessageBox::Question,
       {R::DestructiveRole, R::RejectRole}, 0, 1},
      {ModalAlert::Style::plain, {"确定"}, 0, -1, QMessageBox::NoIcon, {R::AcceptRole}, 0, 0},
      {ModalAlert::Style::informational, {"好", "取消"}, 0, -1, QMessageBox::Information,
       {R::AcceptRole, R::RejectRole}, 0, 1},
  };
  for (const Case& c : cases) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
      SCOPED_TRACE(c.buttons.join('|').toStdString() + (key == Qt::Key_Return ? " Return" : " Escape"));
      ModalAlert alert{c.style, "标题", "说明", c.buttons};
      alert.defaultButton = c.defaultButton;
      alert.destructiveButton = c.destructiveButton;
      QList<int> answers;
      QPointer<QDialog> box = alert.open(nullptr, Qt::ApplicationModal, [&](int i) { answers << i; });
      auto* message = qobject_cast<QMessageBox*>(box.data());
      ASSERT_TRUE(message);
      ASSERT_TRUE(QTest::qWaitForWindowExposed(message));
      EXPECT_EQ(message->icon(), c.icon);
      QList<QMessageBox::ButtonRole> roles;
      for (const QString& text : c.buttons)
        for (QAbstractButton* b : message->buttons())
          if (b->text() == text) roles << message->buttonRole(b);
      EXPECT_EQ(roles, c.roles);
      ASSERT_NE(message->defaultButton(), nullptr);
      EXPECT_EQ(message->defaultButton()->text(), c.buttons.at(c.defaultButton));
      QTest::keyClick(message, key);
      ASSERT_TRUE(TestSupport::waitUntil([&] { return !answers.isEmpty(); }));
      EXPECT_EQ(answers, QList<int>{key == Qt::Key_Return ? c.returnAnswer : c.escapeAnswer});
      EXPECT_TRUE(TestSupport::waitUntil([&] { return box.isNull(); }));
    }
  }
}

// A newer message of the same kind goes into the box still open: the same
// window, its buttons untouched, the new text shown as it is.
TEST(MessageBoxes, AnOpenBoxTakesANewerText) {
  struct Case {
    QString message;     // the first
    QString newTitle;
    QString newMessage;
  };
  for (const Case& c : {Case{"说明", "新标题", "新的说明"}, Case{{}, "弹出失败", "<b>卡 &amp; 片</b>"},
                        Case{"说明", "只有标题", {}}}) {
    SCOPED_TRACE(c.newTitle.toStdString());
    QList<int> answers;
    const ModalAlert first{ModalAlert::Style::warning, "标题", c.message, {"继续", "取消"}};
    QPointer<QDialog> box = first.open(nullptr, Qt::NonModal, [&](int i) { answers << i; });
    auto* message = qobject_cast<QMessageBox*>(box.data());
    ASSERT_TRUE(message);
    const QList<QAbstractButton*> buttons = message->buttons();

    ModalAlert{ModalAlert::Style::warning, c.newTitle, c.newMessage}.replaceText(box);
    EXPECT_TRUE(message->isVisible());
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_EQ(QStringList({message->windowTitle(), message->text(), message->informativeText()}),
              QStringList({"QEL", c.newTitle, c.newMessage}));
    EXPECT_EQ(message->buttons(), buttons);
    for (QLabel* line : message->findChildren<QLabel*>()) {
      if (!line->text().isEmpty()) {
        EXPECT_EQ(line->textFormat(), Qt::PlainText) << line->text().toStdString();
      }
    }

    for (QAbstractButton* b : buttons)
      if (b->text() == "继续") b->click();
    EXPECT_EQ(answers, QList<int>{0});
    EXPECT_TRUE(TestSupport::waitUntil([&] { return box.isNull(); }));
  }
  ModalAlert{}.replaceText(nullptr);  // a box a test's answerer took: nothing to do
}
