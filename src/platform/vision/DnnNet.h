#pragma once
// One ONNX model for OpenCV's DNN module with a pool of networks: every
// request borrows a network of its own (a cv::dnn::Net must not run on two
// threads at once). Internal to src/platform/vision.
#include <QString>
#include <memory>
#include <mutex>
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
  // The file is read again for each network made after the first: the
  // model's bytes (up to 20 MB) are not held for a second network that the
  // pool's bound rarely or never asks for.
  static std::unique_ptr<cv::dnn::Net> parse(const QString& path);
  QString m_path;
  Pool<cv::dnn::Net> m_pool;
};

// A model loaded on first use, once, from any thread; null when the file is
// missing (said once in the log) or unreadable.
class LazyDnnNet {
 public:
  DnnNet* get(const QString& component, const QString& path) {
    std::call_once(m_loaded, [&] {
      if (checkModelFile(component, path)) m_net = DnnNet::load(path);
    });
    return m_net.get();
  }

 private:
  std::once_flag m_loaded;
  std::unique_ptr<DnnNet> m_net;
};

}  // namespace vision::detail
