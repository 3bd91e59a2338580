#include "platform/QuitGate.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <algorithm>

QuitGate& QuitGate::shared() {
  // Never destroyed: the holders are process-wide and outlive the application.
  static QuitGate* gate = new QuitGate();
  return *gate;
}

QuitGate::QuitGate(QObject* parent) : QObject(parent), m_bound(new QTimer(this)) {
  m_bound->setSingleShot(true);
  m_bound->setTimerType(Qt::PreciseTimer);
  connect(m_bound, &QTimer::timeout, this, [this] {
    if (m_held) release(Release::bound);
  });
  watch();
}

QuitGate::~QuitGate() {
  if (m_watching && QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

void QuitGate::watch() {
  if (m_watching || !QCoreApplication::instance()) return;
  QCoreApplication::instance()->installEventFilter(this);
  m_watching = true;
}

void QuitGate::hold(QObject* owner, std::function<bool()> busy, std::function<void()> onQuit) {
  if (!owner || !busy) return;
  watch();
  const auto same = std::find_if(m_holders.begin(), m_holders.end(), [owner](const Holder& h) { return h.owner == owner; });
  if (same != m_holders.end()) {
    same->busy = std::move(busy);
    same->onQuit = std::move(onQuit);
    return;
  }
  m_holders.push_back({owner, std::move(busy), std::move(onQuit)});
  // A holder that goes holds nothing any more.
  connect(owner, &QObject::destroyed, this, [this] { settled(); });
}

void QuitGate::settled() {
  if (!m_held) return;
  // Answered from the event loop, never from inside the holder's own call.
  QMetaObject::invokeMethod(
      this, [this] {
        if (m_held && !anyBusy()) release(Release::settled);
      },
      Qt::QueuedConnection);
}

bool QuitGate::anyBusy() {
  std::erase_if(m_holders, [](const Holder& h) { return h.owner.isNull(); });
  // A copy: a holder asked may hold or go meanwhile.
  const std::vector<Holder> holders = m_holders;
  return std::any_of(holders.begin(), holders.end(), [](const Holder& h) { return h.owner && h.busy(); });
}

bool QuitGate::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Quit || watched != QCoreApplication::instance() || m_releasing) return false;
  // A second quit while one is held: the user does not want to wait.
  if (m_held) {
    m_held = false;
    m_bound->stop();
    emit released(Release::secondQuit);
    return false;
  }
  const std::vector<Holder> holders = m_holders;
  for (const Holder& h : holders)
    if (h.owner && h.onQuit) h.onQuit();
  if (!anyBusy()) return false;
  // One bound for every holder, counted from this quit.
  m_held = true;
  m_bound->start(std::max(0, m_boundMs));
  return true;
}

void QuitGate::release(Release why) {
  if (!m_held) return;
  m_held = false;
  m_bound->stop();
  emit released(why);
  m_releasing = true;
  QCoreApplication::quit();
  m_releasing = false;
}
