/*
 * Asks UDisks2 over the system bus what medium a drive holds, and unmounts and ejects volumes
 * through it. The queries block and check first that this is allowed. unmountAndEject() uses
 * asynchronous calls instead, each started from the reply to the one before: device node, block
 * object, unmount, drive object, then power-off or eject. Failures up to and including the unmount
 * reach the caller; once the volume is unmounted, the outcome is success.
 */
#include "cards/device/UDisks2Client.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusVariant>
#include <QPointer>
#include <memory>

#include "platform/Blocking.h"
#include "platform/Log.h"

namespace UDisks2Client {
namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kManagerPath = QStringLiteral("/org/freedesktop/UDisks2/Manager");
// A limit for one call, not for a whole chain: an eject may wait 3 + 60 + 3 + 3 + 60 = 129 seconds
// in the worst case.
constexpr int kTimeoutMs = 3000;
constexpr int kEjectTimeoutMs = 60000;  // flushing a card's write cache takes a while

bool serviceAvailable(const QDBusConnection& bus) {
  // The order matters, as interface() is null without a connection. Only a running service counts:
  // one that D-Bus could start on demand, but has not, is reported as absent. A failed query reads
  // as false.
  return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kService).value();
}

QDBusMessage methodCall(const QString& path, const QString& interface, const QString& method,
                        const QVariantList& args) {
  QDBusMessage m = QDBusMessage::createMethodCall(kService, path, interface, method);
  m.setArguments(args);
  return m;
}

QVariantMap devSpec(const QString& node) { return {{QStringLiteral("path"), node}}; }

QDBusMessage propertyGet(const QString& path, const QString& interface, const QString& name) {
  return methodCall(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {interface, name});
}

QVariant replyValue(const QDBusMessage& reply) {
  // Errors, timeouts and empty replies all become an invalid QVariant, which callers then read as
  // an empty path, an empty text or false without testing for errors themselves.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  QVariant v = reply.arguments().first();
  // Properties.Get wraps its value in a D-Bus variant, which is taken off here; the path list from
  // ResolveDevice passes through as it is.
  if (v.canConvert<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
  return v;
}

// The block object of a device node, or an empty path.
QString resolve(const QDBusConnection& bus, const QString& node) {
  const QDBusMessage reply = bus.call(methodCall(kManagerPath, QStringLiteral("org.freedesktop.UDisks2.Manager"),
                                                 QStringLiteral("ResolveDevice"), {devSpec(node), QVariantMap()}),
                                      QDBus::Block, kTimeoutMs);
  const QVariant v = replyValue(reply);
  const auto paths = qdbus_cast<QList<QDBusObjectPath>>(v);
  // With several matches the first one is used. A call that failed looks the same as a device that
  // was not found.
  return paths.isEmpty() ? QString() : paths.first().path();
}

// One step of the eject chain: the call, then `next` with its reply.
void chain(const QDBusConnection& bus, const QDBusMessage& call, QObject* context, int timeout,
           std::function<void(const QDBusMessage&)> next) {
  // The context owns the watcher and also guards the connection: if it is destroyed before the
  // reply, next never runs and the chain ends without a completion, although a call already sent
  // may still take effect.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeout), context);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, next = std::move(next)] {
    // Deleted later because this code runs inside the watcher's own signal, and its reply is still
    // read below.
    watcher->deleteLater();
    next(watcher->reply());
  });
}

}  // namespace

bool available() {
  Blocking::assertAllowed("UDisks2Client::available");
  return serviceAvailable(QDBusConnection::systemBus());
}

QString messageFor(const QDBusError& error) {
  const QString name = error.name();
  if (name == QLatin1String("org.freedesktop.UDisks2.Error.DeviceBusy"))
    return QStringLiteral("磁盘正在使用中：有程序打开了其中的文件或文件夹，请关闭这些程序后再弹出");
  // The prefix also covers the longer names UDisks2 uses, such as NotAuthorizedCanObtain and
  // NotAuthorizedDismissed.
  if (name.startsWith(QLatin1String("org.freedesktop.UDisks2.Error.NotAuthorized")))
    return QStringLiteral("没有弹出该磁盘的权限");
  if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
      name == QLatin1String("org.freedesktop.DBus.Error.NoServer") ||
      name == QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
    return QStringLiteral("无法连接磁盘服务 (UDisks2)，磁盘未弹出");
  // Other errors show the service's own message, or the bare error name when that is empty.
  return error.message().isEmpty() ? name : error.message();
}

QString driveMedia(const QString& node) {
  Blocking::assertAllowed("UDisks2Client::driveMedia");
  const QDBusConnection bus = QDBusConnection::systemBus();
  if (!serviceAvailable(bus)) return {};
  const QString block = resolve(bus, node);
  if (block.isEmpty()) return {};
  const QVariant drive =
      replyValue(bus.call(propertyGet(block, QStringLiteral("org.freedesktop.UDisks2.Block"), QStringLiteral("Drive")),
                          QDBus::Block, kTimeoutMs));
  const QString drivePath = drive.value<QDBusObjectPath>().path();
  // UDisks2 gives "/" for a block device that belongs to no drive, such as a loop device.
  if (drivePath.isEmpty() || drivePath == QLatin1String("/")) return {};
  return replyValue(
             bus.call(propertyGet(drivePath, QStringLiteral("org.freedesktop.UDisks2.Drive"), QStringLiteral("Media")),
                      QDBus::Block, kTimeoutMs))
      .toString();
}

void unmountAndEject(const QString& node, QObject* context, std::function<void(bool, const QString&)> completion) {
  // Each nested step copies what it captures; the shared pointer lets all of those copies refer to
  // one completion. An empty completion is allowed.
  auto done = std::make_shared<std::function<void(bool, const QString&)>>(std::move(completion));
  auto finish = [done](bool ok, const QString& error) {
    if (*done) (*done)(ok, error);
  };
  const QDBusConnection bus = QDBusConnection::systemBus();
  const QString fsInterface = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
  const QString driveInterface = QStringLiteral("org.freedesktop.UDisks2.Drive");
  const QDBusMessage resolveCall = methodCall(kManagerPath, QStringLiteral("org.freedesktop.UDisks2.Manager"),
                                              QStringLiteral("ResolveDevice"), {devSpec(node), QVariantMap()});
  // Captured by value at each level, since this function has returned long before the first reply
  // arrives.
  chain(bus, resolveCall, context, kTimeoutMs, [=](const QDBusMessage& resolved) {
    const auto paths = qdbus_cast<QList<QDBusObjectPath>>(replyValue(resolved));
    // An error reply or a timeout also yields no paths and so ends with the same message.
    if (paths.isEmpty()) return finish(false, QStringLiteral("磁盘服务找不到设备 %1").arg(node));
    const QString block = paths.first().path();
    chain(bus, methodCall(block, fsInterface, QStringLiteral("Unmount"), {QVariantMap()}), context, kEjectTimeoutMs,
          [=](const QDBusMessage& reply) {
            // NotMounted counts as done, so ejecting a volume that was already unmounted goes on
            // to its drive. Another error stops here, before the drive is touched.
            if (reply.type() == QDBusMessage::ErrorMessage &&
                reply.errorName() != QLatin1String("org.freedesktop.UDisks2.Error.NotMounted"))
              return finish(false, messageFor(QDBusError(reply)));
            chain(bus, propertyGet(block, QStringLiteral("org.freedesktop.UDisks2.Block"), QStringLiteral("Drive")),
                  context, kTimeoutMs, [=](const QDBusMessage& driveReply) {
                    const QString drive = replyValue(driveReply).value<QDBusObjectPath>().path();
                    // The volume is unmounted by now, so having no drive, or failing to read it,
                    // still counts as success.
                    if (drive.isEmpty() || drive == QLatin1String("/")) return finish(true, QString());
                    chain(bus, propertyGet(drive, driveInterface, QStringLiteral("CanPowerOff")), context, kTimeoutMs,
                          [=](const QDBusMessage& canReply) {
                            // A failed read gives false and so falls back to Eject.
                            const bool powerOff = replyValue(canReply).toBool();
                            const QString method = powerOff ? QStringLiteral("PowerOff") : QStringLiteral("Eject");
                            // The reply decides only whether a warning is logged, yet the
                            // completion waits for it, up to the eject timeout.
                            chain(bus, methodCall(drive, driveInterface, method, {QVariantMap()}), context,
                                  kEjectTimeoutMs, [=](const QDBusMessage& ejectReply) {
                                    // The file system is off: the card can be pulled even when
                                    // the reader refuses to power off.
                                    if (ejectReply.type() == QDBusMessage::ErrorMessage)
                                      Log::line(QStringLiteral("⚠️ 磁盘已卸载，但驱动器未能断电: ") +
                                                ejectReply.errorMessage());
                                    finish(true, QString());
                                  });
                          });
                  });
          });
  });
}

}  // namespace UDisks2Client
