// The folders the analysis writes into are its own: a planted link, even to
// a folder, is refused and nothing lands in the folder it points to.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "TestSupport.h"
#include "analysis/vision/VisionIndexFolder.h"

TEST(OwnFolders, LinksAndFilesInTheWayAreRefusedMissingFoldersAreMade) {
  const QString root = TestSupport::makeTempDir();
  const QString elsewhere = root + "/elsewhere";
  QDir().mkpath(elsewhere);
  QDir().mkpath(root + "/kept/_XHS");
  QFile::link(elsewhere, root + "/linked_XHS");
  // This link points to nothing; creating a folder through it would bring the target into being,
  // which is checked after the loop.
  QFile::link(root + "/nowhere", root + "/dangling");
  QFile(root + "/plain").open(QIODevice::WriteOnly);
  struct Case {
    const char* name;
    bool made;
    bool refused;
  } cases[] = {
      {"kept/_XHS", true, false},
      {"new/_XHS/XHS_AbcUser01", true, false},
      {"linked_XHS", false, true},
      {"dangling", false, true},
      {"plain", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString why;
    bool refused = false;
    const QString path = root + "/" + c.name;
    // A refusal is reported apart from the return value, so a caller can tell something in the way
    // from another failure.
    EXPECT_EQ(VisionIndexFolder::ensureOwnFolder(path, &why, &refused), c.made);
    EXPECT_EQ(refused, c.refused);
    // isDir follows links, so a link to a folder would pass it; only isSymLink tells the two
    // apart.
    if (c.made) EXPECT_TRUE(QFileInfo(path).isDir() && !QFileInfo(path).isSymLink());
    else EXPECT_FALSE(why.isEmpty());
  }
  EXPECT_TRUE(QDir(elsewhere).isEmpty());
  EXPECT_FALSE(QFileInfo::exists(root + "/nowhere"));

  QDir().mkpath(root + "/shoot/roll01");
  QFile::link(elsewhere, root + "/shoot/_index");
  QString why;
  // The index folder is made beside `roll01`, that is in `shoot`, exactly where the link was
  // planted.
  EXPECT_FALSE(VisionIndexFolder::makeIndexFolder(root + "/shoot/roll01", &why));
  EXPECT_TRUE(why.contains("符号链接")) << why.toStdString();
}
