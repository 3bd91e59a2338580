/*
 * Builds the parts that the browse toolbars share and connects them to the browse state. A press
 * on the folder button goes through chooseFolder(), which either asks for access or opens a panel,
 * and the chosen folder comes back through the caller's callback. State changes travel the other
 * way: followState() logs changed path fields and then calls the bar's refresh, from which the
 * update and refresh functions here can bring texts and colours up to date.
 */
#include "browse/common/ToolbarComponents.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>

#include "services/files/PathUtils.h"
#include "state/QELModeState.h"
#include "browse/common/FolderPrompts.h"
#include "core/SettingsKeys.h"
#include "ui/FolderPicker.h"
#include "core/LabelColors.h"
#include "ui/SystemColors.h"
#include "platform/BackgroundAnswers.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace ToolbarComponents {

namespace {
// One slot for the whole process, shared by openFolderPanel() and setFolderPanelForTesting();
// while it holds an empty function, the real picker is used.
FolderPanel& panelOverride() {
  static FolderPanel panel;
  return panel;
}
}  // namespace

const ButtonColors& lightButtonColors() {
  static const ButtonColors colors{SystemColors::controlBackground(), SystemColors::label(), SystemColors::separator()};
  return colors;
}

const ButtonColors& darkButtonColors() {
  static const ButtonColors colors{LabelColors::withOpacity(LabelColors::gray(), 0.3), QColor(Qt::white),
                                   LabelColors::withOpacity(LabelColors::gray(), 0.5)};
  return colors;
}

QColor lightLabelColor() { return SystemColors::secondaryLabel(); }

const ToolbarChromeColors& lightChromeColors() {
  static const ToolbarChromeColors colors{SystemColors::windowBackground(), SystemColors::separator()};
  return colors;
}

// While the flag is unset, a press just starts the access check and does not use onFolderSelect;
// the panel opens from the next press on, whatever the check answered.
void chooseFolder(QELModeState& state, FolderSelect onFolderSelect, QWidget* anchor) {
  if (state.hasRequestedPermissions)
    openFolderPanel(state, std::move(onFolderSelect), anchor);
  else
    requestFolderAccess(state);
}

// The flag is also saved, and it stays set when access is refused, so a later chooseFolder() goes
// to the panel. A refusal sets showingPermissionAlert, which the prompts made in folderChooser()
// follow.
void requestFolderAccess(QELModeState& state) {
  // Asked for at once; only the alert waits for the disk's answer.
  state.hasRequestedPermissions = true;
  UserDefaults::standard().set(QLatin1String(SettingsKeys::hasRequestedPermissions), true);
  PathUtils::checkFolderAccess(&state, [&state](bool accessible) {
    if (!accessible) state.showingPermissionAlert = true;
  });
}

void openFolderPanel(QELModeState& state, FolderSelect onFolderSelect, QWidget* anchor) {
  const QString start = state.originalFolderPath->value_or(QString());
  // Serves both the real picker and the override. A cancelled or empty choice ends here without a
  // call; a valid one goes through Dispatch::mainAsync instead of being handled inside the panel's
  // own answer. The callback is captured by copy, because the answer may come after this function
  // has returned.
  auto answer = [onFolderSelect](std::optional<QUrl> url) {
    if (!url || url->isEmpty()) return;
    const QUrl chosen = *url;
    Dispatch::mainAsync([onFolderSelect, chosen] {
      if (onFolderSelect) onFolderSelect(chosen);
    });
  };
  if (panelOverride()) {
    panelOverride()(start, answer);
    return;
  }
  FolderPicker::Options options;
  options.startFolder = start;
  options.modality = FolderPicker::Modality::none;
  FolderPicker::pick(anchor ? anchor->window() : nullptr, options, [answer](std::optional<QString> folder) {
    if (folder) answer(QUrl::fromLocalFile(*folder));
  });
}

void handleFolderImport(const FolderImportResult& result, const FolderSelect& onFolderSelect) {
  if (result.error) {
    Log::line(QStringLiteral("ToolbarComponents - 文件夹选择失败: ") + *result.error);
    return;
  }
  if (result.urls.isEmpty()) {
    Log::line(QStringLiteral("ToolbarComponents - 没有选择到文件夹"));
    return;
  }
  if (onFolderSelect) onFolderSelect(result.urls.first());
}

// Tries in turn the path below the base directory, pathRefOfImage and the full path. Without an
// original folder pathRefOfImage alone decides, and there may be no name at all.
std::optional<QString> folderDisplayName(const QELModeState& state) {
  const auto& original = state.originalFolderPath.get();
  if (original && !original->isEmpty()) {
    QString base = state.baseDirectory;
    if (!base.isEmpty()) {
      // The closing slash keeps the base /data/pics from matching /data/pics-old. With that base,
      // /data/pics/trips/may becomes trips/may, while /data/pics itself does not match and falls
      // through to the names below.
      if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
      if (original->startsWith(base)) return original->mid(base.size());
    }
    if (state.pathRefOfImage.get()) return *state.pathRefOfImage.get();
    return *original;
  }
  return state.pathRefOfImage.get();
}

// A navigation path wins over folder names and is the one case marked as caption. A name that
// exists but is empty, as for a folder path equal to the base with its slash, reads as the root;
// no name at all gives the prompt to choose a folder.
FolderButtonText folderButtonText(const QELModeState& state) {
  const auto& nav = state.navigationPath.get();
  if (nav && !nav->isEmpty()) return {*nav, true};
  if (const auto name = folderDisplayName(state)) return {name->isEmpty() ? QStringLiteral("根目录") : *name, false};
  return {QStringLiteral("选择图像文件夹"), false};
}

QHBoxLayout* barLayout(QWidget* bar) {
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(16);
  return layout;
}

FolderChooser folderChooser(QELModeState& state, FolderSelect onFolderSelect, QWidget* bar) {
  ChromeButton* button = folderButton(bar);
  // The handler copies onFolderSelect before it is moved into the prompts below; with the two
  // swapped, the button would hold a moved-from callback. It also refers to state, which has to
  // outlive the bar.
  QObject::connect(button, &QAbstractButton::clicked, bar,
                   [&state, onFolderSelect, bar] { chooseFolder(state, onFolderSelect, bar); });
  auto* prompts = new FolderPrompts(state, std::move(onFolderSelect), bar);
  QObject::connect(&state, &Observable::changed, prompts, [prompts](int field) {
    using F = QELModeState::Field;
    if (field == QELModeState::f(F::showingPermissionAlert) || field == QELModeState::f(F::isShowingFolderPicker))
      prompts->sync();
  });
  // The alert may already be asked for when the bar is made.
  Background::onMain(prompts, [prompts] { prompts->sync(); });
  return {button, prompts};
}

ChromeButton* folderButton(QWidget* parent) {
  auto* b = new ChromeButton(parent);
  b->setObjectName(QStringLiteral("folderButton"));
  b->setSymbol(QStringLiteral("folder"));
  b->setMetrics(12, 8, 6, 8);
  // A long folder name gives way first when the bar is narrow.
  b->setElidesText(true);
  return b;
}

// folderButton() leaves text, font and colours unset, so a bar has to call this once after making
// the button and again when a path field changes.
void updateFolderButton(ChromeButton* button, const QELModeState& state, const ButtonColors& colors) {
  const FolderButtonText t = folderButtonText(state);
  button->setLabelFont(t.caption ? ChromeFonts::caption() : ChromeFonts::body());
  button->setText(t.text);
  button->setColors(colors);
}

ChromeButton* fullScreenButton(QWidget* parent) {
  auto* b = new ChromeButton(parent);
  b->setObjectName(QStringLiteral("fullScreenButton"));
  b->setMetrics(12, 8, 6, 8);
  return b;
}

void updateFullScreenButton(ChromeButton* button, bool isFullScreen, const ButtonColors& colors) {
  // Each branch sets symbol, text and colours, so nothing of the other state remains after a
  // switch. The caller's colours are not used in full screen.
  if (isFullScreen) {
    button->setSymbol(QStringLiteral("arrow.down.right.and.arrow.up.left"));
    button->setText(QStringLiteral("退出全屏"));
    button->setColors({SystemColors::accent(), QColor(Qt::white), SystemColors::accent()});
  } else {
    button->setSymbol(QStringLiteral("arrow.up.left.and.arrow.down.right"));
    button->setText(QStringLiteral("全屏模式"));
    button->setColors(colors);
  }
}

namespace {
ChromeButton* iconButton(const QString& symbol, int paddingV, const ButtonColors& colors, QWidget* parent) {
  auto* b = new ChromeButton(parent);
  b->setSymbol(symbol);
  b->setSymbolFont(ChromeFonts::system(12, QFont::Medium));
  b->setMetrics(8, paddingV, 4, 0);
  b->setColors(colors);
  return b;
}
}  // namespace

ChromeButton* copyPathButton(const ButtonColors& colors, QWidget* parent) {
  return iconButton(QStringLiteral("doc.on.doc"), 6, colors, parent);
}

ChromeButton* openPathButton(const ButtonColors& colors, QWidget* parent) {
  return iconButton(QStringLiteral("arrow.up.right.square"), 8, colors, parent);
}

void setFolderPanelForTesting(FolderPanel panel) { panelOverride() = std::move(panel); }

}  // namespace ToolbarComponents

// MARK: ImagesPerRowMenu

ImagesPerRowMenu::ImagesPerRowMenu(Binding<int> selection, const QList<int>& options, const QColor& labelColor,
                                   QWidget* parent)
    : QWidget(parent), m_selection(std::move(selection)), m_options(options), m_picker(new QComboBox(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* caption = new QLabel(QStringLiteral("每行图像:"), this);
  caption->setFont(ChromeFonts::caption());
  QPalette pal = caption->palette();
  pal.setColor(QPalette::WindowText, labelColor);
  caption->setPalette(pal);
  layout->addWidget(caption);
  m_picker->setObjectName(QStringLiteral("imagesPerRowPicker"));
  m_picker->setToolTip(QStringLiteral("每行图像数量"));
  m_picker->setFocusPolicy(Qt::NoFocus);
  m_picker->setFixedWidth(80);
  for (int option : options) m_picker->addItem(QString::number(option), option);
  layout->addWidget(m_picker);
  refresh();
  // activated fires for a user's choice and not for setCurrentIndex(), so refresh() does not write
  // back into the binding.
  connect(m_picker, &QComboBox::activated, this, [this](int index) {
    m_selection.set(m_picker->itemData(index).toInt());
  });
}

// With choices 3, 5 and 7 and a saved 4, the list reads 3, 4, 5, 7; once the value becomes 5, the
// entry 4 is removed again. The old entry goes before a new one is added, so there is at most one
// extra.
void ImagesPerRowMenu::refresh() {
  const int value = m_selection.get();
  // A saved value that is none of the choices is shown as one more entry,
  // in its place by size, for as long as it is the value.
  if (m_extra && *m_extra != value) {
    m_picker->removeItem(m_picker->findData(*m_extra));
    m_extra.reset();
  }
  if (value > 0 && !m_extra && !m_options.contains(value)) {
    int at = 0;
    while (at < m_picker->count() && m_picker->itemData(at).toInt() < value) ++at;
    m_picker->insertItem(at, QString::number(value), value);
    m_extra = value;
  }
  // A value of zero or less that is not among the options has no entry; findData() then returns -1
  // and the box shows no choice.
  m_picker->setCurrentIndex(m_picker->findData(value));
}

QString ImagesPerRowMenu::displayedText() const { return m_picker->currentText(); }

// MARK: FolderInfoView

FolderInfoView::FolderInfoView(const QColor& color, QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  m_path = new ElidedLabel(this);
  m_path->setFont(ChromeFonts::caption());
  m_path->setColor(color);
  layout->addWidget(m_path, 1);
  m_count = new QLabel(this);
  m_count->setFont(ChromeFonts::caption());
  QPalette pal = m_count->palette();
  pal.setColor(QPalette::WindowText, SystemColors::accent());
  m_count->setPalette(pal);
  layout->addWidget(m_count);
}

void FolderInfoView::refresh(const QELModeState& state) {
  const auto& folder = state.originalFolderPath.get();
  setVisible(folder.has_value());
  // The old text stays in the hidden labels; pathText() and countText() check isHidden() and so
  // return an empty string.
  if (!folder) return;
  m_path->setText(QStringLiteral("已选择: ") + *folder);
  const int n = int(state.imageFiles->size());
  m_count->setVisible(n > 0);
  m_count->setText(n > 0 ? QStringLiteral("(%1 张图像)").arg(n) : QString());
}

QString FolderInfoView::pathText() const { return isHidden() ? QString() : m_path->text(); }
QString FolderInfoView::countText() const { return isHidden() || m_count->isHidden() ? QString() : m_count->text(); }

namespace ToolbarComponents {

// Starts from the current values, so the first update() logs changes made since then and not the
// starting state.
FolderFieldLog::FolderFieldLog(const QELModeState& state, QString prefix)
    : m_prefix(std::move(prefix)),
      m_authorized(state.authorizedDirectory.get()),
      m_pathRef(state.pathRefOfImage.get()),
      m_folder(state.originalFolderPath.get()) {}

void FolderFieldLog::update(const QELModeState& state) {
  const auto orNil = [](const std::optional<QString>& s) { return s ? *s : QStringLiteral("nil"); };
  const auto log = [&](const char* what, std::optional<QString>& seen, const std::optional<QString>& now) {
    if (seen == now) return;
    Log::line(m_prefix + QString::fromUtf8(what) + orNil(seen) + QStringLiteral(" -> ") + orNil(now));
    seen = now;
  };
  log("授权目录更新: ", m_authorized, state.authorizedDirectory.get());
  log("路径引用更新: ", m_pathRef, state.pathRefOfImage.get());
  log("原始路径更新: ", m_folder, state.originalFolderPath.get());
}

void followState(QWidget* bar, QELModeState& state, FolderFieldLog& log, const QList<QELModeState::Field>& shown,
                 std::function<void()> refresh) {
  using F = QELModeState::Field;
  // The connection ends when the bar is destroyed. Until then it uses log by reference, so the log
  // must live at least as long as the bar.
  QObject::connect(&state, &Observable::changed, bar, [&state, &log, shown, refresh = std::move(refresh)](int field) {
    // Path fields are logged and then shown; navigation path, base directory and mode style
    // refresh without a log line; other fields lead to a refresh just when the bar listed them in
    // shown.
    switch (F(field)) {
      case F::authorizedDirectory:
      case F::pathRefOfImage:
      case F::originalFolderPath:
        log.update(state);
        break;
      case F::navigationPath:
      case F::baseDirectory:
      case F::professionalModeStyle:
        break;
      default:
        if (!shown.contains(F(field))) return;
    }
    refresh();
  });
}

}  // namespace ToolbarComponents
