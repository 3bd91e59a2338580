#pragma once
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

// What the person at the screen must hear of that may happen on any thread
// and before any window exists: settings that could not be written or were
// found damaged, a damaged database set aside. Notices wait here until the
// shell takes them to show; `posted` tells it, on the GUI thread, that there
// is something to take. Thread-safe.
class PendingNotices : public QObject {
  Q_OBJECT
 public:
  struct Notice {
    // One notice per kind waits: a newer one of the same kind replaces it
    // (and its box, once shown).
    QString kind;
    QString title;
    QString text;
    // Answered before anything else in its window (the sign-in told lost, over
    // the sign-in form): its box holds the window's keys until then.
    bool holdsKeys = false;
  };

  static PendingNotices& shared();
  PendingNotices() = default;

  void post(const Notice& notice);
  // The notices waiting, oldest first; they wait no longer.
  QList<Notice> take();
  bool isEmpty() const;

 signals:
  void posted();

 private:
  mutable QMutex m_mutex;
  QList<Notice> m_pending;
};
