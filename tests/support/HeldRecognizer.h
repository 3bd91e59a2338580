#pragma once
#include <QImage>
#include <QMutex>
#include <QStringList>
#include <QWaitCondition>
#include <memory>

#include "analysis/vision/WatermarkAppIDReader.h"

// Text recognition for the watermark reading that lets through only as many
// calls as the test allows, in the order they came; each reads "ID: abc123".
// Reader workers may still be inside the recognizer when a test ends: they
// share its gate, which lets everything through once the test's object goes.
class HeldRecognizer {
 public:
  HeldRecognizer() : m_gate(std::make_shared<Gate>()) {
    WatermarkAppIDReaderService::shared().setTextRecognizer([gate = m_gate](const QImage&) {
      QMutexLocker l(&gate->lock);
      const int ticket = ++gate->calls;
      gate->cond.wakeAll();
      while (ticket > gate->allowed) gate->cond.wait(&gate->lock);
      return QStringList{"ID: abc123"};
    });
  }
  ~HeldRecognizer() { releaseAll(); }
  HeldRecognizer(const HeldRecognizer&) = delete;
  HeldRecognizer& operator=(const HeldRecognizer&) = delete;

  int callCount() {
    QMutexLocker l(&m_gate->lock);
    return m_gate->calls;
  }
  void allow(int n) {
    QMutexLocker l(&m_gate->lock);
    m_gate->allowed = n;
    m_gate->cond.wakeAll();
  }
  void releaseAll() { allow(1 << 30); }

 private:
  struct Gate {
    QMutex lock;
    QWaitCondition cond;
    int calls = 0;
    int allowed = 0;
  };
  std::shared_ptr<Gate> m_gate;
};
