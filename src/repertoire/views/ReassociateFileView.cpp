/*
 * Builds a modal sheet that shows a stored path, can open its parent folder, and lets the user
 * pick a replacement folder. A pick is first checked on disk through RepertoireDisk; only a bundle
 * reaches setSelectedPath(), which also enables the confirm button. Confirming hands the path to
 * the callback once and then accepts the dialog. Since the picker and the callback may outlast the
 * sheet, both steps hold a QPointer and test it before touching members again. The folder panel
 * and the desktop opener can be replaced by process-wide functions.
 */
#include "repertoire/views/ReassociateFileView.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "repertoire/RepertoireDisk.h"
#include "services/files/PathUtils.h"
#include "ui/ChromeWidgets.h"
#include "ui/FolderPicker.h"
#include "ui/Icons.h"
#include "repertoire/views/SheetStyle.h"
#include "ui/SystemColors.h"

namespace {
using SheetStyle::borderedButton;
using SheetStyle::monospaced;
using SheetStyle::prominentButton;
using SheetStyle::rgba;

// One function shared by all sheets and created on first use, so no static initialisation order
// matters. While it is empty, the folder panel is used.
ReassociateFileView::Chooser& chooser() {
  static ReassociateFileView::Chooser instance;
  return instance;
}
ReassociateFileView::UrlOpener& urlOpener() {
  static ReassociateFileView::UrlOpener instance;
  return instance;
}

// Text that wraps wherever the width runs out: a path has too few blanks for word wrapping.
class WrappingText : public QWidget {
 public:
  WrappingText(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
      : QWidget(parent), m_text(text), m_color(color) {
    setFont(font);
    setAccessibleName(text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  QString text() const { return m_text; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override {
    // Measures with the same flags that paintEvent() draws with, so the height matches the wrapped
    // lines. The rectangle is 1 << 20 high to leave the text practically unlimited, and at least 1
    // wide.
    return fontMetrics().boundingRect(QRect(0, 0, std::max(w, 1), 1 << 20), flags, m_text).height();
  }
  QSize sizeHint() const override { return {200, heightForWidth(200)}; }
  // One line high and narrow, so that a long path does not force a large minimum on the layout.
  QSize minimumSizeHint() const override { return {40, fontMetrics().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(m_color);
    p.drawText(rect(), flags, m_text);
  }

 private:
  static constexpr int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere;
  QString m_text;
  QColor m_color;
};

QLabel* headlineLabel(const QString& text, QWidget* parent) {
  return plainLabel(text, ChromeFonts::headline(), SystemColors::label(), parent);
}
}  // namespace

ReassociateFileView::ReassociateFileView(const QString& originalPath, const QString& fileName,
                                         std::function<void(const QString&)> onReassociate, QWidget* parent)
    : QDialog(parent), m_originalPath(originalPath), m_fileName(fileName), m_onReassociate(std::move(onReassociate)) {
  setObjectName(QStringLiteral("reassociateFileView"));
  setWindowTitle(QStringLiteral("重新关联文件"));
  setWindowModality(Qt::WindowModal);
  setFixedSize(500, 400);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, SystemColors::windowBackground());
  setPalette(pal);
  setAutoFillBackground(true);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 20, 0, 24);
  column->setSpacing(24);

  QFont titleFont = ChromeFonts::system(17, QFont::Bold);
  column->addWidget(plainLabel(QStringLiteral("重新关联文件"), titleFont, SystemColors::label(), this), 0,
                    Qt::AlignHCenter);

  const QColor secondary = SystemColors::secondaryLabel();

  // The stored location and the way to its folder.
  auto* oldGroup = new QVBoxLayout;
  oldGroup->setContentsMargins(24, 0, 24, 0);
  oldGroup->setSpacing(12);
  oldGroup->addWidget(headlineLabel(QStringLiteral("原文件位置："), this));
  auto* oldBox = new RoundedPanel(SystemColors::controlBackground(), 6, this);
  auto* oldBoxLayout = new QVBoxLayout(oldBox);
  oldBoxLayout->setContentsMargins(8, 8, 8, 8);
  auto* oldText = new WrappingText(m_originalPath, monospaced(12), secondary, oldBox);
  oldText->setObjectName(QStringLiteral("reassociateOriginalPath"));
  oldBoxLayout->addWidget(oldText);
  // Keeps the text widget itself, not the panel around it.
  m_originalBox = oldText;
  oldGroup->addWidget(oldBox);
  m_revealButton = borderedButton(QStringLiteral("在文件管理器中打开原位置"), this);
  m_revealButton->setIcon(Icons::tinted(QStringLiteral("folder"), SystemColors::label()));
  oldGroup->addWidget(m_revealButton, 0, Qt::AlignLeft);
  column->addLayout(oldGroup);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::NoFrame);
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background: %1;").arg(rgba(SystemColors::separator())));
  auto* dividerRow = new QHBoxLayout;
  dividerRow->setContentsMargins(24, 0, 24, 0);
  dividerRow->addWidget(divider);
  column->addLayout(dividerRow);

  // The chosen location.
  auto* newGroup = new QVBoxLayout;
  newGroup->setContentsMargins(24, 0, 24, 0);
  newGroup->setSpacing(12);
  newGroup->addWidget(headlineLabel(QStringLiteral("选择新位置："), this));
  auto* chooseRow = new QHBoxLayout;
  chooseRow->setSpacing(12);
  auto* newBox = new RoundedPanel(SystemColors::controlBackground(), 6, this);
  newBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* newBoxLayout = new QHBoxLayout(newBox);
  newBoxLayout->setContentsMargins(8, 8, 8, 8);
  m_placeholder = plainLabel(QStringLiteral("未选择"), ChromeFonts::system(12), secondary, newBox);
  m_selectedLabel = new ElidedLabel(newBox);
  m_selectedLabel->setObjectName(QStringLiteral("reassociateSelectedPath"));
  m_selectedLabel->setFont(monospaced(12));
  m_selectedLabel->setColor(secondary);
  m_selectedLabel->setElideMode(Qt::ElideMiddle);
  // The ignored width hint keeps a long path from widening the row; the label elides it in the
  // middle instead.
  m_selectedLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  m_selectedLabel->hide();
  // Both labels share the box with equal stretch, and setSelectedPath() shows exactly one of them.
  newBoxLayout->addWidget(m_placeholder, 1);
  newBoxLayout->addWidget(m_selectedLabel, 1);
  chooseRow->addWidget(newBox, 1);
  m_chooseButton = borderedButton(QStringLiteral("选择文件"), this);
  chooseRow->addWidget(m_chooseButton, 0, Qt::AlignVCenter);
  newGroup->addLayout(chooseRow);
  // Says why a choice was not taken; empty otherwise.
  m_notice = plainLabel(QString(), ChromeFonts::system(12), SystemColors::error(), this);
  m_notice->setObjectName(QStringLiteral("reassociateNotice"));
  m_notice->setWordWrap(true);
  m_notice->hide();
  newGroup->addWidget(m_notice);
  column->addLayout(newGroup);

  column->addStretch(1);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(16);
  buttons->addStretch(1);
  m_cancelButton = borderedButton(QStringLiteral("取消"), this);
  m_confirmButton = prominentButton(QStringLiteral("确认关联"), this);
  buttons->addWidget(m_cancelButton);
  buttons->addWidget(m_confirmButton);
  buttons->addStretch(1);
  column->addLayout(buttons);

  connect(m_revealButton, &QPushButton::clicked, this, [this] { openOriginalLocation(); });
  connect(m_chooseButton, &QPushButton::clicked, this, [this] { chooseNewLocation(); });
  connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_confirmButton, &QPushButton::clicked, this, [this] { confirmReassociation(); });
  // Establishes the empty state: placeholder visible, confirm button disabled. It needs the labels
  // and the button created above.
  setSelectedPath(QString());
}

ReassociateFileView::~ReassociateFileView() = default;

void ReassociateFileView::setChooser(Chooser c) { chooser() = std::move(c); }
void ReassociateFileView::setUrlOpener(UrlOpener opener) { urlOpener() = std::move(opener); }

// Keeps the path, the two labels and the confirm button in step, so changes to m_selectedPath
// should go through here.
void ReassociateFileView::setSelectedPath(const QString& path) {
  m_selectedPath = path;
  m_selectedLabel->setText(path);
  m_selectedLabel->setVisible(!path.isEmpty());
  m_placeholder->setVisible(path.isEmpty());
  m_confirmButton->setEnabled(!path.isEmpty());
}

void ReassociateFileView::openOriginalLocation() {
  // A plain string operation, as stored; the folder may be long gone.
  const qsizetype slash = m_originalPath.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return;
  const QString folder = slash == 0 ? QStringLiteral("/") : m_originalPath.left(slash);
  // Asking the desktop to open a missing folder can raise its error window; the
  // check reads the disk, so a worker makes it.
  RepertoireDisk::isFolder(folder, this, [folder](bool isFolder) {
    if (!isFolder) return;
    if (urlOpener())
      urlOpener()(QUrl::fromLocalFile(folder));
    else
      PathUtils::openInFinder(folder);
  });
}

// Runs in two stages: the blocking choice, then a disk check that answers later through a
// callback. The selection changes only in that callback.
void ReassociateFileView::chooseNewLocation() {
  // The chooser can run its own event loop, in which the sheet may be destroyed; the guard then
  // turns null.
  QPointer<ReassociateFileView> guard(this);
  std::optional<QString> chosen;
  if (chooser()) {
    chosen = chooser()(this);
  } else {
    // Bundles are folders. The sheet may go away while the panel runs its
    // own loop: the picker then answers nothing.
    FolderPicker::Options options;
    options.title = QStringLiteral("选择 Repertoire 文件");
    options.ownDialog = true;
    options.modality = FolderPicker::Modality::blocking;
    FolderPicker::pick(this, options, [&chosen](std::optional<QString> folder) { chosen = folder; });
  }
  // The guard is tested first. A cancelled or empty choice leaves the earlier selection, the
  // notice and any running check as they were.
  if (!guard || !chosen || chosen->isEmpty()) return;

  // Only a bundle is taken; anything else leaves the earlier choice. The
  // newest choice wins over a slower answer for an older one.
  const quint64 generation = ++m_choiceGeneration;
  m_checking = true;
  const QString path = *chosen;
  RepertoireDisk::whichAreBundles({path}, this, [this, path, generation](const QList<bool>& bundles) {
    if (generation != m_choiceGeneration) return;
    // An empty answer list yields false and so counts as no bundle.
    const bool bundle = bundles.value(0);
    m_checking = false;
    // Empty sections are skipped so that a trailing slash does no harm: "/a/b/" still gives "b".
    const QString name = path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    m_notice->setText(bundle ? QString() : QStringLiteral("「%1」不是 Repertoire 文件，未采用").arg(name));
    m_notice->setVisible(!bundle);
    // After a refusal the notice appears, but an earlier accepted path stays selected and can
    // still be confirmed.
    if (bundle) setSelectedPath(path);
  });
}

void ReassociateFileView::confirmReassociation() {
  if (m_selectedPath.isEmpty() || m_confirmed) return;
  // Set before the callback runs, so that a second click handled inside it cannot hand the path
  // over twice.
  m_confirmed = true;
  QPointer<ReassociateFileView> guard(this);
  // Callback and path are copied to locals because the callback may delete the sheet, and its
  // members with it.
  const auto callback = m_onReassociate;
  const QString path = m_selectedPath;
  if (callback) callback(path);
  // Accepts only if the sheet survived the callback.
  if (guard) accept();
}
