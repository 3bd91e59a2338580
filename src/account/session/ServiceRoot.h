#pragma once
#include <QString>

// Web roots of the outside services are settings: a user default, overridden
// by an environment variable. There is no built-in host.
namespace ServiceRoot {

// The account service: user default "QEL_AccountServiceURL", environment
// QEL_ACCOUNT_SERVICE_URL.
QString account();

// The root from `envVar`, else from the user default `key`, checked: scheme
// and host with no path, query or user; https, or http only to this machine
// (tokens never cross a network in the clear). Empty when not configured or
// unusable (which is logged once per text).
QString resolve(const QString& key, const char* envVar);

// The same check on a given text.
QString checked(const QString& text);
}  // namespace ServiceRoot
