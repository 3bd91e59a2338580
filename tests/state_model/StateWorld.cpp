#include "StateWorld.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <algorithm>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QRegularExpression>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

#include "AllowBlocking.h"
#include "StateRows.h"
#include "TestSupport.h"
#include "favourites/FavourManager.h"
#include "favourites/LocalDatabaseManager.h"
#include "flow/cards/FoldCardDeleteHistoryManager.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "services/files/FileActionWorker.h"
#include "services/navigation/BrowseSession.h"
#include "state/QELModeState.h"

namespace StateModel {

QString Step::text() const { return QStringLiteral("%1 %2 %3").arg(kind).arg(a).arg(b); }

std::optional<Step> Step::parse(const QString& text) {
  const QStringList parts = text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (parts.isEmpty()) return std::nullopt;
  Step step;
  step.kind = parts[0];
  step.a = parts.value(1).toInt();
  step.b = parts.value(2).toInt();
  return step;
}

std::vector<Step> parseSteps(const QString& text) {
  std::vector<Step> steps;
  for (const QString& piece : text.split(QLatin1Char(';')))
    if (const auto step = Step::parse(piece)) steps.push_back(*step);
  return steps;
}

void showValue(const Step& step, std::ostream& os) { os << '"' << step.text().toStdString() << '"'; }

namespace {
// The volumes are small: a full one is reached in a few writes.
constexpr qint64 kPictureBytes = 6 << 20;
constexpr qint64 kDataBytes = 4 << 20;
const QByteArray kMark = "QELMARK:";

// Another program's new file, whole or not at all: on a full disk its write
// fails, and it keeps nothing of it.
bool writeNewFile(const QString& path, const QByteArray& bytes) {
  const QByteArray p = QFile::encodeName(path);
  const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  struct stat st {};
  ok = ok && ::stat(p.constData(), &st) == 0 && st.st_size == bytes.size();
  if (!ok) ::unlink(p.constData());
  return ok;
}
}  // namespace

World::World(Kind kind) : m_kind(kind) {
  using Volume = TestSupport::SmallVolume;
  m_pictures = std::make_unique<Volume>(kind == Kind::card   ? Volume::Kind::exfat
                                        : kind == Kind::ext4 ? Volume::Kind::ext4
                                                             : Volume::Kind::tmpfs,
                                        kPictureBytes, Volume::Replug::yes);
  m_data = std::make_unique<Volume>(Volume::Kind::tmpfs, kDataBytes);
  if (!ok()) return;
  QDir().mkpath(shoot() + QStringLiteral("/day2"));
  for (int i = 1; i <= 4; ++i) makePicture(shoot() + QStringLiteral("/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
  for (int i = 5; i <= 6; ++i)
    makePicture(shoot() + QStringLiteral("/day2/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
  startProcess();
  m_rows = makeRows();
}

World::~World() {
  m_rows.clear();
  m_browse.reset();
  m_state.reset();
  m_folderHistory.reset();
  quitFavourites();
  settle();
  // The process's quit, then the volumes' unmount: the stores write and
  // close what they hold, as the application's do in its named wait.
  const ScopedAllowBlockingForTesting quit;
  m_deadDefaults.clear();
  m_deadDatabases.clear();
  m_defaults.reset();
  m_database.reset();
  m_data.reset();
  m_pictures.reset();
}

// The favourites' store waits for the writes asked of it as it goes.
void World::quitFavourites() {
  const ScopedAllowBlockingForTesting quit;
  m_favourites.reset();
}

QString World::kindName() const {
  return m_kind == Kind::card   ? QStringLiteral("card")
         : m_kind == Kind::ext4 ? QStringLiteral("ext4")
                                : QStringLiteral("tmpfs");
}

bool World::ok() const { return m_pictures->ok() && m_data->ok(); }
QString World::why() const { return m_pictures->ok() ? m_data->why() : m_pictures->why(); }
QString World::volumeRoot() const { return m_pictures->path(); }
QString World::shoot() const { return m_pictures->path() + QStringLiteral("/shoot"); }
bool World::pulled() const { return m_pictures->pulled(); }

void World::pull() {
  m_pictures->pull();
  filesChanged();
}

void World::putBack() {
  const bool wasOut = m_pictures->pulled();
  m_pictures->putBack();
  // A card back is as full as the rest (its space given back while it was out too).
  if (wasOut && m_full) m_pictures->fill();
  if (wasOut && !m_full) m_pictures->freeSpace();
  filesChanged();
}

bool World::remount() {
  if (!m_pictures->remount()) return false;
  m_remounted = true;
  // New numbers, some of them the old numbers of other files: twins are told
  // apart by their places until they are seen again.
  m_inode.clear();
  // A full card stays full: its fillers are files on it.
  filesChanged();
  return true;
}

void World::fill() {
  m_pictures->fill();
  m_data->fill();
  m_full = true;
}

void World::freeSpace() {
  m_pictures->freeSpace();
  m_data->freeSpace();
  m_full = false;
}

QString World::generationFolder() const { return m_data->path() + QStringLiteral("/run%1").arg(m_generation); }
QString World::databasePath() const { return generationFolder() + QStringLiteral("/fav.db"); }
QString World::settingsPath() const { return generationFolder() + QStringLiteral("/defaults.plist"); }

void World::startProcess() {
  {
    // The stores the application opens at launch, in its one named wait.
    const ScopedAllowBlockingForTesting launch;
    QDir().mkpath(generationFolder());
    m_database = std::make_unique<LocalDatabaseManager>(databasePath());
    m_favourites = std::make_unique<FavourManager>(*m_database);
    m_defaults = std::make_unique<UserDefaults>(settingsPath());
  }
  m_state = std::make_unique<QELModeState>();
  m_browse = std::make_unique<BrowseSession>(*m_state);
  m_folderHistory = std::make_unique<FoldCardDeleteHistoryManager>();
}

void World::killAndRestart() {
  // What the killed process held in memory goes with it; what it had written
  // by path stays. Its folder is taken from under its stores at once (a
  // rename needs no room), so nothing they do later reaches the new one's.
  settle();
  m_browse.reset();
  m_state.reset();
  m_folderHistory.reset();
  quitFavourites();  // holds nothing unwritten: its writes are waited for by the caller
  m_deadDatabases.push_back(std::move(m_database));
  m_deadDefaults.push_back(std::move(m_defaults));
  const QString before = generationFolder();
  ++m_generation;
  QDir().rename(before, generationFolder());
  startProcess();
  for (const auto& row : m_rows) row->restarted(*this);
}

int World::makePicture(const QString& path) {
  const int number = m_nextPicture;
  QImage image(48 + number, 32, QImage::Format_RGB32);
  image.fill(QColor::fromHsv((number * 47) % 360, 160, 200));
  QBuffer bytes;
  bytes.open(QIODevice::WriteOnly);
  QImageWriter writer(&bytes, "jpeg");
  // The mark rides in a comment, which a rotation keeps.
  writer.setText(QStringLiteral("QEL"), QString::fromLatin1(kMark) + QString::number(number) + QLatin1Char(';'));
  filesChanged();
  if (!writer.write(image) || !writeNewFile(path, bytes.data())) return -1;
  return m_nextPicture++;
}

int World::makeTwin(int picture, const QString& path) {
  const QString source = placeOf(picture).path;
  const QByteArray bytes = TestSupport::readBytes(source);
  struct stat st {};
  if (bytes.isEmpty() || QFileInfo::exists(path) || ::stat(QFile::encodeName(source).constData(), &st) != 0)
    return -1;
  if (!writeNewFile(path, bytes)) return -1;
  // Its own time, an hour on: a card's coarse clock never ties them.
  const timespec times[2] = {{st.st_mtim.tv_sec + 3600, 0}, {st.st_mtim.tv_sec + 3600, 0}};
  ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
  const int twin = m_nextPicture++;
  m_origin.insert(twin, m_origin.value(picture, picture));
  m_inode.insert(picture, quint64(st.st_ino));
  if (::stat(QFile::encodeName(path).constData(), &st) == 0) m_inode.insert(twin, quint64(st.st_ino));
  filesChanged();
  return twin;
}

QList<int> World::twinsOf(int picture) const {
  const int origin = m_origin.value(picture, picture);
  QList<int> group{picture};
  if (origin != picture) group << origin;
  for (auto it = m_origin.cbegin(); it != m_origin.cend(); ++it)
    if (it.value() == origin && it.key() != picture) group << it.key();
  return group;
}

std::optional<int> World::markOf(const QString& path) {
  static const QRegularExpression markPattern(QStringLiteral("QELMARK:(\\d+);"));
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const auto match = markPattern.match(QString::fromLatin1(file.read(4096)));
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1).toInt();
}

std::optional<int> World::shownPicture(int a) {
  QList<int> shown;
  for (auto it = places().cbegin(); it != places().cend(); ++it)
    if (!it->inTrash) shown << it.key();
  if (shown.isEmpty()) return std::nullopt;
  std::sort(shown.begin(), shown.end());
  return shown[a % shown.size()];
}

const QHash<int, Place>& World::places() {
  if (m_placesKnown) return m_places;
  const QHash<int, Place> last = std::exchange(m_places, {});
  if (pulled()) return m_places;
  struct Seen {
    Place place;
    quint64 inode = 0;
  };
  QMap<int, QList<Seen>> byMark;
  QDirIterator it(volumeRoot(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (QFileInfo(path).fileName().startsWith(QLatin1Char('.'))) continue;  // sidecars, temporaries, fillers
    const auto mark = markOf(path);
    if (!mark) continue;
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    const QString relative = QDir(volumeRoot()).relativeFilePath(path);
    byMark[*mark].append({{path, relative.startsWith(QLatin1String(".Trash"))}, quint64(st.st_ino)});
  }
  for (auto mark = byMark.cbegin(); mark != byMark.cend(); ++mark) {
    const QList<Seen> all = *mark;
    QList<Seen> seen = all;
    const QList<int> group = twinsOf(mark.key());
    // Twins told apart by what a move keeps (the inode), else by what a
    // remount keeps (the place).
    QList<int> left;
    for (const int picture : group) {
      const auto same =
          std::find_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.inode == m_inode.value(picture); });
      if (same == seen.end()) left << picture;
      else m_places.insert(picture, seen.takeAt(same - seen.begin()).place);
    }
    QList<int> unplaced;
    for (const int picture : std::as_const(left)) {
      const auto same = std::find_if(seen.begin(), seen.end(),
                                     [&](const Seen& s) { return s.place.path == last.value(picture).path; });
      if (same == seen.end()) unplaced << picture;
      else m_places.insert(picture, seen.takeAt(same - seen.begin()).place);
    }
    // A file neither tells: a picture new, or seen the last time (one gone since takes none).
    for (const int picture : std::as_const(unplaced))
      if (!seen.isEmpty() && (last.contains(picture) || !m_seen.contains(picture)))
        m_places.insert(picture, seen.takeFirst().place);
    for (const int picture : group)
      for (const Seen& s : all)
        if (m_places.value(picture).path == s.place.path) {
          m_inode.insert(picture, s.inode);
          m_seen.insert(picture);
        }
  }
  m_placesKnown = true;
  return m_places;
}

Place World::placeOf(int picture) { return places().value(picture); }

void World::settle() {
  // The test's own wait for the lane; what the lane posts runs below, refused.
  AllowBlocking::call([] { return FileActionWorker::waitForPending(10000); });
  bool done = false;
  Dispatch::mainAsync([&done] { done = true; });
  TestSupport::waitUntil([&] { return done; }, 10000);
}

namespace {
QMap<QString, int>& counts() {
  static QMap<QString, int> map;
  return map;
}
}  // namespace

void World::did(const QString& what) { ++counts()[kindName() + QStringLiteral(": ") + what]; }

const QMap<QString, int>& World::happened() { return counts(); }

std::vector<std::pair<QString, int>> World::stepKinds() const {
  std::vector<std::pair<QString, int>> kinds;
  for (const auto& row : m_rows)
    for (const auto& kind : row->steps()) kinds.push_back(kind);
  return kinds;
}

Findings World::run(const Step& step) {
  m_lastStep = step;
  m_log.clear();
  Findings found;
  for (const auto& row : m_rows) {
    bool owns = false;
    for (const auto& kind : row->steps()) owns = owns || kind.first == step.kind;
    if (!owns) continue;
    row->run(*this, step, found);
    break;
  }
  filesChanged();
  for (const auto& row : m_rows) row->check(*this, found);
  for (QString& line : found) line = step.text() + QStringLiteral(": ") + line;
  return found;
}

}  // namespace StateModel
