// Qt's own dialogs speak the interface's language; message boxes keep their
// title bar short.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>

#include "ModalBoxes.h"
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
