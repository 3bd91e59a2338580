#pragma once
#include <QObject>
#include <QPointer>
#include <functional>
#include <vector>

class QTimer;

// Holds the application's quit while work that must land is still on its
// way: a quit asked while any holder is busy is held back with the event
// loop still running, and goes through once no holder is busy, once one
// bound has passed (counted from the quit, whoever is busy), or at a second
// quit (the user does not want to wait). Whatever is held, a quit waits at
// most the bound. Never a loop of its own, never a blocking wait. GUI thread
// only.
class QuitGate : public QObject {
  Q_OBJECT
 public:
  // How long a quit waits at most.
  static constexpr int kBoundMs = 5000;
  enum class Release { settled, bound, secondQuit };
  Q_ENUM(Release)

  // The application's gate (never destroyed); it watches the quits once the
  // application object exists.
  static QuitGate& shared();

  explicit QuitGate(QObject* parent = nullptr);
  ~QuitGate() override;

  // `owner` holds a quit while `busy()` says so, for as long as it lives.
  // `onQuit` runs when a quit first comes, before anyone is asked whether it
  // is busy: to cancel what has not begun, and to say in the log what it
  // waits for (see boundMs()). Holding again with the same owner replaces it.
  void hold(QObject* owner, std::function<bool()> busy, std::function<void()> onQuit = {});
  // A holder's work landed: a held quit goes through (from the event loop)
  // once none is busy.
  void settled();

  // The bound a holder's log line states.
  int boundMs() const { return m_boundMs; }
  // A quit is being held now.
  bool holding() const { return m_held; }

  // Tests: a shorter bound.
  void setBoundForTesting(int ms) { m_boundMs = ms; }

 signals:
  // The held quit is let through now, for `why`.
  void released(QuitGate::Release why);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Holder {
    QPointer<QObject> owner;
    std::function<bool()> busy;
    std::function<void()> onQuit;
  };
  void watch();
  bool anyBusy();
  void release(Release why);

  std::vector<Holder> m_holders;
  QTimer* m_bound;  // the one bound, a child: tests watch it fire
  int m_boundMs = kBoundMs;
  bool m_watching = false;
  bool m_held = false;
  bool m_releasing = false;
};
