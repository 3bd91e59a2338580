// The window's word about a damaged label file: once per folder, plain text,
// whichever thread found the damage.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>
#include <QWidget>
#include <cerrno>
#include <thread>

#include "AllowBlocking.h"
#include "CardWithoutXattrs.h"
#include "TestSupport.h"
#include "browse/common/TagFileNotice.h"
#include "platform/FileTags.h"

namespace {

// A folder with one picture and a label file cut short; returns the picture.
QString damagedFolder(const QString& dir, const QByteArray& sidecar) {
  QDir().mkpath(dir);
  QFile pic(dir + "/a.jpg");
  EXPECT_TRUE(pic.open(QIODevice::WriteOnly));
  pic.write("jpeg");
  QFile f(dir + "/.qel-tags.json");
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(sidecar);
  return pic.fileName();
}

// Reads the picture's labels on a worker thread, as the grids do.
void readOnWorker(const QString& path) {
  std::thread worker([path] {
    QStringList tags;
    AllowBlocking::call([&] { return FileTags::readTags(path, tags); });
  });
  worker.join();
}

QList<QMessageBox*> notices(QWidget& window) {
  return window.findChildren<QMessageBox*>(QLatin1String(TagFileNotice::kObjectName));
}

}  // namespace

TEST(TagFileNotice, OncePerFolderInTheWindowFromAWorker) {
  TestSupport::CardWithoutXattrs card;
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* host = new QWidget(&window);
  layout->addWidget(host);
  window.resize(600, 400);
  window.show();
  TagFileNotice::install(host);

  // A folder name that looks like markup is shown as it is.
  const QString dir = TestSupport::makeTempDir("notice") + "/<b>卡 &amp; 片";
  const QString pic = damagedFolder(dir, "{\"a.jpg\": [\"红色\"], \"b.jpg\": [\"T\"], \"c.");
  readOnWorker(pic);
  ASSERT_TRUE(TestSupport::waitUntil([&] { return notices(window).size() == 1; }));
  QMessageBox* box = notices(window).first();
  EXPECT_EQ(box->windowTitle(), "QEL");
  EXPECT_EQ(box->text(), "标签文件已损坏");
  EXPECT_EQ(box->windowModality(), Qt::NonModal);
  EXPECT_TRUE(box->isVisible());
  // Every line of the box shows the folder's name as it is.
  for (QLabel* line : box->findChildren<QLabel*>()) {
    if (!line->text().isEmpty()) {
      EXPECT_EQ(line->textFormat(), Qt::PlainText) << line->text().toStdString();
    }
  }
  const QString text = box->informativeText();
  const QStringList aside = QDir(dir).entryList({".qel-tags.json.damaged-*"}, QDir::Files | QDir::Hidden);
  ASSERT_EQ(aside.size(), 1);
  EXPECT_TRUE(text.contains(dir)) << text.toStdString();
  EXPECT_TRUE(text.contains(aside.first()));
  EXPECT_TRUE(text.contains("已从中恢复 2 个文件的标签。")) << text.toStdString();
  box->close();
  TestSupport::spin(20);
  ASSERT_TRUE(notices(window).isEmpty()) << "the box goes when closed";

  // The same folder damaged again in this run: the log has it, the window not.
  damagedFolder(dir, "{\"a.jpg\": [");
  readOnWorker(pic);
  TestSupport::spin(100);
  EXPECT_EQ(QDir(dir).entryList({".qel-tags.json.damaged-*"}, QDir::Files | QDir::Hidden).size(), 2);
  EXPECT_TRUE(notices(window).isEmpty());

  // Another folder is told, also when nothing could be read back.
  const QString other = TestSupport::makeTempDir("notice-other");
  readOnWorker(damagedFolder(other, QByteArray("\x00\xFF", 2)));
  ASSERT_TRUE(TestSupport::waitUntil([&] { return notices(window).size() == 1; }));
  EXPECT_TRUE(notices(window).first()->informativeText().contains("其中的标签无法读回。"));
  EXPECT_TRUE(notices(window).first()->informativeText().contains(other));
  notices(window).first()->close();
}

TEST(TagFileNotice, NothingOnceTheHostIsGone) {
  TestSupport::CardWithoutXattrs card;
  QWidget window;
  auto* host = new QWidget(&window);
  window.show();
  TagFileNotice::install(host);
  const QString pic = damagedFolder(TestSupport::makeTempDir("notice-gone"), "{\"a.jpg\": [\"红色\"], ");
  // Found while the host lives, delivered after it went.
  QStringList tags;
  ASSERT_TRUE(AllowBlocking::call([&] { return FileTags::readTags(pic, tags); }));
  EXPECT_EQ(tags, QStringList{"红色"});
  delete host;
  TestSupport::spin(100);
  EXPECT_TRUE(notices(window).isEmpty());
}
