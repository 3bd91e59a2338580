#pragma once
#include <QDBusError>
#include <QObject>
#include <QString>
#include <functional>

// The few UDisks2 calls the cards need, over the system D-Bus.
namespace UDisks2Client {

// The drive's media kind ("flash_sd", "flash_sdxc", "flash_cf", ...) for a
// block device node; empty when UDisks2 is not running or does not know.
// Blocking (short time-out); call it off the main thread.
QString driveMedia(const QString& deviceNode);

// Whether UDisks2 answers on the system bus. Blocking (the bus); call it off
// the main thread.
bool available();

// Unmounts the file system on `deviceNode`, then powers its drive off (or
// ejects the medium). Asynchronous: the completion runs on `context`'s
// thread with a message the user can act on when it fails. Ask available()
// first: without the service each step fails.
void unmountAndEject(const QString& deviceNode, QObject* context,
                     std::function<void(bool ok, const QString& error)> completion);

// The user's text for a UDisks2 failure ("busy" and "not authorised" are
// told apart).
QString messageFor(const QDBusError& error);

}  // namespace UDisks2Client
