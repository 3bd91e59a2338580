#pragma once
#include <QString>

// The computer's name as the user knows it: the "pretty" host name that
// systemd-hostnamed keeps (asked once over D-Bus, briefly), else the kernel's
// host name; empty when neither is known.
namespace HostName {
QString localizedName();
}  // namespace HostName
