#pragma once
#include <QObject>
#include <functional>

// "The main queue": blocks run on the GUI thread in the order they were queued.
namespace Dispatch {
// Queues `fn` on the main thread (FIFO with every other queued block).
void mainAsync(std::function<void()> fn);
// Runs `fn` on the main thread after `ms` milliseconds. When `context` is
// destroyed first, the block is dropped.
void mainAfter(int ms, const QObject* context, std::function<void()> fn);
void mainAfter(int ms, std::function<void()> fn);
bool isMainThread();
}  // namespace Dispatch
