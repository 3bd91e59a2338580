/*
 * Creates, checks, reads and updates bundles: folders ending in .kelvra or .zelmar whose Contents
 * holds Info.plist, Manifest.json and Data. Metadata goes through a property list and the manifest
 * through JSON; both decoders are strict, so one missing or mistyped required field turns down the
 * whole document. Reading and updating start with isBundle, and failures are logged and come back
 * as an empty optional, false or an AddFolders value. updateManifest puts a complete manifest in
 * place, while addFolderEntries merges new folders into the one on disk under a lock. createBundle
 * takes back its own folders and files when a step fails.
 */
#include "repertoire/KelvraBundleManager.h"

#include "platform/Blocking.h"
#include "platform/ReferenceDate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/AtomicWrite.h"
#include "platform/FileAccess.h"
#include "platform/FileLock.h"
#include "platform/JsonInteger.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/WriteBack.h"

namespace {


const QString kBundleLogPrefix = QStringLiteral("KelvraBundleManager - ");

QString contentsPath(const QString& bundle) { return bundle + QStringLiteral("/Contents"); }
QString infoPlistPath(const QString& bundle) { return bundle + QStringLiteral("/Contents/Info.plist"); }
QString manifestPath(const QString& bundle) { return bundle + QStringLiteral("/Contents/Manifest.json"); }
QString dataPath(const QString& bundle) { return bundle + QStringLiteral("/Contents/Data"); }

// The path as a file URL would give it: no trailing separator.
QString fsPath(const QString& path) {
  // "/a/b.kelvra//" becomes "/a/b.kelvra", without which the ending test in hasBundleName would
  // fail; the size check keeps "/" itself from becoming empty.
  QString p = path;
  while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  return p;
}

// Texts in the style of the platform's error descriptions.
QString missingKeyError(const QString& key) {
  return QStringLiteral("The data couldn’t be read because it is missing. (No value associated with key \"%1\".)").arg(key);
}
QString wrongTypeError(const QString& key, const QString& expected) {
  return QStringLiteral("The data couldn’t be read because it isn’t in the correct format. (Expected %1 for key \"%2\".)")
      .arg(expected, key);
}
QString corruptError(const QString& detail) {
  QString text = QStringLiteral("The data couldn’t be read because it isn’t in the correct format.");
  if (!detail.isEmpty()) text += QStringLiteral(" (") + detail + QStringLiteral(")");
  return text;
}

// `out` and `error` must not be null. After a read error `out` may hold just the part that was
// read, so callers use it only when this returns true.
bool readWholeFile(const QString& path, QByteArray* out, QString* error) {
  Blocking::assertAllowed("KelvraBundleManager: a file read");
  QFile file(path);
  const QString name = QFileInfo(path).fileName();
  // Asked first so that a missing file gets its own wording instead of the system's error text.
  if (!QFileInfo::exists(path)) {
    *error = QStringLiteral("The file “%1” couldn’t be opened because there is no such file.").arg(name);
    return false;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("The file “%1” couldn’t be opened: %2").arg(name, file.errorString());
    return false;
  }
  *out = file.readAll();
  // readAll returns whatever it got without saying whether it failed; only the file's error state
  // tells a short read from a complete one.
  if (file.error() != QFileDevice::NoError) {
    *error = QStringLiteral("The file “%1” couldn’t be read: %2").arg(name, file.errorString());
    return false;
  }
  return true;
}

// Written through a temporary file in the same folder, renamed into place.
bool writeWholeFile(const QString& path, const QByteArray& bytes, QString* error, QString* told = nullptr) {
  // `error` takes a full sentence for the log, `told` the bare reason for the person; neither is
  // touched on success.
  QString why;
  if (AtomicWrite::write(path, bytes, &why)) return true;
  *error = QStringLiteral("The file “%1” couldn’t be saved: %2").arg(QFileInfo(path).fileName(), why);
  if (told) *told = why;
  return false;
}

// Creates `path` with its missing parents, one mkdir each, and lists in
// `made` the folders it created (outermost first), so a failed creation can
// take back exactly what it made.
bool makeFolders(const QString& path, QStringList* made, QString* error, QString* told) {
  Blocking::assertAllowed("KelvraBundleManager: folders made");
  QStringList missing;
  // Climbs from `path` to the nearest ancestor that exists. With only "/a/b" present, "/a/b/c/d"
  // gives the list "/a/b/c", "/a/b/c/d". A relative path ends at ".", which exists.
  for (QString p = path; !p.isEmpty() && p != QLatin1String("/"); p = QFileInfo(p).path()) {
    struct stat st {};
    // lstat sees a dangling link as present, so no mkdir is tried on that name; the stat at the
    // end then reports it.
    if (::lstat(QFile::encodeName(p).constData(), &st) == 0) break;
    // Prepending puts parents before children, the order mkdir needs.
    missing.prepend(p);
  }
  for (const QString& folder : std::as_const(missing)) {
    // The umask narrows the mode. A folder that someone else made since the walk fails with
    // EEXIST, so `made` never claims a foreign folder.
    if (::mkdir(QFile::encodeName(folder).constData(), 0777) != 0) {
      // Saved at once, since the calls that build the messages may change errno.
      const int err = errno;
      *error = QStringLiteral("The folder “%1” couldn’t be created: %2")
                   .arg(QFileInfo(path).fileName(), QString::fromLocal8Bit(std::strerror(err)));
      *told = QStringLiteral("无法在“%1”中创建“%2”：%3")
                  .arg(QFileInfo(folder).path(), QFileInfo(folder).fileName(), FileAccess::userReason(err));
      return false;
    }
    // Listed only after its mkdir worked, so when a later one fails the caller still knows exactly
    // what to remove.
    made->append(folder);
  }
  struct stat st {};
  // stat follows links, so an existing link to a directory is accepted. A folder that was already
  // there also gives true but is not in `made`; createBundle relies on that difference.
  if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = QStringLiteral("The folder “%1” couldn’t be created: Not a directory").arg(QFileInfo(path).fileName());
    *told = QStringLiteral("“%1”已存在，但不是文件夹").arg(path);
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- dates

double KelvraBundleManager::toReferenceSeconds(const QDateTime& date) { return ReferenceDate::toSeconds(date); }

QDateTime KelvraBundleManager::fromReferenceSeconds(double seconds) { return ReferenceDate::fromSeconds(seconds); }

// ---------------------------------------------------------------- metadata

KelvraBundleManager::BundleMetadata::BundleMetadata()
    : createdDate(QDateTime::currentDateTimeUtc()), modifiedDate(QDateTime::currentDateTimeUtc()) {}

QVariantMap KelvraBundleManager::BundleMetadata::toPlistValue() const {
  QVariantMap map;
  map.insert(QStringLiteral("version"), version);
  map.insert(QStringLiteral("createdDate"), createdDate);
  map.insert(QStringLiteral("modifiedDate"), modifiedDate);
  map.insert(QStringLiteral("bundleType"), bundleType);
  // An unset description leaves the key out, and fromPlistData reads a missing key as unset, so
  // the value survives a round trip.
  if (description) map.insert(QStringLiteral("description"), *description);
  return map;
}

QByteArray KelvraBundleManager::BundleMetadata::toXmlPlist() const { return UserDefaults::toXmlPlist(toPlistValue()); }

std::optional<KelvraBundleManager::BundleMetadata> KelvraBundleManager::BundleMetadata::fromPlistData(
    const QByteArray& bytes, QString* error) {
  // Stands in when the caller passes no `error`, so the code below can write to `err` without
  // asking.
  QString scratch;
  QString& err = error ? *error : scratch;
  bool ok = false;
  const QVariant root = UserDefaults::fromPlistData(bytes, &ok);
  if (!ok || !root.isValid()) {
    err = corruptError(QStringLiteral("Not a property list."));
    return std::nullopt;
  }
  // A valid property list may also have an array or a single value at its root.
  if (root.typeId() != QMetaType::QVariantMap) {
    err = corruptError(QStringLiteral("Expected to decode Dictionary but found another value instead."));
    return std::nullopt;
  }
  const QVariantMap map = root.toMap();

  // Fetches one key and insists on its exact type: QVariant would otherwise quietly convert, say,
  // a number into the version text. A missing optional key returns true and leaves `out` as it
  // was.
  auto take = [&](const QString& key, int type, const char* typeName, bool required, QVariant* out) {
    const auto it = map.constFind(key);
    if (it == map.constEnd()) {
      if (required) err = missingKeyError(key);
      return !required;
    }
    if (it->typeId() != type) {
      err = wrongTypeError(key, QString::fromLatin1(typeName));
      return false;
    }
    *out = *it;
    return true;
  };

  BundleMetadata m;
  QVariant v;
  // Fields are taken in a fixed order and the first bad one ends the decoding, so `err` names that
  // key.
  if (!take(QStringLiteral("version"), QMetaType::QString, "String", true, &v)) return std::nullopt;
  m.version = v.toString();
  if (!take(QStringLiteral("createdDate"), QMetaType::QDateTime, "Date", true, &v)) return std::nullopt;
  m.createdDate = v.toDateTime();
  if (!take(QStringLiteral("modifiedDate"), QMetaType::QDateTime, "Date", true, &v)) return std::nullopt;
  m.modifiedDate = v.toDateTime();
  if (!take(QStringLiteral("bundleType"), QMetaType::QString, "String", true, &v)) return std::nullopt;
  m.bundleType = v.toString();
  // `v` still holds the bundle type, and `take` leaves it alone when the key is missing. Without
  // this reset a bundle lacking a description would get its type as the description.
  v = QVariant();
  if (!take(QStringLiteral("description"), QMetaType::QString, "String", false, &v)) return std::nullopt;
  if (v.isValid()) m.description = v.toString();
  return m;
}

// ---------------------------------------------------------------- manifest

namespace {

// Shared by toJson and addFolderEntries, so a folder entry has the same shape whichever of them
// writes it.
QJsonObject manifestFolderObject(const KelvraBundleManager::BundleManifest::FolderEntry& d) {
  QJsonObject o;
  o.insert(QStringLiteral("name"), d.name);
  o.insert(QStringLiteral("path"), d.path);
  o.insert(QStringLiteral("createdDate"), KelvraBundleManager::toReferenceSeconds(d.createdDate));
  return o;
}

// Compact, with every "/" escaped as the established writer does; in compact
// JSON a "/" can only occur inside a string, so escaping all of them is exact.
QByteArray manifestJson(const QJsonObject& root) {
  QByteArray json = QJsonDocument(root).toJson(QJsonDocument::Compact);
  // "a/b" is written as "a\/b"; JSON readers turn it back into "a/b", so fromJson needs no
  // counterpart.
  json.replace("/", "\\/");
  return json;
}

}  // namespace

QByteArray KelvraBundleManager::BundleManifest::toJson() const {
  QJsonArray fileArray;
  for (const FileEntry& f : files) {
    QJsonObject o;
    o.insert(QStringLiteral("name"), f.name);
    o.insert(QStringLiteral("path"), f.path);
    o.insert(QStringLiteral("size"), QJsonValue(f.size));
    o.insert(QStringLiteral("createdDate"), toReferenceSeconds(f.createdDate));
    o.insert(QStringLiteral("modifiedDate"), toReferenceSeconds(f.modifiedDate));
    // An unset map writes no key, an empty one writes an empty object, and fromJson keeps the two
    // apart.
    if (f.metadata) {
      QJsonObject meta;
      for (auto it = f.metadata->cbegin(); it != f.metadata->cend(); ++it) meta.insert(it.key(), it.value());
      o.insert(QStringLiteral("metadata"), meta);
    }
    fileArray.append(o);
  }
  QJsonArray folderArray;
  for (const FolderEntry& d : folders) folderArray.append(manifestFolderObject(d));
  // Both arrays are written even when empty, because fromJson refuses a manifest that lacks
  // either. QJsonObject sorts its keys, so the order of the inserts does not affect the bytes.
  QJsonObject root;
  root.insert(QStringLiteral("files"), fileArray);
  root.insert(QStringLiteral("folders"), folderArray);
  return manifestJson(root);
}

// All or nothing: the first bad entry gives up the whole manifest, so no caller works with a
// partial list. Keys it does not know are passed over and are not part of the result.
std::optional<KelvraBundleManager::BundleManifest> KelvraBundleManager::BundleManifest::fromJson(
    const QByteArray& bytes, QString* error) {
  QString scratch;
  QString& err = error ? *error : scratch;
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    err = corruptError(QStringLiteral("The given data was not valid JSON: %1 at offset %2.")
                           .arg(parseError.errorString())
                           .arg(parseError.offset));
    return std::nullopt;
  }
  if (!doc.isObject()) {
    err = corruptError(QStringLiteral("Expected to decode Dictionary but found an array instead."));
    return std::nullopt;
  }

  // A null counts as missing. The helpers below all start here, so a missing key gets the same
  // message whatever type was expected.
  auto field = [&](const QJsonObject& o, const QString& key, QJsonValue* out) {
    const auto it = o.constFind(key);
    if (it == o.constEnd() || it->isNull() || it->isUndefined()) {
      err = missingKeyError(key);
      return false;
    }
    *out = *it;
    return true;
  };
  auto text = [&](const QJsonObject& o, const QString& key, QString* out) {
    QJsonValue v;
    if (!field(o, key, &v)) return false;
    if (!v.isString()) {
      err = wrongTypeError(key, QStringLiteral("String"));
      return false;
    }
    *out = v.toString();
    return true;
  };
  auto date = [&](const QJsonObject& o, const QString& key, QDateTime* out) {
    QJsonValue v;
    if (!field(o, key, &v)) return false;
    // Out of range reads as no date at all, like a value of the wrong type.
    if (!v.isDouble() || !(*out = fromReferenceSeconds(v.toDouble())).isValid()) {
      err = wrongTypeError(key, QStringLiteral("Double"));
      return false;
    }
    return true;
  };
  auto int64 = [&](const QJsonObject& o, const QString& key, qint64* out) {
    QJsonValue v;
    if (!field(o, key, &v)) return false;
    const auto n = JsonInteger::read(v);
    if (n) *out = *n;
    else err = wrongTypeError(key, QStringLiteral("Int64"));
    return n.has_value();
  };
  auto array = [&](const QJsonObject& o, const QString& key, QJsonArray* out) {
    QJsonValue v;
    if (!field(o, key, &v)) return false;
    if (!v.isArray()) {
      err = wrongTypeError(key, QStringLiteral("Array"));
      return false;
    }
    *out = v.toArray();
    return true;
  };

  const QJsonObject root = doc.object();
  QJsonArray fileArray, folderArray;
  // Required even when there is nothing to list: a bare "{}" is turned down for the missing
  // "files".
  if (!array(root, QStringLiteral("files"), &fileArray)) return std::nullopt;
  if (!array(root, QStringLiteral("folders"), &folderArray)) return std::nullopt;

  BundleManifest manifest;
  for (const QJsonValue& value : fileArray) {
    if (!value.isObject()) {
      err = wrongTypeError(QStringLiteral("files"), QStringLiteral("Dictionary"));
      return std::nullopt;
    }
    const QJsonObject o = value.toObject();
    FileEntry f;
    // The chain stops at the first failure, which leaves `err` describing that field.
    if (!text(o, QStringLiteral("name"), &f.name) || !text(o, QStringLiteral("path"), &f.path) ||
        !int64(o, QStringLiteral("size"), &f.size) || !date(o, QStringLiteral("createdDate"), &f.createdDate) ||
        !date(o, QStringLiteral("modifiedDate"), &f.modifiedDate))
      return std::nullopt;
    // Read without `field` because it is optional: missing or null means no metadata and is no
    // error here.
    const QJsonValue meta = o.value(QStringLiteral("metadata"));
    if (!meta.isUndefined() && !meta.isNull()) {
      if (!meta.isObject()) {
        err = wrongTypeError(QStringLiteral("metadata"), QStringLiteral("Dictionary"));
        return std::nullopt;
      }
      QMap<QString, QString> values;
      const QJsonObject mo = meta.toObject();
      for (auto it = mo.constBegin(); it != mo.constEnd(); ++it) {
        // Values must be strings; a number among them refuses the manifest, and the message names
        // the inner key.
        if (!it->isString()) {
          err = wrongTypeError(it.key(), QStringLiteral("String"));
          return std::nullopt;
        }
        values.insert(it.key(), it->toString());
      }
      f.metadata = values;
    }
    manifest.files.append(f);
  }
  for (const QJsonValue& value : folderArray) {
    if (!value.isObject()) {
      err = wrongTypeError(QStringLiteral("folders"), QStringLiteral("Dictionary"));
      return std::nullopt;
    }
    const QJsonObject o = value.toObject();
    FolderEntry d;
    if (!text(o, QStringLiteral("name"), &d.name) || !text(o, QStringLiteral("path"), &d.path) ||
        !date(o, QStringLiteral("createdDate"), &d.createdDate))
      return std::nullopt;
    manifest.folders.append(d);
  }
  return manifest;
}

// ---------------------------------------------------------------- manager

KelvraBundleManager& KelvraBundleManager::shared() {
  // Only the pointer is static, so no destructor runs at exit and code running late in the
  // shutdown can still use the manager.
  static auto* instance = new KelvraBundleManager();
  return *instance;
}

// Judges the name alone and touches no file; "X.KELVRA/" passes as well, since case and trailing
// slashes are ignored.
bool KelvraBundleManager::hasBundleName(const QString& path) {
  const QString p = fsPath(path);
  return p.endsWith(QLatin1String(".kelvra"), Qt::CaseInsensitive) ||
         p.endsWith(QLatin1String(".zelmar"), Qt::CaseInsensitive);
}

bool KelvraBundleManager::isBundle(const QString& bundlePath) const {
  Blocking::assertAllowed("KelvraBundleManager::isBundle");
  const QString path = fsPath(bundlePath);
  // The name goes first, so paths with another ending cost no file access.
  if (path.isEmpty() || !hasBundleName(path)) return false;
  const QFileInfo info(path);
  if (!info.exists() || !info.isDir()) return false;
  if (!QFileInfo::exists(contentsPath(path))) return false;
  // Manifest.json and Data are not asked for. A bundle without a manifest is still a bundle:
  // readManifest then fails on the missing file, and addFolderEntries makes a new one.
  return QFileInfo::exists(infoPlistPath(path));
}

// Returns the path as the caller spelled it, trailing slash included, while the work below uses
// the trimmed form. `why` gets a text for the person and is written only on failure.
std::optional<QString> KelvraBundleManager::createBundle(const QString& bundlePath,
                                                         const std::optional<QString>& description, QString* why) {
  Blocking::assertAllowed("KelvraBundleManager::createBundle");
  const QString path = fsPath(bundlePath);
  const QFileInfo target(path);
  // exists() follows links and is false for a dangling one; isSymLink catches that case, as the
  // name is taken all the same.
  if (target.exists() || target.isSymLink()) {
    Log::line(kBundleLogPrefix + QStringLiteral("Bundle 已存在: ") + path);
    if (why) *why = QStringLiteral("“%1”已存在").arg(path);
    return std::nullopt;
  }

  // What this call made, so that a failed creation takes it back: a
  // half-made bundle would keep its name taken. Folders go only while empty,
  // so nothing put there meanwhile is lost.
  QStringList madeFolders;
  // Filled only after a write has succeeded, so the clean-up unlinks no file this call did not
  // write.
  QStringList writtenFiles;
  QString error;
  QString told;  // in the person's words
  auto fail = [&]() -> std::optional<QString> {
    if (why) *why = told.isEmpty() ? QStringLiteral("无法创建“%1”").arg(path) : told;
    // Files go first, since rmdir refuses a folder that still holds something.
    for (const QString& file : std::as_const(writtenFiles)) ::unlink(QFile::encodeName(file).constData());
    // Backwards through the list, innermost first: Data, then Contents, then the bundle, then any
    // parents made for it.
    for (auto it = madeFolders.crbegin(); it != madeFolders.crend(); ++it) ::rmdir(QFile::encodeName(*it).constData());
    Log::line(kBundleLogPrefix + QStringLiteral("Bundle 创建失败: ") + error);
    return std::nullopt;
  };

  // makeFolders also succeeds on a folder that is already there. If `path` is not among the made
  // ones, someone created it after the check above, and the bundle must not be built inside a
  // foreign folder.
  if (!makeFolders(path, &madeFolders, &error, &told) || !madeFolders.contains(path) ||
      !makeFolders(contentsPath(path), &madeFolders, &error, &told) ||
      !makeFolders(dataPath(path), &madeFolders, &error, &told)) {
    // Every failure inside makeFolders sets `error`, so an empty one means just that case: the
    // folder exists but was not made here.
    if (error.isEmpty()) {
      error = QStringLiteral("The folder “%1” couldn’t be created: File exists").arg(target.fileName());
      told = QStringLiteral("“%1”已存在").arg(path);
    }
    return fail();
  }

  BundleMetadata metadata;
  metadata.createdDate = QDateTime::currentDateTimeUtc();
  metadata.modifiedDate = QDateTime::currentDateTimeUtc();
  metadata.description = description;
  const QByteArray plist = metadata.toXmlPlist();
  // An empty result is taken as a failed conversion. `told` is still empty at this point, so the
  // person gets the general text from `fail`.
  if (plist.isEmpty()) {
    error = QStringLiteral("The data couldn’t be written because it isn’t in the correct format.");
    return fail();
  }
  if (!writeWholeFile(infoPlistPath(path), plist, &error, &told)) return fail();
  writtenFiles << infoPlistPath(path);
  // No later step can fail, so the manifest need not be added to `writtenFiles`.
  if (!writeWholeFile(manifestPath(path), BundleManifest().toJson(), &error, &told)) return fail();

  finalizeBundle(path, QFileInfo(path).suffix().toLower());

  Log::line(kBundleLogPrefix + QStringLiteral("Bundle 创建成功: ") + path);
  return bundlePath;
}

// The null time argument sets both the access and the modification time to the present; the result
// of the call is ignored.
void KelvraBundleManager::finalizeBundle(const QString& bundlePath, const QString& pathExtension) {
  Blocking::assertAllowed("KelvraBundleManager::finalizeBundle");
  // Quarantine flags, indexing and type metadata have no counterpart here;
  // the folder's own modification date marks the moment of creation (a
  // failure does not matter).
  Q_UNUSED(pathExtension);
  ::utimensat(AT_FDCWD, QFile::encodeName(fsPath(bundlePath)).constData(), nullptr, 0);
}

std::optional<KelvraBundleManager::BundleMetadata> KelvraBundleManager::readMetadata(const QString& bundlePath) {
  const QString path = fsPath(bundlePath);
  if (!isBundle(path)) {
    Log::line(kBundleLogPrefix + QStringLiteral("无效的 bundle: ") + path);
    return std::nullopt;
  }
  QByteArray bytes;
  QString error;
  // Reading and decoding share `error`, so the single log line below gives the reason of whichever
  // step failed.
  if (readWholeFile(infoPlistPath(path), &bytes, &error)) {
    if (auto metadata = BundleMetadata::fromPlistData(bytes, &error)) return metadata;
  }
  Log::line(kBundleLogPrefix + QStringLiteral("读取元数据失败: ") + error);
  return std::nullopt;
}

std::optional<KelvraBundleManager::BundleManifest> KelvraBundleManager::readManifest(const QString& bundlePath) {
  const QString path = fsPath(bundlePath);
  if (!isBundle(path)) {
    Log::line(kBundleLogPrefix + QStringLiteral("无效的 bundle: ") + path);
    return std::nullopt;
  }
  QByteArray bytes;
  QString error;
  // isBundle does not look for the manifest, so a bundle without one gets this far and ends in the
  // log with the "no such file" text.
  if (readWholeFile(manifestPath(path), &bytes, &error)) {
    if (auto manifest = BundleManifest::fromJson(bytes, &error)) return manifest;
  }
  Log::line(kBundleLogPrefix + QStringLiteral("读取清单失败: ") + error);
  return std::nullopt;
}

// Puts the given manifest in place of the whole file without reading what is there, so the caller
// must pass every entry that is to remain. To add folders alongside other writers, use
// addFolderEntries.
bool KelvraBundleManager::updateManifest(const BundleManifest& manifest, const QString& bundlePath) {
  const QString path = fsPath(bundlePath);
  if (!isBundle(path)) {
    Log::line(kBundleLogPrefix + QStringLiteral("无效的 bundle: ") + path);
    return false;
  }
  QString error;
  if (!writeWholeFile(manifestPath(path), manifest.toJson(), &error)) {
    Log::line(kBundleLogPrefix + QStringLiteral("更新清单失败: ") + error);
    return false;
  }
  Log::line(kBundleLogPrefix + QStringLiteral("清单更新成功"));
  return true;
}

// `added` is cleared at the start and filled only after a write. `created` is set only after a
// write, so the caller must give it a starting value, and `refusal` only when the lock was not
// obtained. The result `added` also covers the case where every entry was already listed.
KelvraBundleManager::AddFolders KelvraBundleManager::addFolderEntries(
    const QString& bundlePath, const QList<BundleManifest::FolderEntry>& entries, QStringList* added, bool* created,
    QString* refusal) {
  Blocking::assertAllowed("KelvraBundleManager::addFolderEntries");
  const QString path = fsPath(bundlePath);
  const QString file = manifestPath(path);
  if (added) added->clear();
  if (!isBundle(path)) {
    Log::line(kBundleLogPrefix + QStringLiteral("无效的 bundle: ") + path);
    return AddFolders::writeFailed;
  }
  // Every copy of QEL reads, adds and writes under the manifest's lock in
  // turn; the write goes only over the manifest read, so another program's
  // save meanwhile is read again and added to.
  const FileLock lock(file);
  // The lock lives until the function returns and so spans all attempts.
  if (!lock.held()) {
    Log::line(kBundleLogPrefix + QStringLiteral("更新清单失败: ") + lock.refusal());
    if (refusal) *refusal = lock.refusal();
    return AddFolders::writeFailed;
  }
  QString error;
  // Only a change made elsewhere leads to another round; the bound keeps a program that rewrites
  // the manifest all the time from holding this call for good.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Opened anew in each round, so the comparison in `replace` is with the content this round has
    // read.
    WriteBack::File held;
    QByteArray bytes;
    if (!held.open(file, WriteBack::File::Access::read, WriteBack::File::Missing::hold) && held.error() == ELOOP) {
      // A link planted at the name: never written through.
      Log::line(kBundleLogPrefix + QStringLiteral("更新清单失败: “%1” 是符号链接，拒绝写入").arg(file));
      return AddFolders::writeFailed;
    }
    // A missing manifest is no error: the handle is open with exists() false, and the work starts
    // from an empty one. A manifest that is there but cannot be read ends the call before anything
    // is written over it.
    if (!held.isOpen() || (held.exists() && !held.readAll(&bytes))) {
      error = QStringLiteral("The file “%1” couldn’t be read: %2")
                  .arg(QFileInfo(file).fileName(), FileAccess::userReason(held.error()));
      Log::line(kBundleLogPrefix + QStringLiteral("读取清单失败: ") + error);
      return AddFolders::unreadable;
    }
    // Kept now, because `created` below must tell how things stood before the write.
    const bool present = held.exists();
    std::optional<BundleManifest> manifest = present ? BundleManifest::fromJson(bytes, &error) : BundleManifest();
    // A damaged manifest is left as it is; going on with an empty one would lose its entries.
    if (!manifest) {
      Log::line(kBundleLogPrefix + QStringLiteral("读取清单失败: ") + error);
      return AddFolders::unreadable;
    }
    // The decoded manifest serves only to check the document and to collect names. Changes go into
    // the raw object, so file entries and keys that fromJson passes over are written back too. A
    // new manifest needs only "files" here, as "folders" is inserted below.
    QJsonObject root = present ? QJsonDocument::fromJson(bytes).object()
                               : QJsonObject{{QStringLiteral("files"), QJsonArray()}};
    QJsonArray folders = root.value(QStringLiteral("folders")).toArray();
    QSet<QString> listed;
    for (const auto& folder : manifest->folders) listed.insert(folder.name);
    QStringList names;
    for (const auto& entry : entries) {
      // Entries are matched by exact name alone; path and date play no part, and the listed entry
      // stays as it is.
      if (listed.contains(entry.name)) continue;
      folders.append(manifestFolderObject(entry));
      // Catches repeats within `entries` as well: with B on disk, a request for A, B, A adds A
      // once.
      listed.insert(entry.name);
      names << entry.name;
    }
    // Nothing new leaves an existing file unwritten. A missing manifest is written even without
    // new names, so that the bundle has one afterwards.
    if (names.isEmpty() && present) return AddFolders::added;
    root.insert(QStringLiteral("folders"), folders);
    QString why;
    int err = 0;
    if (!held.replace(manifestJson(root), &why, &err)) {
      if (err == WriteBack::kChangedElsewhere) continue;  // begin again from what it wrote
      Log::line(kBundleLogPrefix + QStringLiteral("更新清单失败: ") +
                QStringLiteral("The file “%1” couldn’t be saved: %2").arg(QFileInfo(file).fileName(), why));
      return AddFolders::writeFailed;
    }
    // Set only once the write has succeeded, so rounds that had to start over leave nothing in the
    // caller's variables.
    if (created) *created = !present;
    Log::line(kBundleLogPrefix + QStringLiteral("清单更新成功"));
    if (added) *added = names;
    return AddFolders::added;
  }
  // Reached when all eight rounds lost to another writer; none of the new entries were saved.
  Log::line(kBundleLogPrefix + QStringLiteral("更新清单失败: 清单一直在被其他程序改写"));
  return AddFolders::writeFailed;
}
