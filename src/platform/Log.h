#pragma once
#include <QString>
#include <functional>

// Plain log lines on standard output: UTF-8, one line per call, nothing added.
namespace Log {
// Writes `text` followed by a line feed. A text with a leading "\n" prints an
// empty line first, as some callers want.
void line(const QString& text);

// Tests capture the lines instead of (or in addition to) stdout.
using Sink = std::function<void(const QString&)>;
void setSink(Sink sink);  // empty sink restores stdout only
}  // namespace Log
