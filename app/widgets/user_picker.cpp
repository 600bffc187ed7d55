/*
 * Builds a text field whose matching users drop down below it, and reports what the typing or
 * choosing amounts to. An edit by the user is searched among the users the owner gave, at most one
 * callback runs, and then the list is searched and filled anew. A click and the Enter key both end
 * in the same choosing step, which looks the row up in the matches kept from the last search, so
 * those matches and the list's rows must keep the same order. The input holds the focus
 * throughout, so an event filter on it steers the list from the keyboard.
 */
#include "app/widgets/user_picker.h"

#include "app/theme/theme.h"
#include "app/utils/formatting.h"
#include "app/widgets/decorated_field.h"
#include "app/widgets/styles.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace orvane::app {

namespace {

// Used only to work out the height of the drop-down; the rows themselves are not forced to it.
constexpr int kRowHeight = 32;
constexpr int kMaxRows = 6;

} // namespace

UserSelectionWidget::UserSelectionWidget(const QString &label, const std::optional<QString> &helpText,
                                         const std::optional<OrvaneUser> &initialUser, QList<OrvaneUser> users,
                                         OnSelected onSelected, OnTextChanged onTextChanged, QWidget *parent)
    : QWidget(parent), m_users(std::move(users)), m_onSelected(std::move(onSelected)),
      m_onTextChanged(std::move(onTextChanged))
{
    setObjectName(QStringLiteral("userPicker"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_field = new DecoratedField(mainColorDecoration(label, std::nullopt, helpText, 2), this);
    column->addWidget(m_field);
    QLineEdit *input = m_field->edit();
    input->setObjectName(QStringLiteral("userPickerInput"));
    input->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    if (initialUser) {
        // A bot with its owner, as everywhere else.
        input->setText(displayName(*initialUser, {}, agentOwnerNames(this)));
    }
    input->installEventFilter(this);
    // textEdited comes from the user's typing and not from setText() or clear(), so choosing a
    // user or clearing the input does not come back here and report a second time.
    connect(input, &QLineEdit::textEdited, this, &UserSelectionWidget::onEdited);

    // The drop-down floats over the window, below the input.
    m_list = new QListWidget(nullptr);
    m_list->setObjectName(QStringLiteral("userSuggestions"));
    // A click on the list must leave the focus in the input, because refreshList() hides the list
    // when the input has no focus.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setUniformItemSizes(true);
    m_list->hide();
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { choose(m_list->row(item)); });
}

UserSelectionWidget::~UserSelectionWidget() { delete m_list; }

QLineEdit *UserSelectionWidget::edit() const { return m_field->edit(); }

void UserSelectionWidget::setUsers(QList<OrvaneUser> users)
{
    m_users = std::move(users);
    // A closed list is not opened by new users; it is searched afresh when it next opens.
    if (m_list->isVisible())
        refreshList();
}

void UserSelectionWidget::clearInput()
{
    edit()->clear();
    m_list->hide();
}

QList<OrvaneUser> UserSelectionWidget::suggestions(const QString &text) const
{
    QList<OrvaneUser> out;
    for (const OrvaneUser &user : m_users)
        if (user.matches(text))
            out << user;
    return out;
}

QString UserSelectionWidget::userText(const OrvaneUser &user) const
{
    if (!user.ownerId)
        return user.toNameWithEmailString();
    return displayName(user, user.email, agentOwnerNames(this));
}

void UserSelectionWidget::choose(int row)
{
    if (row < 0 || row >= m_shown.size())
        return;
    // A copy, so that the callback's argument stays valid even if the callback destroys the
    // picker.
    const OrvaneUser user = m_shown.at(row);
    edit()->setText(userText(user));
    m_list->hide();
    if (m_onSelected)
        m_onSelected(user);
}

void UserSelectionWidget::onEdited(const QString &text)
{
    // The callbacks may rebuild the owner; the picker may not outlive them.
    QPointer<UserSelectionWidget> self(this);
    // Blank text counts as empty here, though suggestions() gets the text untrimmed.
    if (text.trimmed().isEmpty()) {
        if (m_onSelected)
            m_onSelected(std::nullopt);
    } else {
        // If "an" fits two users, the owner gets the text; if "ann" then fits one of them, that
        // user is reported at once, while the input keeps "ann" as typed.
        const QList<OrvaneUser> found = suggestions(text);
        if (found.size() == 1) {
            if (m_onSelected)
                m_onSelected(found.front());
        } else if (m_onTextChanged) {
            // With no match or several, the owner is not told "no user" separately: this call is
            // its only sign that an earlier choice no longer holds.
            m_onTextChanged(text);
        }
    }
    if (self)
        refreshList();
}

void UserSelectionWidget::refreshList()
{
    // Searched again rather than reusing the result in onEdited(), since the callback may have
    // changed the users or the text.
    m_shown = suggestions(edit()->text());
    if (!edit()->hasFocus() || m_shown.isEmpty()) {
        m_list->hide();
        return;
    }
    // Clearing also drops the current row, so Enter chooses nothing until an arrow key has picked
    // a row.
    m_list->clear();
    for (const OrvaneUser &user : m_shown)
        m_list->addItem(userText(user));
    const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
    m_list->setStyleSheet(QStringLiteral("QListWidget { background: %1; color: %2; border: 1px solid %3; "
                                         "border-radius: 8px; } QListWidget::item { padding: 6px 10px; } "
                                         "QListWidget::item:selected, QListWidget::item:hover { background: %4; }")
                              .arg(cssColor(colors.cardSurface), cssColor(colors.textBody),
                                   cssColor(colors.cardBorder), cssColor(colors.inputPlaque)));
    // Placed before it is shown, because setParent() hides a widget.
    placeList();
    m_list->show();
    m_list->raise();
}

void UserSelectionWidget::placeList()
{
    // The window is looked up each time, as the picker may have been moved into another one since
    // the list was last open.
    QWidget *top = window();
    if (m_list->parentWidget() != top) {
        m_list->setParent(top);
        m_list->setFocusPolicy(Qt::NoFocus);
    }
    // The list is a child of the window, so its position is in window coordinates, 2 pixels under
    // the input.
    const QPoint below = edit()->mapTo(top, QPoint(0, edit()->height() + 2));
    // Two matches give 2 * 32 + 6 = 70 pixels; six or more give 198, and the rest are reached by
    // scrolling.
    const int rows = std::min<int>(kMaxRows, int(m_shown.size()));
    m_list->setGeometry(below.x(), below.y(), edit()->width(), rows * kRowHeight + 6);
}

bool UserSelectionWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edit()) {
        switch (event->type()) {
        case QEvent::FocusIn:
            refreshList();
            break;
        case QEvent::FocusOut: {
            // After a click on the list has been delivered.
            QPointer<QListWidget> list(m_list);
            QPointer<QLineEdit> input(edit());
            // The list is the timer's context, so the call is dropped if the list is destroyed
            // first. Focus that returns within the 150 ms keeps the list open.
            QTimer::singleShot(150, m_list, [list, input] {
                if (list && input && !input->hasFocus())
                    list->hide();
            });
            break;
        }
        case QEvent::ShortcutOverride:
            // Escape closes the open list, not the dialog around the field.
            if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape && m_list->isVisible())
                event->accept();
            break;
        case QEvent::KeyPress: {
            auto *key = static_cast<QKeyEvent *>(event);
            // With the list closed the keys pass on, so Enter and Escape keep their usual meaning
            // in the surrounding dialog.
            if (!m_list->isVisible())
                break;
            const int count = m_list->count();
            if (key->key() == Qt::Key_Down && count > 0) {
                // With no current row (-1) this gives row 0; from the last row it wraps to the
                // first.
                m_list->setCurrentRow((m_list->currentRow() + 1) % count);
                return true;
            }
            if (key->key() == Qt::Key_Up && count > 0) {
                // Adding the count keeps the remainder from going negative: from row 0 of 4, (0 -
                // 1 + 4) % 4 is row 3.
                m_list->setCurrentRow((m_list->currentRow() - 1 + count) % count);
                return true;
            }
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && m_list->currentRow() >= 0) {
                choose(m_list->currentRow());
                return true;
            }
            if (key->key() == Qt::Key_Escape) {
                m_list->hide();
                return true;
            }
            break;
        }
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace orvane::app
