#pragma once

// The project settings: one state container, `EditProjectCubit`, behind two
// views: the form that creates or edits a project (name, key checked against
// the key rule and the existing keys, participants with their roles; people
// added by e-mail are invited through the server after the save) and the
// read-only participant list with "Leave project".
//
// Invitations go to the server, which must know the project by then: the save
// pokes the sync and waits for the sweep that the poke asked for before the
// first invitation.

#include "_shared/model.h"
#include "app/utils/state_container.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QLabel;
class QVBoxLayout;

namespace orvane::app {

class AppScope;
class DecoratedField;
class LoadingButton;
class UserSelectionWidget;
struct TaskTexts;

// One participant row of the form.
struct ParticipantView {
    std::optional<QString> id; // none for a person without an account
    QString email;
    std::optional<QString> name;
    ProjectRoleType role = ProjectRoleType::employee;
    bool registered = false;
    bool bot = false;
    bool human = false; // entered by e-mail here; invited after the save

    ParticipantView updateRole(ProjectRoleType newRole) const;
    bool operator==(const ParticipantView &) const = default;
};

// The form's content; every edit makes a new one.
struct EditProjectData {
    QString key;
    QString name;
    QList<ParticipantView> participants;
    QList<ParticipantView> changed;
    QStringList deleted;
    QString addText;
    // A new value empties the add-participant input.
    quint64 addIdentity = 0;

    bool isValidName() const;
    bool isValidNewParticipant() const;
};

enum class ProjectKeyError { alphabet, length, taken };

struct EditProjectState {
    std::optional<EditProjectData> data;
    QList<OrvaneUser> possibleParticipants;
    QSet<QString> existingKeys;
    std::optional<QString> originalKey;
    std::optional<QString> selfId;

    bool isKeyTaken(const QString &key) const;
    std::optional<ProjectKeyError> keyError(const QString &key) const;
    bool isKeyInvalidForSave(const QString &key) const;
};

class EditProjectCubit : public StateContainer<EditProjectState> {
    Q_OBJECT
public:
    EditProjectCubit(AppScope &scope, std::optional<QString> projectId, std::function<void()> onSomeEdit = {},
                     QObject *parent = nullptr);
    ~EditProjectCubit() override;

    const std::optional<QString> &projectId() const { return m_projectId; }

    QCoro::Task<void> fetchProject();
    QCoro::Task<void> fetchPossibleParticipants();

    void updateName(const QString &text);
    void updateKey(const QString &text);
    void updateEmailPrefix(const QString &text);
    void removeParticipant(int index);
    void changeParticipantRole(int index, ProjectRoleType role);
    // Adds what the add-field holds: a possible participant by e-mail or
    // name, or a person by e-mail checked with the server.  Throws
    // NotFoundException for anything else.
    QCoro::Task<void> newUser();

    // Creates or edits the project, then invites the people added by e-mail.
    QCoro::Task<void> save();
    // Leaves the project (the signed-in user is deleted from it).
    QCoro::Task<void> leave();

    void close();

signals:
    void stateChanged(const orvane::app::EditProjectState &state);

private:
    void edit(const std::function<void(EditProjectData &)> &change);
    void updateState(EditProjectData data);
    void announce() override { emit stateChanged(state()); }
    void enterParticipant(EditProjectData &data, const std::optional<OrvaneUser> &user, bool human);
    QList<OrvaneUser> clearParticipants(const QList<OrvaneUser> &users, const EditProjectData &data) const;

    AppScope &m_scope;
    std::optional<QString> m_projectId;
    std::function<void()> m_onSomeEdit;
    quint64 m_identities = 0;
};

// The invitations (people entered by e-mail) and the edits of the other
// changed participants, each in the order of `changed`.
std::pair<QList<ParticipantEdit>, QList<ParticipantEdit>> splitParticipantsForSubmit(
    const QList<ParticipantView> &changed);
// The possible participant the add-field text names: by exact e-mail, else
// (without a leading "🤖") the one user whose trimmed name it is.
std::optional<OrvaneUser> resolveNativeParticipant(const QString &text, const QList<OrvaneUser> &users);
QString translate(ProjectRoleType role, const TaskTexts &texts);
QString participantCardKey(const QString &email);
QString keyErrorText(ProjectKeyError error, const TaskTexts &texts);

// One participant row.
class ParticipantCard : public QWidget {
    Q_OBJECT
public:
    ParticipantCard(const ParticipantView &participant, bool removable, bool readOnly,
                    std::function<void(ProjectRoleType)> onRole, std::function<void()> onRemove,
                    QWidget *parent = nullptr);
    QPushButton *removeButton() const { return m_remove; }
    QWidget *roleControl() const { return m_role; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPushButton *m_remove = nullptr;
    QWidget *m_role = nullptr;
};

// The "+" tile beside the add-participant input.
class AddParticipantButton : public QPushButton {
    Q_OBJECT
public:
    explicit AddParticipantButton(QWidget *parent = nullptr);
    void setActive(bool enabled);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The form of a new or an existing project.
class EditProjectWidget : public QWidget {
    Q_OBJECT
public:
    EditProjectWidget(AppScope &scope, std::optional<QString> projectId, std::function<QCoro::Task<void>()> onDone,
                      std::function<void()> onSomeEdit, QWidget *parent = nullptr);
    ~EditProjectWidget() override;

    EditProjectCubit *cubit() const { return m_cubit; }
    DecoratedField *nameField() const { return m_name; }
    DecoratedField *keyField() const { return m_key; }
    UserSelectionWidget *picker() const { return m_picker; }
    AddParticipantButton *addButton() const { return m_add; }
    LoadingButton *saveButton() const { return m_save; }
    QList<ParticipantCard *> cards() const;

private:
    void render(const EditProjectState &state);
    void buildForm(const EditProjectState &state);

    EditProjectCubit *m_cubit;
    std::function<QCoro::Task<void>()> m_onDone;
    QVBoxLayout *m_column;
    QWidget *m_progress = nullptr;
    DecoratedField *m_name = nullptr;
    DecoratedField *m_key = nullptr;
    QWidget *m_rows = nullptr;
    QVBoxLayout *m_rowsColumn = nullptr;
    UserSelectionWidget *m_picker = nullptr;
    AddParticipantButton *m_add = nullptr;
    LoadingButton *m_save = nullptr;
    quint64 m_shownIdentity = 0;
};

// The read-only participant list with "Leave project".
class ProjectInfoWidget : public QWidget {
    Q_OBJECT
public:
    ProjectInfoWidget(AppScope &scope, QString projectId, std::function<QCoro::Task<void>()> onLeft,
                      QWidget *parent = nullptr);
    ~ProjectInfoWidget() override;

    EditProjectCubit *cubit() const { return m_cubit; }
    QPushButton *leaveButton() const { return m_leave; }
    QList<ParticipantCard *> cards() const;

private:
    void render(const EditProjectState &state);

    EditProjectCubit *m_cubit;
    std::function<QCoro::Task<void>()> m_onLeft;
    QVBoxLayout *m_column;
    QPushButton *m_leave = nullptr;
    bool m_built = false;
};

} // namespace orvane::app
