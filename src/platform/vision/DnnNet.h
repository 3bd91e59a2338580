#pragma once
// One ONNX model for OpenCV's DNN module with a pool of networks: every
// request borrows a network of its own (a cv::dnn::Net must not run on two
// threads at once). Internal to src/platform/vision.
#include <QString>
#include <memory>
#include <opencv2/dnn.hpp>
#include <vector>

#include "platform/vision/ModelSlot.h"
#include "platform/vision/VisionSupport.h"

namespace vision::detail {

class DnnNet {
 public:
  // Null when the file cannot be read or parsed. `shrinkSide` > 0: outside
  // a batch, a network coming back from a request is run once on a picture
  // that small, so that it keeps its weights but not the buffers of every
  // layer at the request's size (56 MB for the object detector at 512 px):
  // one picture's analysis then holds one network's buffers at a time, and
  // none between pictures. The model must take that size.
  static std::unique_ptr<DnnNet> load(const QString& path, int shrinkSide = 0);
  Pool<cv::dnn::Net>::Lease acquire() { return m_pool.acquire(); }

 private:
  explicit DnnNet(int shrinkSide);
  // The file is read again for each network made after the first: the
  // model's bytes (up to 20 MB) are not held for a second network that the
  // pool's bound rarely or never asks for.
  static std::unique_ptr<cv::dnn::Net> parse(const QString& path);
  bool settle(cv::dnn::Net& net) const;
  QString m_path;
  const int m_shrinkSide;
  Pool<cv::dnn::Net> m_pool;
};

// The named outputs of one forward pass over `net`'s input, one each: the
// network's own buffers, not copies (copied, they stood beside every layer's
// buffers at the pass's highest point), so they hold only until the network
// runs again or goes back to its pool. Throws what the pass throws.
std::vector<cv::Mat> forwardOutputs(cv::dnn::Net& net, const std::vector<std::string>& names);

// A model of the store: loaded when a request first needs it; null when the
// file is missing (said once in the log) or unreadable.
inline ModelSlot<DnnNet>::Loader dnnLoader(const QString& component, const QString& path, int shrinkSide) {
  return [component, path, shrinkSide]() -> std::unique_ptr<DnnNet> {
    if (!checkModelFile(component, path)) return nullptr;
    return DnnNet::load(path, shrinkSide);
  };
}

}  // namespace vision::detail
