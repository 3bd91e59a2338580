#include "platform/vision/DnnNet.h"

#include <QFile>

namespace vision::detail {

namespace {
// A network keeps the buffers of every layer (about 90 MB for the object and
// pose detectors at their input sizes), and a request holds it for a tenth of
// a picture's time: two are shared by all workers instead of one each.
constexpr int kMaxNetworks = 1;
}  // namespace

DnnNet::DnnNet() : m_pool([this] { return parse(m_path); }, kMaxNetworks) {}

std::unique_ptr<DnnNet> DnnNet::load(const QString& path) {
  auto first = parse(path);
  if (!first) return nullptr;
  std::unique_ptr<DnnNet> net(new DnnNet);
  net->m_path = path;
  net->m_pool.put(std::move(first));
  return net;
}

std::unique_ptr<cv::dnn::Net> DnnNet::parse(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return nullptr;
  const QByteArray bytes = f.readAll();
  if (bytes.isEmpty()) return nullptr;
  try {
    auto net = std::make_unique<cv::dnn::Net>(
        cv::dnn::readNetFromONNX(bytes.constData(), size_t(bytes.size())));
    if (net->empty()) return nullptr;
    net->setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net->setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    return net;
  } catch (const cv::Exception&) {
    return nullptr;
  }
}

}  // namespace vision::detail
