// The rename sheet: its first state, the name rule, the taken-name check on a
// worker (newest text wins) and what it hands back.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <atomic>
#include <memory>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "repertoire/KelvraBundleManager.h"
#include "repertoire/RepertoireDisk.h"
#include "repertoire/views/RenameRepertoireView.h"

namespace {
// The call count is kept apart from the strings, so a callback that never ran can be told from one
// that passed empty text.
struct Handed {
  int calls = 0;
  QString path;
  QString name;
};

// Gives each test a real bundle to rename and records what the sheet hands back. The existence
// probe is set on RepertoireDisk and not on a sheet, so TearDown resets it to keep one test's fake
// answers out of the next.
class RenameSheet : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = TestSupport::makeTempDir(QStringLiteral("rename"));
    current = dir + "/PORTRAIT_A.kelvra";
    ASSERT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager().createBundle(current); }));
  }
  void TearDown() override { RepertoireDisk::setExistenceProbeForTesting({}); }

  // A shown sheet on `path` whose callback records into `handed`.
  std::unique_ptr<RenameRepertoireView> sheetFor(const QString& path, const QString& name) {
    // The callback captures the fixture and only records; no test here lets the sheet move a file.
    auto sheet = std::make_unique<RenameRepertoireView>(path, name, [this](const QString& p, const QString& n) {
      ++handed.calls;
      handed.path = p;
      handed.name = n;
    });
    sheet->show();
    return sheet;
  }
  // Types `text` and waits for the sheet's answer.
  static void type(RenameRepertoireView& sheet, const QString& text) {
    // A check that needs the disk is already pending when setText returns, so the wait below
    // cannot end on the answer for the previous text.
    sheet.nameField()->setText(text);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !sheet.isChecking(); }));
  }
  // isHidden looks at the label's own state, so the result does not depend on whether the sheet is
  // on screen.
  static bool errorShown(const RenameRepertoireView& sheet) { return !sheet.errorLine()->isHidden(); }

  QString dir;
  QString current;
  Handed handed;
};
}  // namespace

TEST_F(RenameSheet, OpensOnTheCurrentNameReadyToConfirmAndAnUnchangedNameOnlyCloses) {
  auto sheet = sheetFor(current, "PORTRAIT_A");
  // 400 by 300, taller only where the desktop's fonts need it: nothing is squeezed.
  EXPECT_EQ(sheet->width(), 400);
  EXPECT_GE(sheet->height(), 300);
  EXPECT_GE(sheet->nameField()->height(), sheet->nameField()->sizeHint().height());
  EXPECT_GE(sheet->currentNameBox()->height(), sheet->currentNameBox()->sizeHint().height());
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(sheet->currentNameBox()->text(), "PORTRAIT_A");
  EXPECT_EQ(sheet->nameField()->text(), "PORTRAIT_A");
  EXPECT_EQ(sheet->focusWidget(), sheet->nameField());
  // The unchanged name is the current path itself: no disk question, enabled at once.
  EXPECT_FALSE(sheet->isChecking());
  EXPECT_TRUE(sheet->confirmButton()->isEnabled());
  EXPECT_FALSE(errorShown(*sheet));

  sheet->confirmButton()->click();
  // An unchanged name counts as accepted, yet the callback is not run, so the caller gets no
  // rename to carry out.
  EXPECT_EQ(handed.calls, 0);
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

TEST_F(RenameSheet, EmptyFieldDisablesQuietlyWhileBlanksShowTheError) {
  auto sheet = sheetFor(current, "PORTRAIT_A");
  sheet->nameField()->setText("");
  EXPECT_FALSE(sheet->confirmButton()->isEnabled());
  EXPECT_FALSE(errorShown(*sheet));
  // Trimmed, this is as empty as the text before it, but the user did type something, so here the
  // error is shown.
  sheet->nameField()->setText(" \t ");
  EXPECT_FALSE(sheet->confirmButton()->isEnabled());
  EXPECT_TRUE(errorShown(*sheet));
  EXPECT_EQ(sheet->errorLine()->text(), "名称不能为空，且不能包含特殊字符");
  sheet->confirmButton()->click();
  sheet->performRename();  // the disabled button is not the only guard
  EXPECT_EQ(handed.calls, 0);
  EXPECT_TRUE(sheet->isVisible());
}

TEST_F(RenameSheet, RefusesTheNineCharactersAndDotNamesAndTakesOrdinaryNames) {
  auto sheet = sheetFor(current, "PORTRAIT_A");
  for (const QString& c : QStringList{"/", "\\", ":", "*", "?", "\"", "<", ">", "|"}) {
    type(*sheet, "new" + c + "name");
    EXPECT_FALSE(sheet->isValid()) << c.toStdString();
    EXPECT_TRUE(errorShown(*sheet)) << c.toStdString();
  }
  // The rule looks at the trimmed text: " .. " becomes "..", which is refused.
  for (const QString& name : QStringList{".", "..", " .. "}) {
    type(*sheet, name);
    EXPECT_FALSE(sheet->isValid()) << name.toStdString();
  }
  // Dots are refused only when they make up the whole name, so "a.b", ".hidden" and "..x" pass.
  for (const QString& name : QStringList{"new name", "a.b", ".hidden", "a-b", "a_b", "人像_135", "..x"}) {
    type(*sheet, name);
    EXPECT_TRUE(sheet->isValid()) << name.toStdString();
    EXPECT_TRUE(sheet->confirmButton()->isEnabled()) << name.toStdString();
    EXPECT_FALSE(errorShown(*sheet)) << name.toStdString();
  }
}

TEST_F(RenameSheet, ATakenNameIsRefusedAlsoWhenOnlyItsTrimmedFormIsTaken) {
  ASSERT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager().createBundle(dir + "/STREET_B.kelvra"); }));
  // A plain file takes the name just as a bundle does; what lies at the path does not matter.
  QFile plain(dir + "/NOTE.kelvra");
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  // QFileInfo::exists follows links and reports false for a dangling one, so the check has to
  // notice the link itself.
  ASSERT_TRUE(QFile::link(dir + "/gone", dir + "/LINK.kelvra"));  // dangling: a move would still replace it
  auto sheet = sheetFor(current, "PORTRAIT_A");
  // The extension comes from the current path: "  STREET_B " is trimmed and looked up as
  // STREET_B.kelvra, which exists.
  for (const QString& name : QStringList{"STREET_B", "NOTE", "LINK", "  STREET_B "}) {
    type(*sheet, name);
    EXPECT_FALSE(sheet->isValid()) << name.toStdString();
    EXPECT_FALSE(sheet->confirmButton()->isEnabled()) << name.toStdString();
    EXPECT_TRUE(errorShown(*sheet)) << name.toStdString();
  }
  // Same name under the other extension is free: the extension is never the user's.
  ASSERT_TRUE(AllowBlocking::call([&] { return KelvraBundleManager().createBundle(dir + "/OTHER.zelmar"); }));
  // The sheet looks for OTHER.kelvra, as the current bundle ends in .kelvra, and only OTHER.zelmar
  // is there.
  type(*sheet, "OTHER");
  EXPECT_TRUE(sheet->isValid());
}

TEST_F(RenameSheet, HandsBackTheTrimmedNameAndThePathBuiltFromIt) {
  struct Case {
    QString currentPath;
    QString typed;
    QString path;
    QString name;
  };
  const QString d = TestSupport::makeTempDir(QStringLiteral("paths"));
  // Each row gives the current path, the typed text, then the expected path and name. The current
  // extension is always appended, even after a typed one: "B.kelvra" on A.zelmar becomes
  // B.kelvra.zelmar. An empty path means that no callback is expected.
  const QList<Case> cases = {
      {d + "/A.kelvra", "  NEW  ", d + "/NEW.kelvra", "NEW"},
      {d + "/A.kelvra", "X.kelvra", d + "/X.kelvra.kelvra", "X.kelvra"},
      {d + "/A.zelmar", "B.kelvra", d + "/B.kelvra.zelmar", "B.kelvra"},
      {d + "/plain", "renamed", d + "/renamed.", "renamed"},
      {d + "/A.kelvra", "\tA ", QString(), QString()},  // trims back to the current name: nothing to do
  };
  for (const Case& c : cases) {
    // Cleared for each row, since the count would otherwise carry over from the row before.
    handed = {};
    // completeBaseName cuts only the last extension, so A.kelvra opens with "A". None of these
    // paths exist on disk; the sheet needs only the text.
    auto sheet = sheetFor(c.currentPath, QFileInfo(c.currentPath).completeBaseName());
    type(*sheet, c.typed);
    ASSERT_TRUE(sheet->confirmButton()->isEnabled()) << c.typed.toStdString();
    sheet->confirmButton()->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(handed.calls, c.path.isEmpty() ? 0 : 1) << c.typed.toStdString();
    EXPECT_EQ(handed.path, c.path);
    EXPECT_EQ(handed.name, c.name);
  }
}

TEST_F(RenameSheet, CanonicallyEqualNameCountsAsUnchanged) {
  const QString cafe = dir + QStringLiteral("/Caf\u00e9.kelvra");
  auto sheet = sheetFor(cafe, QStringLiteral("Caf\u00e9"));
  // The same é, written as e plus a combining accent instead of one character. Compared code unit
  // by code unit the two would differ, and the sheet would hand back a rename to a name that looks
  // identical.
  sheet->nameField()->setText(QStringLiteral("Cafe\u0301"));
  // Already settled when setText returns: text equal to the current name starts no check on the
  // worker.
  EXPECT_FALSE(sheet->isChecking());
  EXPECT_TRUE(sheet->isValid());
  sheet->confirmButton()->click();
  EXPECT_EQ(handed.calls, 0);
}

TEST_F(RenameSheet, CancelAndAMissingCallbackOnlyClose) {
  auto sheet = sheetFor(current, "PORTRAIT_A");
  type(*sheet, "NEW");
  sheet->cancelButton()->click();
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(sheet->result(), QDialog::Rejected);
  EXPECT_EQ(handed.calls, 0);

  // Built without a callback, so confirming a valid new name has nothing to call and must simply
  // close.
  RenameRepertoireView bare(current, "PORTRAIT_A");
  bare.show();
  type(bare, "NEW");
  ASSERT_TRUE(bare.confirmButton()->isEnabled());
  bare.confirmButton()->click();
  EXPECT_FALSE(bare.isVisible());
  // The sheet does not touch the disk when it confirms; renaming is left to the callback, so the
  // bundle is still at its old path.
  EXPECT_TRUE(QFileInfo::exists(current));
}

TEST_F(RenameSheet, ALateAnswerForOlderTextNeverWins) {
  // Shared with the worker, which may finish after a failed assertion ends the test.
  struct Gate {
    // Starts without permits, so the probe for SLOW blocks until the test releases one.
    QSemaphore release;
    std::atomic<int> slowAnswered{0};
  };
  auto gate = std::make_shared<Gate>();
  // Also runs when a failed assertion leaves the test early; without this permit the worker would
  // stay blocked in the probe.
  const auto open = qScopeGuard([gate] { gate->release.release(); });
  RepertoireDisk::setExistenceProbeForTesting([gate](const QString& path) {
    // Only the SLOW path waits at the gate. Other paths are answered at once, with TAKEN as the
    // one name in use.
    if (path.endsWith("/SLOW.kelvra")) {
      gate->release.acquire();
      gate->slowAnswered = 1;
      return false;  // free: were it to land, it would enable the button
    }
    return path.endsWith("/TAKEN.kelvra");
  });
  auto sheet = sheetFor(current, "PORTRAIT_A");
  sheet->nameField()->setText("SLOW");
  EXPECT_TRUE(sheet->isChecking());
  EXPECT_FALSE(sheet->confirmButton()->isEnabled());  // not before the answer for this text
  TestSupport::spin(30);
  EXPECT_FALSE(sheet->confirmButton()->isEnabled());

  // Returns while SLOW is still held at the gate, so the newer check does not queue behind the
  // older one.
  type(*sheet, "TAKEN");
  EXPECT_FALSE(sheet->isValid());
  EXPECT_TRUE(errorShown(*sheet));

  // From here the old answer, "free", comes in after the newer one, "taken". Accepting it would
  // enable the button for a name that is in use.
  gate->release.release();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return gate->slowAnswered.load() == 1; }));
  // slowAnswered is set before the probe returns, so the answer still has to travel back to the
  // sheet. This gives it time to arrive before the state is checked again.
  TestSupport::spin(50);
  EXPECT_FALSE(sheet->isValid());
  EXPECT_FALSE(sheet->confirmButton()->isEnabled());
  EXPECT_TRUE(errorShown(*sheet));
}
