#include "StateWorld.h"

#include <QCoreApplication>
#include <QDir>
#include <algorithm>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QRegularExpression>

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
}  // namespace

World::World(Kind kind) : m_kind(kind) {
  using Volume = TestSupport::SmallVolume;
  m_pictures = std::make_unique<Volume>(kind == Kind::card ? Volume::Kind::exfat : Volume::Kind::tmpfs, kPictureBytes,
                                        Volume::Replug::yes);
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
  m_favourites.reset();
  settle();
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
  QDir().mkpath(generationFolder());
  m_database = std::make_unique<LocalDatabaseManager>(databasePath());
  m_favourites = std::make_unique<FavourManager>(*m_database);
  m_defaults = std::make_unique<UserDefaults>(settingsPath());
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
  m_favourites.reset();  // holds nothing unwritten: its writes are waited for by the caller
  m_deadDatabases.push_back(std::move(m_database));
  m_deadDefaults.push_back(std::move(m_defaults));
  const QString before = generationFolder();
  ++m_generation;
  QDir().rename(before, generationFolder());
  startProcess();
  for (const auto& row : m_rows) row->restarted(*this);
}

int World::makePicture(const QString& path) {
  const int number = m_nextPicture++;
  QImage image(48 + number, 32, QImage::Format_RGB32);
  image.fill(QColor::fromHsv((number * 47) % 360, 160, 200));
  QImageWriter writer(path, "jpeg");
  // The mark rides in a comment, which a rotation keeps.
  writer.setText(QStringLiteral("QEL"), QString::fromLatin1(kMark) + QString::number(number) + QLatin1Char(';'));
  writer.write(image);
  filesChanged();
  return number;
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
  m_places.clear();
  if (pulled()) return m_places;
  static const QRegularExpression markPattern(QStringLiteral("QELMARK:(\\d+);"));
  QDirIterator it(volumeRoot(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (QFileInfo(path).fileName().startsWith(QLatin1Char('.'))) continue;  // sidecars, temporaries, fillers
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QByteArray head = file.read(4096);
    const auto match = markPattern.match(QString::fromLatin1(head));
    if (!match.hasMatch()) continue;
    const QString relative = QDir(volumeRoot()).relativeFilePath(path);
    m_places.insert(match.captured(1).toInt(), {path, relative.startsWith(QLatin1String(".Trash"))});
  }
  m_placesKnown = true;
  return m_places;
}

Place World::placeOf(int picture) { return places().value(picture); }

void World::settle() {
  FileActionWorker::waitForPending(10000);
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

void World::did(const QString& what) { ++counts()[(isCard() ? QStringLiteral("card: ") : QStringLiteral("tmpfs: ")) + what]; }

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
