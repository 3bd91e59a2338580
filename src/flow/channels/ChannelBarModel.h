#pragma once
#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "flow/channels/ChannelItem.h"
#include "platform/Binding.h"

// What the channel bar reports to the flow browser that hosts it.
struct ChannelBarCallbacks {
  std::function<void(const ChannelItem&)> onChannelSelected;
  std::function<void(const ChannelItem&, const QPointF&)> onShowEmojiSelection;
  std::function<void()> onFavourChannelSelected;
  std::function<void()> onToggleCollapse;
  std::function<void(int)> onDigitKeyPressed;  // empty: digit keys go on to other handlers
};

// The channel bar's choices and editing flows (add, choose folder, rename,
// delete) over the flow browser's channel list and selection, which it reads
// and writes through two bindings. Dialogs belong to the view: it shows them
// when asked by the *Requested signals and feeds the answers back here.
class ChannelBarModel : public QObject {
  Q_OBJECT
 public:
  ChannelBarModel(Binding<std::optional<ChannelItem>> selectedChannel, Binding<QList<ChannelItem>> channels,
                  ChannelBarCallbacks callbacks, QObject* parent = nullptr);

  QList<ChannelItem> channels() const { return m_channels.get(); }
  std::optional<ChannelItem> selectedChannel() const { return m_selectedChannel.get(); }
  bool isSelected(const ChannelItem& channel) const;  // by id
  const ChannelBarCallbacks& callbacks() const { return m_callbacks; }

  // Chip and bar actions.
  void select(const ChannelItem& channel);
  void showEmojiSelection(const ChannelItem& channel, const QPointF& windowPoint);
  void showPath(const ChannelItem& channel);
  void chooseFavourites();
  void toggleCollapse();
  bool digitKeyPressed(int digit);  // true when handled

  // Add: the view runs the folder picker, then hands over the chosen folders.
  void handleFolderSelection(const QStringList& folderPaths);

  // Choose another folder for a channel.
  void beginChooseFolder(const ChannelItem& channel);
  struct PathChangeOutcome {
    std::optional<QString> error;  // the dialog failed
    QStringList folderPaths;
  };
  void handlePathChange(const PathChangeOutcome& outcome);

  // Rename.
  void beginRename(const ChannelItem& channel);
  void setNewChannelName(const QString& name) { m_newChannelName = name; }
  QString newChannelName() const { return m_newChannelName; }
  void renameChannel();

  // Delete.
  void confirmDelete(const ChannelItem& channel);
  QString deleteAlertMessage() const;
  void deleteChannel();

  void saveCustomChannels();

  // Dialog state; a dialog clears its flag when it closes.
  bool showingDeleteAlert = false;
  bool showingRenameAlert = false;
  bool showingPathChangePicker = false;
  std::optional<ChannelItem> channelToDelete;
  std::optional<ChannelItem> channelToRename;
  std::optional<ChannelItem> channelToChangePath;

  // The title of a channel added to a list of `count` channels.
  static QString newChannelTitle(qsizetype count);
  // A point the way the console prints it: "(44.0, 210.5)".
  static QString describePoint(const QPointF& point);

 signals:
  // The list or the selection changed through this bar.
  void channelsChanged();
  void pathChangePickerRequested();
  void renameAlertRequested();
  void deleteAlertRequested();

 private:
  qsizetype indexOf(const QUuid& id) const;
  void setSelected(const std::optional<ChannelItem>& channel);

  Binding<std::optional<ChannelItem>> m_selectedChannel;
  Binding<QList<ChannelItem>> m_channels;
  ChannelBarCallbacks m_callbacks;
  QString m_newChannelName;
};
