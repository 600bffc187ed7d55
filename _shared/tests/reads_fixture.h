#pragma once

// A replica built through the local client's writes, for the tests of the
// reads: projects, tasks (numbered as the server would number them),
// comments and members, with the clock moving one second per write so every
// write has its own version.

#include "local_orvane_fixture.h"

#include "_shared/replica/ulid.h"

#include <memory>
#include <vector>

namespace orvane::test {

struct ReadsFixture : LocalOrvaneFixture {
    std::vector<std::unique_ptr<LocalOrvane>> others;

    // The local client of another member over the same replica.
    LocalOrvane &as(const QString &memberId)
    {
        if (memberId == owner) {
            return *client;
        }
        for (auto &c : others) {
            if (c->actingMemberId() == memberId) {
                return *c;
            }
        }
        others.push_back(std::make_unique<LocalOrvane>(*replica, memberId));
        return *others.back();
    }

    void tick(qint64 ms = 1000) { now += ms; }

    QString project(const QString &key, const QString &name = QString())
    {
        tick();
        ProjectData data;
        data.data.key = key;
        data.data.name = name.isEmpty() ? QStringLiteral("Проект ") + key : name;
        return run(client->createProject(data));
    }

    void join(const QString &projectId, const QString &memberId, ProjectRoleType role = ProjectRoleType::employee)
    {
        tick();
        run(client->setProjectMember(projectId, memberId, role));
    }

    // A human member that the server delivered.
    QString human(const QString &name, const std::optional<QString> &email = std::nullopt)
    {
        return addMember(QStringLiteral("human"), name, email);
    }

    QString bot(const QString &name)
    {
        tick();
        return run(client->createAgent(name)).agent.id;
    }

    struct TaskDraft {
        QString title = QStringLiteral("Задача");
        QString description;
        std::optional<QString> performer;
        std::optional<QDateTime> deadline;
        std::optional<qint64> number;
        QString author; // the owner when empty
    };

    QString task(const QString &projectId, const TaskDraft &draft)
    {
        tick();
        TaskData data;
        data.title = draft.title;
        data.description = draft.description;
        data.performerId = draft.performer;
        data.deadline = draft.deadline;
        LocalOrvane &writer = as(draft.author.isEmpty() ? owner : draft.author);
        const QString id = run(writer.newTask(projectId, newUlid(), data));
        if (draft.number) {
            number(id, *draft.number);
        }
        return id;
    }

    QString task(const QString &projectId, const QString &title, std::optional<qint64> n)
    {
        TaskDraft draft;
        draft.title = title;
        draft.number = n;
        return task(projectId, draft);
    }

    // The number the server gave the task.
    void number(const QString &taskId, qint64 n) { replica->applyAssignedOrders({{taskId, n}}); }

    QString comment(const QString &taskId, const QString &message, const QString &author = QString())
    {
        tick();
        return run(as(author.isEmpty() ? owner : author).comment(taskId, message));
    }

    void status(const QString &taskId, const QString &status, const QString &by = QString())
    {
        tick();
        LocalOrvane &writer = as(by.isEmpty() ? owner : by);
        const TaskRow row = writer.taskRow(taskId);
        run(writer.updateStatus(taskId, status, row.performerId));
    }

    // The operations of one type appended after the given seq.
    std::vector<Op> opsOfType(qint64 afterSeq, const char *type)
    {
        std::vector<Op> out;
        for (Op &op : opsAfter(afterSeq)) {
            if (op.opType == QLatin1String(type)) {
                out.push_back(std::move(op));
            }
        }
        return out;
    }

    // Task titles of a board, in order.
    static QStringList titles(const BoardState &board)
    {
        QStringList list;
        for (const BoardTask &t : board.tasks) {
            list.push_back(t->title);
        }
        return list;
    }
};

} // namespace orvane::test
