/*
 * Writes log lines under one mutex, so the bytes, line feed and sink call of two threads never
 * interleave.
 */
#include "platform/Log.h"

#include <QMutex>
#include <cstdio>

namespace {
QMutex& logMutex() {
  static QMutex m;
  return m;
}
Log::Sink& sink() {
  static Log::Sink s;
  return s;
}
}  // namespace

namespace Log {

void line(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  QMutexLocker lock(&logMutex());
  std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  // The mutex is still held and not recursive: a sink must not call line or setSink.
  if (sink()) sink()(text);
}

void setSink(Sink s) {
  QMutexLocker lock(&logMutex());
  sink() = std::move(s);
}

}  // namespace Log
