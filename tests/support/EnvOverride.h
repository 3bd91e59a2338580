#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

// Sets an environment variable for a test's length, then puts back what was there.
class EnvOverride {
 public:
  EnvOverride(const char* name, const QString& value) : m_name(name) {
    if (qEnvironmentVariableIsSet(name)) m_old = qgetenv(name);
    qputenv(name, value.toUtf8());
  }
  ~EnvOverride() {
    if (m_old)
      qputenv(m_name, *m_old);
    else
      qunsetenv(m_name);
  }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  const char* m_name;
  std::optional<QByteArray> m_old;
};
