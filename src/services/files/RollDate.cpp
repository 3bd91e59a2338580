#include "services/files/RollDate.h"

#include <QFileInfo>

#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/ImageSource.h"
#include "platform/WorkerPools.h"

namespace RollDate {

QString of(const QString& path) {
  Blocking::assertAllowed("RollDate::of");
  const QString format = QStringLiteral("yyyy-MM-dd");
  // A card copied in today still shows the day it was shot, as the camera
  // counted it (no shift to this computer's zone).
  const auto shot = ImageSource::readProperties(path).dateTimeOriginal;
  if (shot && shot->isValid()) return shot->date().toString(format);
  const QDateTime born = QFileInfo(path).birthTime();
  if (born.isValid()) return born.toLocalTime().toString(format);
  return {};
}

void ofAsync(const QString& path, const QObject* context, std::function<void(const QString& date)> done) {
  static QThreadPool* lane = WorkerPools::newSerialPool("RollDate", WorkerPools::Queued::drop);
  Background::run(lane, context, [path] { return of(path); }, std::move(done));
}

}  // namespace RollDate
