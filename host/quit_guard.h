#pragma once

// Asked before the program quits: when bot runs are active the user confirms
// a quit that would cut them off.  The application is asked for its run
// count over "orvane.app" and is given 3 seconds to answer; a missing or
// late answer lets the quit go ahead.  On a quit the user asked for (not at
// log-out, restart or shut-down) the keep-awake undo runs.

#include "host/method_channel.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace orvane::host {

enum class QuitReason { user, logout, restart, shutdown };

// Runs a command (argument vector, no shell) and answers its standard output
// when it exits with status 0 and the output is valid UTF-8.  Both output
// streams are read while it runs, so a talkative command never stalls on a
// full pipe; a command still running after `limit` is killed (no answer).
QCoro::Task<std::optional<QString>> runProcess(QString program, QStringList arguments,
                                               std::chrono::milliseconds limit = std::chrono::seconds(10));

// Undoes a system-wide sleep prevention ("pmset disablesleep 1", switched on
// by the keep-awake service) at a user's quit, and only when this program
// switched it on: a setting the user or another program made stays.
class KeepAwakeUndo {
public:
    using Runner = std::function<QCoro::Task<std::optional<QString>>(QString, QStringList)>;
    struct Options {
        Runner run;                            // runProcess by default
        std::function<bool()> setByThisProgram; // none: this program set nothing
    };
    explicit KeepAwakeUndo(Options options);
    QCoro::Task<void> run(QuitReason reason);

    static bool sleepDisabled(const QString &pmsetOutput);

private:
    Options m_options;
};

class QuitGuard : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kAnswerLimit{3000};

    struct Options {
        // Shows the question for N active runs; true: quit anyway.
        std::function<QCoro::Task<bool>(qint64 runs)> confirm;
        KeepAwakeUndo *undo = nullptr;
        std::chrono::milliseconds answerLimit = kAnswerLimit;
    };
    QuitGuard(Options options, QObject *parent = nullptr);

    // The channel once the application is wired; none: no question is asked.
    void setChannel(MethodChannel *channel) { m_channel = channel; }

    // True: the program may quit now.
    QCoro::Task<bool> shouldTerminate(QuitReason reason);

    static QString questionTitle(qint64 runs);
    static QString questionText();
    static QString quitAnywayLabel();
    static QString cancelLabel();

private:
    QCoro::Task<void> undo(QuitReason reason);
    Options m_options;
    QPointer<MethodChannel> m_channel;
};

} // namespace orvane::host
