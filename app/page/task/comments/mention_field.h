#pragma once

// The comment composer's input: while the user types "@" and the start of a
// member's name it lists the matching members above the input (Enter or a
// click inserts the name, the arrow keys move through the list, wrapping at
// both ends); Enter without suggestions submits the text with typed
// mentions made member links, Shift+Enter breaks the line.  Mentions of
// known members show in the accent colour.

#include "_shared/model.h"
#include "_shared/utils.h"

#include <QList>
#include <QPlainTextEdit>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QSyntaxHighlighter;
class QVBoxLayout;

namespace orvane::app {

// Paints every mention of a known member in the accent colour.
class MentionController {
public:
    explicit MentionController(QTextDocument *document, QStringList names = {});
    ~MentionController();
    const QStringList &names() const;
    // Repaints unless the list equals the current one element by element.
    void setNames(const QStringList &names);
    // How often the text was repainted for a new list (tests).
    int repaints() const { return m_repaints; }

private:
    QSyntaxHighlighter *m_highlighter;
    int m_repaints = 0;
};

class MentionField : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxInputHeight = 132;
    static constexpr int kMaxSuggestionsHeight = 180;

    MentionField(QString initialText, std::function<void(const QString &)> onChange,
                 std::function<void(const QString &)> onSubmit, QList<OrvaneUser> members, bool autofocus,
                 QWidget *parent = nullptr);
    ~MentionField() override;

    void setMembers(const QList<OrvaneUser> &members);
    QPlainTextEdit *input() const { return m_input; }
    MentionController &controller() { return *m_controller; }
    QString text() const { return m_input->toPlainText(); }

    const std::optional<QString> &query() const { return m_query; }
    // The members listed now (empty when no suggestions are shown).
    QList<OrvaneUser> suggestions() const;
    int highlighted() const { return m_highlighted; }
    QWidget *suggestionBox() const { return m_box; }
    // Inserts the member's display name for the query at the cursor.
    void insert(const OrvaneUser &member);

    // The display name: the name when not blank, else the e-mail.
    static QString memberName(const OrvaneUser &member);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void sync();
    void showSuggestions();
    void fitInput();
    QList<MentionMember> memberPairs() const;

    std::function<void(const QString &)> m_onChange;
    std::function<void(const QString &)> m_onSubmit;
    QList<OrvaneUser> m_members;
    QPlainTextEdit *m_input;
    std::unique_ptr<MentionController> m_controller;
    QWidget *m_box;
    QScrollArea *m_scroll;
    QVBoxLayout *m_rows;
    QList<QWidget *> m_rowWidgets;
    std::optional<QString> m_query;
    QString m_lastText;
    int m_highlighted = 0;
    QString m_shownKey;
};

} // namespace orvane::app
