#pragma once
#include <QString>

// The day a roll was shot, for the film roll's header.
namespace RollDate {

// "yyyy-MM-dd" of the picture's capture time (the camera's own day), else of
// the file's creation time on this disk; empty when neither is known. Reads
// the file: call it off the GUI thread.
QString of(const QString& path);

}  // namespace RollDate
