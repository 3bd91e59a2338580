/*
 * Keeps settings in memory as a map and writes them back to a property list file from a background
 * thread. A setter stores the normalized value, marks its key in m_changed and wakes the Writer,
 * whose thread calls saveNow() to put the changes on disk. If the file's bytes differ from
 * m_onDisk, another program wrote it, and only the marked keys are laid over its content. m_mutex
 * guards the store's state, while the Writer guards its counters with a mutex of its own. A file
 * that can be neither read nor moved away turns saving off, so its content is not written over.
 * The typed getters work on copies from object() and report a value they cannot use.
 */
#include "platform/UserDefaults.h"

#include <plist/plist.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMultiHash>
#include <QTimeZone>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/AtomicWrite.h"
#include "platform/Blocking.h"
#include "platform/FileAccess.h"
#include "platform/FileLock.h"
#include "platform/Log.h"
#include "platform/PendingNotices.h"
#include "platform/ReferenceDate.h"
#include "platform/WriteBack.h"

namespace {

// Property list dates count from their own reference date, not from the Unix epoch; toNode
// subtracts this many seconds.
constexpr qint64 kReferenceDateOffset = ReferenceDate::kOffsetSeconds;

// Declared ahead because mapToNode and toNode call each other for nested values.
plist_t toNode(const QVariant& v);

// A value without a property list form is left out together with its key, so one odd entry does
// not spoil the whole dictionary. The dictionary takes over each item's node, and freeing the root
// frees them all.
plist_t mapToNode(const QVariantMap& map) {
  plist_t dict = plist_new_dict();
  for (auto it = map.cbegin(); it != map.cend(); ++it) {
    plist_t item = toNode(it.value());
    if (item) plist_dict_set_item(dict, it.key().toUtf8().constData(), item);
  }
  return dict;
}

// Builds the libplist node for a value, recursing into lists and maps. The caller owns the result;
// null means the type has no property list form, and list and map callers then skip the item.
plist_t toNode(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Bool:
      return plist_new_bool(v.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::UChar:
    case QMetaType::SChar:
      return plist_new_uint(uint64_t(v.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
      return plist_new_real(v.toDouble());
    case QMetaType::QString:
      return plist_new_string(v.toString().toUtf8().constData());
    case QMetaType::QByteArray: {
      const QByteArray b = v.toByteArray();
      return plist_new_data(b.constData(), uint64_t(b.size()));
    }
    case QMetaType::QDateTime: {
      const qint64 ms = v.toDateTime().toMSecsSinceEpoch() - kReferenceDateOffset * 1000;
      // Rounding down, not toward zero, keeps the microsecond part from going negative before the
      // reference date: -1500 ms gives -2 s and 500000 µs, which add up to -1.5 s again.
      const qint64 sec = qint64(std::floor(double(ms) / 1000.0));
      return plist_new_date(int32_t(sec), int32_t((ms - sec * 1000) * 1000));
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      plist_t arr = plist_new_array();
      for (const QVariant& item : v.toList())
        if (plist_t n = toNode(item)) plist_array_append_item(arr, n);
      return arr;
    }
    case QMetaType::QVariantMap:
      return mapToNode(v.toMap());
    case QMetaType::QVariantHash: {
      QVariantMap m;
      const QVariantHash h = v.toHash();
      for (auto it = h.cbegin(); it != h.cend(); ++it) m.insert(it.key(), it.value());
      return mapToNode(m);
    }
    default:
      return nullptr;
  }
}

// The kinds of notice a store posts (one box each).
constexpr QLatin1String kDamagedNotice("settingsDamaged");
constexpr QLatin1String kSaveFailedNotice("settingsSaveFailed");
constexpr QLatin1String kUnusableNotice("settingsUnreadable");

// A relative XDG_CONFIG_HOME is ignored like an empty one, so the file's place never depends on
// the current folder.
QString defaultsPath() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/QEL/defaults.plist");
}

}  // namespace

// Narrows the integer types to qlonglong, float to double, and string lists and hashes to
// QVariantList and QVariantMap, at every depth. This is why the getters need to check only one
// type of each kind. Other types pass through unchanged.
QVariant UserDefaults::normalized(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::UChar:
    case QMetaType::SChar:
      return QVariant(v.toLongLong());
    case QMetaType::Float:
      return QVariant(v.toDouble());
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
      QVariantList out;
      for (const QVariant& item : v.toList()) out.append(normalized(item));
      return out;
    }
    case QMetaType::QVariantHash:
    case QMetaType::QVariantMap: {
      QVariantMap out;
      const QVariantMap in = v.toMap();
      for (auto it = in.cbegin(); it != in.cend(); ++it) out.insert(it.key(), normalized(it.value()));
      return out;
    }
    default:
      return v;
  }
}

// fromPlistData: UserDefaultsPlist.cpp.

namespace {

// True for the control characters and the two noncharacters that XML 1.0 allows in no form, not
// even as a character reference. Tab, line feed and carriage return are allowed.
bool xmlCannotCarry(char32_t c) {
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF;
}

// One key's or string's text as libplist wrote it (only "<", "&" and ">"
// escaped), in the form toXmlPlist promises.
QByteArray xmlSafeText(const QByteArray& text) {
  QByteArray out;
  for (const char32_t c : QString::fromUtf8(text).toUcs4()) {
    // An XML reader turns a raw carriage return into a line feed, so it is written as a character
    // reference, which survives.
    if (c == '\r') {
      out += "&#13;";
    } else if (xmlCannotCarry(c) || c == UserDefaults::kXmlEscape) {
      // The escape character is followed by exactly six hex digits: U+0001 becomes the escape and
      // "000001". Six digits fit every code point, and the fixed width shows where the escape ends
      // even when the text goes on with digits. The escape character itself is written this way
      // too, or a real one in a setting could be taken for the start of an escape.
      const char32_t escape = UserDefaults::kXmlEscape;
      out += QString::fromUcs4(&escape, 1).toUtf8() + QByteArray::number(uint(c), 16).rightJustified(6, '0');
    } else {
      out += QString::fromUcs4(&c, 1).toUtf8();
    }
  }
  return out;
}

// libplist writes control characters as they are, which no XML reader takes.
QByteArray xmlSafePlist(const QByteArray& xml) {
  static const QByteArray escapeBytes = [] {
    const char32_t escape = UserDefaults::kXmlEscape;
    return QString::fromUcs4(&escape, 1).toUtf8();
  }();
  // Most files need no rewriting and are returned as they are. Testing single bytes is enough for
  // control characters, because every byte of a longer UTF-8 sequence is 0x80 or above. The two
  // byte strings are U+FFFE and U+FFFF; a carriage return also counts as unclean here.
  const bool clean = std::none_of(xml.cbegin(), xml.cend(), [](char c) {
    return uchar(c) < 0x20 && c != '\t' && c != '\n';
  }) && !xml.contains("\xEF\xBF\xBE") && !xml.contains("\xEF\xBF\xBF") && !xml.contains(escapeBytes);
  if (clean) return xml;
  QByteArray out;
  qsizetype at = 0;
  for (;;) {
    // Inside text every "<" is escaped: the next one ends it.
    const qsizetype key = xml.indexOf("<key>", at);
    const qsizetype string = xml.indexOf("<string>", at);
    // The nearer of the two tags, where a negative index means that there is none left.
    const qsizetype open = key < 0 ? string : string < 0 ? key : std::min(key, string);
    if (open < 0) break;
    const qsizetype begin = xml.indexOf('>', open) + 1;
    const qsizetype end = xml.indexOf('<', begin);
    if (end < 0) break;
    // Copies the markup up to and including the opening tag, then the rewritten text. The closing
    // tag is copied by the next round, or by the final return, since `at` stays on its "<".
    out += xml.mid(at, begin - at) + xmlSafeText(xml.mid(begin, end - begin));
    at = end;
  }
  return out + xml.mid(at);
}

}  // namespace

// Gives empty bytes when the value has no property list form. The text is copied into the
// QByteArray before libplist's buffer is freed.
QByteArray UserDefaults::toXmlPlist(const QVariant& value) {
  plist_t root = toNode(normalized(value));
  if (!root) return {};
  char* xml = nullptr;
  uint32_t len = 0;
  plist_to_xml(root, &xml, &len);
  QByteArray out(xml, qsizetype(len));
  plist_to_xml_free(xml);
  plist_free(root);
  return xmlSafePlist(out);
}

// Needs no escaping pass: the binary format stores strings with their length, so control
// characters do no harm there.
QByteArray UserDefaults::toBinaryPlist(const QVariant& value) {
  plist_t root = toNode(normalized(value));
  if (!root) return {};
  char* bin = nullptr;
  uint32_t len = 0;
  plist_to_bin(root, &bin, &len);
  QByteArray out(bin, qsizetype(len));
  plist_to_bin_free(bin);
  plist_free(root);
  return out;
}

QString UserDefaults::standardPath() { return defaultsPath(); }

// One writer thread per store: the first change is written at once, later
// ones together once the interval has passed, or at once for a flush.
class UserDefaults::Writer {
 public:
  explicit Writer(UserDefaults* owner) : m_owner(owner) {}
  ~Writer() { stop(); }

  // Counts the change and starts the thread on the first one, so a store that is only read never
  // has a thread. Once stopping, no new thread is started.
  void request() {
    std::lock_guard lock(m_m);
    ++m_requested;
    if (!m_thread.joinable() && !m_stopping) m_thread = std::thread([this] { loop(); });
    m_cv.notify_all();
  }

  bool flush(QString* why) {
    std::unique_lock lock(m_m);
    // The writer's own thread would wait here for a save that only it can make.
    if (m_thread.joinable() && std::this_thread::get_id() == m_thread.get_id()) return false;
    // Waits only for changes requested up to now; later ones cannot keep a flush waiting without
    // end.
    const quint64 target = m_requested;
    if (m_written < target) {
      m_urgent = true;
      m_cv.notify_all();
      m_cv.wait(lock, [&] { return m_written >= target; });
    }
    // With nothing pending, this is still the outcome of the last save, so a flush after a failed
    // one reports that failure.
    if (why) *why = m_lastFailure;
    return m_lastFailure.isEmpty();
  }

  // Flushes first, then tells the loop to end, then joins. The join happens outside the lock
  // because the loop needs the lock to see m_stopping and return.
  void stop() {
    {
      std::lock_guard lock(m_m);
      if (m_thread.joinable()) Blocking::assertAllowed("UserDefaults: its writer awaited as the store goes");
    }
    flush(nullptr);
    {
      std::lock_guard lock(m_m);
      m_stopping = true;
      m_cv.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  void loop() {
    std::unique_lock lock(m_m);
    for (;;) {
      m_cv.wait(lock, [&] { return m_stopping || m_requested > m_written; });
      // Reached with nothing pending only when stopping, so the loop does not end before requested
      // changes have had their save.
      if (m_requested <= m_written) return;
      // Taken before the lock is released: with target 2, a third change during the save leaves
      // m_requested at 3 and m_written at 2, and the loop goes round again.
      const quint64 target = m_requested;
      // Cleared before the save, so a flush that arrives during it sets the flag again and cuts
      // short the wait below.
      m_urgent = false;
      lock.unlock();
      bool ok = false;
      // The text alone does not tell the outcome: a repeated failure returns an empty reason with
      // `ok` false.
      const QString failure = m_owner->saveNow(&ok);
      if (!failure.isEmpty()) {
        // Told on the store's own thread, like its other signals.
        QMetaObject::invokeMethod(m_owner, [owner = m_owner, failure] { emit owner->saveFailed(failure); },
                                  Qt::QueuedConnection);
      }
      lock.lock();
      // Advances after a failed save too, or a waiting flush would never return. The failed keys
      // stay in m_changed and go out with a later request.
      m_written = target;
      // A failing streak tells its reason once; a flush still gets it.
      if (ok) m_lastFailure.clear();
      else if (!failure.isEmpty() || m_lastFailure.isEmpty())
        m_lastFailure = failure.isEmpty() ? QStringLiteral("save failed") : failure;
      m_cv.notify_all();
      // This pause gathers changes into one save. A plain request wakes the wait but does not
      // satisfy it; only a flush or stop() ends it early.
      m_cv.wait_for(lock, std::chrono::milliseconds(kSaveInterval), [&] { return m_stopping || m_urgent; });
    }
  }

  UserDefaults* m_owner;
  std::mutex m_m;
  std::condition_variable m_cv;
  std::thread m_thread;
  // m_requested counts changes, and m_written is the count that the last attempted save covered.
  // Work is pending while m_requested is the larger.
  quint64 m_requested = 0;
  quint64 m_written = 0;
  bool m_urgent = false;
  bool m_stopping = false;
  // Empty when the last save succeeded.
  QString m_lastFailure;
};

namespace {
// Live stores by file, so that opening a file flushes what another store
// still holds for it.
QMutex& registryMutex() {
  static QMutex m;
  return m;
}
QMultiHash<QString, UserDefaults*>& registry() {
  static QMultiHash<QString, UserDefaults*> r;
  return r;
}
QString registryKey(const QString& path) { return QFileInfo(path).absoluteFilePath(); }
}  // namespace

UserDefaults& UserDefaults::standard() {
  // Never destroyed: what is pending is written at exit, before the statics
  // the writer uses go.
  static UserDefaults* instance = [] {
    auto* d = new UserDefaults(defaultsPath(), nullptr, &PendingNotices::shared());
    std::atexit([] { UserDefaults::standard().flush(); });
    return d;
  }();
  return *instance;
}

// Other stores on the same file are flushed before load() reads it, so this one starts with their
// latest changes. The Writer gets `this` early but has no thread until the first request.
UserDefaults::UserDefaults(const QString& filePath, QObject* parent, PendingNotices* notices)
    : QObject(parent), m_path(filePath), m_notices(notices), m_writer(new Writer(this)) {
  {
    QMutexLocker lock(&registryMutex());
    // The registry lock is held during the flush, which keeps `other` alive: its destructor must
    // take the same lock before it goes further.
    for (UserDefaults* other : registry().values(registryKey(m_path))) other->flush();
    registry().insert(registryKey(m_path), this);
  }
  load();
}

// Leaves the registry first, so no new store can flush this one while its writer is being deleted.
// The writer goes in the body, while the members that its last saveNow() uses still exist.
UserDefaults::~UserDefaults() {
  {
    QMutexLocker lock(&registryMutex());
    registry().remove(registryKey(m_path), this);
  }
  delete m_writer;  // writes what is pending first
}

QString UserDefaults::unreadableTitle() { return QStringLiteral("设置文件无法读取"); }

bool UserDefaults::readRefused() const {
  QMutexLocker lock(&m_mutex);
  return m_readRefused;
}

namespace {
QString refusedReadWhy(const QString& reason) {
  return QStringLiteral("无法读取这个文件（%1），为免覆盖其中的设置，本次运行不写入").arg(reason);
}
}  // namespace

// Returns true only when it has just lifted a refused read, which lets flush() know that held-back
// changes can go out. A file that no longer exists counts as readable, since there is nothing left
// to protect.
bool UserDefaults::retryRefusedRead() {
  {
    QMutexLocker lock(&m_mutex);
    if (!m_readRefused) return false;
  }
  WriteBack::File f;
  // The content only proves that the file can be read whole; the next save reads it again for the
  // merge.
  QByteArray bytes;
  const bool read = f.open(m_path) && f.readAll(&bytes);
  QMutexLocker lock(&m_mutex);
  if (!read && f.error() != ENOENT && f.error() != ENOTDIR) {
    // The reason is refreshed, since the read may now fail for another cause than at load.
    m_saveDisabledWhy = refusedReadWhy(FileAccess::userReason(f.error()));
    return false;
  }
  // What it holds now is what the next save merges this run's changes onto
  // (m_onDisk, still empty, differs from it), as for another program's save.
  Log::line(QStringLiteral("UserDefaults - 设置文件已可读取，恢复保存: ") + m_path);
  m_readRefused = false;
  m_saveDisabled = false;
  m_saveDisabledWhy.clear();
  return true;
}

bool UserDefaults::flush(QString* why) {
  Blocking::assertAllowed("UserDefaults::flush");
  // The changes refused meanwhile are written now.
  if (retryRefusedRead()) {
    QMutexLocker lock(&m_mutex);
    // A new request is needed because the writer already counted the refused saves as done, while
    // their keys stayed in m_changed.
    const bool pending = !m_changed.isEmpty();
    lock.unlock();
    if (pending) m_writer->request();
  }
  const bool written = m_writer->flush(why);
  QMutexLocker lock(&m_mutex);
  // Nothing may be written this run: said whenever a save is asked, changes pending or not.
  if (!m_saveDisabled) return written;
  if (why) *why = m_saveDisabledWhy;
  return false;
}

// Writes what is pending, then forgets everything and reads the file afresh. Changes that the
// flush could not write are dropped with the rest, and no changed() is emitted.
void UserDefaults::reload() {
  Blocking::assertAllowed("UserDefaults::reload");
  flush();
  QMutexLocker lock(&m_mutex);
  m_values.clear();
  m_changed.clear();
  m_onDisk.clear();
  m_saveDisabled = false;
  m_readRefused = false;
  m_saveDisabledWhy.clear();
  // load() takes the lock itself.
  lock.unlock();
  load();
}

// A missing file leaves the store empty and saving on. A refused read turns saving off until a
// retry succeeds. A readable dictionary becomes the values, and anything else is moved aside so
// that the store starts empty.
void UserDefaults::load() {
  Blocking::assertAllowed("UserDefaults: the settings file read");
  WriteBack::File f;
  QByteArray bytes;
  if (!f.open(m_path) || !f.readAll(&bytes)) {
    if (f.error() == ENOENT || f.error() == ENOTDIR) return;  // no file: nothing to keep
    // Refused, not damaged: what it holds is unknown, so it is neither set
    // aside nor written over.
    const QString reason = FileAccess::userReason(f.error());
    Log::line(QStringLiteral("UserDefaults - ⚠️ 无法读取设置文件（%1），本次运行不保存: %2").arg(reason, m_path));
    if (m_notices)
      m_notices->post({QString(kDamagedNotice), unreadableTitle(),
                       QStringLiteral("无法读取设置文件（%1），本次运行的设置不会保存：\n").arg(reason) + m_path});
    QMutexLocker lock(&m_mutex);
    m_saveDisabled = true;
    m_readRefused = true;
    m_saveDisabledWhy = refusedReadWhy(reason);
    return;
  }
  bool ok = false;
  QStringList unreadable;
  const QVariant root = fromPlistData(bytes, &ok, &unreadable);
  if (ok && root.typeId() == QMetaType::QVariantMap) {
    {
      QMutexLocker lock(&m_mutex);
      m_values = root.toMap();
      // The exact bytes are kept, so that a save can tell by comparison whether another program
      // wrote the file since.
      m_onDisk = bytes;
    }
    // Called after the lock is released, as reportUnusable() takes it too.
    reportUnusable(unreadable, QStringLiteral("文件中的值无法读取"));
    return;
  }
  // Keep a damaged file for the user instead of overwriting it.
  const QString aside = setAside(QStringLiteral("无法读取设置文件，设置已恢复为默认值。原文件已另存为：\n"));
  if (aside.isEmpty()) {
    const QString reason = FileAccess::userReason(errno);
    Log::line(QStringLiteral("UserDefaults - ⚠️ 设置文件已损坏，且无法移开（%1），本次运行不保存: %2").arg(reason, m_path));
    if (m_notices)
      m_notices->post({QString(kDamagedNotice), QStringLiteral("设置文件已损坏"),
                       QStringLiteral("设置文件已损坏，也无法将它移开（%1），本次运行的设置不会保存：\n").arg(reason) + m_path});
    QMutexLocker lock(&m_mutex);
    // m_readRefused stays false, so retryRefusedRead() does not lift this state; only reload()
    // does.
    m_saveDisabled = true;
    m_saveDisabledWhy = QStringLiteral("这个文件已损坏，且无法移开（%1），为免覆盖它，本次运行不写入").arg(reason);
  }
}

// Renames the file within its own folder and returns the new path, or an empty string when the
// rename fails. The new path is appended to `why`, so callers end that text with a colon and a
// line break.
QString UserDefaults::setAside(const QString& why) {
  const QString aside =
      m_path + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(aside).constData()) != 0) return {};
  Log::line(QStringLiteral("UserDefaults - ⚠️ 无法读取设置文件，已另存为: ") + aside);
  if (m_notices) m_notices->post({QString(kDamagedNotice), QStringLiteral("设置文件已损坏"), why + aside});
  return aside;
}

// Runs on the writer's thread. `ok` gives the outcome; the returned reason is empty on success and
// also for repeated failures of one streak.
QString UserDefaults::saveNow(bool* ok) {
  retryRefusedRead();
  QVariantMap values;
  QSet<QString> changed;
  QByteArray known;
  {
    QMutexLocker lock(&m_mutex);
    if (m_saveDisabled) {
      *ok = false;
      return m_saveDisabledWhy;
    }
    values = m_values;
    // Takes the marked keys away, so that keys changed during this save gather in m_changed
    // separately and are told apart at the end.
    changed.swap(m_changed);
    known = m_onDisk;
  }
  QDir().mkpath(QFileInfo(m_path).absolutePath());
  // Every copy of QEL reads, merges and writes under this lock in turn; a
  // lock that cannot be taken refuses the write.
  const FileLock storeLock(m_path);
  // Without the lock the loop below does not run, and this reason goes straight to the failure
  // report.
  QString why = storeLock.refusal();
  QByteArray bytes;
  QVariantMap written;
  bool mergedOthers = false;  // what was written holds what another program wrote
  *ok = false;
  // Another program's save between our read and our rename is read and merged again.
  for (int attempt = 0; attempt < 8 && !*ok && storeLock.held(); ++attempt) {
    WriteBack::File file;
    QByteArray onDisk;
    if (!file.open(m_path, WriteBack::File::Access::read, WriteBack::File::Missing::hold) ||
        (file.exists() && !file.readAll(&onDisk))) {
      why = QStringLiteral("无法读取 %1：%2").arg(m_path, FileAccess::userReason(file.error()));
      break;
    }
    // Each attempt starts again from our snapshot, because an earlier one may have merged content
    // that has been replaced since.
    written = values;
    mergedOthers = false;
    // Another program wrote the file since: our changes go onto its keys.
    if (file.exists() && onDisk != known) {
      bool readable = false;
      QStringList unreadable;
      const QVariant root = fromPlistData(onDisk, &readable, &unreadable);
      QVariantMap merged = readable ? root.toMap() : QVariantMap();
      // Only keys changed here override the file. If we set A to 5 and another program wrote A=1,
      // B=3, C=4, the result is A=5, B=3, C=4. A marked key missing from `values` was removed
      // here, so it is removed from the file as well.
      for (const QString& key : std::as_const(changed)) {
        if (values.contains(key)) merged.insert(key, values.value(key));
        else merged.remove(key);
      }
      if (!readable || root.typeId() != QMetaType::QVariantMap || !unreadable.isEmpty()) {
        // What cannot be read whole is kept aside for the person, never written over.
        if (setAside(QStringLiteral("设置文件被其他程序改写后无法完整读取，已另存为：\n")).isEmpty()) {
          QMutexLocker lock(&m_mutex);
          // Nothing was written, so the keys are marked again for a later save.
          m_changed.unite(changed);
          return QStringLiteral("设置文件被其他程序改写后无法读取，也无法移开：") + m_path;
        }
        // A partly readable file still gives its usable keys to the merge; one with no dictionary
        // at all gives none, so all our values are written.
        if (!readable || root.typeId() != QMetaType::QVariantMap) merged = values;
        // Its name is free now: what is written goes there only while it still is.
        file.open(m_path, WriteBack::File::Access::read, WriteBack::File::Missing::hold);
      }
      written = merged;
      mergedOthers = true;
    }
    bytes = toXmlPlist(written);
    int err = 0;
    *ok = file.replace(bytes, &why, &err);
    // Only a change by another program is worth another attempt; any other error would just recur.
    if (!*ok && err != WriteBack::kChangedElsewhere) break;
  }
  QMutexLocker lock(&m_mutex);
  if (*ok) {
    m_onDisk = bytes;
    m_saveFailing = false;
    // The file is now the one to compare with: what another program put in
    // it (or took out) must stand in memory too, or the next save, finding
    // the file unchanged, would write our values alone over it. A key changed
    // here since this save began keeps its newer value.
    if (mergedOthers) {
      // First drops the keys that the written file lacks, then the next loop takes over its
      // values. Both leave alone the keys marked in m_changed, which are newer than this save.
      for (auto it = m_values.begin(); it != m_values.end();)
        it = written.contains(it.key()) || m_changed.contains(it.key()) ? std::next(it) : m_values.erase(it);
      for (auto it = written.cbegin(); it != written.cend(); ++it)
        if (!m_changed.contains(it.key())) m_values.insert(it.key(), it.value());
    }
    return {};
  }
  // United rather than assigned, because new keys may have been marked while the save ran.
  m_changed.unite(changed);
  Log::line(QStringLiteral("UserDefaults - ❌ 无法保存设置文件: ") + why);
  // One report per failing streak: every change of a full disk would say it again.
  if (m_saveFailing) return {};
  m_saveFailing = true;
  // Released before posting, so that getters on other threads are not held up by the notice.
  lock.unlock();
  if (m_notices)
    m_notices->post({QString(kSaveFailedNotice), QStringLiteral("设置未能保存"),
                     QStringLiteral("设置的更改无法写入 ") + m_path + QStringLiteral("，退出后将会丢失：\n") + why});
  return why;
}

void UserDefaults::reportUnusable(const QStringList& keys, const QString& why) const {
  QString text;
  {
    QMutexLocker lock(&m_mutex);
    bool added = false;
    for (const QString& key : keys) {
      // Getters may be called again and again for the same bad value, so a key is logged and
      // listed only the first time.
      if (m_unusableKeys.contains(key)) continue;
      m_unusableKeys << key;
      m_unusableLines << key + QStringLiteral("（") + why + QStringLiteral("）");
      Log::line(QStringLiteral("UserDefaults - ⚠️ 设置的值无法使用，已改用默认值: ") + m_unusableLines.last());
      added = true;
    }
    if (!added || !m_notices) return;
    text = QStringLiteral("以下设置的值无法使用，已改用默认值，其他设置不受影响：\n") + m_unusableLines.join(QLatin1Char('\n'));
  }
  // One notice names them all: a later key replaces the earlier notice.
  m_notices->post({QString(kUnusableNotice), QStringLiteral("部分设置无法读取"), text});
}

void UserDefaults::changedValues(const QString& key) {
  {
    QMutexLocker lock(&m_mutex);
    m_changed.insert(key);
  }
  // Requested after the key is marked, so the save this starts is sure to find it.
  m_writer->request();
}

bool UserDefaults::contains(const QString& key) const {
  QMutexLocker lock(&m_mutex);
  return m_values.contains(key);
}

// An invalid QVariant means that the key is missing; the getters then return their default without
// a report.
QVariant UserDefaults::object(const QString& key) const {
  QMutexLocker lock(&m_mutex);
  return m_values.value(key);
}

void UserDefaults::set(const QString& key, const QVariant& value) {
  // Storing an invalid value means removal, so object() can use an invalid result for missing keys
  // alone.
  if (!value.isValid()) {
    remove(key);
    return;
  }
  {
    QMutexLocker lock(&m_mutex);
    m_values.insert(key, normalized(value));
  }
  changedValues(key);
  // Emitted with the lock released, so a slot can read or change the store. It is emitted even
  // when the new value equals the old one.
  emit changed(key);
}

void UserDefaults::remove(const QString& key) {
  {
    QMutexLocker lock(&m_mutex);
    // Removing an absent key causes neither a save nor a signal.
    if (m_values.remove(key) == 0) return;
  }
  changedValues(key);
  emit changed(key);
}

QStringList UserDefaults::keys() const {
  QMutexLocker lock(&m_mutex);
  return m_values.keys();
}

namespace {
const QString kWrongType = QStringLiteral("值的类型不符");

// Only the doubles an integer can hold convert to one; the rest would be
// undefined behaviour, not a value.
std::optional<qlonglong> integerOf(double d) {
  // The lower bound, -2^63, fits a qlonglong and is allowed. The upper one, 2^63, is one too many
  // and is excluded; 2^63 - 1 cannot be used as the bound, since no double holds it exactly. The
  // conversion drops the fraction: 2.9 gives 2 and -2.9 gives -2.
  if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
  return qlonglong(d);
}
}  // namespace

// Accepts words and whole numbers in text: " Yes " and "2" are true, "no" and "0" are false. Text
// such as "1.5" or "on" is reported and gives false.
bool UserDefaults::boolValue(const QString& key) const {
  const QVariant v = object(key);
  switch (v.typeId()) {
    case QMetaType::UnknownType:
      return false;
    case QMetaType::Bool:
      return v.toBool();
    case QMetaType::LongLong:
      return v.toLongLong() != 0;
    case QMetaType::Double:
      return v.toDouble() != 0.0;
    case QMetaType::QString: {
      const QString s = v.toString().trimmed();
      for (const char* word : {"yes", "true"})
        if (s.compare(QLatin1String(word), Qt::CaseInsensitive) == 0) return true;
      for (const char* word : {"no", "false"})
        if (s.compare(QLatin1String(word), Qt::CaseInsensitive) == 0) return false;
      bool ok = false;
      const qlonglong n = s.toLongLong(&ok);
      if (ok) return n != 0;
      break;
    }
    default:
      break;
  }
  reportUnusable({key}, kWrongType);
  return false;
}

qlonglong UserDefaults::integer(const QString& key) const {
  const QVariant v = object(key);
  switch (v.typeId()) {
    case QMetaType::UnknownType:
      return 0;
    case QMetaType::Bool:
      return v.toBool() ? 1 : 0;
    case QMetaType::LongLong:
      return v.toLongLong();
    case QMetaType::Double:
      if (const auto n = integerOf(v.toDouble())) return *n;
      break;
    case QMetaType::QString: {
      bool ok = false;
      // Tried before the double reading, which would round large values: "9007199254740993" would
      // come out one lower. Text such as "2.5" or "1e3" fails here and gives 2 or 1000 through the
      // double.
      const qlonglong n = v.toString().trimmed().toLongLong(&ok);
      if (ok) return n;
      const double d = v.toString().trimmed().toDouble(&ok);
      if (!ok) break;
      if (const auto whole = integerOf(d)) return *whole;
      break;
    }
    default:
      break;
  }
  reportUnusable({key}, kWrongType);
  return 0;
}

// Text is read in the C locale whatever the user's language: "1.5" is accepted, while "1,5" is
// reported and gives 0.0.
double UserDefaults::doubleValue(const QString& key) const {
  const QVariant v = object(key);
  switch (v.typeId()) {
    case QMetaType::UnknownType:
      return 0.0;
    case QMetaType::Bool:
      return v.toBool() ? 1.0 : 0.0;
    case QMetaType::LongLong:
    case QMetaType::Double:
      return v.toDouble();
    case QMetaType::QString: {
      bool ok = false;
      const double d = v.toString().trimmed().toDouble(&ok);
      if (ok) return d;
      break;
    }
    default:
      break;
  }
  reportUnusable({key}, kWrongType);
  return 0.0;
}

// The environment variable wins over the stored setting; one that is unset or holds only spaces
// counts as not given.
QString UserDefaults::environmentOr(const char* variable, const QString& key) {
  const QString value = qEnvironmentVariable(variable).trimmed();
  return value.isEmpty() ? standard().string(key).trimmed() : value;
}

// Numbers are given as text, so 5 reads as "5"; a bool, list, dictionary, date or data value is
// reported instead.
QString UserDefaults::string(const QString& key) const {
  const QVariant v = object(key);
  switch (v.typeId()) {
    case QMetaType::UnknownType:
      return QString();
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::Double:
      return v.toString();
    default:
      reportUnusable({key}, kWrongType);
      return QString();
  }
}

// Converts nothing: text stored under the key is reported, not returned as bytes. A missing key
// gives empty data silently.
QByteArray UserDefaults::data(const QString& key) const {
  const QVariant v = object(key);
  if (v.typeId() == QMetaType::QByteArray) return v.toByteArray();
  if (v.isValid()) reportUnusable({key}, kWrongType);
  return QByteArray();
}

// One type check is enough for lists put in by set(), as normalized() has turned string lists into
// QVariantList.
QVariantList UserDefaults::array(const QString& key) const {
  const QVariant v = object(key);
  if (v.typeId() == QMetaType::QVariantList) return v.toList();
  if (v.isValid()) reportUnusable({key}, kWrongType);
  return QVariantList();
}

QVariantMap UserDefaults::dictionary(const QString& key) const {
  const QVariant v = object(key);
  if (v.typeId() == QMetaType::QVariantMap) return v.toMap();
  if (v.isValid()) reportUnusable({key}, kWrongType);
  return QVariantMap();
}
