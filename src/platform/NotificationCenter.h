#pragma once
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <vector>

struct Notification {
  QString name;
  QVariant object;
  QVariantMap userInfo;
};

// Process-wide named notifications. Delivery is synchronous on the posting
// thread, in registration order. An observer tied to a context object is
// dropped when that object is destroyed; otherwise remove it by its token.
class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;
  using Token = quint64;

  static NotificationCenter& defaultCenter();

  Token addObserver(const QString& name, const QObject* context, Handler handler);
  void removeObserver(Token token);
  void removeObservers(const QObject* context);
  void post(const QString& name, const QVariant& object = {}, const QVariantMap& userInfo = {});
  int observerCount(const QString& name) const;

 private:
  struct Entry {
    Token token;
    QString name;
    QPointer<const QObject> context;
    bool hasContext;
    std::shared_ptr<Handler> handler;
  };
  mutable QMutex m_mutex;
  std::vector<Entry> m_entries;
  Token m_next = 1;
};
