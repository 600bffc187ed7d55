// Reads of the local client.

#include "_shared/local_orvane.h"

namespace orvane {

namespace {

[[noreturn]] void notAvailable(const char *operation)
{
    throw InternalServerError(QStringLiteral("локальный клиент пока не умеет ") + QString::fromLatin1(operation));
}

} // namespace

QCoro::Task<OrvaneUser> LocalOrvane::whoami()
{
    co_return userOf(memberRow(m_actingMemberId));
}

QCoro::Task<QList<CommentView>> LocalOrvane::getTaskComments(QString)
{
    notAvailable("getTaskComments");
    co_return {};
}

QCoro::Task<MyAgents> LocalOrvane::getMyAgents()
{
    notAvailable("getMyAgents");
    co_return {};
}

QCoro::Task<QList<OrvaneUser>> LocalOrvane::getPossibleParticipants()
{
    notAvailable("getPossibleParticipants");
    co_return {};
}

QCoro::Task<Project> LocalOrvane::getProject(QString)
{
    notAvailable("getProject");
    co_return {};
}

QCoro::Task<QList<ProjectView>> LocalOrvane::getProjects()
{
    notAvailable("getProjects");
    co_return {};
}

QCoro::Task<BoardState> LocalOrvane::getBoardByKey(QString, std::optional<QString>, std::optional<bool>)
{
    notAvailable("getBoardByKey");
    co_return {};
}

QCoro::Task<BoardState> LocalOrvane::getPersonalBoard()
{
    notAvailable("getPersonalBoard");
    co_return {};
}

} // namespace orvane
