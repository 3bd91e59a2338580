// Every screen, sheet, panel, overlay and dialog of the application, opened
// in turn in one window at 900 x 700 beside the side bar, at the window's
// first size and at 2560 x 1440: each control it shows lies inside the
// window (or a scroll area can bring it in) and is not covered at its middle,
// its texts are whole, and each overlay or dialog goes with Escape. A class
// of the sources that makes a screen and is not in the table fails the test
// by its name.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLayout>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <functional>

#include "Reachable.h"
#include "ScreensWalk.h"
#include "TestSupport.h"

namespace {

using Screens::Kind;
using Screens::Walk;

// The classes that make a screen: every sheet and dialog, every overlay laid
// over a page, every browse mode's page, as the sources declare them.
QSet<QString> screenClassesInTheSources() {
  const QString src = QDir::cleanPath(QStringLiteral(QEL_TEST_DATA "/../../src"));
  EXPECT_TRUE(QDir(src).exists()) << src.toStdString();
  static const QRegularExpression declaration(
      QStringLiteral(R"(^class\s+(\w+)\s*(?:final\s*)?:\s*public\s+(\w+))"), QRegularExpression::MultilineOption);
  static const QRegularExpression screenName(QStringLiteral("(Overlay|OverlayView|Sheet|Popover|Dialog|Alert|Page)$"));
  static const QSet<QString> screenBases = {"QDialog", "FloatingCardOverlay", "BrowseModeRoot", "ProfessionalModeRoot"};
  QSet<QString> out;
  QDirIterator it(src, {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromUtf8(f.readAll());
    for (auto m = declaration.globalMatch(text); m.hasNext();) {
      const auto match = m.next();
      if (screenBases.contains(match.captured(2)) || screenName.match(match.captured(1)).hasMatch())
        out.insert(match.captured(1));
    }
  }
  return out;
}

}  // namespace

TEST(ScreensFit, EveryScreenInTheTableAndNoneMissing) {
  QSet<QString> named;
  for (const Screens::Case& c : Screens::table()) named.insert(c.name);
  for (const QString& part : Screens::notScreens()) named.insert(part);
  QStringList missing;
  for (const QString& cls : screenClassesInTheSources())
    if (!named.contains(cls)) missing << cls;
  missing.sort();
  EXPECT_TRUE(missing.isEmpty()) << "screens not in the table: " << missing.join(", ").toStdString();
}

TEST(ScreensFit, EveryControlReachableEveryTextWholeEveryOverlayGoesWithEscape) {
  Walk walk;
  const QString shots = qEnvironmentVariable("QEL_SHOT_DIR");
  Screens::eachScreen(walk, [&](const QString& sizeName, const Screens::Case& c, QWidget* screen) {
    EXPECT_EQ(QString::fromLatin1(screen->metaObject()->className()), c.name);
    // Layouts and late answers settle; then the faults stay.
    QStringList faults;
    TestSupport::waitUntil([&] { return (faults = walk.faults(screen, c.kind)).isEmpty(); }, 1500);
    EXPECT_TRUE(faults.isEmpty()) << faults.mid(0, 16).join('\n').toStdString();
    if (!shots.isEmpty())
      screen->window()->grab().save(QStringLiteral("%1/%2%3-%4.png").arg(shots, c.name, c.variant, sizeName));
  });
}
