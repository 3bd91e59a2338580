// The one folder lister (kinds, hidden names, names as on disk, errors that
// never pass for an empty folder) and the one "same folder" rule.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "OrdinaryUser.h"
#include "TestSupport.h"
#include "platform/FolderListing.h"
#include "platform/FolderPaths.h"

namespace {

using FolderListing::Kind;

// 0xFF and 0xFE occur in no valid UTF-8 text, so this name cannot go through a QString and back
// unchanged. The tests make it and compare it as bytes.
const QByteArray kBadName("bad\xff\xfe.jpg");

// Takes bytes, not a QString, so that kBadName reaches the disk as it stands. It returns void
// because ASSERT_GE needs that; a failure ends this helper, not the test that called it.
void touchRaw(const QByteArray& path) {
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path.constData();
  ::close(fd);
}

// Every kind of entry the lister tells apart.
QString plantFolder() {
  const QString dir = TestSupport::makeTempDir("listing");
  const QByteArray d = QFile::encodeName(dir);
  for (const char* f : {"A.jpg", "b.jpg", ".hidden"}) touchRaw(d + '/' + f);
  touchRaw(d + '/' + kBadName);
  QDir(dir).mkpath("sub");
  QDir(dir).mkpath(".hiddendir");
  // Link targets are relative, so they resolve against the new folder: "b.jpg" is the file made
  // above. EXPECT rather than ASSERT, because this function returns a value.
  EXPECT_EQ(::symlink("b.jpg", d + "/tofile"), 0);
  EXPECT_EQ(::symlink("sub", d + "/todir"), 0);
  // Nothing called "nowhere" is made, so this link has no target to take a kind from.
  EXPECT_EQ(::symlink("nowhere", d + "/dangling"), 0);
  EXPECT_EQ(::mkfifo(d + "/fifo", 0600), 0);
  return dir;
}

// Keeps the names as bytes, so kBadName stays exact, and sorts them because a folder hands out its
// entries in no set order.
std::vector<std::string> rawNames(const FolderListing::Listing& listing) {
  std::vector<std::string> out;
  for (const auto& e : listing.entries) out.push_back(e.rawName.toStdString());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(FolderListing, KindsHiddenNamesAndLinksByOption) {
  const QString dir = plantFolder();
  const std::string bad = kBadName.toStdString();
  const struct {
    const char* what;
    // In the braces below: a mask of kinds, whether a link counts as what it leads to, and whether
    // hidden names are listed. {file, true, false} takes in tofile, which leads to b.jpg, and
    // leaves out .hidden. A dangling link stays a link even when links are followed, so {link,
    // true, false} gives it alone.
    FolderListing::Options options;
    std::vector<std::string> names;
  } cases[] = {
      {"visible", FolderListing::visible(), {"A.jpg", bad, "b.jpg", "dangling", "fifo", "sub", "todir", "tofile"}},
      {"everything",
       FolderListing::everything(),
       {".hidden", ".hiddendir", "A.jpg", bad, "b.jpg", "dangling", "fifo", "sub", "todir", "tofile"}},
      {"files through links", {unsigned(Kind::file), true, false}, {"A.jpg", bad, "b.jpg", "tofile"}},
      {"files themselves", {unsigned(Kind::file), false, false}, {"A.jpg", bad, "b.jpg"}},
      {"hidden files", {unsigned(Kind::file), false, true}, {".hidden", "A.jpg", bad, "b.jpg"}},
      {"folders through links", {unsigned(Kind::folder), true, false}, {"sub", "todir"}},
      {"folders themselves", {unsigned(Kind::folder), false, true}, {".hiddendir", "sub"}},
      {"links themselves", {unsigned(Kind::link), false, false}, {"dangling", "todir", "tofile"}},
      {"links that lead nowhere", {unsigned(Kind::link), true, false}, {"dangling"}},
      {"others", {unsigned(Kind::other), true, false}, {"fifo"}},
      {"files and others", {Kind::file | Kind::other, true, false}, {"A.jpg", bad, "b.jpg", "fifo", "tofile"}},
  };
  for (const auto& c : cases) {
    const FolderListing::Listing listing = FolderListing::list(dir, c.options);
    EXPECT_TRUE(listing.ok()) << c.what;
    // The table is not in byte order: it puts the bad name before "b.jpg", yet '.' (0x2E) sorts
    // below 'a' (0x61). Both sides are sorted the same way before they are compared.
    std::vector<std::string> expected = c.names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rawNames(listing), expected) << c.what;
  }

  // What each entry is, itself and through a link.
  const struct {
    const char* name;
    // The target equals the kind for anything but a link. For a link it is the kind of what the
    // link reaches, or link again when it reaches nothing.
    Kind kind, target;
  } kinds[] = {
      {"A.jpg", Kind::file, Kind::file},       {"sub", Kind::folder, Kind::folder}, {"tofile", Kind::link, Kind::file},
      {"todir", Kind::link, Kind::folder},     {"dangling", Kind::link, Kind::link}, {"fifo", Kind::other, Kind::other},
  };
  const FolderListing::Listing all = FolderListing::list(dir, FolderListing::everything());
  for (const auto& k : kinds) {
    const auto it = std::find_if(all.entries.begin(), all.entries.end(),
                                 [&](const FolderListing::Entry& e) { return e.name == QLatin1String(k.name); });
    // ASSERT, since the lines below dereference the iterator and must not do so at the end.
    ASSERT_NE(it, all.entries.end()) << k.name;
    EXPECT_EQ(it->kind, k.kind) << k.name;
    EXPECT_EQ(it->target, k.target) << k.name;
    EXPECT_TRUE(it->nameDecodes()) << k.name;
    EXPECT_EQ(it->isHidden(), false) << k.name;
  }
}

TEST(FolderListing, NameThatIsNotUtf8KeepsItsBytes) {
  const QString dir = plantFolder();
  const FolderListing::Listing listing = FolderListing::list(dir, {unsigned(Kind::file), false, false});
  // Searched by bytes: the decoded name is lossy and could not tell this entry from another bad
  // name.
  const auto it = std::find_if(listing.entries.begin(), listing.entries.end(),
                               [](const FolderListing::Entry& e) { return e.rawName == kBadName; });
  ASSERT_NE(it, listing.entries.end());
  EXPECT_EQ(it->name, QFile::decodeName(kBadName));
  EXPECT_FALSE(it->nameDecodes());
  // The bytes reach the entry; the decoded name does not.
  struct stat st {};
  EXPECT_EQ(::lstat((QFile::encodeName(dir) + '/' + it->rawName).constData(), &st), 0);
  // Encoding the decoded name gives other bytes than those on disk, so code that opens a listed
  // file has to build its path from rawName.
  EXPECT_NE(::lstat(QFile::encodeName(dir + '/' + it->name).constData(), &st), 0);
}

TEST(FolderListing, FolderThatCannotBeReadIsAnErrorNotAnEmptyFolder) {
  const QString root = TestSupport::makeTempDir("errors");
  QDir(root).mkpath("empty");
  touchRaw(QFile::encodeName(root + "/file"));
  // The link points at itself, so following it never ends and the system answers ELOOP.
  ASSERT_EQ(::symlink("loop", QFile::encodeName(root + "/loop").constData()), 0);
  const struct {
    const char* what;
    QString folder;
    int error;
  } cases[] = {
      {"an empty folder", root + "/empty", 0},
      {"a missing folder", root + "/missing", ENOENT},
      {"no path at all", QString(), ENOENT},
      {"a file", root + "/file", ENOTDIR},
      {"a link that loops", root + "/loop", ELOOP},
  };
  // The entries are empty in every row, so the error alone tells an empty folder from an
  // unreadable one. That is why error, ok() and errorText() have to agree.
  for (const auto& c : cases) {
    const FolderListing::Listing listing = FolderListing::list(c.folder, FolderListing::everything());
    EXPECT_EQ(listing.error, c.error) << c.what;
    EXPECT_EQ(listing.ok(), c.error == 0) << c.what;
    EXPECT_EQ(listing.errorText().isEmpty(), c.error == 0) << c.what;
    EXPECT_TRUE(listing.entries.isEmpty()) << c.what;
  }
}

TEST(FolderListing, FolderWithoutReadPermissionIsAnError) {
  // Permission bits do not hold root back, so EACCES can be expected only where the listing runs
  // without root's rights. The first function prepares the folder, the second lists it. Mode 0711
  // lets other users pass through the folder but not read its names.
  TestSupport::runAsOrdinaryUser(
      [](const QString& folder) {
        // Another user's folder (root's, as root) and one of the user's own, both closed.
        touchRaw(QFile::encodeName(folder + "/inside.jpg"));
        ::chmod(QFile::encodeName(folder).constData(), 0711);
      },
      [](const QString& folder) {
        const QString own = TestSupport::makeTempDir("locked");
        touchRaw(QFile::encodeName(own + "/inside.jpg"));
        // Mode 0 shuts out the owner as well. It is set after inside.jpg is made, because nothing
        // could be created in the folder afterwards.
        ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0), 0);
        // Where othersFiles() is false the user's own folder is simply listed twice.
        for (const QString& dir : {own, TestSupport::othersFiles() ? folder : own}) {
          const FolderListing::Listing listing = FolderListing::list(dir);
          EXPECT_EQ(listing.error, EACCES) << dir.toStdString();
          EXPECT_TRUE(listing.entries.isEmpty());
          EXPECT_FALSE(listing.errorText().isEmpty());
        }
        ::chmod(QFile::encodeName(own).constData(), 0755);
      });
}

TEST(FolderListing, OpenFolderIsReadFromItsStartAndStaysOpen) {
  const QString dir = plantFolder();
  const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto expected = rawNames(FolderListing::list(dir, FolderListing::everything()));
  // The read position belongs to the open descriptor. After the first pass it stands at the end,
  // so a second pass without a rewind would find no entries and report no error.
  for (int pass = 0; pass < 2; ++pass) {
    const FolderListing::Listing listing = FolderListing::listAt(fd, FolderListing::everything());
    EXPECT_TRUE(listing.ok());
    EXPECT_EQ(rawNames(listing), expected) << "pass " << pass;
  }
  // fstat succeeds only on an open descriptor, so this shows that listAt left it to the caller to
  // close.
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  ::close(fd);
  EXPECT_EQ(FolderListing::listAt(-1).error, EBADF);
}

TEST(FolderListing, NameOrderIsTheOrderQDirGives) {
  // Names that differ only in case are left out: QDir leaves their order open.
  const QStringList names{"b.jpg", "C.jpg", "a10.jpg", "a9.jpg", "_x", "Zeta", "école", "\u00c9t\u00e9", "IMG_2.JPG",
                          "IMG_10.JPG", "~tilde", "0"};
  const QString dir = TestSupport::makeTempDir("order");
  for (const QString& n : names) touchRaw(QFile::encodeName(dir + '/' + n));
  for (const Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
    // Listed afresh for each rule, so the second sort does not start from the result of the first.
    FolderListing::Listing listing = FolderListing::list(dir);
    FolderListing::sortByName(listing.entries, cs);
    // Plain character order, not number order: "a10.jpg" comes before "a9.jpg" because '1' is
    // below '9'. With case, "C.jpg" precedes "b.jpg"; without it, it follows.
    const QDir::SortFlags sort = cs == Qt::CaseSensitive ? QDir::Name : QDir::Name | QDir::IgnoreCase;
    EXPECT_EQ(listing.names(), QDir(dir).entryList(QDir::Files, sort)) << int(cs);
  }
}

TEST(FolderPaths, SameFolderRule) {
  // The same visible name in two spellings: one code point for the accented letter here, a plain e
  // followed by a combining accent below. A bare QString comparison calls them different.
  const QString nfc = QString::fromUtf8("/photos/Caf\u00e9");
  const QString nfd = QString::fromUtf8("/photos/Cafe\u0301");
  const struct {
    QString a, b;
    bool same;
  } cases[] = {
      {"/a/b", "/a/b", true},
      {"/a/b/", "/a/b", true},
      {"/a/b//", "/a/b", true},
      {"/a//b", "/a/b", true},
      {"/a/./b", "/a/b", true},
      {"/", "//", true},
      {"a/b/", "a/b", true},
      {"./a", "a", true},
      {nfc, nfd, true},
      {nfc + "/", nfd, true},
      {"/a/b", "/a/B", false},   // letter case counts
      {"/a/b", "/a/bc", false},
      {"/a/b", "a/b", false},    // absolute and relative
      {"/a/b/..", "/a", false},  // through a link ".." leads elsewhere
      {"", "", false},           // no path names no folder
      {"", "/", false},
  };
  for (const auto& c : cases) {
    // Asked both ways round, since the rule must not depend on which path comes first.
    EXPECT_EQ(FolderPaths::same(c.a, c.b), c.same) << c.a.toStdString() << " | " << c.b.toStdString();
    EXPECT_EQ(FolderPaths::same(c.b, c.a), c.same) << c.b.toStdString() << " | " << c.a.toStdString();
  }
}
