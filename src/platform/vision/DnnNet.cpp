#include "platform/vision/DnnNet.h"

#include <QFile>
#include <QFileInfo>
#include <opencv2/dnn/all_layers.hpp>

#include "platform/Blocking.h"

namespace vision::detail {

namespace {
// A network keeps the buffers of every layer (about 80 MB for the object and
// pose detectors at their input sizes), and a request holds it for a tenth of
// a picture's time: one is shared by all workers instead of one each.
constexpr int kMaxNetworks = 1;
}  // namespace

DnnNet::DnnNet(int shrinkSide)
    : m_shrinkSide(shrinkSide),
      m_pool([this] { return parse(m_path); }, kMaxNetworks, [this](cv::dnn::Net& net) { return settle(net); }) {}

std::unique_ptr<DnnNet> DnnNet::load(const QString& path, int shrinkSide) {
  Blocking::assertAllowed("vision::DnnNet::load");
  auto first = parse(path);
  if (!first) return nullptr;
  std::unique_ptr<DnnNet> net(new DnnNet(shrinkSide));
  net->m_path = path;
  net->m_pool.put(std::move(first));
  return net;
}

bool DnnNet::settle(cv::dnn::Net& net) const {
  // A folder's index run keeps the buffers: its workers take the network
  // one after another, and making them again costs as much as a run.
  if (m_shrinkSide <= 0 || batchRunning()) return true;
  try {
    const cv::Mat tiny(m_shrinkSide, m_shrinkSide, CV_8UC3, cv::Scalar::all(0));
    net.setInput(cv::dnn::blobFromImage(tiny, 1.0, cv::Size(), cv::Scalar(), false, false, CV_32F));
    net.forward();
    returnFreedMemory();
    return true;
  } catch (const cv::Exception&) {
    return false;  // a network in an unknown state is made again
  }
}

std::unique_ptr<cv::dnn::Net> DnnNet::parse(const QString& path) {
  // Parsed from the file as it streams in: a copy of the whole file beside
  // the parsed model (34 MB for the pose detector's 19 MB, as the read grew)
  // was the highest point of creative mode's memory.
  if (QFileInfo(path).size() <= 0) return nullptr;
  try {
    auto net = std::make_unique<cv::dnn::Net>(cv::dnn::readNetFromONNX(QFile::encodeName(path).toStdString()));
    if (net->empty()) return nullptr;
    // A concatenation is fused in place unless it may pad: its output is
    // then kept apart from the buffers the other layers take turns in (12 MB
    // more at the object detector's 512 px, the highest point of an
    // analysis). Its inputs are always of one size here, so padding never
    // happens and the values are the same; it costs a copy of the output.
    for (const cv::String& name : net->getLayerNames())
      if (const auto concat = net->getLayer(net->getLayerId(name)).dynamicCast<cv::dnn::ConcatLayer>()) concat->padding = true;
    net->setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net->setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    return net;
  } catch (const cv::Exception&) {
    return nullptr;
  }
}

std::vector<cv::Mat> forwardOutputs(cv::dnn::Net& net, const std::vector<std::string>& names) {
  // This form of forward hands out the output blobs themselves; the one
  // taking a vector of Mat copies each.
  std::vector<std::vector<cv::Mat>> blobs;
  net.forward(blobs, std::vector<cv::String>(names.begin(), names.end()));
  std::vector<cv::Mat> out;
  out.reserve(blobs.size());
  for (auto& outputs : blobs) {
    if (outputs.empty()) return {};
    out.push_back(std::move(outputs.front()));
  }
  return out;
}

}  // namespace vision::detail
