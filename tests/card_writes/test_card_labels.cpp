// Labels on a card (kept in the folders' sidecars) through every operation
// that moves or copies files: carried on a card with room, told and kept on
// a full one, and kept when the card is pulled half-way.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <iostream>
#include <optional>

#include "TestThread.h"
#include "CardLabelsFixture.h"
#include "analysis/vision/NameWork.h"
#include "platform/Bookmark.h"
#include "platform/FileAccess.h"
#include "services/culling/CullingOperations.h"
#include "state/QELModeState.h"
#include "services/files/FileDeleteService.h"
#include "tools/MergeFolders.h"
#include "tools/RawPick.h"
#include "tools/SplitTool.h"

QEL_TESTS_DRIVE_THE_ENGINE_OFF_THE_GUI_THREAD;

namespace {

using NW = EDIT1_NAMEWORK;
using CardLabels::Card;
using CardLabels::Kind;
using CardLabels::kindName;
using CardLabels::labelFor;
using CardLabels::sidecarKeys;
using CardLabels::tagsAt;
using CardLabels::writePictures;

constexpr int kPictures = 6;
bool labelledPicture(int number) { return number != 4; }  // one file without a label
QStringList labelsOfPicture(int number) { return labelledPicture(number) ? QStringList{labelFor(number)} : QStringList(); }

QString pictureName(int number) { return QStringLiteral("IMG_%1.JPG").arg(number, 4, 10, QLatin1Char('0')); }

// The one file in `folder` whose name ends in "_" + name (a grouping's new name).
QString groupedPath(const QString& folder, const QString& name) {
  const QStringList found = QDir(folder).entryList({QStringLiteral("_G*_") + name}, QDir::Files);
  return found.size() == 1 ? folder + QLatin1Char('/') + found.first() : QString();
}

MergeFolders::Result mergedOnCard(const QString& source, const QString& output) {
  QObject context;
  std::optional<MergeFolders::Result> result;
  MergeFolders::runAsync(source, output, MergeFolders::defaultNamingFormat(), &context, {},
                         [&](const MergeFolders::Result& r) { result = r; });
  if (!TestSupport::waitUntil([&] { return result.has_value(); }, 60000)) {
    MergeFolders::Result none;
    none.error = QStringLiteral("no answer");
    return none;
  }
  return *result;
}

// An operation of ours that moves or copies the pictures of `folder`.
struct Operation {
  const char* name;
  // Done on the card while it has room (a clean-up needs a grouping first).
  std::function<void(const QString& folder)> prepare;
  // The run; what it says to the person.
  std::function<QString(const QString& folder)> run;
  // Where picture `name` is, or its copy, after a run that carried it.
  std::function<QString(const QString& folder, const QString& name)> placeOf;
};

QString cardRoot(const QString& folder) { return QFileInfo(folder).absolutePath(); }

const std::vector<Operation>& operations() {
  static const std::vector<Operation> list{
      {"文件名分组", {},
       [](const QString& folder) { return NW::groupFiles(folder, std::nullopt).errorMessage.value_or(QString()); },
       groupedPath},
      {"清理前缀", [](const QString& folder) { ASSERT_FALSE(NW::groupFiles(folder, std::nullopt).errorMessage); },
       [](const QString& folder) {
         return NW::cleanGroupPrefixes(folder, std::nullopt).errorMessage.value_or(QString());
       },
       [](const QString& folder, const QString& name) { return folder + QLatin1Char('/') + name; }},
      {"分割", {}, [](const QString& folder) { return SplitTool::statusText(SplitTool::run(folder)); },
       [](const QString& folder, const QString& name) { return folder + QStringLiteral("/JPG/") + name; }},
      {"合并", [](const QString& folder) { QDir().mkpath(cardRoot(folder) + QStringLiteral("/merged")); },
       [](const QString& folder) {
         return MergeFolders::doneText(mergedOnCard(folder, cardRoot(folder) + QStringLiteral("/merged")));
       },
       [](const QString& folder, const QString& name) {
         return cardRoot(folder) + QStringLiteral("/merged/root-") + name;
       }},
      {"RAW 挑选", [](const QString& folder) { QDir().mkpath(RawPick::targetFolder(folder)); },
       [](const QString& folder) {
         QStringList files;
         for (int i = 1; i <= kPictures; ++i) files << folder + QLatin1Char('/') + pictureName(i);
         const RawPick::Result result = RawPick::run(folder, files);
         return result.messages.join(QLatin1Char('\n'));
       },
       [](const QString& folder, const QString& name) { return RawPick::targetFolder(folder) + QLatin1Char('/') + name; }},
  };
  return list;
}

// The label of every labelled picture is still on the card: at the file, or
// under its old name in its folder's sidecar.
void expectNothingLost(const QString& folder, const Operation& op) {
  for (int i = 1; i <= kPictures; ++i) {
    if (!labelledPicture(i)) continue;
    const QString name = pictureName(i);
    const QString place = op.placeOf(folder, name);
    QStringList atFile;
    if (!place.isEmpty() && QFile::exists(place)) FileTags::readTags(place, atFile);
    bool underOldName = false;  // the name itself, or the one a grouping gave it
    for (const QString& key : sidecarKeys(folder))
      underOldName = underOldName || key == name || key.endsWith(QLatin1Char('_') + name);
    EXPECT_TRUE(atFile == QStringList{labelFor(i)} || underOldName) << op.name << ": " << name.toStdString();
  }
}

}  // namespace

// On a card with room every operation carries the labels to the new names
// or the copies, and keeps nothing of ours inside the Trash.
TEST(CardLabels, EveryOperationCarriesTheLabels) {
  for (const Kind kind : {Kind::tmpfs, Kind::exfat}) {
    SCOPED_TRACE(kindName(kind));
    Card card(kind, 16 << 20);
    if (!card.usable()) continue;
    for (const Operation& op : operations()) {
      SCOPED_TRACE(op.name);
      const QString folder = card.folder(QString::fromUtf8(op.name) + QStringLiteral("/DCIM"));
      writePictures(folder, kPictures, labelledPicture);
      if (op.prepare) op.prepare(folder);
      const QString said = op.run(folder);
      EXPECT_FALSE(said.contains(QStringLiteral("标签未能"))) << said.toStdString();
      for (int i = 1; i <= kPictures; ++i) {
        const QString place = op.placeOf(folder, pictureName(i));
        ASSERT_TRUE(QFile::exists(place)) << place.toStdString();
        EXPECT_EQ(tagsAt(place), labelsOfPicture(i)) << place.toStdString();
      }
    }
  }
}

// A full card: the files move (a rename needs no room) but their labels
// cannot follow. Every operation says so with the reason, and no label is
// lost: each stays under its old name, and a grouping's clean-up, once there
// is room again, finds them all.
TEST(CardLabels, OnAFullCardEveryOperationSaysWhichLabelsStayedAndLosesNone) {
  for (const Kind kind : {Kind::tmpfs, Kind::exfat}) {
    SCOPED_TRACE(kindName(kind));
    for (const Operation& op : operations()) {
      SCOPED_TRACE(op.name);
      Card card(kind, kind == Kind::tmpfs ? 256 << 10 : 8 << 20);
      if (!card.usable()) break;
      const QString folder = card.folder(QStringLiteral("DCIM"));
      writePictures(folder, kPictures, labelledPicture);
      if (op.prepare) op.prepare(folder);
      card.volume.fill();
      const QString said = op.run(folder);
      EXPECT_TRUE(said.contains(QStringLiteral("磁盘已满"))) << said.toStdString();
      expectNothingLost(folder, op);
      card.volume.freeSpace();
      if (QString::fromUtf8(op.name) != QStringLiteral("文件名分组")) continue;
      EXPECT_TRUE(said.contains(QStringLiteral("5 个文件的标签未能随文件移动：磁盘已满"))) << said.toStdString();
      ASSERT_FALSE(NW::cleanGroupPrefixes(folder, std::nullopt).errorMessage);
      for (int i = 1; i <= kPictures; ++i)
        EXPECT_EQ(tagsAt(folder + QLatin1Char('/') + pictureName(i)), labelsOfPicture(i));
    }
  }
}

// The card pulled out half-way through a grouping: the run stops and says the
// card went (not that each file is missing), and once it is back every file,
// renamed or not, has its label.
TEST(CardLabels, ACardPulledMidGroupingKeepsEveryLabelAndSaysTheCardWent) {
  for (const Kind kind : {Kind::tmpfs, Kind::exfat}) {
    SCOPED_TRACE(kindName(kind));
    Card card(kind, 16 << 20);
    if (!card.usable()) continue;
    const int count = kind == Kind::tmpfs ? 300 : 60;
    const QString folder = card.folder(QStringLiteral("DCIM"));
    const QStringList names = writePictures(folder, count, [](int) { return true; });
    const auto outcome = NW::groupFiles(folder, std::nullopt, [&](int done, int total) {
      if (total == count && done == count / 3) card.volume.pull();
    });
    ASSERT_TRUE(outcome.errorMessage);
    EXPECT_TRUE(outcome.errorMessage->contains(QStringLiteral("存储卡已被移除"))) << outcome.errorMessage->toStdString();
    EXPECT_FALSE(outcome.errorMessage->contains(QStringLiteral("文件已不存在"))) << outcome.errorMessage->toStdString();
    EXPECT_FALSE(outcome.errorMessage->contains(QStringLiteral("标签未能"))) << "the labels went ahead of the renames";
    EXPECT_EQ(outcome.renamed, count / 3);

    const QString back = card.volume.held() + QStringLiteral("/DCIM");
    int renamed = 0;
    for (int i = 1; i <= count; ++i) {
      QString place = back + QLatin1Char('/') + names[i - 1];
      if (!QFile::exists(place)) {
        place = groupedPath(back, names[i - 1]);
        ++renamed;
      }
      ASSERT_FALSE(place.isEmpty()) << names[i - 1].toStdString();
      EXPECT_EQ(tagsAt(place), QStringList{labelFor(i)}) << place.toStdString();
    }
    EXPECT_EQ(renamed, count / 3);
  }
}

// A label key on a folder whose card was pulled out says the card went, not
// that the folder was deleted or moved, whichever way the mode treats a
// bookmark that no longer resolves.
TEST(CardLabels, ALabelKeyOnAPulledCardSaysTheCardWent) {
  for (const Kind kind : {Kind::tmpfs, Kind::exfat}) {
    for (const auto onFailure : {Culling::OnBookmarkFailure::giveUp, Culling::OnBookmarkFailure::useFolderPath}) {
      SCOPED_TRACE(kindName(kind));
      Card card(kind, 4 << 20);
      if (!card.usable()) continue;
      const QString folder = card.folder(QStringLiteral("DCIM"));
      const QStringList names = writePictures(folder, 2, [](int) { return false; });
      QELModeState state;
      state.originalFolderPath = folder;
      state.folderBookmarkData = Bookmark::create(folder);
      state.imageFiles = names;
      state.selectedImageIndex = 0;
      card.volume.pull();

      Culling::LabelOptions options;
      options.onBookmarkFailure = onFailure;
      bool done = false;
      std::optional<QString> error;
      Culling::toggleLabel(state, ImageAnnotation::Color::red, options, [&](const std::optional<QString>& e) {
        error = e;
        done = true;
      });
      ASSERT_TRUE(TestSupport::waitUntil([&] { return done; }));
      ASSERT_TRUE(error);
      EXPECT_TRUE(error->contains(QStringLiteral("存储卡已被移除"))) << error->toStdString();
      EXPECT_FALSE(error->contains(QStringLiteral("删除或移走"))) << error->toStdString();
      EXPECT_TRUE(tagsAt(card.volume.held() + QStringLiteral("/DCIM/") + names.first()).isEmpty());
    }
  }
}

// A merge on a card (the copies beside the source) cut by the card pulled out
// part-way: every copy made has its label on the card, or the merge names how
// many did not follow; and the copy that was cut leaves nothing of ours.
TEST(CardLabels, ACardPulledMidMergeKeepsTheCopiesLabelsOrTellsThem) {
  for (const Kind kind : {Kind::tmpfs, Kind::exfat}) {
    SCOPED_TRACE(kindName(kind));
    Card card(kind, 32 << 20);
    if (!card.usable()) continue;
    const int count = 600;
    const QString source = card.folder(QStringLiteral("DCIM"));
    // Labelled at once, as another program may: one sidecar write, not one per file.
    const QStringList names = writePictures(source, count, [](int) { return false; });
    QJsonObject labels;
    for (int i = 1; i <= count; ++i) labels.insert(names[i - 1], QJsonArray{labelFor(i)});
    ASSERT_TRUE(TestSupport::writeBytes(source + QLatin1Char('/') + QLatin1String(FileTags::kSidecarName),
                                        QJsonDocument(labels).toJson()));
    const QString output = card.folder(QStringLiteral("DCIM_MERGED"));
    const QString written = output + QLatin1Char('/') + QLatin1String(FileTags::kSidecarName);

    QObject context;
    std::optional<MergeFolders::Result> result;
    MergeFolders::runAsync(
        source, output, MergeFolders::defaultNamingFormat(), &context,
        [&](int done, int total) {
          // Pulled once some labels are on the card and more copies have landed since.
          if (total == count && done >= count / 3 && !card.volume.pulled() && QFile::exists(written))
            card.volume.pull();
        },
        [&](const MergeFolders::Result& r) { result = r; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return result.has_value(); }, 60000));
    ASSERT_TRUE(card.volume.pulled()) << "no label reached the card while the copies landed";
    const QString said = MergeFolders::doneText(*result);
    EXPECT_TRUE(said.contains(QStringLiteral("存储卡已被移除"))) << said.toStdString();
    ASSERT_GT(result->copied, 0);
    ASSERT_GT(result->failed, 0);

    const QString back = card.volume.held() + QStringLiteral("/DCIM_MERGED");
    int labelled = 0, missing = 0;
    for (int i = 1; i <= count; ++i) {
      const QString copy = back + QStringLiteral("/root-") + names[i - 1];
      if (!QFile::exists(copy)) continue;
      if (tagsAt(copy) == QStringList{labelFor(i)})
        ++labelled;
      else
        ++missing;
    }
    EXPECT_EQ(labelled + missing, result->copied);
    EXPECT_GT(labelled, 0) << "the labels of the copies made before the pull were written as they landed";
    if (missing) {
      EXPECT_TRUE(result->labels.startsWith(QStringLiteral("%1 个文件的标签未能随文件移动：存储卡已被移除（").arg(missing)))
          << said.toStdString();
    } else {
      EXPECT_EQ(result->labels, QString()) << said.toStdString();
    }
    EXPECT_TRUE(said.contains(result->labels)) << said.toStdString();
    EXPECT_TRUE(QDir(back).entryList({QStringLiteral("*.qelcopy-*")}, QDir::Files | QDir::Hidden).isEmpty());
  }
}

// The copy that the pull cuts: the card's path then leads nowhere, yet the
// copy's hidden temporary is taken off the card, not left for a later run.
TEST(CardLabels, ACopyCutByAPulledCardLeavesNoTemporary) {
  for (const Kind kind : {Kind::tmpfs, Kind::exfat}) {
    SCOPED_TRACE(kindName(kind));
    Card card(kind, 8 << 20);
    if (!card.usable()) continue;
    const QString folder = card.folder(QStringLiteral("DCIM"));
    writePictures(folder, 1, [](int) { return true; });
    FileAccess::CopyOptions options;
    options.progress = [&](qint64) {
      card.volume.pull();
      return true;
    };
    QString error;
    EXPECT_FALSE(FileAccess::copyFileNoReplace(folder + QStringLiteral("/IMG_0001.JPG"),
                                               folder + QStringLiteral("/copy.JPG"), options, &error));
    EXPECT_FALSE(error.isEmpty());
    const QStringList left = QDir(card.volume.held() + QStringLiteral("/DCIM")).entryList(QDir::Files | QDir::Hidden);
    EXPECT_TRUE(left.filter(QStringLiteral(".qelcopy-")).isEmpty()) << left.join(' ').toStdString();
    EXPECT_FALSE(left.contains(QStringLiteral("copy.JPG")));
  }
}

namespace {

// Attributes refused on the card alone, as on a FAT card beside a disk that keeps them.
class RefusedOnTheCard : public FileTags::XattrBackend {
 public:
  explicit RefusedOnTheCard(const QString& root) : m_prefix(QFile::encodeName(root) + '/') { FileTags::setBackend(this); }
  ~RefusedOnTheCard() override { FileTags::setBackend(nullptr); }
  RefusedOnTheCard(const RefusedOnTheCard&) = delete;
  RefusedOnTheCard& operator=(const RefusedOnTheCard&) = delete;
  int get(const QByteArray& path, const char* name, QByteArray& value) override {
    return path.startsWith(m_prefix) ? ENOTSUP : FileTags::systemBackend().get(path, name, value);
  }
  int set(const QByteArray& path, const char* name, const QByteArray& value) override {
    return path.startsWith(m_prefix) ? ENOTSUP : FileTags::systemBackend().set(path, name, value);
  }
  int remove(const QByteArray& path, const char* name) override {
    return path.startsWith(m_prefix) ? ENOTSUP : FileTags::systemBackend().remove(path, name);
  }

 private:
  QByteArray m_prefix;
};

}  // namespace

// Copies from a card to a disk that keeps attributes, the card pulled out
// while one copy was in flight: that copy stands, but its label, kept in the
// card's sidecar, could no longer be read. The operation hears of each label
// that did not follow and its text names them, whatever else it copied.
TEST(CardLabels, ACopyWhoseLabelWentWithThePulledCardIsNamed) {
  for (const Kind kind : {Kind::tmpfs, Kind::exfat}) {
    SCOPED_TRACE(kindName(kind));
    TestSupport::SmallVolume volume(kind, 8 << 20);
    if (!volume.ok()) {
      std::cout << "[  SKIPPED ] " << kindName(kind) << ": " << volume.why().toStdString() << std::endl;
      continue;
    }
    std::optional<RefusedOnTheCard> refusing;
    if (kind == Kind::tmpfs) refusing.emplace(volume.path());
    const QString folder = volume.path() + QStringLiteral("/DCIM");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QStringList names = writePictures(folder, 3, [](int) { return true; });
    ASSERT_TRUE(QFile::exists(folder + QLatin1Char('/') + QLatin1String(FileTags::kSidecarName)));
    const QString output = TestSupport::makeTempDir("copies");

    FileTags::Batch labels;
    // The first two copies carry their labels.
    for (int i = 0; i < 2; ++i)
      ASSERT_TRUE(FileAccess::copyFileNoReplace(folder + QLatin1Char('/') + names[i], output + QLatin1Char('/') + names[i]));
    // The card goes as the third copy reads its last bytes: held open, they still come.
    FileAccess::CopyOptions options;
    options.read = [&](int fd, void* buffer, size_t size) {
      volume.pull();
      return ::read(fd, buffer, size);
    };
    ASSERT_TRUE(FileAccess::copyFileNoReplace(folder + QLatin1Char('/') + names[2], output + QLatin1Char('/') + names[2],
                                              options));
    ASSERT_TRUE(volume.pulled());
    const std::vector<FileTags::Stray> lost = labels.finish();
    ASSERT_EQ(lost.size(), 1u) << "the label the card took away was only logged";
    EXPECT_EQ(lost.front().target, output + QLatin1Char('/') + names[2]);
    const QString said = FileTags::straysText(lost);
    EXPECT_TRUE(said.startsWith(QStringLiteral("1 个文件的标签未能随文件移动："))) << said.toStdString();
    EXPECT_TRUE(said.contains(names[2])) << said.toStdString();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(tagsAt(output + QLatin1Char('/') + names[i]), QStringList{labelFor(i + 1)});
  }
}

// The text of labels that did not follow names each file, up to a screenful.
TEST(CardLabels, TheStraysTextNamesTheFiles) {
  std::vector<FileTags::Stray> strays;
  for (int i = 1; i <= 25; ++i)
    strays.push_back({QStringLiteral("/card/DCIM/IMG_%1.JPG").arg(i), QStringLiteral("/out/IMG_%1.JPG").arg(i), ENOENT,
                      FileAccess::userReason(ENOENT)});
  EXPECT_EQ(FileTags::straysText({strays.begin(), strays.begin() + 2}),
            QStringLiteral("2 个文件的标签未能随文件移动：文件已不存在（IMG_1.JPG、IMG_2.JPG）"));
  const QString many = FileTags::straysText(strays);
  EXPECT_TRUE(many.startsWith(QStringLiteral("25 个文件的标签未能随文件移动：文件已不存在（IMG_1.JPG、"))) << many.toStdString();
  EXPECT_TRUE(many.contains(QStringLiteral("IMG_20.JPG 等，完整名单见日志）"))) << many.toStdString();
  EXPECT_FALSE(many.contains(QStringLiteral("IMG_21.JPG"))) << many.toStdString();
  EXPECT_EQ(FileTags::straysText({}), QString());
}
