#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <optional>
#include <variant>

#include "services/navigation/BrowseSession.h"
#include "services/navigation/CreativeProjectRecognizer.h"

class QTimer;

// Creative mode's decisions without its screen: key "4" (a single press
// toggles the green label 0.3 s later, a second press within 0.3 s opens the
// directory panel instead, and with the panel open the key closes it), the
// arrows of the open directory panel, and when a folder tool may start. Its
// session owns it; the screen opens and closes the panels it is told to.
class CreativeControls : public QObject {
  Q_OBJECT
 public:
  static constexpr int kDoubleClickIntervalMs = 300;

  explicit CreativeControls(BrowseSession& session);
  ~CreativeControls() override;

  // What a press of "4" asks of the screen.
  enum class Key4 {
    closePanel,     // the panel was open
    openDirPanel,   // a double press with a folder: the panel, no roll highlighted
    none,           // a double press without a folder
    waiting,        // the single press waits for a second one
  };
  Key4 pressKey4(bool panelOpen);
  bool isKey4Pending() const;
  // A single press still waiting lands now (another key or a click comes).
  void flushKey4();

  // An arrow while the directory panel shows `project` (nothing until the
  // panel has recognised it) with row `highlight`: the highlight updates to
  // queue on the main queue, in order, and a roll's JPG folder to open (the
  // panel then closes). Left and right are the previous and next moves.
  struct RollArrow {
    bool handled = false;
    QList<std::optional<int>> highlights;
    std::optional<QString> openFolder;
  };
  static RollArrow rollPanelArrow(BrowseSession::Move key, const std::optional<CreativeProjectInfo>& project,
                                  std::optional<int> highlight);

  // Why a folder tool may not start: the alert's texts, and a log line.
  struct Refusal {
    QString title;
    QString message;
    std::optional<QString> logLine;
  };
  // One tool at a time: they share the progress card. `progressTitle` is the
  // card's title while it shows.
  static std::optional<Refusal> busyRefusal(bool indexRunning, bool watermarkRunning,
                                            const std::optional<QString>& progressTitle);
  // The open folder, or why there is none to work on (none at all, or, when
  // the tool needs them, no pictures in it).
  std::variant<QString, Refusal> folderForTool(bool needsImages) const;

 private:
  void commitKey4();

  BrowseSession& m_session;
  // The press of "4" that may still become a double press.
  std::optional<QElapsedTimer> m_lastKey4Press;
  QTimer* m_key4Pending;
};
