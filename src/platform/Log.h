#pragma once
#include <QString>
#include <functional>
#include <optional>

// Plain log lines on standard output: UTF-8, one line per call, nothing added.
namespace Log {
// Writes `text` followed by a line feed. A text with a leading "\n" prints an
// empty line first, as some callers want.
void line(const QString& text);

// Tests capture the lines instead of (or in addition to) stdout.
using Sink = std::function<void(const QString&)>;
void setSink(Sink sink);  // empty sink restores stdout only

// How log lines spell a flag and a value that may be missing.
inline QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
inline QString orNil(const std::optional<QString>& s) { return s ? *s : QStringLiteral("nil"); }
inline QString indexText(std::optional<int> i) { return QString::number(i ? *i : -1); }
}  // namespace Log
