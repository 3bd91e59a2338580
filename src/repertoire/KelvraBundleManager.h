#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

// Repertoire bundles: folders "<name>.kelvra" or "<name>.zelmar" holding
//   Contents/Info.plist    (BundleMetadata, XML property list)
//   Contents/Manifest.json (BundleManifest, JSON)
//   Contents/Data/         (category folders and their "fav-" render folders)
//
// The manager is stateless; a bundle's whole state lives on disk. Bundles are
// named by their file-system path. Every operation is synchronous.
class KelvraBundleManager {
 public:
  struct BundleMetadata {
    QString version = QStringLiteral("1.0");
    QDateTime createdDate;
    QDateTime modifiedDate;
    QString bundleType = QStringLiteral("kelvra");
    std::optional<QString> description;

    // "1.0", now twice, "kelvra", no description.
    BundleMetadata();

    QVariantMap toPlistValue() const;
    QByteArray toXmlPlist() const;
    // A missing required key or a value of the wrong type fails with `error`.
    static std::optional<BundleMetadata> fromPlistData(const QByteArray& bytes, QString* error = nullptr);
  };

  struct BundleManifest {
    struct FileEntry {
      QString name;
      QString path;
      qint64 size = 0;
      QDateTime createdDate;
      QDateTime modifiedDate;
      std::optional<QMap<QString, QString>> metadata;
      bool operator==(const FileEntry&) const = default;
    };
    struct FolderEntry {
      QString name;
      QString path;
      QDateTime createdDate;
      bool operator==(const FolderEntry&) const = default;
    };

    QList<FileEntry> files;
    QList<FolderEntry> folders;

    // Compact JSON; dates as seconds since 2001-01-01 00:00:00 UTC; "/" written as "\/".
    QByteArray toJson() const;
    static std::optional<BundleManifest> fromJson(const QByteArray& bytes, QString* error = nullptr);
  };

  static KelvraBundleManager& shared();

  KelvraBundleManager() = default;
  virtual ~KelvraBundleManager() = default;

  // The bundle path on success; nothing when something exists at `bundlePath`
  // or creation failed, in which case the folders and files it made are
  // removed again, and `why` says what for the person (the folder and the
  // reason). The caller has given the path its extension.
  virtual std::optional<QString> createBundle(const QString& bundlePath,
                                              const std::optional<QString>& description = std::nullopt,
                                              QString* why = nullptr);
  virtual std::optional<BundleMetadata> readMetadata(const QString& bundlePath);

  std::optional<BundleManifest> readManifest(const QString& bundlePath);
  // Replaces Contents/Manifest.json with exactly `manifest`.
  bool updateManifest(const BundleManifest& manifest, const QString& bundlePath);

  // Appends the folder entries whose names the manifest does not list yet
  // and keeps everything else it holds, what other programs put there (keys
  // this application never writes) too. It is written only while it still
  // holds what was read: another program's write in between is read again
  // and the entries go onto that. A missing manifest is made with them
  // alone; one that cannot be decoded stays untouched (`unreadable`).
  enum class AddFolders { added, unreadable, writeFailed };
  // `refusal`: why a write failed, for the person, where it is known (the manifest's lock not had).
  AddFolders addFolderEntries(const QString& bundlePath, const QList<BundleManifest::FolderEntry>& entries,
                              QStringList* added, bool* created = nullptr, QString* refusal = nullptr);
  // An existing folder with extension "kelvra"/"zelmar" (any case) holding
  // "Contents" and "Contents/Info.plist". Reads neither descriptor.
  bool isBundle(const QString& bundlePath) const;
  // Whether the path's name ends in ".kelvra" or ".zelmar" (any case; a
  // trailing "/" is no part of it). The text alone: a drag asks it at once,
  // and isBundle asks the disk.
  static bool hasBundleName(const QString& path);

  // Creation step after the descriptors are written; `pathExtension` in lower case.
  void finalizeBundle(const QString& bundlePath, const QString& pathExtension);

  // Seconds since 2001-01-01 00:00:00 UTC, the manifest's date form.
  static double toReferenceSeconds(const QDateTime& date);
  static QDateTime fromReferenceSeconds(double seconds);
};
