// Another program between two steps of ours, on the tags it shares with us:
// the xattr "user.xdg.tags" other desktop tools write too, and a card's
// sidecar. Whatever it did (restore, remove, replace, write bytes we never
// write), nothing of its own is moved, rewritten or dropped by our next step,
// and every step of ours that cannot happen says why.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <functional>
#include <optional>
#include <thread>

#include "CardLabelsFixture.h"
#include "CardWithoutXattrs.h"
#include "SmallJpegs.h"
#include "SmallVolume.h"
#include "TestSupport.h"
#include "analysis/vision/NameWork.h"
#include "platform/FileTags.h"
#include "platform/Trash.h"
#include "services/culling/CullingOperations.h"
#include "services/files/FileDeleteService.h"
#include "services/files/TagOperationService.h"
#include "services/images/ImageRotateService.h"
#include "state/QELModeState.h"

namespace {

QByteArray attributeOf(const QString& path) {
  char buffer[1024];
  const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), FileTags::kAttributeName, buffer, sizeof buffer);
  return n < 0 ? QByteArray() : QByteArray(buffer, n);
}
void setAttribute(const QString& path, const QByteArray& value) {
  ASSERT_EQ(::setxattr(QFile::encodeName(path).constData(), FileTags::kAttributeName, value.constData(),
                       size_t(value.size()), 0),
            0);
}

QString betweenFile(const QString& folder, const QString& name, const QByteArray& bytes = "jpeg") {
  const QString path = folder + QLatin1Char('/') + name;
  EXPECT_TRUE(TestSupport::writeBytes(path, bytes));
  return path;
}

// A label key of ours: the add or the remove, whichever the file needs.
bool press(const QString& path, const QString& tag, QString* why = nullptr) {
  const QUrl file = QUrl::fromLocalFile(path);
  const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
  auto& service = TagOperationService::shared();
  QStringList tags;
  FileTags::readTags(path, tags);
  return tags.contains(tag) ? service.removeSystemTag(file, folder, tag, why) : service.addSystemTag(file, folder, tag, why);
}

QJsonObject sidecarOf(const QString& folder) {
  QFile f(folder + QLatin1Char('/') + QLatin1String(FileTags::kSidecarName));
  return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
}

// Every file of ours anywhere in the Trash: it must hold trashed items only.
QStringList oursInTrash() {
  QStringList found;
  QDirIterator it(Trash::homeTrashPath(), {QLatin1String(FileTags::kSidecarName)}, QDir::Files | QDir::Hidden,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) found << it.next();
  return found;
}

// The other program's way of putting a trashed file back.
void restoreByAnotherTool(const QString& inTrash, const QString& original) {
  ASSERT_TRUE(QFile::rename(inTrash, original));
  ASSERT_TRUE(QFile::remove(*Trash::infoPathFor(inTrash)));
}

}  // namespace

TEST(TagsBetweenOurSteps, AttributeRows) {
  const struct Row {
    const char* what;
    QByteArray before;                                     // the attribute another tool left
    std::function<void(const QString& path)> other;        // its step between ours
    QByteArray afterFirst;                                 // after our first press of 红色
    QByteArray afterSecond;                                // after the second
  } rows[] = {
      {"bytes that are not UTF-8", QByteArray("caf\xe9,keep"), {}, QByteArray("caf\xe9,keep,\xe7\xba\xa2\xe8\x89\xb2"),
       QByteArray("caf\xe9,keep")},
      {"a tag added between ours", QByteArray("keep"),
       [](const QString& path) { setAttribute(path, attributeOf(path) + ",work"); },
       QByteArray("keep,\xe7\xba\xa2\xe8\x89\xb2"), QByteArray("keep,work")},
      {"the attribute removed between ours", QByteArray("keep"),
       [](const QString& path) { ::removexattr(QFile::encodeName(path).constData(), FileTags::kAttributeName); },
       QByteArray("keep,\xe7\xba\xa2\xe8\x89\xb2"), QByteArray("\xe7\xba\xa2\xe8\x89\xb2")},
      {"the file replaced between ours", QByteArray("keep"),
       [](const QString& path) {
         const QString temp = path + QStringLiteral(".new");
         ASSERT_TRUE(TestSupport::writeBytes(temp, "another picture"));
         setAttribute(temp, QByteArray("theirs,caf\xe9"));
         ASSERT_TRUE(QFile::remove(path));
         ASSERT_TRUE(QFile::rename(temp, path));
       },
       QByteArray("keep,\xe7\xba\xa2\xe8\x89\xb2"), QByteArray("theirs,caf\xe9,\xe7\xba\xa2\xe8\x89\xb2")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const QString path = betweenFile(TestSupport::makeTempDir("between-xattr"), QStringLiteral("IMG_1.JPG"));
    setAttribute(path, row.before);
    QString why;
    ASSERT_TRUE(press(path, QStringLiteral("红色"), &why)) << why.toStdString();
    EXPECT_EQ(attributeOf(path), row.afterFirst);
    if (row.other) row.other(path);
    ASSERT_TRUE(press(path, QStringLiteral("红色"), &why)) << why.toStdString();
    EXPECT_EQ(attributeOf(path), row.afterSecond);
  }

  // Our whole-list write keeps another tool's bytes for every tag it keeps.
  const QString path = betweenFile(TestSupport::makeTempDir("between-xattr"), QStringLiteral("IMG_2.JPG"));
  setAttribute(path, QByteArray("caf\xe9,caf\xe8,keep"));
  QStringList tags;
  ASSERT_TRUE(FileTags::readTags(path, tags));
  ASSERT_TRUE(FileTags::writeTags(path, tags + QStringList{QStringLiteral("红色")}));
  EXPECT_EQ(attributeOf(path), QByteArray("caf\xe9,caf\xe8,keep,\xe7\xba\xa2\xe8\x89\xb2"));
}

// A labelled file deleted by us and put back by another tool: the label comes
// back with it, our own undo is refused and says why, and nothing of ours
// ever lies in the Trash. On a card the label waits in the file's folder.
TEST(TagsBetweenOurSteps, TrashedFileRestoredByAnotherTool) {
  for (const bool card : {false, true}) {
    SCOPED_TRACE(card ? "sidecar" : "attribute");
    std::optional<TestSupport::CardWithoutXattrs> refusing;
    if (card) refusing.emplace();
    const QString folder = TestSupport::makeTempDir("between-trash");
    const QString path = betweenFile(folder, QStringLiteral("IMG_1.JPG"));
    betweenFile(folder, QStringLiteral("IMG_2.JPG"), "second");
    ASSERT_TRUE(FileTags::writeTags(path, {QStringLiteral("红色")}));
    ASSERT_TRUE(FileTags::writeTags(folder + QStringLiteral("/IMG_2.JPG"), {QStringLiteral("蓝色")}));

    const auto [deleted, inTrash] = FileDeleteService().deleteFile(QStringLiteral("IMG_1.JPG"), folder, std::nullopt);
    ASSERT_TRUE(deleted && inTrash);
    EXPECT_TRUE(oursInTrash().isEmpty()) << oursInTrash().join(' ').toStdString();
    restoreByAnotherTool(inTrash->toLocalFile(), path);

    QStringList tags;
    ASSERT_TRUE(FileTags::readTags(path, tags));
    EXPECT_EQ(tags, QStringList{QStringLiteral("红色")});
    QString why;
    EXPECT_FALSE(FileDeleteService().restoreFile(folder, QStringLiteral("IMG_1.JPG"), std::nullopt, inTrash, &why));
    EXPECT_EQ(why, QStringLiteral("回收站中已没有这个文件"));
    // The next change of ours makes the waiting label the file's own again.
    ASSERT_TRUE(press(path, QStringLiteral("绿色")));
    ASSERT_TRUE(FileTags::readTags(path, tags));
    EXPECT_EQ(tags, (QStringList{QStringLiteral("红色"), QStringLiteral("绿色")}));
    if (card) {
      EXPECT_EQ(sidecarOf(folder).keys(), (QStringList{QStringLiteral("IMG_1.JPG"), QStringLiteral("IMG_2.JPG")}));
    }
    EXPECT_TRUE(oursInTrash().isEmpty());
  }
}

// Another program's changes to a card's sidecar between our steps, and to the
// files a grouping is about to rename: its entries stay as it wrote them.
TEST(TagsBetweenOurSteps, SidecarRows) {
  TestSupport::CardWithoutXattrs card;
  using NW = EDIT1_NAMEWORK;
  const auto theirs = [](const QString& folder) {
    QJsonObject map = sidecarOf(folder);
    map.insert(QStringLiteral("theirs.jpg"), QJsonArray{QStringLiteral("工作")});
    map.insert(QStringLiteral("notes"), QJsonObject{{QStringLiteral("by"), QStringLiteral("another tool")}});
    QFile f(folder + QLatin1Char('/') + QLatin1String(FileTags::kSidecarName));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QJsonDocument(map).toJson(QJsonDocument::Compact));
  };
  const auto keptTheirs = [](const QJsonObject& map) {
    EXPECT_EQ(map.value(QStringLiteral("theirs.jpg")), QJsonValue(QJsonArray{QStringLiteral("工作")}));
    EXPECT_EQ(map.value(QStringLiteral("notes")),
              QJsonValue(QJsonObject{{QStringLiteral("by"), QStringLiteral("another tool")}}));
  };
  {
    SCOPED_TRACE("entries of its own written between two label keys");
    const QString folder = TestSupport::makeTempDir("between-sidecar");
    const QString a = betweenFile(folder, QStringLiteral("a.jpg"));
    ASSERT_TRUE(press(a, QStringLiteral("红色")));
    theirs(folder);
    ASSERT_TRUE(press(a, QStringLiteral("蓝色")));
    keptTheirs(sidecarOf(folder));
    EXPECT_EQ(sidecarOf(folder).value(QStringLiteral("a.jpg")),
              QJsonValue(QJsonArray{QStringLiteral("红色"), QStringLiteral("蓝色")}));
  }
  {
    SCOPED_TRACE("entries of its own written while a grouping renames, a file removed before its rename");
    const QString folder = TestSupport::makeTempDir("between-grouping");
    for (int i = 1; i <= 4; ++i) {
      const QString path = betweenFile(folder, QStringLiteral("IMG_%1.JPG").arg(i), QByteArray(i, 'x'));
      ASSERT_TRUE(FileTags::writeTags(path, {QStringLiteral("红色")}));
    }
    const auto outcome = NW::groupFiles(folder, std::nullopt, [&](int done, int total) {
      if (total != 4 || done != 1) return;
      theirs(folder);
      QFile::remove(folder + QStringLiteral("/IMG_4.JPG"));
    });
    ASSERT_TRUE(outcome.errorMessage);
    EXPECT_TRUE(outcome.errorMessage->contains(QStringLiteral("IMG_4.JPG - 文件已不存在")))
        << outcome.errorMessage->toStdString();
    const QJsonObject map = sidecarOf(folder);
    keptTheirs(map);
    for (int i = 1; i <= 3; ++i)
      EXPECT_EQ(map.value(QStringLiteral("_G1_IMG_%1.JPG").arg(i)), QJsonValue(QJsonArray{QStringLiteral("红色")}));
    EXPECT_FALSE(map.contains(QStringLiteral("_G1_IMG_4.JPG"))) << "the copy written ahead for a rename that did not happen goes";
    EXPECT_TRUE(map.contains(QStringLiteral("IMG_4.JPG"))) << "the entry of a file another program removed is not ours to drop";
  }
  {
    SCOPED_TRACE("an entry an older run left in the Trash");
    const QString folder = TestSupport::makeTempDir("between-legacy");
    const QString path = betweenFile(folder, QStringLiteral("IMG_9.JPG"));
    const auto [deleted, inTrash] = FileDeleteService().deleteFile(QStringLiteral("IMG_9.JPG"), folder, std::nullopt);
    ASSERT_TRUE(deleted && inTrash);
    const QString trashFiles = QFileInfo(inTrash->toLocalFile()).absolutePath();
    const QString legacy = trashFiles + QLatin1Char('/') + QLatin1String(FileTags::kSidecarName);
    ASSERT_TRUE(TestSupport::writeBytes(
        legacy, QJsonDocument(QJsonObject{{inTrash->fileName(), QJsonArray{QStringLiteral("紫色")}}}).toJson()));
    ASSERT_TRUE(FileDeleteService().restoreFile(folder, QStringLiteral("IMG_9.JPG"), std::nullopt, inTrash));
    QStringList tags;
    ASSERT_TRUE(FileTags::readTags(path, tags));
    EXPECT_EQ(tags, QStringList{QStringLiteral("紫色")});
    EXPECT_FALSE(QFile::exists(legacy)) << "no empty sidecar stays in the Trash";
  }
}

// A card's folder loaded twice, another program rewriting the sidecar in
// place between the loads, to the same size and moments later (a card's
// coarse times may not change): the second load shows its labels. Inside one
// folder read, a label we write shows in the reads after it.
TEST(TagsBetweenOurSteps, AFolderLoadShowsTheSidecarAsItIsNow) {
  using CardLabels::Kind;
  for (const Kind kind : {Kind::tmpfs, Kind::exfat}) {
    SCOPED_TRACE(CardLabels::kindName(kind));
    CardLabels::Card card(kind, 16 << 20);
    if (!card.usable()) continue;
    const QString folder = card.folder(QStringLiteral("DCIM"));
    const QStringList names = CardLabels::writePictures(folder, 6, [](int) { return true; });
    QELModeState state;
    state.originalFolderPath = folder;
    state.imageFiles = names;
    const auto load = [&state] {
      Culling::readAllTags(state, {Culling::TagFolder::folderPath, Culling::When::now, nullptr, std::nullopt});
      return state.fileTags.get();
    };
    EXPECT_EQ(load().value(names[0]), QStringList{QStringLiteral("红色")});

    QFile sidecar(folder + QLatin1Char('/') + QLatin1String(FileTags::kSidecarName));
    ASSERT_TRUE(sidecar.open(QIODevice::ReadWrite));
    QByteArray bytes = sidecar.readAll();
    bytes.replace(QStringLiteral("红色").toUtf8(), "\x01").replace(QStringLiteral("蓝色").toUtf8(), QStringLiteral("红色").toUtf8());
    bytes.replace("\x01", QStringLiteral("蓝色").toUtf8());
    ASSERT_TRUE(sidecar.seek(0));
    ASSERT_EQ(sidecar.write(bytes), bytes.size());
    sidecar.close();
    const QMap<QString, QStringList> after = load();
    for (int i = 1; i <= 6; ++i)
      EXPECT_EQ(after.value(names[i - 1]), QStringList{CardLabels::labelFor(i + 1)}) << names[i - 1].toStdString();

    const FileTags::FolderRead together;
    const QString first = folder + QLatin1Char('/') + names[0];
    EXPECT_EQ(CardLabels::tagsAt(first), QStringList{QStringLiteral("蓝色")});
    ASSERT_TRUE(FileTags::writeTags(first, {QStringLiteral("绿色")}));
    EXPECT_EQ(CardLabels::tagsAt(first), QStringList{QStringLiteral("绿色")});
  }
}

// Another program renames a labelled file on a card: the folder's next read
// keeps the sidecar's entry as it is (nothing is dropped on a guess) and says
// once in the log that no file has its name.
TEST(TagsBetweenOurSteps, ALabelWhoseFileAnotherProgramRenamedIsKeptAndTold) {
  CardLabels::Card card(CardLabels::Kind::tmpfs, 16 << 20);
  if (!card.usable()) GTEST_SKIP();
  const QString folder = card.folder(QStringLiteral("DCIM"));
  const QStringList names = CardLabels::writePictures(folder, 2, [](int) { return true; });
  const QString sidecar = folder + QLatin1Char('/') + QLatin1String(FileTags::kSidecarName);
  const QByteArray before = TestSupport::readBytes(sidecar);
  ASSERT_TRUE(QFile::rename(folder + QLatin1Char('/') + names[0], folder + QStringLiteral("/renamed.jpg")));

  TestSupport::LogCapture log;
  const auto readFolder = [&] {
    // A folder load's read, on a worker as the load makes it.
    std::thread([&] {
      const FileTags::FolderRead together;
      QStringList tags;
      EXPECT_TRUE(FileTags::readTags(folder + QLatin1Char('/') + names[1], tags));
    }).join();
  };
  readFolder();
  readFolder();
  QStringList told;
  for (const QString& line : log.lines())
    if (line.contains(QStringLiteral("保留原样"))) told << line;
  ASSERT_EQ(told.size(), 1) << told.join('\n').toStdString();
  EXPECT_TRUE(told[0].contains(names[0])) << told[0].toStdString();
  EXPECT_EQ(TestSupport::readBytes(sidecar), before) << "the entry stays where it was";
}

namespace {

// Where the file holding `bytes` is now under `folder`, or empty.
QString whereIs(const QString& folder, const QByteArray& bytes) {
  QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (TestSupport::readBytes(path) == bytes) return path;
  }
  return {};
}

// A card that can be pulled out and put back, or none here (`why`).
struct ReplugCard {
  explicit ReplugCard(TestSupport::SmallVolume::Kind kind) : volume(kind, 8 << 20, TestSupport::SmallVolume::Replug::yes) {
    if (kind == TestSupport::SmallVolume::Kind::tmpfs) refusing.emplace();
  }
  TestSupport::SmallVolume volume;
  std::optional<TestSupport::CardWithoutXattrs> refusing;
};

}  // namespace

// A grouping stopped by a pulled card leaves the labels it wrote ahead; once
// the card is back they stand for the moved files only while the person
// leaves those labels alone: a label removed since never comes back, through
// a second grouping or the clean-up, and nothing is left under a name no file has.
TEST(TagsBetweenOurSteps, APlannedLabelNeverOutlivesItsPlan) {
  for (const auto kind : {TestSupport::SmallVolume::Kind::tmpfs, TestSupport::SmallVolume::Kind::exfat}) {
    SCOPED_TRACE(kind == TestSupport::SmallVolume::Kind::tmpfs ? "tmpfs card" : "exFAT card");
    ReplugCard card(kind);
    if (!card.volume.ok()) continue;
    const QString folder = card.volume.path() + QStringLiteral("/DCIM");
    QDir().mkpath(folder);
    QList<QByteArray> contents;
    QMap<int, QStringList> labels;
    for (int i = 1; i <= 6; ++i) {
      contents << QByteArray(100 + i, char('a' + i));
      const QString path = betweenFile(folder, QStringLiteral("IMG_%1.JPG").arg(i), contents.last());
      ASSERT_TRUE(FileTags::writeTags(path, {QStringLiteral("红色")}));
      labels[i - 1] = {QStringLiteral("红色")};
    }
    const auto stopped = EDIT1_NAMEWORK::groupFiles(folder, std::nullopt, [&](int done, int total) {
      if (total == 6 && done == 2) card.volume.pull();
    });
    ASSERT_TRUE(stopped.errorMessage);
    ASSERT_TRUE(card.volume.putBack());

    const auto expectLabels = [&](const char* when) {
      for (int i = 0; i < 6; ++i) {
        const QString path = whereIs(folder, contents[i]);
        ASSERT_FALSE(path.isEmpty()) << when << " picture " << i;
        QStringList tags;
        ASSERT_TRUE(FileTags::readTags(path, tags));
        EXPECT_EQ(tags, labels[i]) << when << ": " << path.toStdString();
      }
    };
    // The person takes the label off one file that moved and one that did not.
    for (const int i : {0, 4}) {
      ASSERT_TRUE(press(whereIs(folder, contents[i]), QStringLiteral("红色")));
      labels[i] = {};
    }
    expectLabels("after the stopped grouping");
    ASSERT_FALSE(EDIT1_NAMEWORK::groupFiles(folder, std::nullopt).errorMessage);
    expectLabels("after grouping again");
    ASSERT_FALSE(EDIT1_NAMEWORK::cleanGroupPrefixes(folder, std::nullopt).errorMessage);
    expectLabels("after the clean-up");
    QStringList names = QDir(folder).entryList(QDir::Files);
    for (const QString& key : sidecarOf(folder).keys())
      EXPECT_TRUE(names.contains(key)) << "an entry under a name no file has: " << key.toStdString();
  }
}

// A file we trashed on a card and another tool put back has its label through
// the entry it left; the label goes under its name before the file first
// changes (a rotation), so it stays.
TEST(TagsBetweenOurSteps, ALabelFoundBackOutlivesTheFilesFirstChange) {
  TestSupport::CardWithoutXattrs card;
  const QString folder = TestSupport::smallJpegFolder(TestSupport::makeTempDir("between-rotate"), {"IMG_1.jpg"});
  const QString path = folder + QStringLiteral("/IMG_1.jpg");
  ASSERT_TRUE(FileTags::writeTags(path, {QStringLiteral("红色")}));
  const auto [deleted, inTrash] = FileDeleteService().deleteFile(QStringLiteral("IMG_1.jpg"), folder, std::nullopt);
  ASSERT_TRUE(deleted && inTrash);
  restoreByAnotherTool(inTrash->toLocalFile(), path);

  ImageRotateService::Failure why = ImageRotateService::Failure::none;
  ASSERT_TRUE(ImageRotateService::shared().rotateLeft(folder, QStringLiteral("IMG_1.jpg"), std::nullopt, {}, &why))
      << ImageRotateService::failureText(why).toStdString();
  QStringList tags;
  ASSERT_TRUE(FileTags::readTags(path, tags));
  EXPECT_EQ(tags, QStringList{QStringLiteral("红色")});
  EXPECT_EQ(sidecarOf(folder).keys(), QStringList{QStringLiteral("IMG_1.jpg")}) << "no entry left behind";
}

// A file we trashed on a card, then its folder (or a folder above it) trashed
// as a whole, and another tool putting the file back alone into a folder it
// makes again: the label the file left in its folder went to the Trash with
// the folder, and is found there. Our next change makes it the file's own, so
// a label removed later stays removed; on a full card that change is refused
// and the label stays in the trashed copy.
TEST(TagsBetweenOurSteps, ALabelLeftInAFolderTrashedAfterItsFileComesBackWithTheFile) {
  using CardLabels::Card;
  using CardLabels::Kind;
  const struct Row {
    const char* what;
    bool parent;  // the folder above the file's is trashed
    bool full;    // the card is full when the file comes back
  } rows[] = {{"its folder trashed", false, false},
              {"the folder above trashed", true, false},
              {"its folder trashed, the card full", false, true}};
  for (const Kind kind : {Kind::tmpfs, Kind::exfat}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(CardLabels::kindName(kind)) + ", " + row.what);
      Card card(kind, 8 << 20);
      if (!card.usable()) continue;
      const QString folder = card.folder(QStringLiteral("shoot/day2"));
      const QString path = betweenFile(folder, QStringLiteral("IMG_1.jpg"), "first");
      ASSERT_TRUE(FileTags::writeTags(path, {QStringLiteral("红色")}));
      // On the full card the trashed copy holds this label alone: its sidecar would go as a whole.
      if (!row.full) {
        const QString other = betweenFile(folder, QStringLiteral("IMG_2.jpg"), "second");
        ASSERT_TRUE(FileTags::writeTags(other, {QStringLiteral("蓝色")}));
      }
      const auto [deleted, inTrash] = FileDeleteService().deleteFile(QStringLiteral("IMG_1.jpg"), folder, std::nullopt);
      ASSERT_TRUE(deleted && inTrash);
      const auto folderInTrash = Trash::moveToTrash(row.parent ? QFileInfo(folder).absolutePath() : folder);
      ASSERT_TRUE(folderInTrash);
      const QString trashedCopy = row.parent ? *folderInTrash + QStringLiteral("/day2") : *folderInTrash;
      ASSERT_TRUE(QDir().mkpath(folder));
      restoreByAnotherTool(inTrash->toLocalFile(), path);

      QStringList tags;
      ASSERT_TRUE(FileTags::readTags(path, tags));
      EXPECT_EQ(tags, QStringList{QStringLiteral("红色")});
      if (row.full) {
        card.volume.fill();
        QString why;
        EXPECT_FALSE(press(path, QStringLiteral("绿色"), &why));
        EXPECT_FALSE(why.isEmpty());
        card.volume.freeSpace();
        ASSERT_TRUE(FileTags::readTags(path, tags));
        EXPECT_EQ(tags, QStringList{QStringLiteral("红色")}) << "kept where it was when its new place was full";
      }
      ASSERT_TRUE(press(path, QStringLiteral("绿色")));
      ASSERT_TRUE(FileTags::readTags(path, tags));
      EXPECT_EQ(tags, (QStringList{QStringLiteral("红色"), QStringLiteral("绿色")}));
      EXPECT_EQ(sidecarOf(folder).keys(), QStringList{QStringLiteral("IMG_1.jpg")});
      EXPECT_EQ(sidecarOf(trashedCopy).keys(), row.full ? QStringList() : QStringList{QStringLiteral("IMG_2.jpg")})
          << "the label left the trashed copy when it came home; the other file's stays for the folder's way back";
      ASSERT_TRUE(press(path, QStringLiteral("红色")));
      ASSERT_TRUE(FileTags::readTags(path, tags));
      EXPECT_EQ(tags, QStringList{QStringLiteral("绿色")});
    }
  }
}

// A file we trashed on a card and another tool put back has its label through
// the entry it left. The first time we see it back (a folder read, a label
// read) the label goes under its name, so another program's later edit of
// the picture keeps it.
TEST(TagsBetweenOurSteps, ALabelFoundBackIsSettledWhenFirstSeen) {
  enum class Seen { folderRead, labelRead };
  for (const auto kind : {CardLabels::Kind::tmpfs, CardLabels::Kind::exfat})
  for (const Seen seen : {Seen::folderRead, Seen::labelRead}) {
    SCOPED_TRACE(seen == Seen::folderRead ? "folder read" : "label read");
    SCOPED_TRACE(CardLabels::kindName(kind));
    CardLabels::Card card(kind, 16 << 20);
    if (!card.usable()) continue;
    const QString folder = card.folder(QStringLiteral("DCIM"));
    const QString path = betweenFile(folder, QStringLiteral("IMG_1.JPG"), "picture");
    betweenFile(folder, QStringLiteral("IMG_2.JPG"), "second");
    ASSERT_TRUE(FileTags::writeTags(path, {QStringLiteral("红色")}));
    const auto [deleted, inTrash] = FileDeleteService().deleteFile(QStringLiteral("IMG_1.JPG"), folder, std::nullopt);
    ASSERT_TRUE(deleted && inTrash);
    restoreByAnotherTool(inTrash->toLocalFile(), path);

    if (seen == Seen::folderRead) {
      QELModeState state;
      state.originalFolderPath = folder;
      state.imageFiles = QStringList{QStringLiteral("IMG_1.JPG"), QStringLiteral("IMG_2.JPG")};
      Culling::readAllTags(state, {});
      ASSERT_TRUE(TestSupport::waitUntil([&] { return state.fileTags->contains(QStringLiteral("IMG_1.JPG")); }));
    } else {
      QStringList tags;
      std::thread worker([&] { FileTags::readTags(path, tags); });
      worker.join();
      ASSERT_EQ(tags, QStringList{QStringLiteral("红色")});
    }
    EXPECT_TRUE(TestSupport::waitUntil([&] { return sidecarOf(folder).contains(QStringLiteral("IMG_1.JPG")); }))
        << QJsonDocument(sidecarOf(folder)).toJson().toStdString();

    // Another program saves the picture: its size and time change.
    QFile edit(path);
    ASSERT_TRUE(edit.open(QIODevice::Append) && edit.write(" edited") > 0);
    edit.close();
    QStringList tags;
    ASSERT_TRUE(FileTags::readTags(path, tags));
    EXPECT_EQ(tags, QStringList{QStringLiteral("红色")});
  }
}
