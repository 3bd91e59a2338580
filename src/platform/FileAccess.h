#pragma once
#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

// Folder and file access checks and the one repair the application makes to
// permissions: adding the owner's write bit (and search bit on folders) to
// entries the user owns. Symbolic links are never followed by a repair and
// group/other bits are never changed.
namespace FileAccess {

bool exists(const QString& path);      // follows links, like a file manager
bool isReadable(const QString& path);  // access(2) R_OK
bool isWritable(const QString& path);  // access(2) W_OK

enum class Kind { missing, directory, regularFile, symlink, other };
Kind kindOf(const QString& path);  // the entry itself (lstat)

// Makes `path` writable for its owner when the write test fails: only
// entries the effective user owns, never through a symlink. Returns true when
// the entry is writable afterwards (or already was); else false with a
// readable reason in `error`.
bool ensureOwnerWritable(const QString& path, QString* error = nullptr);

// Why the effective user may not write `path`, and whether the one repair
// above (the owner's write bit) could change that: a folder chosen in a grant
// opens nothing by itself here, so where the repair cannot help, no grant can.
enum class WriteBlock {
  none,                // writable
  missing,             // nothing at the path
  ownerBits,           // the user's own, refused by its mode bits: the repair helps
  otherOwner,          // another user's (root's pictures): only its owner can open it
  readOnlyFileSystem,  // mounted read-only, a card's lock switch
  other,               // the user's own, yet refused (immutable, an access list)
};
struct WriteCheck {
  WriteBlock block = WriteBlock::none;
  uid_t owner = 0;  // the entry's owner, when it is there
  int err = 0;      // what the write test answered
  bool immutable = false;  // `other`: the user's own, made immutable (chattr +i)
};
WriteCheck writeCheck(const QString& path);
// Why the user may not write `path`, in words that say whose it is when that
// is what refuses ("它属于用户 root，当前用户没有写入权限"), or that it is
// immutable; else the reason of `err` (what the refused call answered; 0:
// the write test's). For a sentence that names `path` itself.
QString writeRefusal(const QString& path, int err = 0);
// The same for reading `path` (a folder: listing and entering it): "它属于用户
// root，当前用户没有读取权限" when another user's entry refuses; else the
// reason of `err` (0: the read test's).
QString readRefusal(const QString& path, int err = 0);
// Why `folder` could not be made, `err` being what mkdir answered: "无法在
// “<the deepest folder there>”中创建文件夹“<the rest>”（<why>）", a refusal
// saying whose that folder is.
QString makeFolderRefusal(const QString& folder, int err);
// A user's login name, else "uid N".
QString userName(uid_t uid);

// Copies a regular file to `target`, never replacing anything there. The copy
// is written beside the target under a hidden temporary name and renamed in
// place when complete, so a failed copy leaves nothing behind. Keeps the
// modification time and the user.* extended attributes; labels kept in a
// sidecar go to the copy too (FileTags::fileCopied).
bool copyFileNoReplace(const QString& source, const QString& target, QString* error = nullptr);
// The hidden name a copy has until it is complete: "." + final name +
// ".qelcopy-" + the writing process's id + "-" + eight hex digits. A killed
// copy leaves one behind. Names of the older form, without the process id,
// are recognised too.
QString copyTemporaryName(const QString& fileName);
bool isCopyTemporaryName(const QString& name);
// The process id a temporary's name carries (".qelcopy-<pid>-…",
// ".qeltmp-<pid>-…"); none for the older form.
std::optional<qint64> temporaryOwner(const QString& name);

// Temporaries left by a copy or a write that was killed. `isOurs` names the
// caller's own kind (isCopyTemporaryName, AtomicWrite::isTemporaryName). Only
// a regular file of that name (never a link or a folder) goes: at once when
// the process its name carries is gone; else (a live process, which may be a
// later one with a reused id, or a name without an id) once nobody has
// written to it for kStaleTemporarySeconds: a live copy writes every chunk.
// Each removal is logged. True when `path` was removed.
inline constexpr qint64 kStaleTemporarySeconds = 600;
bool removeStaleTemporary(const QString& path, bool (*isOurs)(const QString& name));
// The same for every entry directly in `folder`; the number removed.
int removeStaleTemporaries(const QString& folder, bool (*isOurs)(const QString& name));

// How a copy treats its source and its target (the defaults are the form above).
struct CopyOptions {
  bool followSourceLink = true;   // false: a symbolic link as source fails (ELOOP)
  bool syncBeforeRename = true;   // false: the caller syncs once after many files
  // false: the copy gets a new file's permissions (0666 less the umask)
  // instead of the source's, which a card's file system makes up.
  bool keepMode = true;
  // Reads of the source go through this when set (tests play a medium that
  // fails mid-copy); it returns what read(2) would.
  std::function<ssize_t(int fd, void* buffer, size_t size)> read;
  // Called after each chunk with the bytes copied so far; returning false
  // cancels the copy (ECANCELED). Without a read hook the chunks are copied
  // inside the kernel (copy_file_range), as cp does.
  std::function<bool(qint64 copied)> progress;
};
// Where a failed copy stopped: at the source (it could not be opened or
// read, or it shrank while read: a card pulled) or anywhere else (the
// target's folder or disk, a cancel).
struct CopyFailure {
  bool atSource = false;
  int err = 0;  // the errno; 0 for a source that shrank
};
bool copyFileNoReplace(const QString& source, const QString& target, const CopyOptions& options,
                       QString* error = nullptr, CopyFailure* failure = nullptr);

// Moves without ever replacing an existing entry (same file system only):
// renameat2(RENAME_NOREPLACE), else a hard link, else a look and a rename; a
// file system found to refuse the first two is remembered by its device, so
// its later moves ask no more (EEXIST says the name is taken). The file's
// labels go with it, a sidecar's too (FileTags::fileMoved): every rename and
// move of ours goes through here. `code` gets the errno. An operation of
// many moves opens a FileTags::Batch first: the sidecars are then written
// once, and it learns which labels could not follow.
bool moveNoReplace(const QString& source, const QString& target, QString* error = nullptr, int* code = nullptr);

// True when both files have the same size and bytes.
bool sameContents(const QString& a, const QString& b);

// Why a file operation failed, in words a photographer can act on
// ("磁盘已满"), never the system's own text: the one place errno values
// become reasons shown in the window.
QString userReason(int err);

// The volume a folder lies on, taken when an operation starts, so that a
// later failure there can be told apart: the card pulled out (its mount
// gone) rather than each file missing.
struct Volume {
  dev_t device = 0;
  bool known = false;
  // The volume is no longer mounted anywhere.
  bool gone() const;
};
Volume volumeOf(const QString& path);
// userReason, or "存储卡已被移除" once `volume` is gone.
QString userReason(int err, const Volume& volume);
// Why an entry could not be added to, renamed in or taken out of `folder`:
// "文件夹“<folder>”不能写入（<writeRefusal>）" when the folder refuses
// writing, naming whose it is; else userReason(err, volume).
QString folderWriteRefusal(const QString& folder, int err, const Volume& volume = {});

// Tests run as any user: they stand in for access(2) and the effective user.
// The probe returns 0 or an errno value. Pass {} to restore the real ones.
using AccessProbe = std::function<int(const QByteArray& path, int mode)>;
void setAccessProbe(AccessProbe probe);
void setEffectiveUser(std::optional<uid_t> uid);

}  // namespace FileAccess
