#include "console/PositionSource.h"

#include <QGeoCoordinate>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>

namespace {
// LocationService::AuthorizationStatus numbers (kept apart to avoid a cycle).
constexpr int kRestricted = 1;
constexpr int kDenied = 2;
constexpr int kAuthorizedWhenInUse = 4;
constexpr int kRequestTimeoutMs = 30000;
}  // namespace

QtPositionSource::QtPositionSource(QObject* parent) : PositionSource(parent) {}

QtPositionSource::~QtPositionSource() = default;

bool QtPositionSource::available() { return !QGeoPositionInfoSource::availableSources().isEmpty(); }

bool QtPositionSource::ensureSource() {
  if (m_source || m_tried) return m_source != nullptr;
  m_tried = true;
  m_source = QGeoPositionInfoSource::createDefaultSource(this);
  if (!m_source) return false;
  // City-level accuracy is all the calendar needs; no satellite fix wanted.
  m_source->setPreferredPositioningMethods(QGeoPositionInfoSource::NonSatellitePositioningMethods);
  connect(m_source, &QGeoPositionInfoSource::positionUpdated, this, [this](const QGeoPositionInfo& info) {
    const QGeoCoordinate c = info.coordinate();
    if (!c.isValid()) return;
    emit positionsUpdated({{c.latitude(), c.longitude()}});
  });
  connect(m_source, &QGeoPositionInfoSource::errorOccurred, this, [this](QGeoPositionInfoSource::Error error) {
    switch (error) {
      case QGeoPositionInfoSource::AccessError:
        emit authorizationChanged(kDenied);
        break;
      case QGeoPositionInfoSource::UpdateTimeoutError:
        emit failed(QStringLiteral("No position is available yet."), true);
        break;
      case QGeoPositionInfoSource::ClosedError:
        emit failed(QStringLiteral("The location service closed."), false);
        break;
      case QGeoPositionInfoSource::UnknownSourceError:
        emit failed(QStringLiteral("The location service failed."), false);
        break;
      case QGeoPositionInfoSource::NoError:
        break;
    }
  });
  return true;
}

void QtPositionSource::requestAuthorization() {
  // No permission prompt on this platform: a source that exists may be used;
  // the location service refusing later arrives as AccessError.
  emit authorizationChanged(ensureSource() ? kAuthorizedWhenInUse : kRestricted);
}

void QtPositionSource::startUpdates() {
  if (m_running || !ensureSource()) return;
  m_running = true;
  m_source->startUpdates();
}

void QtPositionSource::stopUpdates() {
  if (!m_running) return;
  m_running = false;
  m_source->stopUpdates();
}

void QtPositionSource::requestUpdate() {
  // The plugins' own cold-start wait is minutes; "not yet" sooner lets the
  // caller fall back and ask again.
  if (ensureSource()) m_source->requestUpdate(kRequestTimeoutMs);
}
