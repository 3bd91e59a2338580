#pragma once
#include <QObject>
#include <QString>
#include <functional>

// The day a roll was shot, for the film roll's header.
namespace RollDate {

// "yyyy-MM-dd" of the picture's capture time (the camera's own day), else of
// the file's creation time on this disk; empty when neither is known. Reads
// the file: call it off the GUI thread.
QString of(const QString& path);
// `of` on a worker; the answer comes on the GUI thread unless `context` is
// gone by then.
void ofAsync(const QString& path, const QObject* context, std::function<void(const QString& date)> done);

}  // namespace RollDate
