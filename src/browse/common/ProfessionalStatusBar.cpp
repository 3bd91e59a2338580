#include "browse/common/ProfessionalStatusBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "state/QELModeState.h"
#include "ui/ChromeWidgets.h"
#include "browse/common/ProfessionalStyle.h"
#include "browse/common/StatusBarComponents.h"
#include "core/LabelColors.h"

namespace {
using F = QELModeState::Field;

QLabel* note(const QColor& color, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFont(ChromeFonts::caption());
  label->setTextFormat(Qt::PlainText);
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, color);
  label->setPalette(pal);
  label->hide();
  return label;
}
}  // namespace

ProfessionalStatusBar::ProfessionalStatusBar(QELModeState& state, std::function<void()> onCopyPath,
                                             std::function<void()> onOpenPath, std::function<int()> hiddenCount,
                                             QWidget* parent)
    : QWidget(parent),
      m_state(state),
      m_onCopyPath(std::move(onCopyPath)),
      m_onOpenPath(std::move(onOpenPath)),
      m_hiddenCount(std::move(hiddenCount)) {
  m_layout = StatusBarComponents::barLayout(this);
  m_hidden = note(LabelColors::orange(), this);
  m_error = note(LabelColors::red(), this);
  m_layout->addWidget(m_hidden);
  m_layout->addWidget(m_error);
  m_layout->addStretch(1);
  m_tags = new StatusBarTagCountRow(state, StatusBarTagStyle::dark(), this);
  m_layout->addWidget(m_tags);

  connect(&state, &Observable::changed, this, [this](int field) {
    switch (F(field)) {
      case F::selectedImageIndex:
      case F::imageFiles:
      case F::professionalModeStyle:
      case F::isRotateErrorVisible:
      case F::rotateErrorMessage:
        m_refreshLater.request();
        break;
      default:
        break;
    }
  });
  refresh();
}

void ProfessionalStatusBar::refresh() {
  StatusBarComponents::showStyledSelection(m_layout, this, m_state, m_builtFor, m_selected, m_count);

  const int hidden = m_hiddenCount ? m_hiddenCount() : 0;
  m_hidden->setVisible(hidden > 0);
  m_hidden->setText(QStringLiteral("%1 张未在胶片中显示").arg(hidden));
  const bool error = m_state.isRotateErrorVisible;
  m_error->setVisible(error);
  m_error->setText(m_state.rotateErrorMessage);
  update();
}

bool ProfessionalStatusBar::showsSelectedFile() const { return !m_selected->isHidden(); }
bool ProfessionalStatusBar::showsImageCount() const { return !m_count->isHidden(); }
QString ProfessionalStatusBar::hiddenNote() const { return m_hidden->isHidden() ? QString() : m_hidden->text(); }
QString ProfessionalStatusBar::errorNote() const { return m_error->isHidden() ? QString() : m_error->text(); }

void ProfessionalStatusBar::paintEvent(QPaintEvent*) {
  const ProfessionalColors& c = ProfessionalStyles::colors(m_state.professionalModeStyle);
  QPainter p(this);
  p.fillRect(rect(), c.background);
  ProfessionalStyles::paintEdge(p, rect(), ProfessionalStyles::Edge::top, c.divider);
}
