#pragma once
#include <QList>
#include <QString>
#include <QStringView>
#include <memory>
#include <optional>

// The packaged list of the world's cities (GeoNames data, CC-BY), one city a
// line: name, latitude, longitude, population and, where the list carries
// them, other names of the city (Chinese ones, say) separated by commas;
// tab-separated. Read-only once loaded, so any thread may ask it.
class CityList {
 public:
  struct City {
    QString name;
    double latitude = 0;
    double longitude = 0;
    qint64 population = 0;
    // Comma-separated, as listed: one text a city keeps the list small.
    QString otherNames;
    // The name or one of the other names, whole and case-insensitive.
    bool isNamed(QStringView wanted) const;
    // The name in the user's language (Chinese) where the list has one: the
    // first other name in Han characters alone, simplified ones first;
    // else `name`.
    QString displayName() const;
  };
  static constexpr double kNearRadiusKm = 50.0;
  static constexpr const char* kPathEnvironment = "QEL_CITY_LIST";

  // Reads a list file; a missing or unreadable file gives an empty list.
  // Lines that do not read are skipped.
  static CityList load(const QString& path);
  static CityList fromCities(QList<City> cities);

  // $QEL_CITY_LIST, else the file the set-up script writes (compiled in),
  // else "third_party/cities/cities.tsv" beside the executable.
  static QString defaultPath();
  // The process's list, read from defaultPath() on first use. Blocks while it
  // loads: call it off the GUI thread.
  static std::shared_ptr<const CityList> shared();
  // Tests point the shared list at their own file (read again on next use).
  static void setSharedPath(const QString& path);

  bool isEmpty() const { return m_cities.isEmpty(); }
  qsizetype size() const { return m_cities.size(); }

  // The nearest city within `radiusKm` (great-circle), if any.
  std::optional<City> nearest(double latitude, double longitude, double radiusKm = kNearRadiusKm) const;
  // The most populous city of that name or other name (case-insensitive), if any.
  std::optional<City> byName(const QString& name) const;

  static double distanceKm(double lat1, double lon1, double lat2, double lon2);

 private:
  QList<City> m_cities;  // sorted by latitude
};
