#pragma once

// Lowering the scheduling class of agent processes.  On macOS new agent
// processes start under "taskpolicy -c utility"; Linux has no such command,
// so the command line stays as it is and the process starts in the batch
// class instead (SCHED_BATCH, set before the program runs).  Tests select the
// macOS form and inject which files exist.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace orvane::agent {

class QosPlatform {
public:
    enum class Form { MacOs, Linux };
    using FileExists = std::function<bool(const QString &path)>;

    static QosPlatform &instance();

    // The first of "/usr/sbin/taskpolicy" and "/usr/bin/taskpolicy" that is a
    // file (macOS form only), worked out at first use and kept.
    std::optional<QString> taskpolicyPath();
    // Whether low-power processes start in the batch scheduling class
    // (the Linux form).
    bool startsInBatchClass() const { return m_form == Form::Linux; }

    // For tests: the form, and how files are looked up; forgets the path.
    void configure(Form form, FileExists fileExists = {});
    Form form() const { return m_form; }

private:
    QosPlatform();
    Form m_form;
    FileExists m_fileExists;
    bool m_resolved = false;
    std::optional<QString> m_taskpolicy;
};

} // namespace orvane::agent
