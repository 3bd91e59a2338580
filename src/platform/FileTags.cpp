#include "platform/FileTags.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QHash>
#include <QMutex>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/AtomicWrite.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

namespace {

class SystemBackend : public FileTags::XattrBackend {
 public:
  int get(const QByteArray& path, const char* name, QByteArray& value) override {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const ssize_t len = ::getxattr(path.constData(), name, nullptr, 0);
      if (len < 0) return errno;
      value.resize(len);
      if (len == 0) return 0;
      const ssize_t got = ::getxattr(path.constData(), name, value.data(), size_t(len));
      if (got >= 0) {
        value.resize(got);
        return 0;
      }
      if (errno != ERANGE) return errno;  // grew in between: ask again
    }
    return ERANGE;
  }
  int set(const QByteArray& path, const char* name, const QByteArray& value) override {
    return ::setxattr(path.constData(), name, value.constData(), size_t(value.size()), 0) == 0 ? 0 : errno;
  }
  int remove(const QByteArray& path, const char* name) override {
    return ::removexattr(path.constData(), name) == 0 ? 0 : errno;
  }
};

std::atomic<FileTags::XattrBackend*> g_backend{nullptr};

FileTags::XattrBackend& backend() {
  FileTags::XattrBackend* b = g_backend.load();
  return b ? *b : FileTags::systemBackend();
}

// The file system keeps no user attributes here (FAT/exFAT). Any other
// refusal (EPERM on an immutable file, EACCES, ENOSPC) is the caller's error:
// a sidecar there would never be read back.
bool isUnsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

bool fail(FileTags::Error* error, int err, const QString& path) {
  if (error) {
    error->code = err;
    error->domain = QStringLiteral("POSIX");
    error->localizedDescription = QString::fromLocal8Bit(std::strerror(err));
    error->description = QStringLiteral("Error Domain=POSIX Code=%1 \"%2\" UserInfo={path=%3}")
                             .arg(err)
                             .arg(error->localizedDescription, path);
  }
  return false;
}

QStringList parse(const QByteArray& value) {
  QStringList tags;
  for (const QByteArray& piece : value.split(','))
    if (!piece.isEmpty()) tags << QString::fromUtf8(piece);
  return tags;
}

QStringList unique(const QStringList& tags) {
  QStringList out;
  for (const QString& t : tags)
    if (!t.isEmpty() && !out.contains(t)) out << t;
  return out;
}

// Sidecar of one folder: {"file name": ["tag", ...]}. One lock for all of
// them keeps read-modify-write cycles of this process apart.
QMutex& sidecarMutex() {
  static QMutex m;
  return m;
}

struct Location {
  QString folder;
  QString name;
  QString sidecar;
};
Location locate(const QString& path) {
  const QFileInfo info(path);
  const QString folder = info.absolutePath();
  return {folder, info.fileName(), folder + QLatin1Char('/') + QLatin1String(FileTags::kSidecarName)};
}

// Reads what it can of a sidecar that does not parse as a whole. Tokens are
// cut out here and decoded by QJsonDocument, so escapes follow JSON exactly.
class Salvager {
 public:
  explicit Salvager(const QByteArray& bytes) : m_b(bytes) {}

  QHash<QString, QStringList> run() {
    QHash<QString, QStringList> entries;
    if (!take('{')) return entries;
    do {
      QString name;
      QStringList tags;
      if (!string(name) || !take(':') || !list(tags)) break;
      entries.insert(name, tags);
    } while (take(','));
    return entries;
  }

 private:
  void skipSpace() {
    while (m_i < m_b.size() && (m_b[m_i] == ' ' || m_b[m_i] == '\t' || m_b[m_i] == '\n' || m_b[m_i] == '\r')) ++m_i;
  }
  bool take(char c) {
    skipSpace();
    if (m_i >= m_b.size() || m_b[m_i] != c) return false;
    ++m_i;
    return true;
  }
  bool peek(char c) {
    skipSpace();
    return m_i < m_b.size() && m_b[m_i] == c;
  }
  bool string(QString& out) {
    if (!peek('"')) return false;
    qsizetype j = m_i + 1;
    while (j < m_b.size() && m_b[j] != '"') j += m_b[j] == '\\' ? 2 : 1;
    if (j >= m_b.size()) return false;  // cut inside the string
    QJsonParseError error{};
    const QJsonDocument doc =
        QJsonDocument::fromJson('[' + m_b.mid(m_i, j - m_i + 1) + ']', &error);
    if (error.error != QJsonParseError::NoError || !doc.array().at(0).isString()) return false;
    out = doc.array().at(0).toString();
    m_i = j + 1;
    return true;
  }
  bool list(QStringList& tags) {
    if (!take('[')) return false;
    if (take(']')) return true;
    do {
      QString tag;
      if (!string(tag)) return false;
      if (!tag.isEmpty()) tags << tag;
    } while (take(','));
    return take(']');
  }

  const QByteArray& m_b;
  qsizetype m_i = 0;
};

// Told once the sidecar lock is released, so an observer may read tags.
struct DamageReport {
  QString folder;
  QString aside;
  int salvaged = -1;
  ~DamageReport() {
    if (salvaged < 0) return;
    NotificationCenter::defaultCenter().post(
        FileTags::sidecarDamagedNotification(), {},
        {{QStringLiteral("folder"), folder}, {QStringLiteral("aside"), aside}, {QStringLiteral("salvaged"), salvaged}});
  }
};

bool saveSidecar(const QString& sidecar, const QJsonObject& map, int& err);

// False only when a sidecar exists but cannot be read or set aside. A
// damaged one (cut short, not an object) is kept under another name for the
// user, and a new one starts with every entry still readable from it: the
// next write must not replace the labels of every other file in the folder
// with nothing.
bool loadSidecar(const QString& sidecar, QJsonObject& map, int& err, DamageReport& report) {
  map = QJsonObject();
  QFile file(sidecar);
  if (!file.exists()) return true;
  if (!file.open(QIODevice::ReadOnly)) {
    err = file.error() == QFileDevice::PermissionsError ? EACCES : EIO;
    return false;
  }
  const QByteArray bytes = file.readAll();
  file.close();
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
  if (parseError.error == QJsonParseError::NoError && doc.isObject()) {
    map = doc.object();
    return true;
  }
  const QString aside =
      sidecar + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
  if (!QFile::rename(sidecar, aside)) {
    Log::line(QStringLiteral("FileTags - ⚠️ 标签文件已损坏，且无法移开: ") + sidecar);
    err = EIO;
    return false;
  }
  Log::line(QStringLiteral("FileTags - ⚠️ 标签文件已损坏，已另存为: ") + aside);
  const QHash<QString, QStringList> salvaged = FileTags::salvageSidecar(bytes);
  for (auto it = salvaged.cbegin(); it != salvaged.cend(); ++it)
    if (!it.value().isEmpty()) map.insert(it.key(), QJsonArray::fromStringList(it.value()));
  if (!map.isEmpty()) {
    int writeErr = 0;
    if (saveSidecar(sidecar, map, writeErr))
      Log::line(QStringLiteral("FileTags - 已从损坏的标签文件恢复 %1 个文件的标签").arg(map.size()));
    else
      Log::line(QStringLiteral("FileTags - ❌ 无法写入恢复的标签: %1 (%2)")
                    .arg(sidecar, QString::fromLocal8Bit(std::strerror(writeErr))));
  }
  report.folder = QFileInfo(sidecar).absolutePath();
  report.aside = aside;
  report.salvaged = int(map.size());
  return true;
}

bool saveSidecar(const QString& sidecar, const QJsonObject& map, int& err) {
  if (AtomicWrite::write(sidecar, QJsonDocument(map).toJson(QJsonDocument::Indented))) return true;
  err = errno ? errno : EIO;
  return false;
}

QMutex& moveObserversMutex() {
  static QMutex m;
  return m;
}
std::vector<FileTags::MoveObserver>& moveObservers() {
  static std::vector<FileTags::MoveObserver> observers;
  return observers;
}

QStringList tagsOf(const QJsonObject& map, const QString& name) {
  QStringList tags;
  for (const QJsonValue& v : map.value(name).toArray())
    if (v.isString() && !v.toString().isEmpty()) tags << v.toString();
  return tags;
}

}  // namespace

namespace FileTags {

XattrBackend& systemBackend() {
  static SystemBackend* b = new SystemBackend;
  return *b;
}

void setBackend(XattrBackend* b) { g_backend.store(b); }

const QString& sidecarDamagedNotification() {
  static const QString name = QStringLiteral("FileTagsSidecarDamaged");
  return name;
}

QHash<QString, QStringList> salvageSidecar(const QByteArray& bytes) { return Salvager(bytes).run(); }

bool readTags(const QString& path, QStringList& tags, Error* error) {
  tags.clear();
  const QByteArray p = QFile::encodeName(path);
  struct stat st {};
  if (path.isEmpty() || ::stat(p.constData(), &st) != 0) return fail(error, path.isEmpty() ? ENOENT : errno, path);

  QByteArray value;
  const int err = backend().get(p, kAttributeName, value);
  if (err == 0) {
    tags = parse(value);
    return true;
  }
  if (err == ENODATA) return true;
  if (!isUnsupported(err)) return fail(error, err, path);

  const Location loc = locate(path);
  DamageReport report;
  QMutexLocker lock(&sidecarMutex());
  QJsonObject map;
  int readErr = 0;
  if (!loadSidecar(loc.sidecar, map, readErr, report)) return fail(error, readErr, loc.sidecar);
  tags = tagsOf(map, loc.name);
  return true;
}

QString nameProblem(const QString& name) {
  if (!name.contains(QLatin1Char(','))) return {};
  return QStringLiteral("标签名“%1”含有逗号：文件的标签以逗号分隔保存，无法存为一个标签").arg(name);
}

bool writeTags(const QString& path, const QStringList& input, Error* error) {
  for (const QString& tag : input)
    if (const QString why = nameProblem(tag); !why.isEmpty()) {
      fail(error, EINVAL, path);
      if (error) error->localizedDescription = why;
      return false;
    }
  const QByteArray p = QFile::encodeName(path);
  struct stat st {};
  if (path.isEmpty() || ::stat(p.constData(), &st) != 0) return fail(error, path.isEmpty() ? ENOENT : errno, path);

  const QStringList tags = unique(input);
  int err = tags.isEmpty() ? backend().remove(p, kAttributeName)
                           : backend().set(p, kAttributeName, tags.join(QLatin1Char(',')).toUtf8());
  if (err == 0 || (tags.isEmpty() && err == ENODATA)) return true;
  if (!isUnsupported(err)) return fail(error, err, path);

  const Location loc = locate(path);
  DamageReport report;
  QMutexLocker lock(&sidecarMutex());
  QJsonObject map;
  int readErr = 0;
  if (!loadSidecar(loc.sidecar, map, readErr, report)) return fail(error, readErr, loc.sidecar);
  if (tags.isEmpty()) {
    if (!map.contains(loc.name)) return true;
    map.remove(loc.name);
  } else {
    map.insert(loc.name, QJsonArray::fromStringList(tags));
  }
  int writeErr = 0;
  if (!saveSidecar(loc.sidecar, map, writeErr)) return fail(error, writeErr, loc.sidecar);
  return true;
}

namespace {

QString fileTagsReason(int err, const QString& sidecar) {
  return QStringLiteral("%1 (%2)").arg(sidecar, QString::fromLocal8Bit(std::strerror(err)));
}

// The sidecar side of a move: the entry goes from the source's name to the
// target's, the target's folder first when they differ, so a failure part-way
// leaves the label under a name rather than under none.
bool moveSidecarEntry(const QString& source, const QString& target, QString* error) {
  const Location from = locate(source);
  const Location to = locate(target);
  DamageReport fromReport;
  DamageReport toReport;
  QMutexLocker lock(&sidecarMutex());
  const bool fromExists = QFileInfo::exists(from.sidecar);
  const bool toExists = from.sidecar == to.sidecar ? fromExists : QFileInfo::exists(to.sidecar);
  if (!fromExists && !toExists) return true;
  auto failed = [error](int err, const QString& sidecar) {
    if (error) *error = fileTagsReason(err, sidecar);
    return false;
  };
  int err = 0;
  QJsonObject fromMap;
  if (fromExists && !loadSidecar(from.sidecar, fromMap, err, fromReport)) return failed(err, from.sidecar);
  const QStringList tags = tagsOf(fromMap, from.name);
  const bool hadEntry = fromMap.contains(from.name);
  if (from.sidecar == to.sidecar) {
    if (!hadEntry && !fromMap.contains(to.name)) return true;
    fromMap.remove(from.name);
    if (tags.isEmpty())
      fromMap.remove(to.name);
    else
      fromMap.insert(to.name, QJsonArray::fromStringList(tags));
    return saveSidecar(from.sidecar, fromMap, err) || failed(err, from.sidecar);
  }
  QJsonObject toMap;
  if (toExists && !loadSidecar(to.sidecar, toMap, err, toReport)) return failed(err, to.sidecar);
  if (!tags.isEmpty() || toMap.contains(to.name)) {
    if (tags.isEmpty())
      toMap.remove(to.name);
    else
      toMap.insert(to.name, QJsonArray::fromStringList(tags));
    if (!saveSidecar(to.sidecar, toMap, err)) return failed(err, to.sidecar);
  }
  if (!hadEntry) return true;
  fromMap.remove(from.name);
  return saveSidecar(from.sidecar, fromMap, err) || failed(err, from.sidecar);
}

}  // namespace

bool fileMoved(const QString& source, const QString& target, QString* error) {
  // The target lies on the source's file system: it says where labels live.
  QByteArray value;
  const int err = backend().get(QFile::encodeName(target), kAttributeName, value);
  QString why;
  const bool ok = !isUnsupported(err) || moveSidecarEntry(source, target, &why);
  if (!ok) {
    Log::line(QStringLiteral("FileTags - ❌ 标签未能随文件移动: %1 -> %2: %3").arg(source, target, why));
    if (error) *error = why;
  }
  std::vector<MoveObserver> observers;
  {
    QMutexLocker lock(&moveObserversMutex());
    observers = moveObservers();
  }
  for (const MoveObserver& observer : observers) observer(source, target);
  return ok;
}

bool fileCopied(const QString& source, const QString& target, QString* error) {
  Error failure;
  QStringList tags;
  bool ok = readTags(source, tags, &failure);
  if (ok) {
    QByteArray value;
    const int err = backend().get(QFile::encodeName(target), kAttributeName, value);
    QStringList present;
    if (!isUnsupported(err)) {
      // The copy carried the attributes; only a sidecar's labels are missing.
      if (err == 0) present = parse(value);
      if (!tags.isEmpty() && present != unique(tags)) ok = writeTags(target, tags, &failure);
    } else if (readTags(target, present) && present != unique(tags)) {
      // An empty list drops an entry of a file once at that name.
      ok = writeTags(target, tags, &failure);
    }
  }
  if (!ok) {
    Log::line(QStringLiteral("FileTags - ❌ 标签未能随副本复制: %1 -> %2: %3").arg(source, target, failure.description));
    if (error) *error = failure.localizedDescription;
  }
  return ok;
}

void addMoveObserver(MoveObserver observer) {
  QMutexLocker lock(&moveObserversMutex());
  moveObservers().push_back(std::move(observer));
}

bool copyTags(const QString& source, const QString& target, Error* error) {
  QStringList tags;
  if (!readTags(source, tags, error)) return false;
  if (tags.isEmpty()) return true;
  QStringList present;
  if (readTags(target, present) && present == tags) return true;
  return writeTags(target, tags, error);
}

}  // namespace FileTags
