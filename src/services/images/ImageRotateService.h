#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "platform/FileIdentity.h"
#include "platform/ImageFormats.h"
#include "services/files/PermissionManager.h"

// Turns image files on disk a quarter turn to the left. JPEG and TIFF files
// get a new orientation value (the pixels and everything else stay), CR2 files
// have the value patched in place, and BMP files, which have no orientation
// value, get their pixels turned (BMP is lossless). Files keep their inode, so
// colour labels in extended attributes stay. A file is written only while it
// is the one read (WriteBack): another program's save meanwhile stays, and the
// file is not turned. Runs on the caller's thread.
class ImageRotateService {
 public:
  static ImageRotateService& shared();

  // Lower case, no dot.
  const QStringList supportedFormats = ImageFormats::rotatableExtensions();

  // The left quarter turn: 1→8, 8→3, 3→6, 6→1; the mirrored codes (2, 4, 5,
  // 7) and anything else are returned unchanged.
  static int rotatedLeft(int orientation);

  // Called exactly once with the user's answer to a permission request.
  using Continuation = std::function<void(bool granted)>;
  // Sees the answer first, with the file it was asked for; calling the
  // continuation with a grant turns the file later on the main queue.
  using GrantHandler =
      std::function<void(bool granted, const QString& fileName, const QString& folderPath, Continuation continuation)>;

  // Why a file was not turned, for the text the user reads.
  enum class Failure {
    none,
    fileGone,       // the file (or its folder) is not there
    permission,     // the file or its folder may not be written
    awaitingGrant,  // not turned yet: a permission sheet asks, and its answer tells the rest
    immutable,      // the file or its folder is immutable: no grant opens it either
    otherOwner,     // the file or its folder is another user's: no grant of ours opens it
    readOnlyDisk,   // on a read-only file system: no grant opens it either
    diskFull,       // no room left for the rewrite
    damaged,        // the orientation data (IFD0) is damaged
    notTurnable,    // not a picture whose turn can be written (no such format, not an image)
    unsupportedFormat,  // a format the key does not turn (PNG, HEIC, ...)
    mirrored,       // a mirrored orientation: no quarter turn without re-encoding
    changedElsewhere,  // another program saved the file after we read it: its save stays, unturned
    writeFailed,    // any other error of the file system
  };
  // The reason in the user's words (Chinese), without the file's name.
  static QString failureText(Failure failure);

  // True when the file on disk now shows the image turned; false when its
  // content was not changed (a permission request may then be pending), with
  // the reason in `why`. An empty grant handler passes the answer straight on.
  bool rotateLeft(const QString& folderPath, const QString& fileName, const std::optional<QByteArray>& bookmarkData,
                  GrantHandler onGrant = {}, Failure* why = nullptr);

  // The rotation after a grant: no access check and no repair.
  bool performRotation(const QString& folderPath, const QString& fileName,
                       const std::optional<QByteArray>& bookmarkData, Failure* why = nullptr);
  bool rotateFile(const QString& filePath, const QString& fileName, Failure* why = nullptr);
  void continueAfterPermission(bool granted, const QString& folderPath, const QString& fileName,
                               const std::optional<QByteArray>& bookmarkData);

  // Overwrites the Orientation value of IFD0 of a CR2 (TIFF-structured) file
  // in place, through ImageMetadataWriter's orientation field, so it refuses
  // the same damage; only the first kCR2HeadBytes are read. `fileError` is
  // set when the file could not be opened, read or written; otherwise
  // `patched` tells whether the value was written (a rejection is logged and
  // leaves the file as it was).
  static constexpr qint64 kCR2HeadBytes = 0x10000;
  struct CR2PatchResult {
    bool patched = false;
    std::optional<QString> fileError;
    int fileCode = 0;             // the errno behind fileError, when the file system refused
    Failure why = Failure::none;  // when not patched
  };
  CR2PatchResult patchCR2Orientation(const QString& filePath);

  // What the last turn made on the calling thread wrote, taken once: the
  // file's stamp (FileMoves::stampOf) as it was read and as written, each
  // only where proven to be the file held for the turn. Both set only for a
  // new orientation value over the same pixels, so that a picture decoded
  // from the one stands for the other; empty after a failure, a turn of the
  // pixels (BMP) or a patch (CR2).
  struct Rewrite {
    std::optional<FileMoves::Identity> before;
    std::optional<FileMoves::Identity> after;
  };
  static Rewrite takeLastRewrite();

  // Test seam: called with the file's path on the thread that turns it.
  void setTurnProbe(std::function<void(const QString& filePath)> probe) { m_turnProbe = std::move(probe); }

 private:
  ImageRotateService() = default;
  using RaiseRequest = std::function<void(Continuation, PermissionManager::Need)>;
  bool rotateLeftImpl(const QString& folderPath, const QString& fileName,
                      const std::optional<QByteArray>& bookmarkData, const RaiseRequest& raise, Failure& why);
  enum class Path { entry, afterGrant };
  bool turnFile(const QString& filePath, const QString& fileName, Path path, Failure& why);
  std::function<void(const QString&)> m_turnProbe;
};
