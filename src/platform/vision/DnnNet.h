#pragma once
// One ONNX model for OpenCV's DNN module with a pool of networks: the file is
// read once, every request borrows a network of its own (a cv::dnn::Net must
// not run on two threads at once). Internal to src/platform/vision.
#include <QString>
#include <memory>
#include <opencv2/dnn.hpp>
#include <vector>

#include "platform/vision/VisionSupport.h"

namespace vision::detail {

class DnnNet {
 public:
  // Null when the file cannot be read or parsed.
  static std::unique_ptr<DnnNet> load(const QString& path);
  Pool<cv::dnn::Net>::Lease acquire() { return m_pool.acquire(); }

 private:
  DnnNet();
  std::unique_ptr<cv::dnn::Net> parse() const;
  std::vector<uchar> m_bytes;
  Pool<cv::dnn::Net> m_pool;
};

}  // namespace vision::detail
