/*
 * Runs TensorFlow Lite models on the CPU through the C API. load() reads the model once, and each
 * interpreter made from it has its own options and XNNPACK delegate. A request borrows an
 * interpreter from the pool, fills input(), calls invoke() and then reads output(); the model must
 * outlive them all.
 */
#include "platform/vision/TfLiteNet.h"
#ifndef QEL_VISION_NO_TFLITE
#include <tensorflow/lite/c/c_api.h>

#include <cstdarg>

#include "platform/Blocking.h"

// The XNNPACK delegate of the C library. Its options block has grown between
// releases; a zero-filled, larger block keeps newer fields at their defaults.
namespace {
struct XnnOptions {
  int32_t num_threads;
  uint32_t flags;
  void* reserved[6];
};
}  // namespace
extern "C" TfLiteDelegate* TfLiteXNNPackDelegateCreate(const XnnOptions* options);
extern "C" void TfLiteXNNPackDelegateDelete(TfLiteDelegate* delegate);

namespace vision::detail {

namespace {
void quietReporter(void*, const char*, va_list) {}
}  // namespace

// The interpreter goes first because it still uses the delegate. The checks let one that
// makeInterpreter() gave up halfway be destroyed too.
TfLiteInterp::~TfLiteInterp() {
  if (m_interp) TfLiteInterpreterDelete(m_interp);
  if (m_options) TfLiteInterpreterOptionsDelete(m_options);
  if (m_delegate) TfLiteXNNPackDelegateDelete(m_delegate);
}

float* TfLiteInterp::input(int index) {
  TfLiteTensor* t = TfLiteInterpreterGetInputTensor(m_interp, index);
  return t ? static_cast<float*>(TfLiteTensorData(t)) : nullptr;
}

// A tensor that is not float32 gives null and leaves `count` untouched. The count comes from the
// byte size: 204 bytes are 51 floats.
const float* TfLiteInterp::output(int index, int* count) const {
  const TfLiteTensor* t = TfLiteInterpreterGetOutputTensor(m_interp, index);
  if (!t || TfLiteTensorType(t) != kTfLiteFloat32) return nullptr;
  if (count) *count = int(TfLiteTensorByteSize(t) / sizeof(float));
  return static_cast<const float*>(TfLiteTensorData(t));
}

int TfLiteInterp::outputCount() const { return TfLiteInterpreterGetOutputTensorCount(m_interp); }

bool TfLiteInterp::invoke() { return TfLiteInterpreterInvoke(m_interp) == kTfLiteOk; }

// The factory reads m_model only when called, so the pool can exist before load() sets the model.
// It keeps `this`, so the object must stay at its address.
TfLiteNet::TfLiteNet() : m_pool([this] { return makeInterpreter(); }) {}

TfLiteNet::~TfLiteNet() {
  // Interpreters first: they point into the model.
  m_pool.clear();
  if (m_model) TfLiteModelDelete(m_model);
}

std::unique_ptr<TfLiteNet> TfLiteNet::load(const QString& path) {
  Blocking::assertAllowed("vision::TfLiteNet::load");
  std::unique_ptr<TfLiteNet> net(new TfLiteNet);
  net->m_model = TfLiteModelCreateFromFile(path.toLocal8Bit().constData());
  if (!net->m_model) return nullptr;
  // Make one interpreter now: a model that loads but cannot run is no model.
  auto first = net->makeInterpreter();
  if (!first) return nullptr;
  // The trial interpreter becomes the first idle one, so the first acquire() need not build
  // another.
  net->m_pool.put(std::move(first));
  return net;
}

std::unique_ptr<TfLiteInterp> TfLiteNet::makeInterpreter() {
  auto in = std::make_unique<TfLiteInterp>();
  in->m_options = TfLiteInterpreterOptionsCreate();
  TfLiteInterpreterOptionsSetNumThreads(in->m_options, 1);
  TfLiteInterpreterOptionsSetErrorReporter(in->m_options, quietReporter, nullptr);
  XnnOptions xo{};
  xo.num_threads = 1;
  in->m_delegate = TfLiteXNNPackDelegateCreate(&xo);
  // Without a delegate the interpreter still runs, on the library's own kernels.
  if (in->m_delegate) TfLiteInterpreterOptionsAddDelegate(in->m_options, in->m_delegate);
  in->m_interp = TfLiteInterpreterCreate(m_model, in->m_options);
  // The tensors have no usable buffers until they are allocated, so this comes before any input().
  if (!in->m_interp || TfLiteInterpreterAllocateTensors(in->m_interp) != kTfLiteOk) return nullptr;
  return in;
}

}  // namespace vision::detail
#endif
