/*
 * Loads a tab-separated city list and answers which city lies near a position or bears a name.
 * Loading drops lines that do not read and sorts the rest by latitude, which lets nearest()
 * measure a narrow band instead of the whole list. One list is shared by the process: it is loaded
 * under a mutex on first use and handed out as a pointer to const, so readers need no lock
 * afterwards. Display names are picked from the other names, with simplified Chinese preferred.
 */
#include "console/CityList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStringEncoder>
#include <QStringTokenizer>
#include <QTextStream>
#include <algorithm>
#include <cmath>

#include "platform/Blocking.h"

namespace {
constexpr double kEarthRadiusKm = 6371.0088;
// Slightly below the 111.195 km that the radius above gives for a degree, so the band in nearest()
// errs on the wide side.
constexpr double kKmPerDegreeLatitude = 111.19;

QMutex& sharedMutex() {
  static QMutex m;
  return m;
}
struct SharedState {
  QString path;  // empty: defaultPath()
  std::shared_ptr<const CityList> list;
};
SharedState& sharedState() {
  static SharedState s;
  return s;
}
}  // namespace

CityList CityList::load(const QString& path) {
  Blocking::assertAllowed("CityList::load");
  QList<City> cities;
  QFile file(path);
  if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return fromCities({});
  QTextStream in(&file);
  in.setEncoding(QStringConverter::Utf8);
  QString line;
  while (in.readLineInto(&line)) {
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    const QStringList parts = line.split(u'\t');
    if (parts.size() < 3 || parts[0].trimmed().isEmpty()) continue;
    bool okLat = false, okLon = false;
    City c;
    c.name = parts[0].trimmed();
    c.latitude = parts[1].toDouble(&okLat);
    c.longitude = parts[2].toDouble(&okLon);
    // The finite test is needed besides the ranges: NaN compares false with any limit, would pass
    // them, and would then break the sort by latitude.
    if (!okLat || !okLon || !std::isfinite(c.latitude) || !std::isfinite(c.longitude) || std::abs(c.latitude) > 90 ||
        std::abs(c.longitude) > 180)
      continue;
    // A population that does not parse becomes 0; the city stays, but loses ties to any with a
    // larger count.
    if (parts.size() > 3) c.population = parts[3].toLongLong();
    if (parts.size() > 4) c.otherNames = parts[4].trimmed();
    cities.append(std::move(c));
  }
  return fromCities(std::move(cities));
}

CityList CityList::fromCities(QList<City> cities) {
  CityList list;
  // nearest() searches by bisection and depends on this order. Being stable, the sort keeps cities
  // of equal latitude in the order they were listed.
  std::stable_sort(cities.begin(), cities.end(),
                   [](const City& a, const City& b) { return a.latitude < b.latitude; });
  list.m_cities = std::move(cities);
  return list;
}

QString CityList::defaultPath() {
  const QString env = qEnvironmentVariable(kPathEnvironment);
  if (!env.isEmpty()) return env;
#ifdef QEL_CITY_LIST_FILE
  // Used only if the file exists, whereas a path from the environment is returned unchecked.
  if (QFileInfo(QStringLiteral(QEL_CITY_LIST_FILE)).isFile()) return QStringLiteral(QEL_CITY_LIST_FILE);
#endif
  const QString relative = QStringLiteral("third_party/cities/cities.tsv");
  if (QCoreApplication::instance()) return QDir(QCoreApplication::applicationDirPath()).filePath(relative);
  return relative;
}

std::shared_ptr<const CityList> CityList::shared() {
  QMutexLocker lock(&sharedMutex());
  SharedState& s = sharedState();
  // Loaded with the lock held, so threads arriving together wait for one load instead of each
  // reading the file. A missing file gives an empty list, which is kept like any other and not
  // tried again until setSharedPath().
  if (!s.list) s.list = std::make_shared<const CityList>(load(s.path.isEmpty() ? defaultPath() : s.path));
  return s.list;
}

void CityList::setSharedPath(const QString& path) {
  QMutexLocker lock(&sharedMutex());
  sharedState().path = path;
  // Drops only this reference; callers that still hold the old list can go on using it.
  sharedState().list.reset();
}

double CityList::distanceKm(double lat1, double lon1, double lat2, double lon2) {
  constexpr double rad = M_PI / 180.0;
  const double dLat = (lat2 - lat1) * rad;
  const double dLon = (lon2 - lon1) * rad;
  const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
                   std::cos(lat1 * rad) * std::cos(lat2 * rad) * std::sin(dLon / 2) * std::sin(dLon / 2);
  // Haversine formula. Rounding can push the root just above 1 for opposite points, where asin
  // would give NaN, hence the cap.
  return 2 * kEarthRadiusKm * std::asin(std::min(1.0, std::sqrt(a)));
}

std::optional<CityList::City> CityList::nearest(double latitude, double longitude, double radiusKm) const {
  if (!std::isfinite(latitude) || !std::isfinite(longitude)) return std::nullopt;
  // Only the band of latitudes that can lie within the radius is measured.
  const double band = radiusKm / kKmPerDegreeLatitude + 0.01;
  // With the default 50 km the band is about 0.46 degrees each way, so latitude 31.23 searches
  // from 30.77 to 31.69. Longitude is left to the distance, which also works across the 180 degree
  // meridian.
  auto it = std::lower_bound(m_cities.cbegin(), m_cities.cend(), latitude - band,
                             [](const City& c, double lat) { return c.latitude < lat; });
  std::optional<City> best;
  double bestKm = radiusKm;
  for (; it != m_cities.cend() && it->latitude <= latitude + band; ++it) {
    const double km = distanceKm(latitude, longitude, it->latitude, it->longitude);
    // A city exactly at the radius counts. At equal distance the larger population wins, and if
    // that is equal too, the first one met stays.
    if (km <= bestKm && (!best || km < bestKm || it->population > best->population)) {
      bestKm = km;
      best = *it;
    }
  }
  return best;
}

std::optional<CityList::City> CityList::byName(const QString& name) const {
  const QString wanted = name.trimmed();
  if (wanted.isEmpty()) return std::nullopt;
  std::optional<City> best;
  for (const City& c : m_cities) {
    if (!c.isNamed(wanted)) continue;
    // Strictly greater, so among equal populations the southernmost city is kept.
    if (!best || c.population > best->population) best = c;
  }
  return best;
}

// Expects trimmed, non-empty text, as byName() passes it: an empty name would match an empty part,
// as in "A,,B".
bool CityList::City::isNamed(QStringView wanted) const {
  if (name.compare(wanted, Qt::CaseInsensitive) == 0) return true;
  for (const QStringView other : QStringTokenizer(otherNames, u','))
    if (other.trimmed().compare(wanted, Qt::CaseInsensitive) == 0) return true;
  return false;
}

static bool cityNameIsHan(QStringView text) {
  if (text.isEmpty()) return false;
  // Goes by code points, so rare characters stored as surrogate pairs are judged whole. A space or
  // a middle dot is not Han and rules the name out.
  for (const char32_t c : text.toUcs4())
    if (QChar::script(c) != QChar::Script_Han) return false;
  return true;
}

// Simplified characters are those GB2312 holds; a list of Hong Kong or
// Japanese spellings may name the place in others first ("紐約市", "東京").
static bool cityNameIsSimplified(QStringView text) {
  QStringEncoder gb2312("GB2312");
  if (!gb2312.isValid()) return true;  // cannot tell: any Chinese name will do
  const QByteArray encoded = gb2312.encode(text);  // the encoding runs as it is taken
  Q_UNUSED(encoded);
  return !gb2312.hasError();
}

QString CityList::City::displayName() const {
  std::optional<QString> han;
  for (const QStringView other : QStringTokenizer(otherNames, u',')) {
    const QStringView candidate = other.trimmed();
    if (!cityNameIsHan(candidate)) continue;
    if (cityNameIsSimplified(candidate)) return candidate.toString();
    // Remembers the first Han name as a fallback while the search goes on: "紐約市,纽约" gives "纽约",
    // but "紐約市" alone gives "紐約市".
    if (!han) han = candidate.toString();
  }
  return han.value_or(name);
}
