/*
 * Finds the computer's display name once per process and caches it, trying the system D-Bus first
 * and gethostname when that yields nothing.
 */
#include "platform/HostName.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QMutex>

#include "platform/Blocking.h"

namespace {

QString prettyHostName() {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return QString();
  QDBusInterface props(QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("/org/freedesktop/hostname1"),
                       QStringLiteral("org.freedesktop.DBus.Properties"), bus);
  if (!props.isValid()) return QString();
  props.setTimeout(300);  // a missing service must not hold up the caller
  const QDBusReply<QDBusVariant> reply =
      props.call(QStringLiteral("Get"), QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("PrettyHostname"));
  return reply.isValid() ? reply.value().variant().toString().trimmed() : QString();
}

QString kernelHostName() {
  char buffer[256] = {};
  // One byte is held back from the zeroed buffer, so even a name cut to 255 bytes stays
  // terminated.
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return QString();
  return QString::fromLocal8Bit(buffer).trimmed();
}

}  // namespace

namespace HostName {

QString localizedName() {
  static QMutex lock;
  static bool known = false;
  static QString name;
  QMutexLocker guard(&lock);
  // A separate flag, since an empty name is also a final answer and is not looked up again. The
  // lock is held during the lookup, so concurrent first callers wait for one result.
  if (!known) {
    // Only the first call asks the bus; later ones read what it said.
    Blocking::assertAllowed("HostName::localizedName");
    name = prettyHostName();
    if (name.isEmpty()) name = kernelHostName();
    known = true;
  }
  return name;
}

}  // namespace HostName
