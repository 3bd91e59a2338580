#pragma once
#include <QObject>
#include <functional>

namespace ChannelCount {
// Counts the stored custom channels on the console's channel worker; `done`
// gets the count on the GUI thread unless `context` is gone by then.
void countAsync(const QObject* context, std::function<void(int)> done);
}  // namespace ChannelCount
