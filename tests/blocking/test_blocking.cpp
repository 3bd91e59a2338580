// Blocking calls refused where they happen: each kind of blocking call made
// on the GUI thread stops a strict program with a message naming the call and
// the thread, goes on with one line per place when not strict, and passes on
// a worker; the tests' scope lets it through while it lives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "AllowBlocking.h"
#include "TestSupport.h"
#include "favourites/FavourManager.h"
#include "favourites/LocalDatabaseManager.h"
#include "platform/Blocking.h"
#include "platform/FileTags.h"
#include "platform/FolderListing.h"
#include "platform/ImageSource.h"
#include "platform/Trash.h"

namespace {

// What each call needs, made where blocking is allowed.
struct Shoot {
  Shoot() {
    ScopedAllowBlockingForTesting setUp;
    folder = TestSupport::makeTempDir(QStringLiteral("shoot"));
    picture = folder + QStringLiteral("/IMG_0001.JPG");
    QImage(8, 8, QImage::Format_RGB32).save(picture, "JPEG");
    database = std::make_unique<LocalDatabaseManager>(folder + QStringLiteral("/fav.db"));
    favourites = std::make_unique<FavourManager>(*database);
  }
  ~Shoot() {
    ScopedAllowBlockingForTesting tearDown;
    favourites.reset();
    database.reset();
  }
  QString folder;
  QString picture;
  std::unique_ptr<LocalDatabaseManager> database;
  std::unique_ptr<FavourManager> favourites;
};

struct Call {
  const char* what;    // as a person would say it
  const char* named;   // what the refusal names
  std::function<bool(Shoot&)> run;  // true when the call did its work
};

const Call kCalls[] = {
    {"a label read", "FileTags::readTags",
     [](Shoot& s) {
       QStringList labels;
       return FileTags::readTags(s.picture, labels);
     }},
    {"a folder listing", "FolderListing::list",
     [](Shoot& s) { return FolderListing::list(s.folder).names().contains(QStringLiteral("IMG_0001.JPG")); }},
    {"a picture's properties", "ImageSource::ImageSource",
     [](Shoot& s) { return ImageSource::readProperties(s.picture).pixelWidth == 8; }},
    {"a Trash move", "Trash::moveToTrash", [](Shoot& s) { return Trash::moveToTrash(s.picture).has_value(); }},
    {"a tag write", "FileTags::addTag", [](Shoot& s) { return FileTags::addTag(s.picture, QStringLiteral("红色")); }},
    {"a favourite write", "FavourManager::writeRow",
     [](Shoot& s) { return s.favourites->saveFavour(s.picture, QStringLiteral("IMG_0001.JPG"), true, std::nullopt); }},
};

// Ends a death test's child with `code` as it stands: the application and
// the settings' exit handler are left alone.
[[noreturn]] void leave(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

class Refused : public ::testing::TestWithParam<Call> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace

TEST_P(Refused, OnTheGuiThreadAStrictProgramStopsNamingTheCallAndTheThread) {
  const Call& call = GetParam();
  qputenv("QEL_STRICT_THREADS", "1");
  EXPECT_DEATH(
      {
        Shoot shoot;
        call.run(shoot);
      },
      QStringLiteral("Blocking: %1[^\n]* would block the GUI thread").arg(QString::fromUtf8(call.named)).toStdString())
      << call.what;
}

TEST_P(Refused, OnTheGuiThreadWithoutStrictItGoesOnAndSaysSo) {
  const Call& call = GetParam();
  EXPECT_EXIT(
      {
        qunsetenv("QEL_STRICT_THREADS");
        Shoot shoot;
        leave(call.run(shoot) ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), std::string("Blocking: ") + call.named + " would block the GUI thread")
      << call.what;
}

TEST_P(Refused, OnAWorkerItGoesThrough) {
  const Call& call = GetParam();
  Shoot shoot;
  bool done = false;
  std::thread worker([&] { done = call.run(shoot); });
  worker.join();
  EXPECT_TRUE(done) << call.what;
  EXPECT_FALSE(Blocking::allowed()) << "the GUI thread still refuses";
}

INSTANTIATE_TEST_SUITE_P(EachKindOfCall, Refused, ::testing::ValuesIn(kCalls),
                         [](const ::testing::TestParamInfo<Call>& info) {
                           QString name = QString::fromUtf8(info.param.what);
                           name.remove(QRegularExpression(QStringLiteral("[^A-Za-z]")));
                           return name.toStdString();
                         });

TEST(Refused, WithoutStrictEachPlaceIsToldOnce) {
  const auto twiceHereOnceThere = [] {
    qunsetenv("QEL_STRICT_THREADS");
    Shoot shoot;
    for (int i = 0; i < 2; ++i) FolderListing::list(shoot.folder);
    FolderListing::list(shoot.folder);
    leave(0);
  };
  EXPECT_EXIT(twiceHereOnceThere(), ::testing::ExitedWithCode(0), ::testing::Truly([](const std::string& err) {
                const std::string line = "Blocking: FolderListing::list would block";
                size_t count = 0;
                for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++count;
                return count == 2;
              }));
}

TEST(AllowingScope, LetsTheGuiThreadBlockWhileItLivesAndRefusesAgainAfter) {
  EXPECT_FALSE(Blocking::allowed());
  {
    ScopedAllowBlockingForTesting allow;
    EXPECT_TRUE(Blocking::allowed());
    {
      ScopedAllowBlockingForTesting nested;
      EXPECT_TRUE(Blocking::allowed());
    }
    EXPECT_TRUE(Blocking::allowed()) << "an inner scope gives back what the outer one allowed";
    Shoot shoot;
    EXPECT_TRUE(FolderListing::list(shoot.folder).names().contains(QStringLiteral("IMG_0001.JPG")));
  }
  EXPECT_FALSE(Blocking::allowed());
  std::thread worker([] { EXPECT_TRUE(Blocking::allowed()) << "a worker was never refused"; });
  worker.join();
}
