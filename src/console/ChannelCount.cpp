#include "console/ChannelCount.h"

#include "flow/channels/ChannelStore.h"
#include "platform/Background.h"
#include "platform/WorkerPools.h"

namespace ChannelCount {

namespace {
// Its own serial worker: each read decodes the whole stored list, and only
// the newest answer matters.
QThreadPool* channelCountPool() {
  static QThreadPool* pool = WorkerPools::newSerialPool("console-channels", WorkerPools::Queued::drop);
  return pool;
}
}  // namespace

void countAsync(const QObject* context, std::function<void(int)> done) {
  Background::run(channelCountPool(), context, [] { return int(loadCustomChannels().size()); }, std::move(done));
}

}  // namespace ChannelCount
