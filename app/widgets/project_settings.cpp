/*
 * Loads, edits and saves a project's name, key and participants, and shows them as a form or as a
 * read-only list. A view creates its own EditProjectCubit and starts the load from the event loop;
 * the published state comes back through stateChanged to render(). Input goes the other way: a
 * field or card calls the cubit, which changes a copy of the data and publishes it. Changes gather
 * in `changed` and `deleted` until save() sends them, people to invite apart from the rest. Tasks
 * can outlive their view, so a load stops publishing once the cubit is closed.
 */
#include "app/widgets/project_settings.h"

#include "_shared/orvane.h"
#include "_shared/orvane_api.h"
#include "_shared/replica/replica.h"
#include "_shared/utils.h"
#include "app/app_scope.h"
#include "app/services/current_client.h"
#include "app/theme/theme.h"
#include "app/utils/uncaught.h"
#include "app/widgets/decorated_field.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/icons.h"
#include "app/widgets/loading_button.h"
#include "app/widgets/progress.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"
#include "app/widgets/user_picker.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace orvane::app {

// ---------------------------------------------------------------------------
// Records and rules

ParticipantView ParticipantView::updateRole(ProjectRoleType newRole) const
{
    ParticipantView copy = *this;
    copy.role = newRole;
    return copy;
}

// A name of spaces alone counts as empty, though the stored name keeps its spaces as typed.
bool EditProjectData::isValidName() const { return !name.trimmed().isEmpty(); }

// Decides whether the "+" tile is enabled. The trimmed text must not equal the email of someone
// already listed; the comparison is exact, so a different letter case passes, and names are not
// compared at all.
bool EditProjectData::isValidNewParticipant() const
{
    const QString text = addText.trimmed();
    if (text.isEmpty())
        return false;
    for (const ParticipantView &p : participants)
        if (p.email == text)
            return false;
    return true;
}

// The project's own key may be among the existing ones and is exempt. A new project has no
// originalKey: an empty optional differs from any key, so there the set alone decides.
bool EditProjectState::isKeyTaken(const QString &key) const
{
    return key != originalKey && existingKeys.contains(key);
}

// Reports the first broken rule, in the order alphabet, length, taken, so one message shows at a
// time. A blank key gives no error here; isKeyInvalidForSave() refuses it separately. A key equal
// to the original passes unchecked, so a project whose key breaks the present rules can still have
// its name edited.
std::optional<ProjectKeyError> EditProjectState::keyError(const QString &key) const
{
    if (key.trimmed().isEmpty() || key == originalKey)
        return std::nullopt;
    if (!hasProjectKeyAlphabet(key))
        return ProjectKeyError::alphabet;
    if (!isValidProjectKey(key))
        return ProjectKeyError::length;
    if (isKeyTaken(key))
        return ProjectKeyError::taken;
    return std::nullopt;
}

// Differs from keyError() for a blank key: the field shows no error, yet saving stays blocked.
bool EditProjectState::isKeyInvalidForSave(const QString &key) const
{
    return key.trimmed().isEmpty() || keyError(key).has_value();
}

// Returns invitations first, edits second. newUser() sets `human` on entries that were checked by
// email, and updateRole() copies the flag along. Example: a bot picked from the list, a person
// entered by email and a member with a new role give one invitation and two edits.
std::pair<QList<ParticipantEdit>, QList<ParticipantEdit>> splitParticipantsForSubmit(
    const QList<ParticipantView> &changed)
{
    QList<ParticipantEdit> invitations, edits;
    for (const ParticipantView &p : changed) {
        ParticipantEdit edit;
        edit.email = p.email;
        edit.roleType = p.role;
        (p.human ? invitations : edits) << edit;
    }
    return {invitations, edits};
}

// Turns typed text into one user. An exact email wins at once; otherwise the text must equal the
// trimmed name of exactly one user. With two bots called "Helper", the text "Helper" finds nobody,
// while the email of either still finds that one.
std::optional<OrvaneUser> resolveNativeParticipant(const QString &text, const QList<OrvaneUser> &users)
{
    QString query = text.trimmed();
    if (query.isEmpty())
        return std::nullopt;
    for (const OrvaneUser &user : users)
        if (user.email == query)
            return user;
    const QString robot = QStringLiteral("🤖");
    // The sign looks like one character but takes two UTF-16 units, so size() is 2 and mid() drops
    // the whole of it. "🤖 Helper" becomes " Helper", and the trim below removes the space.
    if (query.startsWith(robot))
        query = query.mid(robot.size());
    query = query.trimmed();
    if (query.isEmpty())
        return std::nullopt;
    std::optional<OrvaneUser> found;
    for (const OrvaneUser &user : users) {
        // A user without a name is compared as an empty string and cannot match, because the query
        // is not empty here.
        if (user.name.value_or(QString()).trimmed() != query)
            continue;
        if (found)
            return std::nullopt; // several: nobody is singled out
        found = user;
    }
    return found;
}

QString translate(ProjectRoleType role, const TaskTexts &texts)
{
    return role == ProjectRoleType::lead ? texts.roleLead : texts.roleEmployee;
}

QString participantCardKey(const QString &email) { return QStringLiteral("participant-card-") + email; }

QString keyErrorText(ProjectKeyError error, const TaskTexts &texts)
{
    switch (error) {
    case ProjectKeyError::alphabet: return texts.keyAlphabet;
    case ProjectKeyError::length: return texts.keyLength;
    case ProjectKeyError::taken: return texts.keyTaken;
    }
    // Reached only with a value outside the enum. Without a default case the compiler can warn
    // when an enumerator has no text.
    return {};
}

// ---------------------------------------------------------------------------
// The state container

EditProjectCubit::EditProjectCubit(AppScope &scope, std::optional<QString> projectId,
                                   std::function<void()> onSomeEdit, QObject *parent)
    : StateContainer(parent), m_scope(scope), m_projectId(std::move(projectId)), m_onSomeEdit(std::move(onSomeEdit))
{
}

EditProjectCubit::~EditProjectCubit() { close(); }

// Has to stay repeatable: a view's destructor calls it first, and the cubit's own destructor calls
// it again.
void EditProjectCubit::close()
{
    markClosed();
}

// Leaves the users who may still be suggested: not listed, not changed and not removed in this
// form. With A listed and B in `deleted`, a list of A, B and C gives C. Participants without an
// id, such as people entered by an unknown email, have nothing to compare and are passed over.
QList<OrvaneUser> EditProjectCubit::clearParticipants(const QList<OrvaneUser> &users,
                                                      const EditProjectData &data) const
{
    QSet<QString> taken;
    for (const ParticipantView &p : data.participants)
        if (p.id)
            taken.insert(*p.id);
    for (const ParticipantView &p : data.changed)
        if (p.id)
            taken.insert(*p.id);
    for (const QString &id : data.deleted)
        taken.insert(id);
    QList<OrvaneUser> out;
    for (const OrvaneUser &user : users)
        if (!taken.contains(user.id))
            out << user;
    return out;
}

void EditProjectCubit::updateState(EditProjectData data)
{
    EditProjectState next = state();
    // Must come before `data` is moved from. It narrows the previous list, so a user dropped once
    // is not suggested again until the list is fetched anew.
    next.possibleParticipants = clearParticipants(state().possibleParticipants, data);
    next.data = std::move(data);
    setState(std::move(next));
}

// Gathers the keys in use, the participants and the user's own id, then publishes them in a single
// setState(), so render() does not meet a half-loaded project. Without a project id it starts a
// new project with the user as its lead; that row is not put in `changed`, so save() does not send
// the creator as an edit.
QCoro::Task<void> EditProjectCubit::fetchProject()
{
    // Taken before the first await and kept in the coroutine's frame, so the checks below need no
    // access to the cubit, which may be destroyed by then.
    const Lifetime life = lifetime();
    OrvaneApi &api = orvane(m_scope);
    QSet<QString> keys;
    LocalMode *local = m_scope.services().localMode;
    // With local mode on, the keys come from the replica and the list of projects is not
    // requested.
    if (local && local->isOn() && local->replica()) {
        for (const ProjectRow &row : local->replica()->projects())
            keys.insert(row.key);
    } else {
        const QList<ProjectView> projects = co_await api.getProjects();
        for (const ProjectView &p : projects)
            keys.insert(p.data.key);
    }
    if (!life.isOpen())
        co_return;
    EditProjectData data;
    std::optional<QString> originalKey;
    std::optional<QString> selfId;
    if (!m_projectId) {
        const OrvaneUser me = co_await api.whoami();
        if (!life.isOpen())
            co_return;
        ParticipantView self;
        self.id = me.id;
        self.email = me.email;
        self.name = me.name;
        self.role = ProjectRoleType::lead;
        self.registered = true;
        data.participants << self;
        selfId = me.id;
    } else {
        const QString id = *m_projectId;
        const Project project = co_await api.getProject(id);
        if (!life.isOpen())
            co_return;
        const OrvaneUser me = co_await api.whoami();
        if (!life.isOpen())
            co_return;
        for (const UserRole &role : project.roles) {
            ParticipantView p;
            p.id = role.user.id;
            p.email = role.user.email;
            p.name = role.user.name;
            p.role = role.roleType;
            p.registered = role.user.registered;
            // Having an owner is what marks a user as a bot.
            p.bot = role.user.ownerId.has_value();
            data.participants << p;
        }
        data.key = project.view.data.key;
        data.name = project.view.data.name;
        originalKey = project.view.data.key;
        selfId = me.id;
    }
    // The identity changes with a load and with an added participant, but not with typing.
    // render() clears the picker when it sees a new one, so the input is not wiped while the user
    // is writing in it.
    data.addIdentity = ++m_identities;
    EditProjectState next = state();
    next.existingKeys = keys;
    next.originalKey = originalKey;
    next.selfId = selfId;
    next.possibleParticipants = clearParticipants(state().possibleParticipants, data);
    next.data = std::move(data);
    setState(std::move(next));
}

QCoro::Task<void> EditProjectCubit::fetchPossibleParticipants()
{
    const Lifetime life = lifetime();
    OrvaneApi &api = orvane(m_scope);
    QList<OrvaneUser> users = co_await api.getPossibleParticipants();
    if (!life.isOpen())
        co_return;
    // Before a project is loaded there is nothing to filter by. The list is then stored whole, and
    // fetchProject() filters it when it publishes its data.
    if (state().data)
        users = clearParticipants(users, *state().data);
    // Copied after the await, not before: the user may have edited the form meanwhile, and an
    // older copy would undo those edits.
    EditProjectState next = state();
    next.possibleParticipants = users;
    setState(std::move(next));
}

// The common path of the field and card edits: report the edit, change a copy of the data, publish
// it. Before the load and after closing it does nothing. The edit is reported before `change`
// runs, so it counts even when `change` finds its index out of range and leaves the data alone.
void EditProjectCubit::edit(const std::function<void(EditProjectData &)> &change)
{
    if (!state().data || isClosed())
        return;
    if (m_onSomeEdit)
        m_onSomeEdit();
    EditProjectData data = *state().data;
    change(data);
    updateState(std::move(data));
}

void EditProjectCubit::updateName(const QString &text)
{
    edit([&](EditProjectData &d) { d.name = text; });
}

void EditProjectCubit::updateKey(const QString &text)
{
    edit([&](EditProjectData &d) { d.key = text; });
}

void EditProjectCubit::updateEmailPrefix(const QString &text)
{
    edit([&](EditProjectData &d) { d.addText = text; });
}

// Takes the row out together with its pending change, so save() does not edit and delete the same
// participant. The change is matched by email because an invited person may have no id; without an
// id nothing is added to `deleted` either.
void EditProjectCubit::removeParticipant(int index)
{
    edit([&](EditProjectData &d) {
        if (index < 0 || index >= d.participants.size())
            return;
        // The rows after this one move up by one, so the indexes held by the present cards are
        // stale until render() replaces the cards.
        const ParticipantView removed = d.participants.takeAt(index);
        d.changed.removeIf([&](const ParticipantView &p) { return p.email == removed.email; });
        if (removed.id)
            d.deleted << *removed.id;
    });
}

// Keeps one entry per email in `changed`: a later choice replaces the earlier one instead of
// adding a second. Lead to employee and back to lead leaves a single entry with lead, which is
// still sent on save.
void EditProjectCubit::changeParticipantRole(int index, ProjectRoleType role)
{
    edit([&](EditProjectData &d) {
        if (index < 0 || index >= d.participants.size())
            return;
        const ParticipantView updated = d.participants.at(index).updateRole(role);
        d.participants[index] = updated;
        for (ParticipantView &p : d.changed) {
            if (p.email == updated.email) {
                p = updated;
                return;
            }
        }
        d.changed << updated;
    });
}

// Enters a new participant, as an employee, both in the visible list and in `changed`. Without a
// user the typed text serves as the email and the row counts as not registered, which the card
// marks with a bullet.
void EditProjectCubit::enterParticipant(EditProjectData &data, const std::optional<OrvaneUser> &user, bool human)
{
    ParticipantView p;
    if (user) {
        p.id = user->id;
        p.email = user->email;
        p.name = user->name;
        p.bot = user->ownerId.has_value();
    } else {
        p.email = data.addText;
    }
    p.role = ProjectRoleType::employee;
    p.registered = user.has_value();
    p.human = human;
    data.participants << p;
    data.changed << p;
    // Adding back someone removed earlier cancels the removal; otherwise one save would both add
    // and delete the same id.
    if (p.id)
        data.deleted.removeAll(*p.id);
    // Saving is blocked while this text is not empty, so clearing it frees the save button. The
    // new identity then makes render() clear the visible input too.
    data.addText.clear();
    data.addIdentity = ++m_identities;
}

// Adds whoever the picker's text names. A match among the suggestions is taken without a request;
// any other text needs an "@" and is checked with the server, then marked as human so that save()
// invites it. Failures are thrown to the caller, and the participants stay as they were.
QCoro::Task<void> EditProjectCubit::newUser()
{
    if (!state().data || isClosed())
        co_return;
    if (m_onSomeEdit)
        m_onSomeEdit();
    const Lifetime life = lifetime();
    const QString text = state().data->addText;
    const std::optional<OrvaneUser> found = resolveNativeParticipant(text, state().possibleParticipants);
    std::optional<OrvaneUser> checked;
    bool human = false;
    if (!found) {
        const QString trimmed = text.trimmed();
        if (!trimmed.contains(QLatin1Char('@')))
            throw NotFoundException(QStringLiteral("Участник ") + text +
                                    QStringLiteral(": на нативе доступны ваши боты и email людей — выберите из "
                                                   "списка или введите email"));
        // The check goes to the cloud client directly rather than through orvane(). dynamic_cast
        // gives null for a null pointer as well, so the one test below covers both an absent
        // client and one of another type.
        OrvaneApi *cloud = m_scope.services().cloudClient ? m_scope.services().cloudClient() : nullptr;
        auto *server = dynamic_cast<Orvane *>(cloud);
        if (!server)
            throw Error("no server client");
        PossibleEmailRequest request;
        request.possibleEmail = trimmed;
        checked = co_await server->checkUser(request);
        if (!life.isOpen() || !state().data)
            co_return;
        human = true;
    }
    // Read again after the check, so that a name, key or role edited while it ran is kept.
    EditProjectData data = *state().data;
    // `checked` may be empty; the typed text then becomes the email, and `human` still sends the
    // entry out as an invitation.
    enterParticipant(data, found ? found : checked, human);
    updateState(std::move(data));
}

// Works in two stages: the project with its edits and removals goes through the current client,
// then people are invited through the server one by one. Without invitations it ends after the
// first stage. An exception ends the save where it stands and does not take back what was already
// sent.
QCoro::Task<void> EditProjectCubit::save()
{
    if (!state().data)
        co_return;
    // All that the later steps need is copied into the frame here. Closing the dialog can destroy
    // the cubit during an await, so no member is read after the first one; keep it so when adding
    // steps.
    const EditProjectData data = *state().data;
    const std::optional<QString> projectId = m_projectId;
    AppScope &scope = m_scope;
    const std::pair<QList<ParticipantEdit>, QList<ParticipantEdit>> split = splitParticipantsForSubmit(data.changed);
    const QList<ParticipantEdit> invitations = split.first;
    const QList<ParticipantEdit> edits = split.second;
    // Checked before anything is sent, because an invitation needs a project id and a new project
    // has none here. It also guarantees that projectId holds a value in the invitation loop below.
    if (!invitations.isEmpty() && !projectId)
        throw BadRequestException(QStringLiteral("Добавляйте людей после создания проекта — приглашение требует сети"));
    ProjectData project;
    project.data.key = data.key;
    project.data.name = data.name;
    project.editedParticipants = edits;
    project.deletedParticipants = data.deleted;
    OrvaneApi &api = orvane(scope);
    if (!projectId)
        co_await api.createProject(project);
    else
        co_await api.editProject(*projectId, project);
    if (invitations.isEmpty())
        co_return;
    // The server must know the project and its edits before it is asked to
    // invite into it: wait for the sweep that this poke starts, not merely for
    // an engine that is idle before that sweep began.
    if (SyncService *sync = scope.services().sync)
        co_await sync->pokeAndAwaitSweep();
    OrvaneApi *cloud = scope.services().cloudClient ? scope.services().cloudClient() : nullptr;
    auto *server = dynamic_cast<Orvane *>(cloud);
    if (!server)
        throw Error("no server client");
    // A failure stops the loop: the invitations before it stay sent, the later ones are not tried.
    for (const ParticipantEdit &invitation : invitations) {
        const QString id = *projectId;
        co_await server->inviteMember(id, invitation.email, invitation.roleType);
    }
    // The server tells every other device of the new member, not the one
    // that asked: this one fetches it now, so the participant stays listed.
    if (SyncService *sync = scope.services().sync)
        sync->poke();
}

// Leaving is an ordinary project edit that deletes oneself, with the loaded key and name sent
// along unchanged. It does nothing for a new project or before the project and the user's own id
// are loaded.
QCoro::Task<void> EditProjectCubit::leave()
{
    if (!state().selfId || !m_projectId || !state().data)
        co_return;
    ProjectData project;
    project.data.key = state().data->key;
    project.data.name = state().data->name;
    // `self` and `id` are copied before the await below; after it the cubit is not touched, so it
    // may be gone by then.
    const QString self = *state().selfId;
    project.deletedParticipants = {self};
    const QString id = *m_projectId;
    OrvaneApi &api = orvane(m_scope);
    // One's own bots leave with one: they stay in a project only through
    // their owner, and the project would stay in the owner's list with them.
    const Project current = co_await api.getProject(id);
    // The roles are fetched again because the loaded participants keep just a bot flag, not whose
    // bot it is. An empty ownerId does not equal `self`, so people are passed over. With oneself,
    // one's own bot and somebody else's bot in the project, the first two are deleted.
    for (const UserRole &role : current.roles) {
        if (role.user.ownerId == self && !project.deletedParticipants.contains(role.user.id))
            project.deletedParticipants << role.user.id;
    }
    co_await api.editProject(id, project);
}

// ---------------------------------------------------------------------------
// Participant row and "+" tile

namespace {

QLabel *sectionTitle(QWidget *parent, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("participantsTitle"));
    label->setFont(sizedFont(label->font(), 12, QFont::DemiBold));
    setTextColor(label, OrvaneThemeColors::of(parent).textSecondary);
    return label;
}

// A blank name counts as missing, and the email takes its place.
QString shownName(const ParticipantView &p)
{
    const QString name = p.name.value_or(QString()).trimmed();
    return name.isEmpty() ? p.email : name;
}

// A tinted circle with a letter or the robot sign. The letter is painted, not held by a label, so
// it is also published as the "text" property, where it can be read from outside.
class ParticipantAvatar : public QWidget {
public:
    ParticipantAvatar(QString text, bool bot, QWidget *parent) : QWidget(parent), m_text(std::move(text)), m_bot(bot)
    {
        setFixedSize(30, 30);
        setObjectName(QStringLiteral("participantAvatar"));
        setProperty("text", m_text);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = accentColor();
        fill.setAlphaF(0.1);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(rect());
        // Seven pixels off each side of the 30 leave a box of 16 by 16 for the sign.
        if (m_bot) {
            // The robot sign, drawn: not every desktop has an emoji font.
            paintIcon(painter, IconKind::robot, QRectF(rect()).adjusted(7, 7, -7, -7), accentColor());
            return;
        }
        painter.setPen(accentColor());
        painter.setFont(sizedFont(font(), 14, QFont::DemiBold));
        painter.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
    bool m_bot;
};

} // namespace

// Lays out a row: avatar, name over email, role and, if allowed, a remove button. `readOnly`
// overrides `removable` and turns the role into plain text. The card reports choices through its
// callbacks and does not change the participant itself; the form answers with a new state and new
// cards.
ParticipantCard::ParticipantCard(const ParticipantView &participant, bool removable, bool readOnly,
                                 std::function<void(ProjectRoleType)> onRole, std::function<void()> onRemove,
                                 QWidget *parent)
    : QWidget(parent)
{
    setObjectName(participantCardKey(participant.email));
    const OrvaneThemeColors colors = OrvaneThemeColors::of(parent);
    const TaskTexts &texts = app::tr(parent).tasks;
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 8, 8);
    row->setSpacing(10);
    const QString name = shownName(participant);
    QString initial = participant.bot ? QStringLiteral("🤖") : (name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper());
    // left(1) takes one UTF-16 unit and would cut a character outside the basic plane in half.
    // "helper" gives "H", while a name that starts with an emoji keeps both units of it.
    if (!participant.bot && !name.isEmpty() && name.at(0).isHighSurrogate())
        initial = name.left(2);
    row->addWidget(new ParticipantAvatar(initial, participant.bot, this));
    auto *titles = new QVBoxLayout;
    titles->setSpacing(1);
    auto *title = new EllipsisLabel(QString(), this);
    title->setObjectName(QStringLiteral("participantName"));
    title->setFont(sizedFont(title->font(), 14, QFont::DemiBold));
    setTextColor(title, colors.textStrong);
    const QString titleText = (participant.registered ? QString() : QStringLiteral("• ")) + name;
    title->setText(titleText);
    title->setToolTip(titleText);
    titles->addWidget(title);
    // Without a name the title is already the email, and a second line would repeat it.
    if (participant.name && !participant.name->trimmed().isEmpty()) {
        auto *email = new EllipsisLabel(participant.email, this);
        email->setObjectName(QStringLiteral("participantEmail"));
        email->setFont(sizedFont(email->font(), 12));
        setTextColor(email, colors.textTertiary);
        titles->addWidget(email);
    }
    row->addLayout(titles, 1);
    if (readOnly) {
        auto *role = new QLabel(translate(participant.role, texts), this);
        role->setObjectName(QStringLiteral("participantRole"));
        setTextColor(role, accentColor());
        // m_role holds a label here and a combo box in the other branch, both under the same
        // object name.
        m_role = role;
        row->addWidget(role);
    } else {
        auto *role = new QComboBox(this);
        role->setObjectName(QStringLiteral("participantRole"));
        role->addItem(translate(ProjectRoleType::lead, texts), int(ProjectRoleType::lead));
        role->addItem(translate(ProjectRoleType::employee, texts), int(ProjectRoleType::employee));
        role->setCurrentIndex(participant.role == ProjectRoleType::lead ? 0 : 1);
        role->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        // activated() comes from the user's choice, not from setCurrentIndex(), but also when the
        // present entry is picked again. The comparison keeps that from being reported as an edit.
        // `current` stays fixed for the card's life, since a changed role brings a new card.
        connect(role, &QComboBox::activated, this, [role, onRole, current = participant.role](int index) {
            const auto chosen = ProjectRoleType(role->itemData(index).toInt());
            if (onRole && chosen != current)
                onRole(chosen);
        });
        m_role = role;
        row->addWidget(role);
    }
    if (removable && !readOnly) {
        m_remove = new QPushButton(this);
        m_remove->setObjectName(QStringLiteral("removeParticipant"));
        m_remove->setToolTip(texts.removeFromProject);
        m_remove->setIcon(makeIcon(IconKind::close, colors.textSecondary, 18));
        m_remove->setFlat(true);
        m_remove->setFixedSize(28, 28);
        m_remove->setCursor(Qt::PointingHandCursor);
        m_remove->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; %1 }")
                                    .arg(exactSizeStyle(m_remove->size())));
        connect(m_remove, &QPushButton::clicked, this, [onRemove] {
            if (onRemove)
                onRemove();
        });
        row->addWidget(m_remove);
    }
}

void ParticipantCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The colour is looked up at paint time, not stored, so a repaint is enough to show another
    // theme.
    painter.setBrush(OrvaneThemeColors::of(this).inputPlaque);
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

AddParticipantButton::AddParticipantButton(QWidget *parent) : QPushButton(parent)
{
    setObjectName(QStringLiteral("add-participant-tile"));
    // The style sheet's sizes win over the widget's own: they hold the tile
    // at 40 by 40 (a zero minimum let the layout squash it).
    setStyleSheet(QStringLiteral("QPushButton { min-width: 40px; min-height: 40px; max-width: 40px; max-height: 40px;"
                                 " padding: 0; border: none; }"));
    setFixedSize(40, 40);
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
}

// Nothing but the enabled flag is stored: paintEvent() reads it and draws either a filled tile or
// an outline with a pale sign.
void AddParticipantButton::setActive(bool enabled)
{
    setEnabled(enabled);
    update();
}

void AddParticipantButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
    // Half a pixel inwards keeps the one-pixel outline wholly inside the widget. On the 40 by 40
    // tile the box is 39 by 39 with its centre at 20, 20, so the bars of the sign run from 12 to
    // 28.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor sign;
    if (isEnabled()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(accentColor());
        sign = Qt::white;
    } else {
        painter.setPen(QPen(colors.lineColor, 1));
        painter.setBrush(Qt::NoBrush);
        sign = colors.textDisabled;
    }
    painter.drawRoundedRect(box, 10, 10);
    QPen pen(sign, 2.2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QPointF c = box.center();
    painter.drawLine(QPointF(c.x() - 8, c.y()), QPointF(c.x() + 8, c.y()));
    painter.drawLine(QPointF(c.x(), c.y() - 8), QPointF(c.x(), c.y() + 8));
}

// ---------------------------------------------------------------------------
// The form

namespace {

// Builds a transparent scrolling list and returns its row holder and column through the two
// pointers, neither of which may be null. The column begins with one stretch that has to stay
// last: rows are inserted at count() - 1, just before it, and so gather at the top.
QScrollArea *rowsArea(QWidget *parent, QWidget **rows, QVBoxLayout **column)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    *rows = new QWidget(scroll);
    (*rows)->setAutoFillBackground(false);
    (*rows)->setObjectName(QStringLiteral("participantRows"));
    *column = new QVBoxLayout(*rows);
    (*column)->setContentsMargins(0, 0, 0, 0);
    (*column)->setSpacing(6);
    (*column)->addStretch(1);
    scroll->setWidget(*rows);
    (*rows)->setAutoFillBackground(false); // setWidget turned it on
    return scroll;
}

// Stops at one item, which is the trailing stretch, so the column can be filled again in the same
// way.
void clearRows(QVBoxLayout *column)
{
    while (column->count() > 1) {
        QLayoutItem *item = column->takeAt(0);
        // Not deleted at once: a role change gets here from inside the signal of a card's combo
        // box, and that card must live until the signal returns.
        if (QWidget *w = item->widget())
            w->deleteLater();
        // takeAt() hands over the layout item, which is an object apart from the widget and has to
        // be deleted separately.
        delete item;
    }
}

// Loads from the event loop, once the view stands in its dialog (the local
// client answers at once, and the view reads its scope when it renders).
template <typename Launch>
void startLoad(QWidget *view, Launch load)
{
    QPointer<QWidget> context(view);
    std::function<QCoro::Task<void>()> action = std::move(load);
    // With `view` as its context the timer does not fire once the view is destroyed.
    QTimer::singleShot(0, view, [context, action] {
        if (context)
            launch(alertIfFailSync(context, action, false));
    });
}

} // namespace

// Shows the progress circle until the first state with data arrives, at which render() builds the
// form. `onSomeEdit` goes to the cubit, which reports edits, while `onDone` stays here and runs
// after a save.
EditProjectWidget::EditProjectWidget(AppScope &scope, std::optional<QString> projectId,
                                     std::function<QCoro::Task<void>()> onDone, std::function<void()> onSomeEdit,
                                     QWidget *parent)
    : QWidget(parent), m_cubit(new EditProjectCubit(scope, std::move(projectId), std::move(onSomeEdit), this)),
      m_onDone(std::move(onDone))
{
    setObjectName(QStringLiteral("projectForm"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(10);
    m_progress = new OrvaneProgress(std::nullopt, 4, this);
    m_column->addWidget(m_progress);
    connect(m_cubit, &EditProjectCubit::stateChanged, this, &EditProjectWidget::render);
    QPointer<EditProjectCubit> cubit(m_cubit);
    startLoad(this, [cubit]() -> QCoro::Task<void> {
        if (!cubit)
            co_return;
        // The project comes first, so the form appears without waiting for the suggestions; those
        // follow as a second state. The pointer is tested again because the view may be closed
        // during this await.
        co_await cubit->fetchProject();
        if (cubit)
            co_await cubit->fetchPossibleParticipants();
    });
}

// The cubit is a child and is destroyed only later, by the base destructor. Closing it here marks
// the pending loads as stale before the form's members go.
EditProjectWidget::~EditProjectWidget() { m_cubit->close(); }

// Walks the layout instead of the child widgets: cards dropped by clearRows() remain children
// until the event loop deletes them, and would be listed beside the new ones. The stretch has no
// widget and falls out at the cast. Before the form is built the result is empty.
QList<ParticipantCard *> EditProjectWidget::cards() const
{
    QList<ParticipantCard *> out;
    if (!m_rowsColumn)
        return out;
    for (int i = 0; i < m_rowsColumn->count(); ++i)
        if (auto *card = qobject_cast<ParticipantCard *>(m_rowsColumn->itemAt(i)->widget()))
            out << card;
    return out;
}

// Runs once, from the first render() with data, and needs `state.data` to be set. Later states do
// not come here: render() updates the widgets made below.
void EditProjectWidget::buildForm(const EditProjectState &state)
{
    const TaskTexts &texts = app::tr(this).tasks;
    const EditProjectData &data = *state.data;
    // A destroyed widget leaves its layout by itself, so the column needs no separate removal.
    delete m_progress;
    m_progress = nullptr;
    const bool isNew = !m_cubit->projectId();
    m_name = new DecoratedField(mainColorDecoration(texts.projectName), this);
    m_name->setObjectName(QStringLiteral("projectNameField"));
    m_name->edit()->setText(data.name);
    m_name->edit()->setInputMethodHints(Qt::ImhNoPredictiveText);
    // textEdited reports the user's typing alone; text set by code does not count as an edit and
    // does not mark the form as changed.
    connect(m_name->edit(), &QLineEdit::textEdited, m_cubit, &EditProjectCubit::updateName);
    m_column->addWidget(m_name);

    const QString help = isNew ? texts.keyHelpNew + QLatin1Char('\n') + trackerWebBaseUrl() + QStringLiteral("/XXX-123")
                               : texts.keyHelpExisting;
    m_key = new DecoratedField(mainColorDecoration(texts.projectKey, std::nullopt, help, 2), this);
    m_key->setObjectName(QStringLiteral("projectKeyField"));
    m_key->edit()->setText(data.key);
    m_key->edit()->setInputMethodHints(Qt::ImhUppercaseOnly | Qt::ImhNoPredictiveText);
    connect(m_key->edit(), &QLineEdit::textEdited, m_cubit, &EditProjectCubit::updateKey);
    m_column->addWidget(m_key);

    m_column->addWidget(sectionTitle(this, texts.participants));
    m_column->addWidget(rowsArea(this, &m_rows, &m_rowsColumn), 1);

    auto *addRow = new QHBoxLayout;
    addRow->setSpacing(8);
    QPointer<EditProjectCubit> cubit(m_cubit);
    // Picking and typing both end in updateEmailPrefix(). A pick stores the user's email, which
    // newUser() looks up before names, so a picked user is found even among namesakes. A cleared
    // pick stores an empty text.
    m_picker = new UserSelectionWidget(
        texts.addMember, texts.addMemberHelp, std::nullopt, state.possibleParticipants,
        [cubit](const std::optional<OrvaneUser> &user) {
            if (cubit)
                cubit->updateEmailPrefix(user ? user->email : QString());
        },
        [cubit](const QString &text) {
            if (cubit)
                cubit->updateEmailPrefix(text);
        },
        this);
    addRow->addWidget(m_picker, 1);
    m_add = new AddParticipantButton(this);
    connect(m_add, &QPushButton::clicked, this, [this] {
        QPointer<EditProjectCubit> c(m_cubit);
        QPointer<QWidget> context(this);
        std::function<QCoro::Task<void>()> add = [c]() -> QCoro::Task<void> {
            if (c)
                co_await c->newUser();
        };
        launch(alertIfFailSync(context, add, false));
    });
    auto *tileColumn = new QVBoxLayout;
    tileColumn->setContentsMargins(0, 0, 0, 0);
    // Level with the input, below its label.
    tileColumn->addSpacing(m_picker->field()->labelWidget()->sizeHint().height() + 2);
    tileColumn->addWidget(m_add);
    tileColumn->addStretch(1);
    addRow->addLayout(tileColumn);
    m_column->addLayout(addRow);
    // Noted now, so that the render() in progress does not take the loaded data for a new entry
    // and clear the picker.
    m_shownIdentity = data.addIdentity;

    QPointer<EditProjectWidget> self(this);
    // If save() throws, the lines after it are skipped: the form stays open with what was entered,
    // and onDone does not run.
    m_save = new LoadingButton(std::nullopt, [self]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        QPointer<EditProjectCubit> c(self->m_cubit);
        co_await c->save();
        if (self && self->m_onDone) {
            // The callback may close the dialog that holds this form, and m_onDone would go with
            // it; the copy in the frame lasts until done() ends.
            std::function<QCoro::Task<void>()> done = self->m_onDone;
            co_await done();
        }
    }, this);
    m_save->button()->setObjectName(QStringLiteral("saveProjectButton"));
    m_column->addWidget(m_save);
}

// Runs at each published state. The first one with data builds the form; after that only what
// depends on the data is refreshed: the key error, the suggestions, both buttons and all the
// participant rows.
void EditProjectWidget::render(const EditProjectState &state)
{
    if (!state.data)
        return;
    if (!m_name)
        buildForm(state);
    const EditProjectData &data = *state.data;
    const TaskTexts &texts = app::tr(this).tasks;
    // The fields keep the text as typed; only the error follows.
    if (const std::optional<ProjectKeyError> error = state.keyError(data.key))
        m_key->setErrorText(keyErrorText(*error, texts));
    else
        m_key->setErrorText(std::nullopt);
    if (data.addIdentity != m_shownIdentity) {
        // Stored before the clearing: should clearInput() report an empty text, the cubit
        // publishes again and render() is entered a second time, where it must find this identity
        // already shown.
        m_shownIdentity = data.addIdentity;
        m_picker->clearInput();
    }
    m_picker->setUsers(state.possibleParticipants);
    m_add->setActive(data.isValidNewParticipant());
    // Text left in the participant field, even a space, blocks saving, so somebody typed but not
    // yet added with "+" is not silently left out.
    m_save->button()->setEnabled(data.isValidName() && data.addText.isEmpty() && !state.isKeyInvalidForSave(data.key));

    // The cards' callbacks hold row indexes, so all cards are made anew at each state rather than
    // patched; a kept card could point at the wrong participant after a removal.
    clearRows(m_rowsColumn);
    const bool isNew = !m_cubit->projectId();
    QPointer<EditProjectCubit> cubit(m_cubit);
    for (int i = 0; i < data.participants.size(); ++i) {
        const ParticipantView &p = data.participants.at(i);
        // In a new project the user's own row cannot be removed; in an existing one any row can. A
        // row without an id differs from selfId and stays removable.
        const bool removable = !isNew || p.id != state.selfId;
        auto *card = new ParticipantCard(
            p, removable, false,
            [cubit, i](ProjectRoleType role) {
                if (cubit)
                    cubit->changeParticipantRole(i, role);
            },
            [cubit, i] {
                // From the event loop: the button's card is replaced by the change.
                QTimer::singleShot(0, cubit, [cubit, i] {
                    if (cubit)
                        cubit->removeParticipant(i);
                });
            },
            m_rows);
        m_rowsColumn->insertWidget(m_rowsColumn->count() - 1, card);
    }
}

// ---------------------------------------------------------------------------
// The list

ProjectInfoWidget::ProjectInfoWidget(AppScope &scope, QString projectId, std::function<QCoro::Task<void>()> onLeft,
                                     QWidget *parent)
    : QWidget(parent), m_cubit(new EditProjectCubit(scope, std::move(projectId), {}, this)),
      m_onLeft(std::move(onLeft))
{
    setObjectName(QStringLiteral("projectInfo"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(10);
    m_column->addWidget(new OrvaneProgress(std::nullopt, 4, this));
    connect(m_cubit, &EditProjectCubit::stateChanged, this, &ProjectInfoWidget::render);
    QPointer<EditProjectCubit> cubit(m_cubit);
    // Nobody is added in this view, so the possible participants are not fetched.
    startLoad(this, [cubit]() -> QCoro::Task<void> {
        if (cubit)
            co_await cubit->fetchProject();
    });
}

ProjectInfoWidget::~ProjectInfoWidget() { m_cubit->close(); }

// Searching the children is enough here: the cards are built once and not replaced, so no dropped
// ones linger among them.
QList<ParticipantCard *> ProjectInfoWidget::cards() const { return findChildren<ParticipantCard *>(); }

// Builds the list at the first state with data and ignores later ones, unlike the form, since
// nothing here edits the participants in place.
void ProjectInfoWidget::render(const EditProjectState &state)
{
    if (!state.data || m_built)
        return;
    m_built = true;
    // Takes out the progress circle. Deleting at once is possible because this runs from a state
    // change, not from a signal of the widget being deleted.
    while (QLayoutItem *item = m_column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const AppLocalizations &all = app::tr(this);
    const TaskTexts &texts = all.tasks;
    m_column->addWidget(sectionTitle(this, texts.participants));
    QWidget *rows = nullptr;
    QVBoxLayout *column = nullptr;
    m_column->addWidget(rowsArea(this, &rows, &column), 1);
    for (const ParticipantView &p : state.data->participants)
        column->insertWidget(column->count() - 1, new ParticipantCard(p, false, true, {}, {}, rows));
    m_leave = new QPushButton(texts.leaveProject, this);
    m_leave->setObjectName(QStringLiteral("leave-project-button"));
    m_leave->setCursor(Qt::PointingHandCursor);
    raisedButtonStyle(m_leave);
    // leave() does nothing without the user's own id, so the button is not offered then.
    m_leave->setEnabled(state.selfId.has_value());
    QPointer<EditProjectCubit> cubit(m_cubit);
    QPointer<ProjectInfoWidget> self(this);
    const QString question = texts.leaveProject + QLatin1Char('?');
    const QString details = texts.leaveProjectDetails;
    connect(m_leave, &QPushButton::clicked, this, [self, cubit, question, details] {
        if (!self)
            return;
        // The answer may come after this view is gone. The task therefore gets a guarded pointer
        // to the cubit and its own copy of m_onLeft, taken at the click, and does not use the view
        // itself.
        showAreYouSure(
            self, question,
            [cubit, left = self->m_onLeft]() -> QCoro::Task<void> {
                if (!cubit)
                    co_return;
                co_await cubit->leave();
                // The list may be gone by now (its project left the
                // replica); what follows a leave does not need it.
                if (left) {
                    // `left` belongs to the closure; the copy in the coroutine's frame keeps the
                    // callable alive while after() is suspended.
                    std::function<QCoro::Task<void>()> after = left;
                    co_await after();
                }
            },
            details);
    });
    m_column->addWidget(m_leave);
}

} // namespace orvane::app
