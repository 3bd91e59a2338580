#pragma once
#include <QString>
#include <functional>

// Background pools (thumbnails, previews, image headers) run below the GUI
// thread, so that on a busy machine a key press is handled before the next
// decode slice. Qt's thread priorities change nothing under Linux's default
// scheduler, so this raises the calling thread's nice value instead.
namespace WorkerPriority {

// How far above the GUI thread's nice value a background worker runs.
constexpr int kBackgroundNice = 5;

// Called first in every job of such a pool: lowers the calling thread once
// (it stays lowered; pool threads are the pool's alone). Does nothing on the
// GUI thread, where a job may run inline.
void lowerCurrentThread();

// Makes every thread of Qt's shared pool (where a smooth QImage::scaled
// splits its rows) from a thread at the process's own level, and keeps them.
// A new thread takes its maker's nice value, so otherwise a lowered worker's
// scale would leave the selected picture's scale on lowered threads. Once per
// process; skipped on a lowered thread (lowerCurrentThread calls it first).
void keepSharedPoolAtNormalPriority();

// The calling thread's nice value (tests).
int currentNice();

// The selected picture's decode is what a user waits for after a key. A
// decode on another core still slows it (the cores share their caches and
// memory), so while one runs the lanes that give way to it (thumbnails)
// begin next to nothing; they wait in their queues, not on a thread.
// Marks work of that kind on the calling thread while it lives; `subject`
// names what it works on (a picture's path), so that other work on the same
// subject can wait for it instead of doing it twice at once.
class ForegroundWork {
 public:
  explicit ForegroundWork(QString subject = QString());
  ~ForegroundWork();
  ForegroundWork(const ForegroundWork&) = delete;
  ForegroundWork& operator=(const ForegroundWork&) = delete;

 private:
  QString m_subject;
};
// How many ForegroundWork live now (any thread).
int foregroundRunning();
// Whether a live ForegroundWork names `subject` (an empty one never matches).
bool foregroundOn(const QString& subject);
// Runs `resume` each time the last live ForegroundWork ends, on the thread
// that ends it. Hooks are never removed; they must be cheap and safe to run
// at any time.
void onForegroundEnd(std::function<void()> resume);

}  // namespace WorkerPriority
