#pragma once
#include <QImage>
#include <QMutex>
#include <QStringList>
#include <QWaitCondition>

#include "analysis/vision/WatermarkAppIDReader.h"

// Text recognition for the watermark reading that lets through only as many
// calls as the test allows, in the order they came; each reads "ID: abc123".
// Reader workers may still be inside the recognizer when a test ends, so a
// test never destroys it: it only lets everything through from then on.
struct HeldRecognizer {
  QMutex lock;
  QWaitCondition cond;
  int calls = 0;
  int allowed = 0;
  HeldRecognizer() {
    WatermarkAppIDReaderService::shared().setTextRecognizer([this](const QImage&) {
      QMutexLocker l(&lock);
      const int ticket = ++calls;
      cond.wakeAll();
      while (ticket > allowed) cond.wait(&lock);
      return QStringList{"ID: abc123"};
    });
  }
  int callCount() {
    QMutexLocker l(&lock);
    return calls;
  }
  void allow(int n) {
    QMutexLocker l(&lock);
    allowed = n;
    cond.wakeAll();
  }
  void releaseAll() { allow(1 << 30); }
};
