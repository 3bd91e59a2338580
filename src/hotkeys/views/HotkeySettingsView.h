#pragma once
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "hotkeys/Hotkey.h"

class HotkeyDisplayNew;
class HotkeyManager;
class KeyListener;
class QLabel;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

// The key field of the row being edited: shows the key, and after a click
// listens for the next key press (through its own KeyListener) and hands it
// on.
class HotkeyEditorNew : public QWidget {
  Q_OBJECT
 public:
  HotkeyEditorNew(std::optional<Hotkey> hotkey, std::function<void(const std::optional<Hotkey>&)> onHotkeyChange,
                  std::function<void()> onSave, std::function<void()> onCancel, QWidget* parent = nullptr);
  ~HotkeyEditorNew() override;

  const std::optional<Hotkey>& currentHotkey() const { return m_currentHotkey; }
  bool isListening() const { return m_isListening; }
  QString listeningText() const { return m_listeningText; }
  KeyListener& keyListener() { return *m_keyListener; }

  HotkeyDisplayNew* display() const { return m_display; }
  QLabel* listeningLabel() const { return m_listeningLabel; }
  QPushButton* saveButton() const { return m_saveButton; }
  QPushButton* cancelButton() const { return m_cancelButton; }

  // Click on the key caps: idle → listening.
  void startListening();

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void onCapturedKey();
  void setListening(bool listening);
  void setFocused(bool focused);
  void save();

  std::optional<Hotkey> m_hotkey;
  std::function<void(const std::optional<Hotkey>&)> m_onHotkeyChange;
  std::function<void()> m_onSave;
  std::function<void()> m_onCancel;
  std::optional<Hotkey> m_currentHotkey;
  bool m_isListening = false;
  QString m_listeningText = QStringLiteral("点击开始录制...");
  bool m_appeared = false;
  KeyListener* m_keyListener;

  HotkeyDisplayNew* m_display = nullptr;
  QWidget* m_listeningBox = nullptr;
  QLabel* m_listeningLabel = nullptr;
  QPushButton* m_saveButton = nullptr;
  QPushButton* m_cancelButton = nullptr;
};

// One action: its key (display, or the editor while editing), icon, title
// and description. 80 high.
class HotkeyRowNew : public QWidget {
  Q_OBJECT
 public:
  HotkeyRowNew(HotkeyAction action, std::optional<Hotkey> hotkey, bool isEditing, std::function<void()> onEdit,
               std::function<void(const Hotkey&)> onSave, std::function<void()> onCancel, QWidget* parent = nullptr);

  const HotkeyAction action;
  const std::optional<Hotkey>& hotkey() const { return m_hotkey; }
  bool isEditing() const { return m_isEditing; }
  const std::optional<Hotkey>& tempHotkey() const { return m_tempHotkey; }

  void setHotkey(const std::optional<Hotkey>& hotkey);
  void setEditing(bool editing);

  HotkeyDisplayNew* display() const { return m_display; }
  HotkeyEditorNew* editor() const { return m_editor; }
  QWidget* keyColumn() const { return m_keyColumn; }
  QLabel* descriptionLabel() const { return m_description; }

  static QColor tint(HotkeyAction action, const QPalette& palette);

  // The width the key column needs to show its caps (or the editor) whole.
  int keyColumnNeed() const;
  // The rows of one card share the widest need, so their columns line up.
  void setKeyColumnMinimum(int width);

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuildKeyColumn();
  void updateDescription();

  std::optional<Hotkey> m_hotkey;
  bool m_isEditing;
  std::function<void()> m_onEdit;
  std::function<void(const Hotkey&)> m_onSave;
  std::function<void()> m_onCancel;
  std::optional<Hotkey> m_tempHotkey;
  bool m_appeared = false;

  void updateKeyColumnWidth();

  QWidget* m_keyColumn = nullptr;
  QVBoxLayout* m_keyLayout = nullptr;
  int m_keyColumnMinimum = 0;
  HotkeyDisplayNew* m_display = nullptr;
  QPointer<HotkeyEditorNew> m_editor;
  QLabel* m_description = nullptr;
  QString m_descriptionText;
};

// The hotkeys settings page: every action in three cards; one row at a time
// can take a new key. Self-contained: the settings window places it in its
// hotkeys section.
class HotkeySettingsView : public QWidget {
  Q_OBJECT
 public:
  explicit HotkeySettingsView(QWidget* parent = nullptr);
  explicit HotkeySettingsView(HotkeyManager& manager, QWidget* parent = nullptr);

  HotkeyManager& hotkeyManager;
  const std::optional<HotkeyAction>& editingHotkey() const { return m_editingHotkey; }
  void setEditingHotkey(const std::optional<HotkeyAction>& action);

  // The three cards: title and actions.
  struct Card {
    QString title;
    QList<HotkeyAction> actions;
  };
  static QList<Card> cards();

  HotkeyRowNew* row(HotkeyAction action) const;
  QList<HotkeyRowNew*> rows() const { return m_rows; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build();
  void syncHotkeys();
  void alignKeyColumns();
  // The cards side by side while they fit the page, else in fewer columns:
  // the page never scrolls sideways.
  void placeCards();

  std::optional<HotkeyAction> m_editingHotkey;
  QList<HotkeyRowNew*> m_rows;
  QList<QWidget*> m_cards;
  class QGridLayout* m_cardsGrid = nullptr;
  class QScrollArea* m_scroll = nullptr;
  int m_columns = 0;
};
