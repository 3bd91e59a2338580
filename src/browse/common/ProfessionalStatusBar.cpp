#include "browse/common/ProfessionalStatusBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "browse/common/ProfessionalStyle.h"
#include "browse/common/StatusBarComponents.h"
#include "core/LabelColors.h"
#include "ui/ChromeWidgets.h"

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

// MARK: the shared bar

ProfessionalStatusBarBase::ProfessionalStatusBarBase(QELModeState& state, std::function<void()> onCopyPath,
                                                     std::function<void()> onOpenPath,
                                                     const QList<QELModeState::Field>& followed, QWidget* parent)
    : QWidget(parent), m_state(state), m_onCopyPath(std::move(onCopyPath)), m_onOpenPath(std::move(onOpenPath)) {
  m_layout = StatusBarComponents::barLayout(this);
  m_layout->addStretch(1);
  m_tags = new StatusBarTagCountRow(state, StatusBarTagStyle::dark(), this);
  m_layout->addWidget(m_tags);

  connect(&state, &Observable::changed, this, [this, followed](int field) {
    const F f = F(field);
    if (f == F::selectedImageIndex || f == F::imageFiles || f == F::professionalModeStyle || followed.contains(f))
      m_refreshLater.request();
  });
}

void ProfessionalStatusBarBase::addBeforeGap(QWidget* item) {
  // After the selection's two labels (made at the first refresh) and what
  // came before.
  const int selection = m_selected ? 2 : 0;
  m_layout->insertWidget(selection + m_beforeGap++, item);
}

void ProfessionalStatusBarBase::addAtEnd(QWidget* item) { m_layout->addWidget(item, 0, Qt::AlignVCenter); }

void ProfessionalStatusBarBase::refresh() {
  StatusBarComponents::showStyledSelection(m_layout, this, m_state, m_builtFor, m_selected, m_count);
  refreshItems();
  update();
}

bool ProfessionalStatusBarBase::showsSelectedFile() const { return m_selected && !m_selected->isHidden(); }
bool ProfessionalStatusBarBase::showsImageCount() const { return m_count && !m_count->isHidden(); }

QColor ProfessionalStatusBarBase::backgroundColor() const {
  return ProfessionalStyles::colors(m_state.professionalModeStyle).background;
}
QColor ProfessionalStatusBarBase::dividerColor() const {
  return ProfessionalStyles::colors(m_state.professionalModeStyle).divider;
}
QColor ProfessionalStatusBarBase::secondaryTextColor() const {
  return ProfessionalStyles::colors(m_state.professionalModeStyle).secondaryText;
}

void ProfessionalStatusBarBase::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), backgroundColor());
  ProfessionalStyles::paintEdge(p, rect(), ProfessionalStyles::Edge::top, dividerColor());
}

// MARK: film roll and waterfall

ProfessionalStatusBar::ProfessionalStatusBar(QELModeState& state, std::function<void()> onCopyPath,
                                             std::function<void()> onOpenPath, std::function<int()> hiddenCount,
                                             QWidget* parent)
    : ProfessionalStatusBarBase(state, std::move(onCopyPath), std::move(onOpenPath),
                                {F::isRotateErrorVisible, F::rotateErrorMessage}, parent),
      m_hiddenCount(std::move(hiddenCount)) {
  m_hidden = note(LabelColors::orange(), this);
  m_error = note(LabelColors::red(), this);
  addBeforeGap(m_hidden);
  addBeforeGap(m_error);
  refresh();
}

void ProfessionalStatusBar::refreshItems() {
  const int hidden = m_hiddenCount ? m_hiddenCount() : 0;
  m_hidden->setVisible(hidden > 0);
  m_hidden->setText(QStringLiteral("%1 张未在胶片中显示").arg(hidden));
  m_error->setVisible(state().isRotateErrorVisible);
  m_error->setText(state().rotateErrorMessage);
}

QString ProfessionalStatusBar::hiddenNote() const { return m_hidden->isHidden() ? QString() : m_hidden->text(); }
QString ProfessionalStatusBar::errorNote() const { return m_error->isHidden() ? QString() : m_error->text(); }
