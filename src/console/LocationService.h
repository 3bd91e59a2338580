#pragma once
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "platform/Observable.h"

class QTimer;

// Where a position comes from: the system's positioning (Qt Positioning over
// GeoClue2) by default; tests put in their own.
class PositionSource;

// The user's approximate position and the city it lies in, for the week
// calendar's forecast and header. Positions come from the position source;
// until it gives one, the place the user set (the setting
// "QEL_ConsoleLocation": "<lat>,<lon>" or a city name of the packaged city
// list, typed in the console) stands in. City names come offline from the
// packaged list of the world's cities: the nearest city within 50 km, else
// "未知城市". `positionState` says why there is no position. Main thread only.
class LocationService : public Observable {
  Q_OBJECT
 public:
  enum class Field { currentLocation = 1, currentCity, positionState };
  // Why there is (no) position: still asking the system; one is published;
  // the system gives none and no place is set; the place set is neither
  // "<lat>,<lon>" nor a listed city; a city name is set but no city list is
  // installed to find it in; the place set is "<lat>,<lon>" with a value out
  // of range; the place stored is longer than kMaxPlaceLength (not used).
  enum class PositionState {
    locating,
    located,
    unavailable,
    unknownPlace,
    noCityList,
    coordinateOutOfRange,
    placeTooLong
  };
  // The platform's authorisation states, same numbers.
  enum class AuthorizationStatus { notDetermined = 0, restricted = 1, denied = 2, authorizedAlways = 3, authorizedWhenInUse = 4 };
  // A published position; every update is a new one (serial), also when
  // the coordinates repeat.
  struct Position {
    double latitude = 0;
    double longitude = 0;
    quint64 serial = 0;
    bool operator==(const Position&) const = default;
  };
  static inline const QString kUnknownCity = QStringLiteral("未知城市");
  static constexpr const char* kFallbackSetting = "QEL_ConsoleLocation";
  // Longer than any city name or coordinate pair: a longer text is no place.
  static constexpr int kMaxPlaceLength = 200;

  explicit LocationService(QObject* parent = nullptr);
  LocationService(std::unique_ptr<PositionSource> source, QObject* parent = nullptr);
  ~LocationService() override;

  Published<std::optional<Position>> currentLocation{this, int(Field::currentLocation)};
  Published<QString> currentCity{this, int(Field::currentCity), kUnknownCity};
  Published<PositionState> positionState{this, int(Field::positionState), PositionState::locating};

  // The place the user set (the setting), trimmed; empty when it is longer
  // than kMaxPlaceLength.
  static QString placeText();
  // Stores the place and, while the system has given no position, uses it
  // at once; an empty text takes the place away again. A text longer than
  // kMaxPlaceLength is refused (false) and changes nothing. Every new text
  // publishes positionState, also when it stays the same (its message names
  // the text).
  bool setPlaceText(const QString& text);
  // Two numbers "<lat>,<lon>", whatever their range; the full-width comma
  // (and full-width digits) of a Chinese keyboard read as their ASCII forms.
  static std::optional<std::pair<double, double>> readCoordinate(const QString& text);
  // readCoordinate() with both in range (latitude within ±90, longitude
  // within ±180), else none.
  static std::optional<std::pair<double, double>> parseCoordinate(const QString& text);
  static bool latitudeInRange(double latitude);
  static bool longitudeInRange(double longitude);

  static bool locationServicesEnabled();
  void requestWhenInUseAuthorization();
  void startUpdatingLocation();
  // The week calendar stops updates while it is hidden.
  void stopUpdatingLocation();

  void handleAuthorizationChange(AuthorizationStatus status);
  // The newest of `latitudes`/`longitudes` pairs is published and named.
  void handlePositions(const QList<std::pair<double, double>>& positions);
  // `noPositionYet` failures are asked again after a while (throttled).
  void handleFailure(const QString& description, bool noPositionYet);

  // The nearest listed city within 50 km of the position, else kUnknownCity.
  // Reads the city list on first use: call it off the GUI thread.
  static QString cityNear(double latitude, double longitude);

  // Spacing of the retries after "no position yet": the first delay, doubled
  // after each further failure up to the cap (1 s and 60 s by default).
  void setRetryDelays(int firstMs, int maxMs);
  // The delay of the retry now waiting, 0 when none is.
  int pendingRetryMs() const;

 private:
  void requestOnePosition();
  // Uses the place set unless the same text was used already.
  void useFallback();
  // `publishAlways`: written even when the state stays (a new place text).
  void publish(double latitude, double longitude);
  void lookUpCity(double latitude, double longitude, quint64 serial);
  void updateState(bool publishAlways = false);

  std::unique_ptr<PositionSource> m_source;
  QTimer* m_retry = nullptr;
  AuthorizationStatus m_status = AuthorizationStatus::notDetermined;
  bool m_authorizationAsked = false;
  bool m_stopped = false;
  bool m_systemFailed = false;       // refused, no source, or no fix yet
  bool m_hadSystemPosition = false;  // the place set stands in only before one
  std::optional<QString> m_placeUsed;  // the text last applied
  quint64 m_placeGeneration = 0;     // a newer text drops older name look-ups
  std::optional<PositionState> m_placeProblem;  // of the text applied
  quint64 m_serial = 0;      // positions handled so far
  quint64 m_citySerial = 0;  // position whose city is shown
  int m_retryFirstMs = 1000;
  int m_retryMaxMs = 60000;
  int m_retryNextMs = 1000;
};
