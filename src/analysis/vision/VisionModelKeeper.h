#pragma once
#include <QObject>
#include <chrono>
#include <functional>

class QTimer;

// When the vision models leave memory (vision::ModelStore): once no analysis
// has used them for a minute, and as soon as creative mode, where every
// selected picture is analysed, is left for another mode or another tab. The
// store lets them go on a lane of its own; an analysis still running keeps
// the models it uses until it ends. GUI thread.
class VisionModelKeeper : public QObject {
 public:
  static constexpr std::chrono::seconds kIdleRelease{60};
  static constexpr std::chrono::seconds kIdleCheck{15};

  enum class Release { all, idle };
  // How a release is carried out; by default on the models' own lane.
  using Releaser = std::function<void(Release)>;

  static VisionModelKeeper& shared();
  explicit VisionModelKeeper(Releaser releaser = {}, QObject* parent = nullptr);

  // The window's browse mode is creative mode; the browse tab is the one
  // shown (it is at launch).
  void setCreativeMode(bool creative);
  void setBrowseTab(bool shown);
  // What the timer does every kIdleCheck while models are in memory: lets go
  // those unused for kIdleRelease.
  void checkIdle();

 private:
  bool creativeModeShown() const { return m_creative && m_browseTab; }
  void shownMayHaveEnded(bool wasShown);

  Releaser m_release;
  QTimer* m_idleTimer;
  bool m_creative = false;
  bool m_browseTab = true;
};
