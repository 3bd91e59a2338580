// The folder tools page: its section bar, the folder field's drops, and the
// clean-up screen never acting on an analysis of folders no longer chosen.
#include <gtest/gtest.h>

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include "TestSupport.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "tools/views/CleanupView.h"
#include "tools/views/FolderPickerField.h"
#include "tools/views/ImportView.h"
#include "tools/views/MergeFoldersView.h"
#include "tools/views/RawPickView.h"
#include "tools/views/SplitToolView.h"
#include "ui/ModalAlert.h"
#include "ui/SystemColors.h"

using TestSupport::spin;
using TestSupport::waitUntil;
using Section = ImportView::ImportSection;

namespace {

void writeFile(const QString& path, int bytes = 16) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(QByteArray(bytes, 'x'));
}

QString makeFolder(const QString& parent, const QString& name, const QStringList& files) {
  const QString dir = QDir(parent).filePath(name);
  QDir().mkpath(dir);
  for (const QString& f : files) writeFile(QDir(dir).filePath(f));
  return dir;
}

// Drops `mime` on `target` the way the window system does.
bool drop(QWidget* target, QMimeData* mime) {
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  QDropEvent event(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  event.setAccepted(false);
  QCoreApplication::sendEvent(target, &event);
  return event.isAccepted();
}

bool dropPath(QWidget* target, const QString& path) {
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(path)});
  return drop(target, &mime);
}

struct Alerts {
  QStringList seen;
  int answer = 0;
  Alerts() {
    ModalAlert::setAnswerer([this](const ModalAlert& a) {
      seen << a.title + "|" + a.message;
      return answer;
    });
  }
  ~Alerts() { ModalAlert::setAnswerer({}); }
};

}  // namespace

TEST(FolderToolsPage, SectionBarSwitchesTools) {
  ImportView page(Section::storage);
  page.resize(1100, 760);
  page.show();
  spin(20);
  EXPECT_TRUE(qobject_cast<ImportStorageView*>(page.toolView()));
  EXPECT_TRUE(page.barButton(Section::storage)->isChecked());

  const struct {
    Section section;
    const char* cls;
  } rows[] = {{Section::split, "SplitToolView"},
              {Section::rawPick, "RawPickView"},
              {Section::clean, "CleanupView"},
              {Section::mergeFolders, "MergeFoldersView"},
              {Section::storage, "ImportStorageView"}};
  for (const auto& r : rows) {
    QTest::mouseClick(page.barButton(r.section), Qt::LeftButton);
    spin(10);
    EXPECT_EQ(page.selectedSection(), r.section);
    ASSERT_TRUE(page.toolView());
    EXPECT_STREQ(page.toolView()->metaObject()->className(), r.cls);
    EXPECT_TRUE(page.toolView()->isVisible());
    for (Section s : {Section::split, Section::storage, Section::rawPick, Section::clean, Section::mergeFolders})
      EXPECT_EQ(page.barButton(s)->isChecked(), s == r.section);
  }

  // The shown section's button keeps its tool (and the tool its state).
  QTest::mouseClick(page.barButton(Section::clean), Qt::LeftButton);
  spin(10);
  QWidget* clean = page.toolView();
  QTest::mouseClick(page.barButton(Section::clean), Qt::LeftButton);
  spin(10);
  EXPECT_EQ(page.toolView(), clean);
  EXPECT_TRUE(page.barButton(Section::clean)->isChecked());

  // Leaving a section and coming back starts its tool afresh.
  QPointer<QWidget> old = clean;
  QTest::mouseClick(page.barButton(Section::split), Qt::LeftButton);
  QTest::mouseClick(page.barButton(Section::clean), Qt::LeftButton);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(old.isNull());
}

TEST(FolderPickerField, TakesADroppedFolderAndRefusesAFile) {
  const QString root = TestSupport::makeTempDir("field");
  const QString folder = makeFolder(root, "Shoot", {"a.jpg"});
  const QString key = QStringLiteral("TestField_LastLocation");
  UserDefaults::standard().remove(key);  // a repeat starts without the last run's choice
  FolderPickerField field(QStringLiteral("源文件夹"), key, QStringLiteral("选择"), true);
  field.resize(500, 80);
  field.show();
  auto* box = field.findChild<QWidget*>(QStringLiteral("folderPickerBox"));
  ASSERT_TRUE(box);

  // A file is taken as a drop but does not become the folder.
  EXPECT_TRUE(dropPath(box, QDir(folder).filePath("a.jpg")));
  spin(200);
  EXPECT_TRUE(field.folder().isEmpty());
  EXPECT_FALSE(UserDefaults::standard().contains(key));

  // Text without a file is refused.
  QMimeData text;
  text.setText(folder);
  EXPECT_FALSE(drop(box, &text));

  // A folder URL without a trailing "/" is a folder all the same.
  ASSERT_FALSE(QUrl::fromLocalFile(folder).path().endsWith('/'));
  QString chosen;
  QObject::connect(&field, &FolderPickerField::folderSelected, [&](const QString& p) { chosen = p; });
  EXPECT_TRUE(dropPath(box, folder));
  ASSERT_TRUE(waitUntil([&] { return !field.folder().isEmpty(); }));
  EXPECT_EQ(field.folder(), folder);
  EXPECT_EQ(chosen, folder);
  EXPECT_EQ(UserDefaults::standard().string(key), root);

  // A path that no longer exists changes nothing.
  EXPECT_TRUE(dropPath(box, QDir(root).filePath("Gone")));
  spin(200);
  EXPECT_EQ(field.folder(), folder);

  // With drops off the field refuses.
  FolderPickerField closed(QStringLiteral("输出文件夹"), key + "2", QString(), false);
  auto* closedBox = closed.findChild<QWidget*>(QStringLiteral("folderPickerBox"));
  EXPECT_FALSE(dropPath(closedBox, folder));
}

TEST(CleanupScreen, ADroppedFolderResetsTheAnalysis) {
  Alerts alerts;
  const QString root = TestSupport::makeTempDir("clean");
  const QString jpg = makeFolder(root, "JPG", {"A.jpg", "B.jpg", "C.jpg", "D.jpg"});
  const QString raw = makeFolder(root, "RAW", {"A.CR2", "B.CR2", "C.CR2", "D.CR2", "E.CR2", "F.CR2"});
  const QString raw2 = makeFolder(root, "RAW2", {"A.CR2", "X.CR2"});

  CleanupView view;
  view.resize(1000, 900);
  view.show();
  ASSERT_TRUE(dropPath(view.jpgDropZone(), jpg));
  ASSERT_TRUE(waitUntil([&] { return view.jpgFolder() == jpg; }));
  ASSERT_TRUE(dropPath(view.rawDropZone(), raw));
  ASSERT_TRUE(waitUntil([&] { return view.rawFolder() == raw; }));
  EXPECT_EQ(UserDefaults::standard().string(CleanupView::rawLocationKey()), raw);

  view.startAnalysis();
  ASSERT_TRUE(waitUntil([&] { return view.analysis().isAnalyzed; }));
  EXPECT_EQ(view.analysis().unmatchedFiles.size(), 2);
  EXPECT_TRUE(view.cleanOffered());
  EXPECT_TRUE(view.cleanButton()->isVisible());

  // A dropped file changes nothing.
  EXPECT_TRUE(dropPath(view.rawDropZone(), QDir(raw2).filePath("X.CR2")));
  spin(200);
  EXPECT_EQ(view.rawFolder(), raw);
  EXPECT_TRUE(view.cleanOffered());

  // A dropped folder: the old analysis is gone, and the clean acts on nothing.
  ASSERT_TRUE(dropPath(view.rawDropZone(), raw2));
  ASSERT_TRUE(waitUntil([&] { return view.rawFolder() == raw2; }));
  EXPECT_EQ(view.jpgFolder(), jpg);
  EXPECT_FALSE(view.analysis().isAnalyzed);
  EXPECT_FALSE(view.cleanOffered());
  EXPECT_FALSE(view.cleanButton()->isVisible());
  view.startClean();
  spin(300);
  EXPECT_FALSE(view.isCleaning());
  EXPECT_TRUE(QFile::exists(QDir(raw).filePath("E.CR2")));
  EXPECT_TRUE(QFile::exists(QDir(raw).filePath("F.CR2")));
  EXPECT_TRUE(view.history().isEmpty());

  // An analysis started before a drop answers into nothing.
  view.startAnalysis();
  ASSERT_TRUE(dropPath(view.rawDropZone(), raw));
  ASSERT_TRUE(waitUntil([&] { return view.rawFolder() == raw; }));
  spin(300);
  EXPECT_FALSE(view.analysis().isAnalyzed);

  // The clean of the folders on screen: the truth in the history, then a
  // fresh analysis of what is left.
  view.startAnalysis();
  ASSERT_TRUE(waitUntil([&] { return view.analysis().isAnalyzed; }));
  ASSERT_TRUE(view.cleanOffered());
  bool cleaned = false;
  QObject::connect(&view, &CleanupView::cleanFinished, [&] { cleaned = true; });
  // The question says how many go to the Trash; declined, nothing moves.
  alerts.answer = 1;
  view.startClean();
  ASSERT_TRUE(waitUntil([&] { return !alerts.seen.isEmpty(); }));
  spin(50);  // a declined clean starts nothing after the answer either
  EXPECT_FALSE(view.isCleaning());
  EXPECT_TRUE(QFile::exists(QDir(raw).filePath("E.CR2")));
  ASSERT_EQ(alerts.seen.size(), 1);
  EXPECT_TRUE(alerts.seen[0].startsWith("清理 RAW 文件|将把 2 个没有对应 JPG 的 RAW 文件")) << alerts.seen[0].toStdString();
  EXPECT_TRUE(alerts.seen[0].endsWith("移到回收站。")) << alerts.seen[0].toStdString();
  alerts.answer = 0;
  view.startClean();
  ASSERT_TRUE(waitUntil([&] { return cleaned; }));
  ASSERT_EQ(view.history().size(), 1);
  EXPECT_TRUE(view.history()[0].success);
  EXPECT_EQ(view.history()[0].cleanedFilesCount, 2);
  EXPECT_EQ(view.history()[0].freedSpace, 32);
  EXPECT_FALSE(QFile::exists(QDir(raw).filePath("E.CR2")));
  EXPECT_TRUE(QFile::exists(QDir(raw).filePath("A.CR2")));
  ASSERT_TRUE(waitUntil([&] { return view.analysis().isAnalyzed && !view.isAnalyzing(); }));
  EXPECT_TRUE(view.analysis().unmatchedFiles.isEmpty());
  EXPECT_EQ(view.noticeText(), QStringLiteral("未发现可清理的RAW文件"));
  // The notice stands on one line, whole.
  const QLabel* notice = view.findChild<QLabel*>(QStringLiteral("cleanupNotice"));
  ASSERT_TRUE(notice && notice->isVisible());
  EXPECT_GE(notice->width(), notice->fontMetrics().horizontalAdvance(notice->text()));
  EXPECT_LT(notice->height(), 2 * notice->fontMetrics().height());
  EXPECT_EQ(alerts.seen.size(), 2);
}

TEST(FolderTools, RawPickSplitAndMergeReportWhatHappened) {
  Alerts alerts;
  alerts.answer = 1;  // "取消"
  const QString root = TestSupport::makeTempDir("tools");

  // RAW pick.
  const QString jpg = makeFolder(root, "JPG", {"IMG_1.JPG", "IMG_2.jpg"});
  const QString raw = makeFolder(root, "RAW", {"img_1.CR2", "IMG_2.NEF", "IMG_3.CR2"});
  RawPickView pick;
  pick.setJPGFolder(jpg);
  pick.setRAWFolder(raw);
  pick.startAnalysis();
  ASSERT_TRUE(waitUntil([&] { return !pick.isAnalyzing(); }));
  EXPECT_EQ(pick.matchedRawFiles().size(), 2);
  pick.startPick();
  ASSERT_TRUE(waitUntil([&] { return !pick.isPicking(); }));
  EXPECT_TRUE(QFile::exists(QDir(root).filePath("RAW_PICK/img_1.CR2")));
  EXPECT_EQ(pick.lastPickFolder(), QDir(root).filePath("RAW_PICK"));
  EXPECT_TRUE(pick.pickSummary().contains(QStringLiteral("失败 0 个")));
  pick.setRAWFolder(jpg);
  EXPECT_TRUE(pick.matchedRawFiles().isEmpty());

  // Split.
  const QString mixed = makeFolder(root, "Mixed", {"a.JPG", "b.jpg", "notes"});
  SplitToolView split;
  split.setSourceFolder(mixed);
  EXPECT_EQ(split.statusText(), QStringLiteral("来源设置为：") + mixed);
  split.startSplit();
  ASSERT_TRUE(waitUntil([&] { return !split.isProcessing(); }));
  EXPECT_TRUE(split.isCompleted());
  EXPECT_EQ(split.completedSymbol(), QStringLiteral("checkmark.circle.fill"));
  EXPECT_EQ(split.statusColor(), SystemColors::secondaryLabel());
  EXPECT_TRUE(QFile::exists(QDir(mixed).filePath("JPG/b.jpg")));
  EXPECT_TRUE(QFile::exists(QDir(mixed).filePath("UNKNOWN/notes")));
  EXPECT_TRUE(split.statusText().startsWith(QStringLiteral("分割完成：共处理 3 个文件")));

  // Merge: a new source is analysed at once; the output is made beside it.
  const QString source = makeFolder(root, "Days", {});
  makeFolder(source, "D1", {"x.jpg", "y.CR2"});
  makeFolder(source, "D2", {"x.jpg"});
  MergeFoldersView merge;
  merge.setSourceFolder(source);
  ASSERT_TRUE(waitUntil([&] { return merge.analysis().analyzed; }));
  EXPECT_EQ(merge.analysis().imageFileCount, 3);
  EXPECT_EQ(merge.analysis().subfolderCount, 2);
  merge.makeOutputFolder();
  ASSERT_TRUE(waitUntil([&] { return !merge.outputFolder().isEmpty(); }));
  EXPECT_EQ(merge.outputFolder(), QDir(root).filePath("Days_MERGED"));
  bool navigated = false;
  NotificationCenter::defaultCenter().addObserver(QStringLiteral("NavigateToProfessorWithFolder"), &merge,
                                                  [&](const Notification&) { navigated = true; });
  ASSERT_TRUE(merge.mergeButton()->isEnabled());
  merge.startMerge();
  ASSERT_TRUE(waitUntil([&] { return !merge.isMerging(); }));
  EXPECT_EQ(merge.mergedCount(), 3);
  EXPECT_TRUE(QFile::exists(QDir(root).filePath("Days_MERGED/D1-x.jpg")));
  EXPECT_TRUE(QFile::exists(QDir(root).filePath("Days_MERGED/D2-x.jpg")));
  EXPECT_TRUE(merge.statusText().startsWith(QStringLiteral("合并完成：3 个文件")));
  ASSERT_EQ(alerts.seen.size(), 1);
  EXPECT_FALSE(navigated);
  NotificationCenter::defaultCenter().removeObservers(&merge);
}

// A run with failures never looks done: a split that moved nothing says
// "分割失败：" with the reason and shows no completion box; a partial split
// shows its box and status in the warning colour; a merge with failures
// names the reason and offers no "合并完成" dialog.
TEST(FolderTools, RunsWithFailuresAreNotShownAsDone) {
  Alerts alerts;
  const QColor warning(0xFF, 0x9F, 0x0A);
  const QString root = TestSupport::makeTempDir("failing");

  // A file where the JPG folder goes: nothing moves.
  const QString blocked = makeFolder(root, "Blocked", {"a.jpg", "JPG"});
  SplitToolView split;
  split.setSourceFolder(blocked);
  split.startSplit();
  ASSERT_TRUE(waitUntil([&] { return !split.isProcessing(); }));
  EXPECT_FALSE(split.isCompleted());
  EXPECT_EQ(split.statusText(), QStringLiteral("分割失败：“JPG” 不是文件夹"));
  EXPECT_EQ(split.statusColor(), warning);
  EXPECT_TRUE(QFile::exists(QDir(blocked).filePath("a.jpg")));

  // Every name a.jpg could take is in use: b.jpg moves, a.jpg stays.
  const QString crowded = makeFolder(root, "Crowded", {"a.jpg", "b.jpg"});
  QStringList taken{"a.jpg"};
  for (int n = 1; n <= 9999; ++n) taken << QStringLiteral("a_%1.jpg").arg(n);
  makeFolder(crowded, "JPG", taken);
  split.setSourceFolder(crowded);
  EXPECT_EQ(split.statusColor(), SystemColors::secondaryLabel());
  split.startSplit();
  ASSERT_TRUE(waitUntil([&] { return !split.isProcessing(); }, 30000));
  EXPECT_TRUE(split.isCompleted());
  EXPECT_TRUE(split.statusText().startsWith(QStringLiteral("分割未完成：共处理 1 个文件，1 个文件未能移动，原因：")));
  EXPECT_TRUE(split.completedMessage().startsWith(QStringLiteral("分割未完成：")));
  EXPECT_EQ(split.completedSymbol(), QStringLiteral("exclamationmark.triangle.fill"));
  EXPECT_EQ(split.statusColor(), warning);

  // A merge whose copies partly fail.
  const QString source = makeFolder(root, "Days", {});
  makeFolder(source, "D1", {QString(200, QLatin1Char('n')) + ".jpg", "ok.jpg"});
  MergeFoldersView merge;
  merge.setSourceFolder(source);
  merge.namingField()->setText(QStringLiteral("#文件名-#文件名"));
  ASSERT_TRUE(waitUntil([&] { return merge.analysis().analyzed; }));
  merge.setOutputFolder(makeFolder(root, "OUT", {}));
  merge.startMerge();
  ASSERT_TRUE(waitUntil([&] { return !merge.isMerging(); }));
  EXPECT_EQ(merge.statusText(), QStringLiteral("合并未完成：已复制 1 个文件，1 个文件未能复制，原因：文件名或路径过长"));
  EXPECT_TRUE(alerts.seen.isEmpty());
}

// "在文件管理器中查看" is offered for a folder a merge wrote into: not after
// a refused run (the output inside the source) nor one that copied nothing.
TEST(FolderTools, TheFileManagerIsOfferedOnlyWhereAMergeWrote) {
  Alerts alerts;
  alerts.answer = 1;  // "取消"
  const QString root = TestSupport::makeTempDir("reveal");
  const QString source = makeFolder(root, "Days", {});
  makeFolder(source, "D1", {"x.jpg"});
  MergeFoldersView merge;
  merge.setSourceFolder(source);
  ASSERT_TRUE(waitUntil([&] { return merge.analysis().analyzed; }));
  EXPECT_TRUE(merge.revealButton()->isHidden());

  const QString inside = makeFolder(source, "OUT", {});
  merge.setOutputFolder(inside);
  merge.startMerge();
  ASSERT_TRUE(waitUntil([&] { return !merge.isMerging(); }));
  ASSERT_TRUE(merge.statusText().startsWith(QStringLiteral("合并失败："))) << merge.statusText().toStdString();
  EXPECT_TRUE(QDir(inside).isEmpty());
  EXPECT_TRUE(merge.revealButton()->isHidden()) << "offered for a folder nothing was written to";
  if (const QString dir = qEnvironmentVariable("QEL_SHOT_DIR"); !dir.isEmpty()) {
    merge.resize(900, 600);
    merge.grab().save(dir + QStringLiteral("/merge-refused.png"));
  }

  const QString outside = makeFolder(root, "OUT", {});
  merge.setOutputFolder(outside);
  merge.startMerge();
  ASSERT_TRUE(waitUntil([&] { return !merge.isMerging(); }));
  EXPECT_TRUE(QFile::exists(QDir(outside).filePath("D1-x.jpg")));
  EXPECT_FALSE(merge.revealButton()->isHidden());

  // A refused run after it: the button goes with the run.
  merge.setOutputFolder(inside);
  merge.startMerge();
  ASSERT_TRUE(waitUntil([&] { return !merge.isMerging(); }));
  EXPECT_TRUE(merge.revealButton()->isHidden());
}

// Pictures of every tool page for a look (QEL_SHOT_DIR, else a temporary folder).
TEST(FolderToolsPage, Screenshots) {
  Alerts alerts;
  const QString dir = qEnvironmentVariableIsSet("QEL_SHOT_DIR") ? qEnvironmentVariable("QEL_SHOT_DIR")
                                                                : TestSupport::makeTempDir("shots");
  const QString root = TestSupport::makeTempDir("shotdata");
  const QString jpg = makeFolder(root, "JPG", {"A.jpg", "B.jpg", "C.jpg", "D.jpg"});
  const QString raw = makeFolder(root, "RAW", {"A.CR2", "B.CR2", "C.CR2", "D.CR2", "E.CR2"});
  ImportView page(Section::storage);
  page.resize(1100, 820);
  page.show();
  for (Section s : {Section::storage, Section::split, Section::rawPick, Section::clean, Section::mergeFolders}) {
    page.setSelectedSection(s);
    spin(50);
    if (auto* clean = qobject_cast<CleanupView*>(page.toolView())) {
      clean->setJPGFolder(jpg);
      clean->setRAWFolder(raw);
      clean->startAnalysis();
      waitUntil([&] { return clean->analysis().isAnalyzed; });
    }
    if (auto* pick = qobject_cast<RawPickView*>(page.toolView())) {
      pick->setJPGFolder(jpg);
      pick->setRAWFolder(raw);
      pick->startAnalysis();
      waitUntil([&] { return !pick->isAnalyzing(); });
    }
    if (auto* merge = qobject_cast<MergeFoldersView*>(page.toolView())) {
      merge->setSourceFolder(root);
      waitUntil([&] { return merge->analysis().analyzed; });
    }
    spin(50);
    EXPECT_TRUE(page.grab().save(QDir(dir).filePath(QStringLiteral("tools-%1.png").arg(int(s)))));
  }
}
