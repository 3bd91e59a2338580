// A grouping that stops part-way leaves the page true to the disk: the names
// it changed are listed anew, and its failure is said once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "ModeHost.h"
#include "browse/mode11/QELMode11View.h"
#include "ui/ModalAlert.h"

TEST(CreativeGrouping, AGroupingThatStopsPartWayListsTheNewNames) {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("partway"));
  // Two names it can rename, one it cannot reach (not valid UTF-8).
  for (const QByteArray& name : {QByteArray("IMG_0001.jpg"), QByteArray("IMG_0002.jpg"), QByteArray("IMG_\377\376_bad.jpg")}) {
    const int fd = ::open((QFile::encodeName(dir + "/") + name).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  ModeHost<QELMode11View> host;
  ASSERT_TRUE(host.open(dir, 2));

  QList<ModalAlert> asked;
  // No Vision index: group without it, then go on.
  QStringList answers{QStringLiteral("直接分组（不使用 MARK 类型）"), QStringLiteral("继续")};
  ModalAlert::setAnswerer([&](const ModalAlert& alert) {
    asked << alert;
    const QString want = answers.isEmpty() ? QString() : answers.takeFirst();
    return want.isEmpty() ? 0 : int(alert.buttons.indexOf(want));
  });
  host.view->tools().startNameGrouping();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !asked.isEmpty() && asked.last().title == "分组完成（有错误）"; }, 10000));
  ModalAlert::setAnswerer({});
  const QString said = asked.last().message;
  EXPECT_TRUE(said.contains(QStringLiteral("已重命名 2 个文件"))) << said.toStdString();
  EXPECT_EQ(said.count(QStringLiteral("重命名失败")), 1) << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("文件名不是有效的 UTF-8"))) << said.toStdString();

  const QStringList renamed{"_G1_IMG_0001.jpg", "_G1_IMG_0002.jpg"};
  ASSERT_TRUE(TestSupport::waitUntil([&] {
    host.settle();
    return host.state.imageFiles.get() == renamed && !host.state.isLoadingImages;
  })) << host.state.imageFiles->join(", ").toStdString();
  for (const QString& name : renamed) EXPECT_TRUE(QFile::exists(dir + "/" + name)) << name.toStdString();
}
