#pragma once

// Unread marks of the replica, as the viewer V sees them.
//
// Read marks are task_read rows: the empty key is the unread epoch E (nothing
// created at or before it is unread), a task id marks the task opened, a task
// id + "#c" marks its comments read up to the mark's version.  V's live
// membership row in a project stands for the moment V joined it.
//
//  * unread comment: live, not written by V, created (by its creation
//    version) after E, after the task's comments-read mark and after V's
//    membership version;
//  * fresh task: not opened, created (created_at) after E's and the
//    membership's milliseconds, not written by V;
//  * unread task: live, fresh or with an unread comment.
//
// Versions compare as triples (milliseconds, counter, device id as text).

#include "_shared/replica/hlc.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

class Replica;

// A task's unread state.
struct UnreadPair {
    bool neverOpened = false;
    qint64 unreadComments = 0;

    bool operator==(const UnreadPair &) const = default;
};

// The epoch's version, or none.
std::optional<HlcVersion> taskReadVersion(Replica &replica);

// Unread tasks of one project (of every project when none), optionally only
// those whose status is in the list.
qint64 unreadTaskCount(Replica &replica, const QString &viewerId, const HlcVersion &epoch,
                       const std::optional<QString> &projectId, const QStringList &statuses = {});

// The same, with or without the replica's unread state (without it the
// comments themselves are read: the plain count the state must agree with).
qint64 unreadTaskCountWith(Replica &replica, const QString &viewerId, const HlcVersion &epoch,
                           const std::optional<QString> &projectId, const QStringList &statuses, bool useState);

// For every live task of the project, its unread pair.
QHash<QString, UnreadPair> unreadByTask(Replica &replica, const QString &projectId, const QString &viewerId,
                                        const HlcVersion &epoch);
// The same, with or without the replica's unread state.
QHash<QString, UnreadPair> unreadByTaskWith(Replica &replica, const QString &projectId, const QString &viewerId,
                                            const HlcVersion &epoch, bool useState);

// The same pairs for the tasks that have something unread (never opened, or
// unread comments); every other live task's pair is (false, 0).
QHash<QString, UnreadPair> unreadPairs(Replica &replica, const QString &projectId, const QString &viewerId,
                                       const HlcVersion &epoch);

// The unread pair of one live task of the project (as unreadByTask gives
// it), or none for a task that is not a live task of the project.
std::optional<UnreadPair> unreadOfTask(Replica &replica, const QString &projectId, const QString &taskId,
                                       const QString &viewerId, const HlcVersion &epoch);

// The same task's state without counting its comments: whether it is fresh
// and whether it holds an unread comment.
struct UnreadFlags {
    bool neverOpened = false;
    bool unreadComments = false;

    bool operator==(const UnreadFlags &) const = default;
};
std::optional<UnreadFlags> unreadFlagsOfTask(Replica &replica, const QString &projectId, const QString &taskId,
                                            const QString &viewerId, const HlcVersion &epoch);

// Task id to project id of the live tasks that hold an unread comment that
// links V's member page or mentions `name` with an at sign (an empty name:
// only the link counts); in one project or in all.
QHash<QString, QString> unreadMentionTasks(Replica &replica, const QString &viewerId, const HlcVersion &epoch,
                                           const std::optional<QString> &projectId, const QString &name);
// The same, with or without the replica's unread state.
QHash<QString, QString> unreadMentionTasksWith(Replica &replica, const QString &viewerId, const HlcVersion &epoch,
                                               const std::optional<QString> &projectId, const QString &name,
                                               bool useState);

} // namespace orvane
