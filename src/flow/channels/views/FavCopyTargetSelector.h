#pragma once
#include <QAbstractButton>
#include <QWidget>

class LabelledSwitch;

// The foot of the channel bar: the "fav-cp" switch of the favourite copy and
// the "REP n" button that steps through the repertoire toolbar's places.
// Both follow the stored settings, whoever changes them.
class FavCopyTargetSelector : public QWidget {
  Q_OBJECT
 public:
  explicit FavCopyTargetSelector(QWidget* parent = nullptr);

  LabelledSwitch* enabledSwitch() const { return m_switch; }
  QAbstractButton* targetButton() const { return m_button; }
  // A stored target below 1 becomes 1 (the bar does this when it appears).
  static void normaliseStoredTarget();

 private:
  void syncFromDefaults();

  LabelledSwitch* m_switch;
  QAbstractButton* m_button;
};
