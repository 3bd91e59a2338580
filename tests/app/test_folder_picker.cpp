/*
 * Drives real folder pickers through the event loop and checks what their callbacks receive. A
 * non-blocking picker returns its dialog at once and answers later, so those tests accept or close
 * it and then wait for a QPointer to become null. A blocking picker returns only after answering,
 * so its action is scheduled beforehand with a polling timer. The last test follows how the
 * opening folder is chosen, which depends on process-wide state that it resets and restores.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QListView>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include "TestSupport.h"
#include "app/QELApp.h"
#include "settings/LocalWorkSettingsManager.h"
#include "ui/FolderPicker.h"

namespace {

// Runs `action` on the picker named `name` once it shows, from inside a
// blocking picker's own event loop.
void whenPickerShows(const QString& name, std::function<void(QFileDialog*)> action) {
  // On the heap and without a parent, since it must outlive this function; it is released only
  // once a matching picker has been seen.
  auto* poll = new QTimer;
  poll->setInterval(20);
  QObject::connect(poll, &QTimer::timeout, [poll, name, action] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QFileDialog*>(w); d && d->objectName() == name && d->isVisible()) {
        // Stopped before the action runs, so that it cannot fire a second time. Deletion is
        // deferred because this code runs inside the timer's own signal.
        poll->stop();
        poll->deleteLater();
        // The action may destroy the dialog, so neither the widget nor the loop is touched
        // afterwards.
        action(d);
        return;
      }
  });
  poll->start();
}

using Answers = QList<std::optional<QString>>;

}  // namespace

TEST(FolderPicker, OpenPickersAnswerOnceWithTheFolderOrNothing) {
  const QString root = TestSupport::makeTempDir("picker");
  ASSERT_TRUE(QDir(root).mkdir("shoot"));
  QWidget parent;
  parent.show();

  Answers answers;
  FolderPicker::Options options;
  options.title = QStringLiteral("选择文件夹");
  options.startFolder = root;
  options.acceptLabel = QStringLiteral("选择");
  options.message = QStringLiteral("请选择要添加为频道的文件夹");
  options.readOnly = true;
  options.ownDialog = true;
  // The QPointer becomes null when the dialog is destroyed, which is what the waits below look
  // for.
  QPointer<QFileDialog> dialog =
      FolderPicker::pick(&parent, options, [&](std::optional<QString> folder) { answers << folder; });
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_EQ(dialog->windowTitle(), options.title);
  EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
  EXPECT_TRUE(dialog->testOption(QFileDialog::ReadOnly));
  EXPECT_EQ(dialog->labelText(QFileDialog::Accept), options.acceptLabel);
  EXPECT_EQ(QDir(dialog->directory()).absolutePath(), QDir(root).absolutePath());
  bool hasMessage = false;
  for (QLabel* label : dialog->findChildren<QLabel*>()) hasMessage = hasMessage || label->text() == options.message;
  EXPECT_TRUE(hasMessage);
  // Moves away from the start folder, so the answer must come from where the dialog stands on
  // accept, not from the options.
  dialog->setDirectory(root + "/shoot");
  // Called by name because accept is a protected slot in QFileDialog.
  QMetaObject::invokeMethod(dialog, "accept");
  ASSERT_TRUE(TestSupport::waitUntil([&] { return dialog.isNull(); }));  // deletes itself
  // Checked after the dialog is gone, so a second answer sent during teardown would show as an
  // extra entry.
  EXPECT_EQ(answers, Answers{root + "/shoot"});

  // Closed from outside (the state dropped its flag): one empty answer.
  answers.clear();
  FolderPicker::Options plain;
  plain.modality = FolderPicker::Modality::none;
  dialog = FolderPicker::pick(&parent, plain, [&](std::optional<QString> folder) { answers << folder; });
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->windowModality(), Qt::NonModal);
  dialog->close();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return dialog.isNull(); }));
  EXPECT_EQ(answers, Answers{std::nullopt});
}

TEST(FolderPicker, BlockingPickerAnswersBeforeReturningAndOutlivesNoParent) {
  const QString root = TestSupport::makeTempDir("picker-blocking");
  FolderPicker::Options options;
  options.objectName = QStringLiteral("blockingPicker");
  options.startFolder = root;
  options.modality = FolderPicker::Modality::blocking;

  // Heap allocated because the second half deletes it while the picker is running; a stack widget
  // would be destroyed twice.
  auto* parent = new QWidget;
  parent->show();
  Answers answers;
  // Must be scheduled before the call below, which does not return until the picker has finished.
  whenPickerShows(options.objectName, [](QFileDialog* d) { QMetaObject::invokeMethod(d, "accept"); });
  EXPECT_EQ(FolderPicker::pick(parent, options, [&](std::optional<QString> folder) { answers << folder; }), nullptr);
  EXPECT_EQ(answers, Answers{QDir(root).absolutePath()});

  // The window goes while its picker runs: the picker goes with it, once,
  // and the answer is empty.
  answers.clear();
  // The parent pointer dangles once this action has run, so nothing after the next call may use
  // it.
  whenPickerShows(options.objectName, [parent](QFileDialog*) { delete parent; });
  FolderPicker::pick(parent, options, [&](std::optional<QString> folder) { answers << folder; });
  EXPECT_EQ(answers, Answers{std::nullopt});
}

// A picker that names no folder opens in the last folder chosen, else in the
// work folder, else at home: never in the program's working folder.
TEST(FolderPicker, OpensInTheLastFolderChosenElseTheWorkFolderElseHome) {
  const QString work = TestSupport::makeTempDir("picker-work");
  const QString shoot = TestSupport::makeTempDir("picker-shoot");
  auto& settings = LocalWorkSettingsManager::shared();
  // The settings object is shared by the whole process, so the old path is kept and put back at
  // the end.
  const QString oldWork = settings.localWorkFolderPath;
  // A folder accepted in an earlier test would otherwise win over both fallbacks checked here.
  FolderPicker::forgetLastChosen();
  QELApp::pointPickersAtTheWorkFolder();
  QWidget parent;
  parent.show();
  // Opens a picker without a start folder, reads where it landed before closing destroys it, and
  // closes it without choosing, so the probe itself must not count as a choice.
  const auto openedIn = [&] {
    FolderPicker::Options options;
    options.ownDialog = true;
    options.modality = FolderPicker::Modality::none;
    QPointer<QFileDialog> dialog = FolderPicker::pick(&parent, options, [](std::optional<QString>) {});
    const QString folder = QDir(dialog->directory()).absolutePath();
    dialog->close();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return dialog.isNull(); }));
    return folder;
  };

  settings.setLocalWorkFolderPath(QString());
  EXPECT_EQ(openedIn(), QDir::home().absolutePath());
  // The next picker must pick up the new path, even though one has already been opened and closed
  // at home.
  settings.setLocalWorkFolderPath(work);
  EXPECT_EQ(openedIn(), QDir(work).absolutePath());

  // A folder chosen in any picker, several at once included, is where the next one opens.
  std::optional<QStringList> chosen;
  FolderPicker::Options several;
  // An explicit start folder takes precedence over the work folder that is still set.
  several.startFolder = shoot;
  several.modality = FolderPicker::Modality::none;
  QPointer<QFileDialog> dialog =
      FolderPicker::pickSeveral(&parent, several, [&](std::optional<QStringList> folders) { chosen = folders; });
  EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
  for (QListView* v : dialog->findChildren<QListView*>())
    EXPECT_EQ(v->selectionMode(), QAbstractItemView::ExtendedSelection);
  QMetaObject::invokeMethod(dialog, "accept");
  ASSERT_TRUE(TestSupport::waitUntil([&] { return dialog.isNull(); }));
  ASSERT_TRUE(chosen.has_value());
  // With nothing selected, accepting yields the current folder as a list of one.
  EXPECT_EQ(*chosen, QStringList{QDir(shoot).absolutePath()});
  // The work folder is still set, so this shows that the last choice outranks it.
  EXPECT_EQ(openedIn(), QDir(shoot).absolutePath());

  FolderPicker::forgetLastChosen();
  settings.setLocalWorkFolderPath(oldWork);
}
