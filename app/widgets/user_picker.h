#pragma once

// The user picker: a text input with a drop-down of matching users, used for
// a task's performer and for a project's new participant.  Choosing a listed
// user reports it; typing that singles out one user reports that user at
// once; any other typed text is handed to the owner as it stands, and an
// emptied input reports no user.

#include "_shared/model.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QListWidget;

namespace orvane::app {

class DecoratedField;

class UserSelectionWidget : public QWidget {
    Q_OBJECT
public:
    using OnSelected = std::function<void(const std::optional<OrvaneUser> &user)>;
    using OnTextChanged = std::function<void(const QString &text)>;

    UserSelectionWidget(const QString &label, const std::optional<QString> &helpText,
                        const std::optional<OrvaneUser> &initialUser, QList<OrvaneUser> users, OnSelected onSelected,
                        OnTextChanged onTextChanged, QWidget *parent = nullptr);
    ~UserSelectionWidget() override;

    QLineEdit *edit() const;
    DecoratedField *field() const { return m_field; }
    // The drop-down; shown below the input while it has the focus and some
    // user matches.
    QListWidget *suggestionList() const { return m_list; }

    // The users offered from now on (the input keeps its text).
    void setUsers(QList<OrvaneUser> users);
    const QList<OrvaneUser> &users() const { return m_users; }
    // Starts again with an empty input, reporting nothing.
    void clearInput();

    // The users, in the given order, whose e-mail or name contains the text
    // (ignoring case); every user for an empty text.
    QList<OrvaneUser> suggestions(const QString &text) const;
    // How a user is written in the drop-down and, once chosen, in the input:
    // a person as "name (e-mail)" (or the e-mail), a bot by its display name
    // with its owner and e-mail.
    QString userText(const OrvaneUser &user) const;
    // Chooses the suggestion at that row of the drop-down.
    void choose(int row);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onEdited(const QString &text);
    void refreshList();
    void placeList();

    QList<OrvaneUser> m_users;
    QList<OrvaneUser> m_shown;
    OnSelected m_onSelected;
    OnTextChanged m_onTextChanged;
    DecoratedField *m_field;
    QListWidget *m_list;
};

} // namespace orvane::app
