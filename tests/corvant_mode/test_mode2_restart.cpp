/*
 * Plays a restart inside one process: a mode 2 host moves the selection and is destroyed, then a
 * new ContentView has to find the folder and position again through UserDefaults. Folder and index
 * are checked before the session resumes, the listed pictures after.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include "../classic_mode_and_browse/BrowseFixtures.h"
#include "ModeHost.h"
#include "account/LoginManager.h"
#include "app/ContentView.h"
#include "browse/mode2/BrowseAreaView2.h"
#include "browse/mode2/QELMode2View.h"
#include "services/images/GridThumbnailLoader.h"

// Mode 2 comes back after a restart with its folder and position.
TEST(Mode2Restart, ComesBackWithItsFolder) {
  const QString dir = BrowseFixtures::makeJpegFolder(5, QStringLiteral("m2restart"));
  {
    // The inner scope destroys the host before ContentView is built, so the two never live side by
    // side.
    ModeHost<QELMode2View> host;
    ASSERT_TRUE(host.open(dir, 5));
    host.press(Qt::Key_Right);
    host.press(Qt::Key_Right);
    // Two steps from 0 give 2, which a fresh selection of the first picture could not pass for.
    ASSERT_EQ(host.selection(), 2);

    // What a user sees: the preview beside the grid, the third cell selected.
    TestSupport::waitUntil([&] {
      return host.view->browseArea()->loader().phase(QStringLiteral("IMG_0005.JPG")) ==
             GridThumbnailLoader::Phase::loaded;
    });
    TestSupport::spin(200);
    const QImage shot = host.window.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    // For a look by eye: QEL_SCREENSHOT_DIR=/some/dir.
    if (const QString out = qEnvironmentVariable("QEL_SCREENSHOT_DIR"); !out.isEmpty())
      shot.save(QDir(out).filePath(QStringLiteral("mode2.png")));
  }
  // Set before ContentView is built, because its mode is checked below without a wait.
  UserDefaults::standard().set(QStringLiteral("LastAppMode"), 2);
  UserDefaults::standard().set(QStringLiteral("LastSelectedTab"), QStringLiteral("PROFESSOR"));

  ContentView view(LoginManager::shared());
  view.resize(1400, 900);
  view.show();
  QELModeState& s = view.sharedQELState();
  EXPECT_EQ(view.currentAppMode(), AppMode(2));
  EXPECT_EQ(s.originalFolderPath.get(), dir);
  EXPECT_EQ(s.selectedImageIndex.get(), 2);
  EXPECT_NE(view.findChild<QELMode2View*>(), nullptr);
  view.session().continueResume();
  // Not loading alone could also hold before the listing starts, so the count of 5 is required
  // too.
  EXPECT_TRUE(TestSupport::waitUntil([&] { return !s.isLoadingImages && s.imageFiles->size() == 5; }));
}
