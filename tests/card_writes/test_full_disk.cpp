// Every writer of ours on a full disk (a small tmpfs) and on a full exFAT
// card: it either does its work and what it says is on disk, or it says
// "磁盘已满" and nothing that was there is lost or left half-written.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <functional>
#include <memory>
#include <optional>

#include "SmallVolume.h"
#include "TestSupport.h"
#include "TestThread.h"
#include "analysis/vision/VisionIndexService.h"
#include "cards/CardImportService.h"
#include "favourites/FavourManager.h"
#include "favourites/LocalDatabaseManager.h"
#include "platform/FileTags.h"
#include "platform/ImageSource.h"
#include "platform/UserDefaults.h"
#include "report/AssistantReportFile.h"
#include "services/files/FileDeleteService.h"
#include "services/files/TagOperationService.h"
#include "services/images/ImageRotateService.h"

namespace {

using DiskKind = TestSupport::SmallVolume::Kind;

// What one writer's row works on; the row keeps its own objects here.
struct Place {
  QString root;    // the volume
  QString folder;  // root/DCIM, with "a.jpg" (labelled 蓝色) and "b.jpg"
  // Declared before favourites, which is built on *database: members are destroyed in reverse
  // order, so the manager goes before the database it uses.
  std::unique_ptr<LocalDatabaseManager> database;
  std::unique_ptr<FavourManager> favourites;
  std::unique_ptr<UserDefaults> defaults;
  std::optional<QUrl> trashed;
  QByteArray before;  // a file's bytes before the write
  QString card;       // an import's card, off the volume
  QString path(const QString& name) const { return folder + QLatin1Char('/') + name; }
};

// What the writer itself reported. The text counts only when done is false: it must then contain
// "磁盘已满", and check compares the disk with done.
struct Said {
  bool done = false;
  QString text;
};

// One row of the test. An empty prepare is skipped; write and check run for each row, and check
// has to cope with both answers, since a writer may succeed on a full disk or be refused.
struct Writer {
  const char* name;
  std::function<void(Place&)> prepare;  // with room
  std::function<Said(Place&)> write;    // on the full disk
  std::function<void(Place&, const Said&)> check;  // still full: the disk holds what was said
};

QStringList fullDiskTags(const QString& path) {
  QStringList tags;
  EXPECT_TRUE(FileTags::readTags(path, tags)) << path.toStdString();
  return tags;
}

// Temporaries of ours anywhere on the volume: none may stay after a write.
QStringList leftovers(const QString& root) {
  QStringList found;
  // Hidden makes the walk list dot files and enter dot folders, which it would otherwise pass
  // over.
  QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString name = QFileInfo(it.next()).fileName();
    if (name.contains(QStringLiteral(".qeltmp-")) || name.contains(QStringLiteral(".qelcopy-")) ||
        name.contains(QStringLiteral(".qel-backup-")))
      found << it.filePath();
  }
  return found;
}

// Turns the callback into a plain answer: outcome stays empty until the service reports, and the
// wait ends then or after 60 seconds. "no answer" lacks "磁盘已满", so a run that never reports fails
// the test and cannot pass for a refusal.
Said waitForIndex(const QString& folder) {
  std::optional<VisionIndexService::Outcome> outcome;
  VisionIndexService::shared().generateIndex({}, folder, [&](const VisionIndexService::Outcome& o) { outcome = o; });
  if (!TestSupport::waitUntil([&] { return outcome.has_value(); }, 60000)) return {false, QStringLiteral("no answer")};
  return {outcome->succeeded(), outcome->errorMessage};
}

Said waitForImport(Place& p) {
  CardImportService service;
  // The scan runs here, with the volume already full; its source, the card, lies outside the
  // volume, so filling the volume leaves the pictures to import as they were.
  const auto info = CardImportService::scanNewFiles(p.card, p.root + QStringLiteral("/Studio"));
  std::optional<bool> ok;
  QString error;
  service.importFiles(p.root + QStringLiteral("/Studio"), 1, CardImportService::RollChoice::newRoll, info.jpgFiles,
                      info.rawFiles, info.videoFiles, {}, {}, [&](bool done, const QString& why) {
                        ok = done;
                        error = why;
                      });
  if (!TestSupport::waitUntil([&] { return ok.has_value(); }, 60000)) return {false, QStringLiteral("no answer")};
  return {*ok, error};
}

const std::vector<Writer>& writers() {
  // Built once and used for both disks. The rows' lambdas capture nothing and keep their state in
  // the Place they are given, so no run sees what an earlier one left.
  static const std::vector<Writer> list{
      {"标签", {},
       [](Place& p) {
         Said s;
         s.done = TagOperationService::shared().addSystemTag(QUrl::fromLocalFile(p.path("a.jpg")),
                                                              QUrl::fromLocalFile(p.folder), QStringLiteral("红色"), &s.text);
         return s;
       },
       [](Place& p, const Said& s) {
         // The whole list is compared, order included: 蓝色 then 红色 after a success, 蓝色 alone after
         // a refusal. A label lost, doubled or half added fails either way.
         EXPECT_EQ(fullDiskTags(p.path("a.jpg")),
                   s.done ? (QStringList{QStringLiteral("蓝色"), QStringLiteral("红色")}) : QStringList{QStringLiteral("蓝色")});
       }},
      {"旋转", [](Place& p) { p.before = TestSupport::readBytes(p.path("b.jpg")); },
       [](Place& p) {
         ImageRotateService::Failure why = ImageRotateService::Failure::none;
         const bool done = ImageRotateService::shared().rotateLeft(p.folder, QStringLiteral("b.jpg"), std::nullopt, {}, &why);
         return Said{done, ImageRotateService::failureText(why)};
       },
       [](Place& p, const Said& s) {
         if (s.done) {
           // The turn is looked for in the orientation property, where 8 is the EXIF value for a
           // picture shown a quarter turn to the left.
           EXPECT_EQ(ImageSource::readProperties(p.path("b.jpg")).orientation, 8);
         } else {
           EXPECT_EQ(TestSupport::readBytes(p.path("b.jpg")), p.before);
         }
       }},
      {"收藏",
       [](Place& p) {
         p.database = std::make_unique<LocalDatabaseManager>(p.root + QStringLiteral("/fav.db"));
         p.favourites = std::make_unique<FavourManager>(*p.database);
         p.favourites->createTableIfNeeded();
         QString why;
         // Saved while there is room, so that the refused write has an earlier record it could
         // lose.
         ASSERT_TRUE(p.favourites->saveFavour(p.path("a.jpg"), QStringLiteral("a.jpg"), true, std::nullopt, &why))
             << why.toStdString();
       },
       [](Place& p) {
         Said s;
         s.done = p.favourites->saveFavour(p.path("b.jpg"), QStringLiteral("b.jpg"), true, std::nullopt, &s.text);
         return s;
       },
       [](Place& p, const Said& s) {
         EXPECT_TRUE(p.favourites->fetchRecord(p.path("a.jpg")).has_value());
         EXPECT_EQ(p.favourites->fetchRecord(p.path("b.jpg")).has_value(), s.done);
       }},
      {"设置",
       [](Place& p) {
         p.defaults = std::make_unique<UserDefaults>(p.root + QStringLiteral("/defaults.plist"));
         p.defaults->set(QStringLiteral("before"), 1);
         ASSERT_TRUE(p.defaults->flush());
       },
       [](Place& p) {
         p.defaults->set(QStringLiteral("after"), 2);
         Said s;
         s.done = p.defaults->flush(&s.text);
         return s;
       },
       [](Place& p, const Said& s) {
         // Read by a new object from the file: p.defaults was given "after" in memory before the
         // flush, so asking it would not show what reached the disk.
         const UserDefaults reread(p.root + QStringLiteral("/defaults.plist"));
         EXPECT_TRUE(reread.contains(QStringLiteral("before")));
         EXPECT_EQ(reread.contains(QStringLiteral("after")), s.done);
       }},
      {"报告", {},
       [](Place& p) {
         const auto saved = AssistantReportFile::save(AssistantReportData{}, p.folder, {QStringLiteral("a.jpg")});
         // This row borrows before for the path of the saved report, as UTF-8, so that check can
         // look for that very file.
         p.before = saved.path.toUtf8();
         return Said{saved.ok(), saved.error};
       },
       [](Place& p, const Said& s) {
         if (s.done) {
           EXPECT_TRUE(QFile::exists(QString::fromUtf8(p.before)));
         } else {
           EXPECT_TRUE(QDir(p.root).entryList({QStringLiteral("report_*")}, QDir::Files | QDir::Hidden).isEmpty());
         }
       }},
      {"索引", {}, [](Place& p) { return waitForIndex(p.folder); },
       [](Place& p, const Said& s) {
         // A missing _index folder gives an empty list too, so a refused run passes whether or not
         // it got as far as making the folder.
         const QStringList written = QDir(p.root + QStringLiteral("/_index")).entryList({QStringLiteral("vision_index_*")});
         EXPECT_EQ(!written.isEmpty(), s.done) << written.join(' ').toStdString();
       }},
      {"导入",
       [](Place& p) {
         p.card = TestSupport::makeTempDir(QStringLiteral("import-card"));
         QDir().mkpath(p.card + QStringLiteral("/DCIM/100CANON"));
         ASSERT_TRUE(TestSupport::writeBytes(p.card + QStringLiteral("/DCIM/100CANON/IMG_0001.JPG"), QByteArray(64 << 10, 'j')));
       },
       waitForImport,
       [](Place& p, const Said& s) {
         const QString copy = p.root + QStringLiteral("/Studio/roll01/JPG/IMG_0001.JPG");
         // QFileInfo gives size 0 for a file that is not there, so a refusal expects 0 and a
         // success all 65536 bytes. An empty copy would also give 0; the roll01 check below rules
         // that out.
         EXPECT_EQ(QFileInfo(copy).size(), s.done ? 64 << 10 : 0) << "a copy is whole or not there";
         // A refused import leaves no empty roll behind it.
         if (!s.done) {
           EXPECT_FALSE(QFileInfo::exists(p.root + QStringLiteral("/Studio/roll01")));
         }
       }},
      {"删除", {},
       [](Place& p) {
         Said s;
         const auto [done, inTrash] = FileDeleteService().deleteFile(QStringLiteral("a.jpg"), p.folder, std::nullopt, &s.text);
         s.done = done;
         p.trashed = inTrash;
         return s;
       },
       [](Place& p, const Said& s) {
         EXPECT_EQ(QFile::exists(p.path("a.jpg")), !s.done);
         if (!s.done) {
           // A refused delete must leave the label as well as the file.
           EXPECT_EQ(fullDiskTags(p.path("a.jpg")), QStringList{QStringLiteral("蓝色")});
         }
       }},
      {"恢复",
       [](Place& p) {
         const auto [done, inTrash] = FileDeleteService().deleteFile(QStringLiteral("a.jpg"), p.folder, std::nullopt);
         // Both are needed: the restore below is handed the trash URL kept here.
         ASSERT_TRUE(done && inTrash);
         p.trashed = inTrash;
       },
       [](Place& p) {
         Said s;
         s.done = FileDeleteService().restoreFile(p.folder, QStringLiteral("a.jpg"), std::nullopt, p.trashed, &s.text);
         return s;
       },
       [](Place& p, const Said& s) {
         // After a refusal nothing may stand at the old name, not even part of the picture.
         EXPECT_EQ(QFile::exists(p.path("a.jpg")), s.done);
         if (s.done) {
           EXPECT_EQ(fullDiskTags(p.path("a.jpg")), QStringList{QStringLiteral("蓝色")});
         }
       }},
  };
  return list;
}

}  // namespace

TEST(FullDisk, EveryWriterTellsTheTruthAndLosesNothing) {
  const TestThread::KnownGuiThreadBlock known(
      "VisionIndexService reads the free memory as a run starts and lets its pool go on the GUI thread");
  for (const DiskKind kind : {DiskKind::tmpfs, DiskKind::exfat}) {
    SCOPED_TRACE(kind == DiskKind::tmpfs ? "full tmpfs" : "full exFAT card");
    for (const Writer& writer : writers()) {
      SCOPED_TRACE(writer.name);
      // A new volume for each writer, so none meets another's files: 512 KiB (524288 bytes) for
      // tmpfs, 8 MiB (8388608 bytes) for exFAT.
      TestSupport::SmallVolume volume(kind, kind == DiskKind::tmpfs ? 512 << 10 : 8 << 20);
      if (!volume.ok()) {
        std::cout << "[  SKIPPED ] " << volume.why().toStdString() << std::endl;
        // Leaves only the loop over writers: the rest of this kind is skipped and the next kind
        // still gets its turn.
        break;
      }
      // Declared after volume, so it is destroyed first: the database and defaults objects working
      // on the volume are gone before the volume object is.
      Place place;
      place.root = volume.path();
      place.folder = place.root + QStringLiteral("/DCIM");
      ASSERT_TRUE(QDir().mkpath(place.folder));
      QImage picture(64, 48, QImage::Format_RGB32);
      picture.fill(Qt::darkCyan);
      ASSERT_TRUE(picture.save(place.path("a.jpg"), "JPEG"));
      ASSERT_TRUE(picture.save(place.path("b.jpg"), "JPEG"));
      ASSERT_TRUE(FileTags::writeTags(place.path("a.jpg"), {QStringLiteral("蓝色")}));
      if (writer.prepare) writer.prepare(place);
      // Everything that needs room, the pictures, the label and prepare, has to come before this.
      // Nothing is freed afterwards, so write, check and the search for leftovers all meet the
      // full disk.
      volume.fill();
      const Said said = writer.write(place);
      // Success is accepted without a message; only a refusal has to name the full disk, and any
      // other error text fails.
      if (!said.done) {
        EXPECT_TRUE(said.text.contains(QStringLiteral("磁盘已满"))) << said.text.toStdString();
      }
      writer.check(place, said);
      EXPECT_TRUE(leftovers(place.root).isEmpty()) << leftovers(place.root).join(' ').toStdString();
    }
  }
}
