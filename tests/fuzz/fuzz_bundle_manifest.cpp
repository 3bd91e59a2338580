// A bundle's Contents/Manifest.json. A manifest the reader takes comes back
// unchanged through its own writer, and a refused one says why.
#include "FuzzSupport.h"
#include "repertoire/KelvraBundleManager.h"

// Two manifests from the writer, full and empty, then two written by hand with values it is less
// likely to give: a fractional size and a date of 1e300. The target takes either answer to them,
// as long as a refusal has a reason.
QList<QByteArray> fuzz::seeds() {
  using Manifest = KelvraBundleManager::BundleManifest;
  Manifest m;
  Manifest::FileEntry plain{QStringLiteral("IMG_1.JPG"), QStringLiteral("Files/IMG_1.JPG"), 123456,
                            KelvraBundleManager::fromReferenceSeconds(788918400.25),
                            KelvraBundleManager::fromReferenceSeconds(788918460.5), std::nullopt};
  Manifest::FileEntry tagged = plain;
  tagged.name = QStringLiteral("图 2.CR2");
  tagged.path = QStringLiteral("Files/子/图 2.CR2");
  // 2^53 - 1, the top of the range in which a double holds every whole number exactly.
  tagged.size = 9007199254740991;
  tagged.metadata = QMap<QString, QString>{{QStringLiteral("label"), QStringLiteral("红")}, {QStringLiteral("k"), {}}};
  m.files = {plain, tagged};
  // A negative time lies before the reference date, here by a second and a half.
  m.folders = {{QStringLiteral("子"), QStringLiteral("Files/子"), KelvraBundleManager::fromReferenceSeconds(-1.5)}};
  return {m.toJson(), Manifest().toJson(),
          R"({"files":[{"name":"a","path":"a","size":1.5,"createdDate":0,"modifiedDate":0}],"folders":[]})",
          R"({"files":[],"folders":[{"name":"a","path":"a","createdDate":1e300}]})"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUpOnce();
  using Manifest = KelvraBundleManager::BundleManifest;
  QString error;
  const auto first = Manifest::fromJson(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), &error);
  fuzz::check(first || !error.isEmpty(), "a refused manifest gave no reason");
  if (!first) return 0;
  const auto again = Manifest::fromJson(first->toJson(), &error);
  // again is tested first, so a second reading that fails is reported by the check and never
  // dereferenced.
  fuzz::check(again && again->files == first->files && again->folders == first->folders,
              "a manifest changed through its own JSON");
  return 0;
}
