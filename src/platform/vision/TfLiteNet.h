#pragma once
// One TensorFlow Lite model with a pool of interpreters (XNNPACK, one thread
// each): the model file is loaded once, every request borrows an interpreter.
// Internal to src/platform/vision; absent when built without TensorFlow Lite.
#ifndef QEL_VISION_NO_TFLITE
#include <QString>
#include <memory>

#include "platform/vision/VisionSupport.h"

struct TfLiteModel;
struct TfLiteInterpreter;
struct TfLiteInterpreterOptions;
struct TfLiteDelegate;

namespace vision::detail {

class TfLiteInterp {
 public:
  ~TfLiteInterp();
  float* input(int index = 0);
  // Float output `index` and its element count.
  const float* output(int index, int* count = nullptr) const;
  int outputCount() const;
  bool invoke();

 private:
  friend class TfLiteNet;
  TfLiteInterpreter* m_interp = nullptr;
  TfLiteInterpreterOptions* m_options = nullptr;
  TfLiteDelegate* m_delegate = nullptr;
};

class TfLiteNet {
 public:
  // Null when the file cannot be loaded as a model.
  static std::unique_ptr<TfLiteNet> load(const QString& path);
  ~TfLiteNet();
  // An interpreter for this thread's request; empty when one cannot be made.
  Pool<TfLiteInterp>::Lease acquire() { return m_pool.acquire(); }

 private:
  TfLiteNet();
  std::unique_ptr<TfLiteInterp> makeInterpreter();
  TfLiteModel* m_model = nullptr;
  Pool<TfLiteInterp> m_pool;
};

}  // namespace vision::detail
#endif
