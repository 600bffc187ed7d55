/*
 * Stacks a label, a line edit and a note below it. The note has one slot for two texts:
 * setErrorText changes the stored decoration, and showNote works out again what to show, with
 * error before helper. Clearing the error thus brings the helper text back.
 */
#include "app/widgets/decorated_field.h"

#include "app/theme/theme.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace orvane::app {

DecoratedField::DecoratedField(const FieldDecoration &decoration, QWidget *parent)
    : QWidget(parent), m_decoration(decoration)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_label = new QLabel(decoration.label, this);
    m_label->setFont(sizedFont(font(), 12));
    setTextColor(m_label, accentColor());
    column->addWidget(m_label);
    m_edit = new QLineEdit(this);
    if (decoration.hintText)
        m_edit->setPlaceholderText(*decoration.hintText);
    column->addWidget(m_edit);
    m_note = new QLabel(this);
    m_note->setWordWrap(true);
    m_note->setFont(sizedFont(font(), 12));
    column->addWidget(m_note);
    showNote();
}

void DecoratedField::setErrorText(const std::optional<QString> &error)
{
    m_decoration.errorText = error;
    showNote();
}

void DecoratedField::showNote()
{
    const OrvaneThemeColors colors = OrvaneThemeColors::of(parentWidget() ? parentWidget() : this);
    if (m_decoration.errorText) {
        m_note->setText(*m_decoration.errorText);
        setTextColor(m_note, colors.errorText);
        // Lifts the height cap that a helper text may have left, so that a long error can wrap
        // over as many lines as it needs.
        m_note->setMaximumHeight(QWIDGETSIZE_MAX);
    } else if (m_decoration.helperText) {
        m_note->setText(*m_decoration.helperText);
        setTextColor(m_note, colors.textTertiary);
        // With two lines allowed and a line spacing of 15, the note is at most 30 pixels high. A
        // limit below 1 counts as 1.
        m_note->setMaximumHeight(QFontMetrics(m_note->font()).lineSpacing() * std::max(1, m_decoration.helperMaxLines));
    } else {
        m_note->clear();
    }
    // A text that is set but empty still keeps the note visible, because the test asks whether a
    // value is present.
    m_note->setVisible(m_decoration.errorText || m_decoration.helperText);
}

} // namespace orvane::app
