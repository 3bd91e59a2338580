#include "console/LocationService.h"

#include <QTimer>
#include <algorithm>
#include <cmath>

#include "console/CityList.h"
#include "console/PositionSource.h"
#include "platform/Background.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPools.h"

namespace {
using Coordinate = std::pair<double, double>;

bool validCoordinate(double lat, double lon) {
  return LocationService::latitudeInRange(lat) && LocationService::longitudeInRange(lon);
}

// City look-ups read the large list: one at a time, off the GUI thread. Only
// the newest answer counts, so queued ones go at quit.
QThreadPool* lookUpLane() {
  static QThreadPool* pool = WorkerPools::newSerialPool("Location", WorkerPools::Queued::drop);
  return pool;
}

QString storedPlace() {
  return UserDefaults::standard().string(QString::fromLatin1(LocationService::kFallbackSetting)).trimmed();
}

}  // namespace

bool LocationService::latitudeInRange(double latitude) { return std::isfinite(latitude) && std::abs(latitude) <= 90; }
bool LocationService::longitudeInRange(double longitude) {
  return std::isfinite(longitude) && std::abs(longitude) <= 180;
}

std::optional<Coordinate> LocationService::readCoordinate(const QString& text) {
  // Compatibility forms: "，" is ",", "．" is ".", full-width digits are digits.
  const QStringList parts = text.normalized(QString::NormalizationForm_KC).split(u',');
  if (parts.size() != 2) return std::nullopt;
  bool okLat = false, okLon = false;
  const double lat = parts[0].trimmed().toDouble(&okLat);
  const double lon = parts[1].trimmed().toDouble(&okLon);
  if (!okLat || !okLon) return std::nullopt;
  return Coordinate{lat, lon};
}

std::optional<Coordinate> LocationService::parseCoordinate(const QString& text) {
  const auto c = readCoordinate(text);
  if (!c || !validCoordinate(c->first, c->second)) return std::nullopt;
  return c;
}

LocationService::LocationService(QObject* parent)
    : LocationService(std::make_unique<QtPositionSource>(), parent) {}

LocationService::LocationService(std::unique_ptr<PositionSource> source, QObject* parent)
    : Observable(parent), m_source(std::move(source)), m_retry(new QTimer(this)) {
  m_retry->setSingleShot(true);
  // Never early: the spacing is the point of the retry.
  m_retry->setTimerType(Qt::PreciseTimer);
  connect(m_retry, &QTimer::timeout, this, &LocationService::requestOnePosition);
  if (!m_source) return;
  connect(m_source.get(), &PositionSource::authorizationChanged, this,
          [this](int status) { handleAuthorizationChange(AuthorizationStatus(status)); });
  connect(m_source.get(), &PositionSource::positionsUpdated, this, &LocationService::handlePositions);
  connect(m_source.get(), &PositionSource::failed, this, &LocationService::handleFailure);
}

LocationService::~LocationService() {
  if (m_source) {
    m_source->disconnect(this);
    m_source->stopUpdates();
  }
}

bool LocationService::locationServicesEnabled() { return QtPositionSource::available(); }

void LocationService::requestWhenInUseAuthorization() {
  m_authorizationAsked = true;
  if (m_source) m_source->requestAuthorization();
  else handleAuthorizationChange(AuthorizationStatus::restricted);
}

void LocationService::startUpdatingLocation() {
  m_stopped = false;
  // The place set stands in until the system gives a position.
  useFallback();
  switch (m_status) {
    case AuthorizationStatus::authorizedAlways:
    case AuthorizationStatus::authorizedWhenInUse:
      m_source->startUpdates();
      break;
    case AuthorizationStatus::restricted:
    case AuthorizationStatus::denied:
      useFallback();
      break;
    default:
      // Updates start once permission arrives.
      if (!m_authorizationAsked) requestWhenInUseAuthorization();
      break;
  }
}

void LocationService::stopUpdatingLocation() {
  m_stopped = true;
  m_retry->stop();
  m_retryNextMs = m_retryFirstMs;
  if (m_source) m_source->stopUpdates();
}

void LocationService::handleAuthorizationChange(AuthorizationStatus status) {
  switch (int(status)) {
    case int(AuthorizationStatus::notDetermined):
      m_status = status;
      Log::line(QStringLiteral("Location authorization not determined"));
      break;
    case int(AuthorizationStatus::restricted):
    case int(AuthorizationStatus::denied):
      m_status = status;
      m_systemFailed = true;
      Log::line(QStringLiteral("Location authorization denied"));
      if (!m_stopped) useFallback();
      updateState();
      break;
    case int(AuthorizationStatus::authorizedAlways):
    case int(AuthorizationStatus::authorizedWhenInUse):
      m_status = status;
      Log::line(QStringLiteral("Location authorization granted"));
      if (!m_stopped && m_source) {
        m_source->startUpdates();
        m_source->requestUpdate();
      }
      break;
    default:
      Log::line(QStringLiteral("Unknown location authorization status"));
      break;
  }
}

void LocationService::handlePositions(const QList<std::pair<double, double>>& positions) {
  if (positions.isEmpty()) return;
  const auto [lat, lon] = positions.last();
  if (!validCoordinate(lat, lon)) return;
  m_hadSystemPosition = true;
  m_retry->stop();
  m_retryNextMs = m_retryFirstMs;
  publish(lat, lon);
}

void LocationService::publish(double latitude, double longitude) {
  const Position position{latitude, longitude, ++m_serial};
  // Views observe it: always handed over through the event loop.
  QMetaObject::invokeMethod(
      this,
      [this, position] {
        // A place taken away (or replaced) meanwhile is not published.
        if (position.serial != m_serial) return;
        currentLocation = position;
        updateState();
      },
      Qt::QueuedConnection);
  lookUpCity(latitude, longitude, position.serial);
}

void LocationService::handleFailure(const QString& description, bool noPositionYet) {
  Log::line(QStringLiteral("Location manager failed with error: ") + description);
  m_systemFailed = true;
  // Without any position the setting stands in, also while retries go on: a
  // system without a locating service may stay silent for minutes.
  useFallback();
  updateState();
  if (!noPositionYet) return;
  // One retry at a time, each further one later: a source that fails at once
  // must not turn into a busy loop.
  if (m_stopped || m_retry->isActive()) return;
  m_retry->start(m_retryNextMs);
  m_retryNextMs = std::min(m_retryNextMs * 2, m_retryMaxMs);
}

QString LocationService::cityNear(double latitude, double longitude) {
  const auto list = CityList::shared();
  const auto city = list->nearest(latitude, longitude);
  return city ? city->displayName() : kUnknownCity;
}

void LocationService::setRetryDelays(int firstMs, int maxMs) {
  m_retryFirstMs = std::max(1, firstMs);
  m_retryMaxMs = std::max(m_retryFirstMs, maxMs);
  m_retryNextMs = m_retryFirstMs;
}

int LocationService::pendingRetryMs() const { return m_retry->isActive() ? m_retry->interval() : 0; }

void LocationService::requestOnePosition() {
  if (!m_stopped && m_source) m_source->requestUpdate();
}

QString LocationService::placeText() {
  const QString text = storedPlace();
  return text.size() > kMaxPlaceLength ? QString() : text;
}

bool LocationService::setPlaceText(const QString& text) {
  const QString place = text.trimmed();
  if (place.size() > kMaxPlaceLength) {
    Log::line(QStringLiteral("The place typed is too long"));
    return false;
  }
  if (place.isEmpty()) UserDefaults::standard().remove(QString::fromLatin1(kFallbackSetting));
  else UserDefaults::standard().set(QString::fromLatin1(kFallbackSetting), place);
  if (m_hadSystemPosition || (m_placeUsed && *m_placeUsed == place)) return true;
  // The old place's position and city go; the new place brings its own.
  m_citySerial = ++m_serial;
  if (currentLocation->has_value()) currentLocation = std::nullopt;
  if (currentCity.get() != kUnknownCity) currentCity = kUnknownCity;
  useFallback();
  // Published also when the state stays: its message quotes the new text.
  updateState(true);
  return true;
}

void LocationService::useFallback() {
  // Only while no real position has come, and once for each text.
  if (m_hadSystemPosition) return;
  const QString text = storedPlace();
  if (m_placeUsed && *m_placeUsed == text) return;
  m_placeUsed = text;
  m_placeProblem.reset();
  const quint64 generation = ++m_placeGeneration;
  if (text.isEmpty()) return;
  if (text.size() > kMaxPlaceLength) {
    // Not typed here (the field refuses it): said, not silently dropped.
    Log::line(QStringLiteral("The place stored is too long: %1 characters").arg(text.size()));
    m_placeProblem = PositionState::placeTooLong;
    updateState();
    return;
  }
  if (const auto c = readCoordinate(text)) {
    if (validCoordinate(c->first, c->second)) {
      publish(c->first, c->second);
      return;
    }
    // Coordinates, not a city name: saying the list lacks it would mislead.
    Log::line(QStringLiteral("The coordinates set are out of range"));
    m_placeProblem = PositionState::coordinateOutOfRange;
    updateState();
    return;
  }
  struct Found {
    std::optional<Coordinate> coordinate;
    bool noList = false;
  };
  const auto find = [text]() -> Found {
    const auto list = CityList::shared();
    if (list->isEmpty()) return {std::nullopt, true};
    const auto city = list->byName(text);
    if (!city) return {};
    return {Coordinate{city->latitude, city->longitude}};
  };
  Background::run(lookUpLane(), this, find, [this, generation](const Found& found) {
    if (generation != m_placeGeneration || m_hadSystemPosition) return;
    if (found.coordinate) {
      publish(found.coordinate->first, found.coordinate->second);
      return;
    }
    Log::line(found.noList ? QStringLiteral("No city list to find the place set in")
                           : QStringLiteral("The place set is no listed city"));
    m_placeProblem = found.noList ? PositionState::noCityList : PositionState::unknownPlace;
    updateState();
  });
}

void LocationService::updateState(bool publishAlways) {
  PositionState state = PositionState::locating;
  if (m_placeProblem && !m_hadSystemPosition) state = *m_placeProblem;
  else if (currentLocation->has_value()) state = PositionState::located;
  else if (m_systemFailed) state = PositionState::unavailable;
  if (publishAlways || positionState.get() != state) positionState = state;
}

void LocationService::lookUpCity(double latitude, double longitude, quint64 serial) {
  // The list is large: read and searched on a worker, answered here.
  const auto name = [latitude, longitude]() -> std::optional<QString> {
    const auto list = CityList::shared();
    if (list->isEmpty()) return std::nullopt;  // no list: nothing can be named
    const auto city = list->nearest(latitude, longitude);
    return city ? city->displayName() : kUnknownCity;
  };
  Background::run(lookUpLane(), this, name, [this, serial](const std::optional<QString>& city) {
    // An answer for an older position never overwrites a newer one.
    if (!city || serial <= m_citySerial) return;
    m_citySerial = serial;
    currentCity = *city;
    Log::line(QStringLiteral("Reverse geocoded city: ") + *city);
  });
}
