#pragma once
#include "ui/PlaceholderPage.h"

// The REPERTOIRE tab's content.
class RepertoireView : public PlaceholderPage {
  Q_OBJECT
 public:
  explicit RepertoireView(QWidget* parent = nullptr);
  ~RepertoireView() override;

  QString selectedRepertoirePath() const { return m_selectedPath; }
  QString selectedRepertoireName() const { return m_selectedName; }

 private:
  QString m_selectedPath;
  QString m_selectedName;
};

// Asks the repertoire view to show one item.
void postOpenRepertoireItem(const QString& filePath, const QString& fileName);
