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

// The calling thread's nice value (tests).
int currentNice();

}  // namespace WorkerPriority
