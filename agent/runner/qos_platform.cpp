/*
 * Holds one process-wide choice between the macOS and Linux ways of lowering a process's
 * scheduling class, and looks up the macOS command when first asked. The build platform sets the
 * form until configure() replaces it, which also discards the remembered path.
 */
#include "agent/runner/qos_platform.h"

#include <QFileInfo>

namespace orvane::agent {

QosPlatform &QosPlatform::instance()
{
    static QosPlatform platform;
    return platform;
}

QosPlatform::QosPlatform()
#ifdef Q_OS_MACOS
    : m_form(Form::MacOs)
#else
    : m_form(Form::Linux)
#endif
{
}

void QosPlatform::configure(Form form, FileExists fileExists)
{
    m_form = form;
    m_fileExists = std::move(fileExists);
    m_resolved = false;
    m_taskpolicy.reset();
}

std::optional<QString> QosPlatform::taskpolicyPath()
{
    if (m_form != Form::MacOs)
        return std::nullopt;
    if (!m_resolved) {
        // Set before the search, so finding neither file is remembered as well and later calls do
        // not search again.
        m_resolved = true;
        for (const QString &candidate : {QStringLiteral("/usr/sbin/taskpolicy"), QStringLiteral("/usr/bin/taskpolicy")}) {
            const bool exists = m_fileExists ? m_fileExists(candidate) : QFileInfo(candidate).isFile();
            if (exists) {
                m_taskpolicy = candidate;
                break;
            }
        }
    }
    return m_taskpolicy;
}

} // namespace orvane::agent
