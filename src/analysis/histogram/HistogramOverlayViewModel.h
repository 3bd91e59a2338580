#pragma once
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "analysis/histogram/HistogramAlgorithms.h"
#include "analysis/histogram/ToneType.h"
#include "platform/Observable.h"

// The state behind the histogram panel: v01a counts, tone and v01b curves of
// the selected picture, computed on a worker and published on the GUI thread.
// Results of a picture that is no longer current are dropped.
//
// Work is bounded for held arrow keys: one v01a job runs at a time and only
// the newest request waits behind it (a newer one replaces it before it
// starts). Every member is read and written on the GUI thread only.
class HistogramOverlayViewModel : public Observable {
  Q_OBJECT
 public:
  enum class Field { histogramV01a = 1, histogramV01b, isLoading, errorMessage, loadTimeV01a, loadTimeV01b, toneType };

  static constexpr int kBinCount = 100;

  // The v01a computation; replaceable by tests (called on the worker).
  using ComputeV01a = std::function<std::optional<HistogramData>(const QString& path, int binCount)>;

  explicit HistogramOverlayViewModel(QObject* parent = nullptr);
  ~HistogramOverlayViewModel() override;

  Published<std::optional<HistogramData>> histogramV01a{this, int(Field::histogramV01a)};
  Published<std::optional<HistogramEnhancedData>> histogramV01b{this, int(Field::histogramV01b)};
  Published<bool> isLoading{this, int(Field::isLoading), false};
  Published<std::optional<QString>> errorMessage{this, int(Field::errorMessage)};
  Published<std::optional<double>> loadTimeV01a{this, int(Field::loadTimeV01a)};  // seconds
  Published<std::optional<double>> loadTimeV01b{this, int(Field::loadTimeV01b)};  // seconds
  Published<std::optional<ToneType>> toneType{this, int(Field::toneType)};

  // `folderPath`: absolute; empty counts as absent. GUI thread.
  void loadHistogram(const std::optional<QString>& folderPath, const std::optional<QString>& fileName);

  // The picture shown or being loaded (absolute path).
  const std::optional<QString>& currentPath() const { return m_currentPath; }
  bool isCurrentlyLoading() const { return m_isCurrentlyLoading; }

  // Tests: the computation the worker runs (default computeHistogramV01a).
  void setComputeFunction(ComputeV01a fn);

 private:
  struct Queue;  // shared with the worker
  void handBackV01a(const QString& path, const std::optional<HistogramData>& result, double seconds);
  void handBackV01b(const QString& path, const HistogramEnhancedData& result, double seconds);
  void handBackFailure(const QString& path);

  std::optional<QString> m_currentPath;
  bool m_isCurrentlyLoading = false;
  std::shared_ptr<Queue> m_queue;
};
