#pragma once
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <utility>

class QGeoPositionInfoSource;

// Where LocationService gets positions from. The default one wraps Qt
// Positioning (GeoClue2 on Linux); tests put in a fake that emits the
// signals themselves. Lives on the GUI thread; signals may be emitted from
// inside the calls.
class PositionSource : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~PositionSource() override = default;

  // Asks for permission; the answer comes as authorizationChanged(status),
  // the numbers of LocationService::AuthorizationStatus.
  virtual void requestAuthorization() = 0;
  // Continuous updates until stopUpdates().
  virtual void startUpdates() = 0;
  virtual void stopUpdates() = 0;
  // One position soon, or a failure.
  virtual void requestUpdate() = 0;

 signals:
  void authorizationChanged(int status);
  // Oldest first.
  void positionsUpdated(const QList<std::pair<double, double>>& positions);
  // `noPositionYet`: nothing known yet, worth asking again later; any other
  // failure is final for this source.
  void failed(const QString& description, bool noPositionYet);
};

// The system's positioning. A missing plugin reads as "restricted", a refusal
// by the location service as "denied".
class QtPositionSource : public PositionSource {
  Q_OBJECT
 public:
  explicit QtPositionSource(QObject* parent = nullptr);
  ~QtPositionSource() override;

  static bool available();

  void requestAuthorization() override;
  void startUpdates() override;
  void stopUpdates() override;
  void requestUpdate() override;

 private:
  bool ensureSource();
  QGeoPositionInfoSource* m_source = nullptr;
  bool m_tried = false;
  bool m_running = false;
};
