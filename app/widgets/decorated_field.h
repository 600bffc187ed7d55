#pragma once

// The decoration of a text field: its label above in the accent colour, a
// hint inside, helper text (with a maximum number of lines) or error text
// below, and the underline of the style sheet (line colour; the strong text
// colour while focused).

#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;

namespace orvane::app {

struct FieldDecoration {
    QString label;
    std::optional<QString> errorText;
    std::optional<QString> helperText;
    int helperMaxLines = 1;
    std::optional<QString> hintText;
};

inline FieldDecoration mainColorDecoration(const QString &label, std::optional<QString> errorText = std::nullopt,
                                           std::optional<QString> helperText = std::nullopt, int helperMaxLines = 1,
                                           std::optional<QString> hintText = std::nullopt)
{
    return {label, std::move(errorText), std::move(helperText), helperMaxLines, std::move(hintText)};
}

class DecoratedField : public QWidget {
    Q_OBJECT
public:
    DecoratedField(const FieldDecoration &decoration, QWidget *parent);
    QLineEdit *edit() const { return m_edit; }
    // Shows the error instead of the helper text; none shows the helper.
    void setErrorText(const std::optional<QString> &error);
    QLabel *labelWidget() const { return m_label; }
    QLabel *noteWidget() const { return m_note; }

private:
    void showNote();
    FieldDecoration m_decoration;
    QLabel *m_label;
    QLineEdit *m_edit;
    QLabel *m_note;
};

} // namespace orvane::app
