#pragma once

// One `git` command, started as a child process from an argument vector and
// awaited.

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace orvane::agent {

struct GitOutcome {
    int exitCode = -1; // -1 when git could not be started or ended by a signal
    QString out;
    QString err;
    bool ok() const { return exitCode == 0; }
};

// Runs `git` with `args` in `workingDir` (the process's own when empty).
QCoro::Task<GitOutcome> runGit(QStringList args, QString workingDir);

// The program started as git ("git" unless set, for tests).
QString gitProgram();
void setGitProgram(const QString &program);

} // namespace orvane::agent
