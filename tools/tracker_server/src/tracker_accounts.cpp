// Accounts, tokens, one-time codes and the demo data of the stand-in server.

#include "tools/tracker_server/src/tracker_server.h"
#include "tools/tracker_server/src/tracker_sync_call.h"

#include "_shared/local_orvane.h"
#include "_shared/replica/replica.h"
#include "_shared/replica/ulid.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cstdio>

namespace orvane::tracker {

namespace {

// Draws each byte from the system generator; bounded(256) excludes its limit, so values run from 0
// to 255. Each byte becomes two hex digits: 24 bytes give a token of 48 characters.
QString randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    for (int i = 0; i < bytes; ++i)
        raw[i] = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(raw.toHex());
}

bool plausibleEmail(const QString &email)
{
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    return pattern.match(email).hasMatch();
}

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

} // namespace

// Resolves a token through the token table, so deleting its row ends the session at the next
// request. An empty token is refused before the query.
std::optional<QString> TrackerServer::memberOfToken(const QString &token)
{
    if (token.isEmpty())
        return std::nullopt;
    SqliteStatement select(m_store.db().handle(), "SELECT member_id FROM token WHERE token = ?");
    select.bind(1, token);
    if (!select.step())
        return std::nullopt;
    return select.columnText(0);
}

// Tries three sources in order: an existing account, a live human member with the same address,
// and last a new member. Only the last two reach the insert into account, so repeated calls for
// one address return the same identifier.
QString TrackerServer::ensureAccountMember(const QString &email, const QString &name)
{
    const QString address = email.trimmed().toLower();
    {
        // The block finalizes this read before the writes below begin.
        SqliteStatement select(m_store.db().handle(), "SELECT member_id FROM account WHERE email = ?");
        select.bind(1, address);
        if (select.step())
            return select.columnText(0);
    }
    // A member invited before the account existed keeps its identifier.
    QString memberId;
    // Deleted members and agents are passed over. The loop does not stop at a hit, so with several
    // matches the last one is taken.
    for (const MemberRow &row : m_state->members())
        if (row.kind == QLatin1String("human") && row.email && row.email->toLower() == address && !row.deleted)
            memberId = row.id;
    if (memberId.isEmpty()) {
        MemberRow row;
        row.id = newUlid();
        row.kind = QStringLiteral("human");
        row.name = name.isEmpty() ? address.section(QLatin1Char('@'), 0, 0) : name;
        row.email = address;
        row.isOwner = true;
        row.setVersion(m_state->nextVersion());
        // Nobody is signed in yet, so the new member's own identifier stands where the API
        // handlers pass the caller's.
        m_state->appendRow(row, QString::fromLatin1(op_type::kSetMember), row.id, newUlid());
        memberId = row.id;
        // The new member is pushed to the store before the account row that refers to it is
        // written.
        flushState();
    }
    m_store.db().run("INSERT INTO account (member_id, email) VALUES (?, ?)", {memberId, address});
    return memberId;
}

// Adds a token beside those the member already holds, so signing in on a second device leaves the
// first one signed in.
std::pair<QString, Json> TrackerServer::issueToken(const QString &email, const QString &name)
{
    const QString memberId = ensureAccountMember(email, name);
    const QString token = randomHex(24);
    m_store.db().run("INSERT INTO token (token, member_id) VALUES (?, ?)", {token, memberId});
    const auto member = m_state->member(memberId);
    OrvaneUser user;
    user.id = memberId;
    user.email = email.trimmed().toLower();
    user.name = member ? std::optional<QString>(member->name) : std::nullopt;
    user.registered = true;
    return {token, user.toJson()};
}

// Serves two named paths, requesting a code and verifying it; a request for another path that is
// routed here is handled as sign-out. Each branch sends its own reply and returns, and the state
// between the two code steps lives in the otp table under track_id.
void TrackerServer::handleSignIn(const HttpRequest &request, HttpResponder &responder)
{
    if (request.method != "POST")
        return responder.respond(405, errorReply("method not allowed"));
    Json body;
    try {
        body = parseJson(request.body);
    } catch (const JsonError &error) {
        return responder.respond(400, errorReply(QStringLiteral("body is not JSON: ") + error.message()));
    }
    if (!body.is_object())
        return responder.respond(400, errorReply("body must be an object"));
    // A missing field and one that is not a string both read as empty, so {"email": 5} ends in the
    // same refusal as no email at all.
    auto text = [&](const char *key) {
        auto it = body.find(key);
        return it != body.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
    };

    if (request.path == QLatin1String("/api/request-otp")) {
        const QString email = text("email").trimmed().toLower();
        if (!plausibleEmail(email))
            return responder.respond(403, errorReply(QStringLiteral("Некорректный email")));
        // The fixed code needs both the demo option and the demo address; every other request gets
        // a random code.
        const bool demo = m_options.demo && email == QLatin1String(kDemoEmail);
        // The number runs from 0 to 999999 and is padded with zeros to six digits: 42 becomes
        // "000042".
        const QString code = demo ? QString::fromLatin1(kDemoCode)
                                  : QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000), 6, 10,
                                                             QLatin1Char('0'));
        const QString trackId = randomHex(12);
        // The lifetime is widened to 64 bits before it is multiplied into milliseconds: 600
        // seconds put the expiry 600000 ms ahead. The count of wrong tries starts at zero.
        m_store.db().run("INSERT INTO otp (track_id, email, code, expires_ms, tries) VALUES (?, ?, ?, ?, 0)",
                         {trackId, email, code, nowMs() + qint64(m_options.otpTtlSeconds) * 1000});
        std::printf("one-time code for %s: %s\n", qPrintable(email), qPrintable(code));
        // Flushed at once, since a piped stdout is buffered and the code would otherwise show up
        // late.
        std::fflush(stdout);
        Json reply = Json::object();
        reply["track_id"] = trackId;
        return responder.respond(200, dumpCompact(reply));
    }

    if (request.path == QLatin1String("/api/verify-otp")) {
        const QString trackId = text("track_id");
        const QString code = text("code");
        SqliteStatement select(m_store.db().handle(), "SELECT email, code, expires_ms, tries FROM otp WHERE track_id = ?");
        select.bind(1, trackId);
        if (!select.step())
            return responder.respond(403, errorReply(QStringLiteral("Код истёк, запросите новый")));
        const QString email = select.columnText(0);
        const QString expected = select.columnText(1);
        const qint64 expires = select.columnInt(2);
        const qint64 tries = select.columnInt(3);
        // Checked before the code is compared, so once the tries are used up even the right code
        // is refused and a new one must be requested.
        if (tries >= m_options.otpMaxTries)
            return responder.respond(403, errorReply(QStringLiteral("Слишком много попыток, запросите новый код")));
        if (nowMs() > expires) {
            m_store.db().run("DELETE FROM otp WHERE track_id = ?", {trackId});
            return responder.respond(403, errorReply(QStringLiteral("Код истёк, запросите новый")));
        }
        if (code != expected) {
            m_store.db().run("UPDATE otp SET tries = tries + 1 WHERE track_id = ?", {trackId});
            // tries was read before the update, hence the + 1. With a limit of 3, the first two
            // wrong codes answer "Неверный код", and the third, where tries is 2, already reports
            // too many.
            if (tries + 1 >= m_options.otpMaxTries)
                return responder.respond(403,
                                         errorReply(QStringLiteral("Слишком много попыток, запросите новый код")));
            return responder.respond(403, errorReply(QStringLiteral("Неверный код")));
        }
        // The row goes before the token is issued, so a code works once; a second attempt with the
        // same track_id is answered as expired.
        m_store.db().run("DELETE FROM otp WHERE track_id = ?", {trackId});
        auto [token, user] = issueToken(email);
        Json reply = Json::object();
        reply["token"] = token;
        reply["user"] = user;
        return responder.respond(200, dumpCompact(reply));
    }

    // Sign-out: the token of the body, which must be the caller's own.
    QByteArray header = request.header("authorization");
    if (header.startsWith("Bearer "))
        header = header.mid(7);
    const QString token = text("token");
    // The empty check is needed because a request with neither header nor body token would
    // otherwise compare as equal.
    if (token.isEmpty() || QString::fromUtf8(header) != token)
        return responder.respond(403, errorReply("invalid token"));
    // Only this token is removed; the member's other sessions go on.
    m_store.db().run("DELETE FROM token WHERE token = ?", {token});
    responder.respond(200, "{}");
}

// Fills a store that has no account for the demo address; on later starts that account is found
// and nothing is added. All changes go through LocalOrvane clients on the server's replica, as API
// requests do.
void TrackerServer::seedDemo()
{
    // Called on the spot, so the statement is finalized before the seeding writes.
    const auto demoMember = [&] {
        SqliteStatement select(m_store.db().handle(), "SELECT member_id FROM account WHERE email = ?");
        select.bind(1, QString::fromLatin1(kDemoEmail));
        return select.step() ? std::optional<QString>(select.columnText(0)) : std::nullopt;
    }();
    if (!demoMember) {
        const QString demo = ensureAccountMember(QString::fromLatin1(kDemoEmail), QStringLiteral("Демо"));
        const QString anna = ensureAccountMember(QStringLiteral("anna@orvane.test"), QStringLiteral("Анна Смирнова"));
        m_state->setMeta(QString::fromLatin1(LocalOrvane::kOwnerMemberIdKey), demo);
        LocalOrvane client(*m_state, demo);
        const CreatedAgent bot = finished(client.createAgent(QStringLiteral("Кодекс")));

        ProjectData project;
        project.data.key = QStringLiteral("DEMO");
        project.data.name = QStringLiteral("Демо-проект");
        const QString projectId = finished(client.createProject(project));
        finished(client.setProjectMember(projectId, anna, ProjectRoleType::employee));
        finished(client.setProjectMember(projectId, bot.agent.id, ProjectRoleType::employee));

        struct DemoTask {
            const char *title;
            const char *status;
            const char *description;
        };
        // The order matters: the assignments and comments below pick tasks by position (0, 1, 2,
        // 10 and 11), so an entry inserted earlier would shift them to other tasks.
        const DemoTask tasks[] = {
            {"Настроить сборку", "open", "Собрать проект с **CMake** и `ninja`."},
            {"Описать формат журнала", "in_progress", "Операции: `upsert_task`, `upsert_comment`."},
            {"Формула площади круга", "open", "Площадь: \\(S = \\pi r^2\\)."},
            {"Проверить вход по коду", "solved", "Код из 6 цифр, срок жизни 10 минут."},
            {"Тёмная тема", "backlog", "Цвета из палитры, контраст не ниже 4.5."},
            {"Поиск по задачам", "idea", "Искать по ключу и по названию."},
            {"Вложения в комментариях", "open", "Загрузка по подписанной ссылке."},
            {"Уведомления", "need_info", "Какие события показывать?"},
            {"Отчёт о сбоях", "closed", "Сбои пишутся в журнал."},
            {"Старый экран настроек", "declined", "Заменён новым."},
            {"Синхронизация двух устройств", "in_progress", "Проверить push, pull и `sync_dirty`."},
            {"Матрицы в комментариях", "open", "\\[\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}\\]"},
        };
        QStringList taskIds;
        int index = 0;
        for (const DemoTask &t : tasks) {
            TaskData data;
            data.title = QString::fromUtf8(t.title);
            data.description = QString::fromUtf8(t.description);
            // Positions 1, 4, 7 and 10 fall to Anna; the next check then gives 10 to the bot,
            // which leaves her 1, 4 and 7.
            if (index % 3 == 1)
                data.performerId = anna;
            if (index == 10)
                data.performerId = bot.agent.id;
            const QString id = finished(client.newTask(projectId, QStringLiteral("demo-%1").arg(index), data));
            // The status is changed only where it differs from "open", which relies on newTask
            // creating open tasks. The performer is passed again along with the new status.
            if (QLatin1String(t.status) != QLatin1String("open"))
                finished(client.updateStatus(id, QString::fromLatin1(t.status), data.performerId));
            taskIds << id;
            ++index;
        }
        // A second client on the same replica, so that the sample comments come from two authors.
        LocalOrvane annaClient(*m_state, anna);
        finished(client.comment(taskIds[0], QStringLiteral("Начнём с **сборки**:\n\n```bash\ncmake -S . -B build -G "
                                                           "Ninja\ncmake --build build\n```")));
        finished(annaClient.comment(taskIds[0], QStringLiteral("Готово, *сборка* проходит. Список шагов:\n\n1. "
                                                               "настроить\n2. собрать\n3. проверить")));
        finished(client.comment(taskIds[2], QStringLiteral("Для кольца: \\(S = \\pi (R^2 - r^2)\\), а в общем "
                                                           "виде\n\n\\[\\int_0^{2\\pi}\\int_r^R \\rho \\, d\\rho \\, "
                                                           "d\\varphi = \\pi (R^2 - r^2)\\]")));
        finished(annaClient.comment(taskIds[1], QStringLiteral("Пример операции:\n\n```json\n{\"op_type\": "
                                                               "\"upsert_comment\", \"hlc_ms\": 1}\n```")));
        finished(client.comment(taskIds[10], QStringLiteral("@Кодекс проверь, пожалуйста, `sync_dirty` после "
                                                            "push.\n\n> Сообщение должно прийти за секунду.")));
        finished(annaClient.comment(taskIds[11], QStringLiteral("Определитель: \\(\\det A = ad - bc\\).")));
        // One flush at the end sends everything the two clients logged.
        flushState();
    }
}

} // namespace orvane::tracker
