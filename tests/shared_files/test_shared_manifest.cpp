// Another program between two of our category creations in a bundle (a
// sync of the bundle, another tool that lists its own folders): what it put
// in Manifest.json stays, keys we never write too, and a manifest we cannot
// read is left as it is and told.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>

#include "TestSupport.h"
#include "repertoire/KelvraBundleManager.h"
#include "repertoire/RepertoireCategories.h"

namespace {

QStringList sharedManifestFolders(const QJsonObject& root) {
  QStringList names;
  for (const QJsonValue& folder : root.value("folders").toArray()) names << folder.toObject().value("name").toString();
  return names;
}

}  // namespace

TEST(SharedFiles, ABundleManifestBetweenTwoOfOurCategoryCreations) {
  using RepertoireCategories::CreateStatus;
  const QByteArray theirs =
      R"({"files":[],"folders":[{"name":"Theirs","path":"Theirs","createdDate":1,"colour":"red"}],"note":"kept"})";
  const struct {
    const char* what;
    std::function<void(const QString& manifest)> theirStep;
    CreateStatus status;
    QStringList folders;  // listed after our second creation
    bool theirKeys;       // "note" and the entry's "colour" still there
  } cases[] = {
      {"an entry and keys we never write added",
       [&](const QString& manifest) {
         QJsonObject root = QJsonDocument::fromJson(TestSupport::readBytes(manifest)).object();
         QJsonArray folders = root.value("folders").toArray();
         folders.append(QJsonDocument::fromJson(theirs).object().value("folders").toArray().first());
         root.insert("folders", folders);
         root.insert("note", "kept");
         ASSERT_TRUE(TestSupport::writeBytes(manifest, QJsonDocument(root).toJson()));
       },
       CreateStatus::created,
       {"Ours", "Theirs", "Second"},
       true},
      {"replaced by their own",
       [&](const QString& manifest) { ASSERT_TRUE(TestSupport::writeBytes(manifest, theirs)); },
       CreateStatus::created,
       {"Theirs", "Second"},
       true},
      {"removed",
       [](const QString& manifest) { ASSERT_TRUE(QFile::remove(manifest)); },
       CreateStatus::created,
       {"Second"},
       false},
      {"rewritten with bytes that are no manifest",
       [](const QString& manifest) { ASSERT_TRUE(TestSupport::writeBytes(manifest, "folders: Theirs\n")); },
       CreateStatus::manifestUnreadable,
       {},
       false},
  };
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString bundle = TestSupport::makeTempDir("repertoire") + "/Mine.kelvra";
    ASSERT_TRUE(KelvraBundleManager::shared().createBundle(bundle));
    const QString manifest = bundle + "/Contents/Manifest.json";
    ASSERT_TRUE(RepertoireCategories::createCategoryFolders(bundle, {"Ours"}, now).ok());

    c.theirStep(manifest);
    const QByteArray before = TestSupport::readBytes(manifest);
    const auto second = RepertoireCategories::createCategoryFolders(bundle, {"Second"}, now);
    EXPECT_EQ(second.status, c.status) << second.errorMessage.toStdString();
    if (c.status != CreateStatus::created) {
      EXPECT_EQ(second.errorMessage, RepertoireCategories::unreadableManifestMessage());
      EXPECT_EQ(TestSupport::readBytes(manifest), before);
      continue;
    }
    const QJsonObject root = QJsonDocument::fromJson(TestSupport::readBytes(manifest)).object();
    EXPECT_EQ(sharedManifestFolders(root), c.folders);
    EXPECT_EQ(root.value("note").toString() == "kept", c.theirKeys);
    for (const QJsonValue& folder : root.value("folders").toArray())
      if (folder.toObject().value("name") == "Theirs") {
        EXPECT_EQ(folder.toObject().value("colour").toString(), "red");
      }
    EXPECT_TRUE(KelvraBundleManager::shared().readManifest(bundle).has_value());
  }
}
