#pragma once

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

}  // namespace WorkerPriority
