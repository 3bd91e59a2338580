/*
 * Builds the form for a new online roll, sends one create request and turns the reply into a
 * record for the caller. The title field drives refresh(), the one place that enables the create
 * button and shows the error line, and the button leads to createRoll(). A good reply starts a
 * second request that reads the roll back, and either outcome of that ends in the same finishing
 * step. A bad reply goes to failed(), which leaves the sheet open with the typed text for another
 * try. m_creating spans both requests and blocks a second press meanwhile.
 */
#include "roll/session/views/CreateRollSheet.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/Log.h"
#include "roll/client/RollManagerService.h"
#include "ui/SystemColors.h"

namespace {
QLabel* createRollCaption(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(SystemColors::secondaryLabel().name()));
  return label;
}
}  // namespace

CreateRollSheet::CreateRollSheet(RollManagerService& service, OnCreated onCreated, QWidget* parent)
    : QDialog(parent), m_service(&service), m_onCreated(std::move(onCreated)) {
  setModal(true);
  setFixedWidth(400);
  auto* column = new QVBoxLayout(this);
  column->setSpacing(16);
  column->setContentsMargins(20, 20, 20, 20);

  auto* heading = new QLabel(QStringLiteral("创建新 ROLL"), this);
  heading->setTextFormat(Qt::PlainText);
  QFont hf = heading->font();
  hf.setPixelSize(16);
  hf.setWeight(QFont::DemiBold);
  heading->setFont(hf);
  column->addWidget(heading, 0, Qt::AlignHCenter);

  auto* titleGroup = new QVBoxLayout;
  titleGroup->setSpacing(8);
  titleGroup->addWidget(createRollCaption(QStringLiteral("标题"), this));
  m_title = new QLineEdit(this);
  m_title->setPlaceholderText(QStringLiteral("请输入 ROLL 标题"));
  titleGroup->addWidget(m_title);
  column->addLayout(titleGroup);

  auto* descriptionGroup = new QVBoxLayout;
  descriptionGroup->setSpacing(8);
  descriptionGroup->addWidget(createRollCaption(QStringLiteral("描述（可选）"), this));
  m_description = new QPlainTextEdit(this);
  m_description->setPlaceholderText(QStringLiteral("请输入描述"));
  m_description->setTabChangesFocus(true);
  const int lineHeight = QFontMetrics(m_description->font()).lineSpacing();
  // The frame and the document margin take room above and below the text, so they are added to the
  // line heights. With 16 px lines and a chrome of 10 the box grows from 58 px (three lines) to
  // 106 px (six).
  const int chrome = 2 * (m_description->frameWidth() + int(m_description->document()->documentMargin()));
  m_description->setMinimumHeight(3 * lineHeight + chrome);
  m_description->setMaximumHeight(6 * lineHeight + chrome);
  descriptionGroup->addWidget(m_description);
  column->addLayout(descriptionGroup);

  m_errorLine = new QLabel(this);
  m_errorLine->setTextFormat(Qt::PlainText);
  m_errorLine->setWordWrap(true);
  m_errorLine->setStyleSheet(QStringLiteral("color: red; font-size: 11px;"));
  column->addWidget(m_errorLine);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  buttons->addStretch(1);
  m_cancel = new QPushButton(QStringLiteral("取消"), this);
  m_create = new QPushButton(QStringLiteral("创建"), this);
  // Return in a field submits nothing: no button is a default.
  m_cancel->setAutoDefault(false);
  m_create->setAutoDefault(false);
  buttons->addWidget(m_cancel);
  buttons->addWidget(m_create);
  buttons->addStretch(1);
  column->addLayout(buttons);

  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_create, &QPushButton::clicked, this, [this] { createRoll(); });
  connect(m_title, &QLineEdit::textChanged, this, [this] { refresh(); });
  // The title starts empty, so this first call turns the create button off and hides the error
  // line.
  refresh();
}

QString CreateRollSheet::detailWarning(const RollFailure& failure) {
  return QStringLiteral("ROLL 已创建，但读取详情失败: ") + failure.localizedDescription();
}

// Must run after each change to m_creating or m_error, since the widgets are redrawn from those
// two and the title only here.
void CreateRollSheet::refresh() {
  m_create->setEnabled(!m_title->text().isEmpty() && !m_creating);
  m_errorLine->setVisible(bool(m_error));
  m_errorLine->setText(m_error.value_or(QString()));
}

// m_creating is cleared before refresh(), or the create button would stay disabled and no retry
// would be possible.
void CreateRollSheet::failed(const RollFailure& failure) {
  // No answer (or none that reads): the roll may exist and the ticket be spent.
  m_error = failure.leavesOutcomeUnknown()
                ? QStringLiteral("创建结果未知：未收到服务器的答复，请核对 ROLL 列表与余额后再决定是否重试")
                : failure.localizedDescription();
  m_creating = false;
  refresh();
}

void CreateRollSheet::createRoll() {
  // m_service reads null once the service is destroyed. The title is not tested here; the disabled
  // button keeps an empty one out.
  if (m_creating || !m_service) return;
  m_creating = true;
  m_error.reset();
  refresh();

  const QString title = m_title->text();
  const QString description = m_description->toPlainText();
  const QJsonObject body{{QStringLiteral("title"), title}, {QStringLiteral("description"), description}};
  // Either reply may arrive after the sheet or the service is gone, so the callbacks hold weak
  // pointers to both and their own copy of onCreated.
  QPointer<CreateRollSheet> guard(this);
  QPointer<RollManagerService> service = m_service;
  OnCreated onCreated = m_onCreated;
  // Finishing runs whether or not the sheet is still there.
  auto finish = [guard, onCreated](const Created& created) {
    // The caller's callback may delete the sheet, so guard is tested after it runs, not before.
    if (onCreated) onCreated(created);
    if (!guard) return;
    guard->m_creating = false;
    guard->refresh();
    guard->accept();
  };
  // Sent once; the reply, not the read-back, says whether the roll exists.
  m_service->performRequest<CreateRollResponse>(
      QStringLiteral("POST"), QStringLiteral("/api/brimtessa/rolls/create"), body,
      [guard, service, finish](RollResult<CreateRollResponse> r) {
        // An answer that arrived but denies success or carries no data has no failure of its own,
        // so it is reported as an invalid response.
        if (!r.ok() || !r.value().success || !r.value().data) {
          const RollFailure failure = r.ok() ? RollFailure(RollSyncError::invalidResponse()) : r.failure();
          if (guard) guard->failed(failure);
          return;
        }
        // From here on the roll exists, so nothing below calls failed(). The reply's three fields
        // are kept as the record to hand over when the detail cannot be read.
        const CreateRollData data = *r.value().data;
        Roll fromReply;
        fromReply.rollId = data.rollId;
        fromReply.title = data.title;
        fromReply.status = data.status;
        if (!service) return finish(Created{fromReply, detailWarning(RollFailure(RollSyncError::invalidResponse()))});
        service->fetchRollDetail(data.rollId, [finish, fromReply](RollResult<Roll> detail) {
          if (detail.ok()) return finish(Created{detail.value(), std::nullopt});
          // Both values go into one arg() call, so a percent sequence inside the id is not taken
          // for a placeholder.
          Log::line(QStringLiteral("⚠️ [CreateRollView] ROLL %1 已创建，读取详情失败: %2")
                        .arg(fromReply.rollId, detail.failure().localizedDescription()));
          finish(Created{fromReply, detailWarning(detail.failure())});
        });
      });
}
