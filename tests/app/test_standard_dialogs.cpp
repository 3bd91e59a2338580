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
#include <QTimer>
#include <QTranslator>

#include "ModalBoxes.h"
#include "TestSupport.h"
#include "app/QELApp.h"
#include "ui/ModalAlert.h"

TEST(QtTranslations, StandardButtonsAndTheFolderPanelAreChinese) {
  QTranslator* translator = QELApp::installQtTranslations();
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
