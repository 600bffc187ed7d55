/*
 * Runs macOS command-line tools through a replaceable runner and turns their text output into
 * readings. Each reading checks that the command started and exited with 0 before parsing, so a
 * failed command gives none while output lacking the expected text gets a default or none,
 * depending on the parser. Switching keep-awake first tries sudo without a prompt and falls back
 * to an administrator dialog, whose script can install the rule that lets the next sudo call
 * succeed.
 */
#include "app/agent_host/mac_platform.h"

#include "app/local/launch.h"

#include <QProcessEnvironment>
#include <QRegularExpression>

namespace orvane::agent_host {

CommandRunner systemCommands()
{
    // The lambda captures nothing and takes its arguments by value, so a suspended command depends
    // neither on the runner object nor on the caller's strings.
    return [](QString program, QStringList args) -> QCoro::Task<CommandOutcome> {
        QCoro::Task<CommandOutcome> running =
            runCommand(program, args, QProcessEnvironment::systemEnvironment(), std::chrono::seconds(30));
        co_return co_await std::move(running);
    };
}

std::optional<int> parseSpeedLimit(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("CPU_Speed_Limit\\s*=\\s*(\\d+)"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    // Nine digits fit in an int, so cutting the text there rules out overflow. The value is not
    // limited to 100.
    const int value = m.captured(1).left(9).toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

bool clamshellClosed(const QString &text)
{
    // The optional quote covers the way ioreg prints keys. "No" and a missing key both give false.
    static const QRegularExpression re(QStringLiteral("AppleClamshellState\"?\\s*=\\s*Yes"));
    return re.match(text).hasMatch();
}

bool sleepDisabled(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("SleepDisabled\\s+1"));
    return re.match(text).hasMatch();
}

std::optional<int> batteryPercent(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("(\\d{1,3})%"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const int value = m.captured(1).toInt();
    // Three digits can exceed the range: "87%" gives 87, while "101%" gives none.
    if (value < 0 || value > 100)
        return std::nullopt;
    return value;
}

// The user name enters the shell text without quoting, so the caller must check it first, as
// PmsetKeepAwake::set() does with its pattern.
QString setupScript(const QString &user, bool value, const SudoersPaths &paths)
{
    const QString v = value ? QStringLiteral("1") : QStringLiteral("0");
    // The rule names the exact commands that set() passes to sudo, so the two must change
    // together. The temporary file has a dot in its name because sudo skips such files in its
    // rules folder. awk drops the user's earlier lines by comparing the whole first field, and the
    // new line is then appended. pmset runs last whether or not the rule was installed, so the
    // script's exit status tells only whether the setting switched.
    return QStringLiteral("u=") + user + QStringLiteral("; f=") + paths.folder +
           QStringLiteral("/orvane-caffeine; l=\"$u ALL=(root) NOPASSWD: /usr/bin/pmset -a disablesleep 0, "
                          "/usr/bin/pmset -a disablesleep 1\"; t=$(/usr/bin/mktemp ") +
           paths.folder +
           QStringLiteral("/orvane.XXXXXX); if ! /usr/bin/grep -qxF \"$l\" $f 2>/dev/null; then "
                          "/usr/bin/awk -v u=\"$u\" '$1 != u' $f > $t 2>/dev/null; printf '%s\\n' \"$l\" >> $t; "
                          "if ") +
           paths.visudo +
           QStringLiteral(" -cf $t 2>/dev/null; then /bin/cat $t > $f; /bin/chmod 440 $f; fi; fi; /bin/rm -f $t; ") +
           paths.pmset + QStringLiteral(" -a disablesleep ") + v;
}

QString appleScriptString(const QString &text)
{
    QString out = text;
    // Backslashes go first; otherwise the ones added before quotes would be doubled. The text a"b
    // becomes "a\"b".
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    out.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

QCoro::Task<bool> PmsetKeepAwake::set(bool on)
{
    const QString v = on ? QStringLiteral("1") : QStringLiteral("0");
    const QString program1 = QStringLiteral("sudo");
    // With -n sudo fails at once instead of waiting for a password, which is what leads on to the
    // dialog.
    const QStringList args1{QStringLiteral("-n"), QStringLiteral("/usr/bin/pmset"),
                                                                  QStringLiteral("-a"), QStringLiteral("disablesleep"), v};
    CommandOutcome sudo = co_await m_run(program1, args1);
    if (sudo.started && sudo.exitCode == 0)
        co_return true;
    const QString program2 = QStringLiteral("id");
    const QStringList args2{QStringLiteral("-un")};
    // The name is asked for here because the script runs as root, where the same question would no
    // longer give this user.
    CommandOutcome id = co_await m_run(program2, args2);
    const QString name = id.out.trimmed();
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9._-]+$"));
    QString command;
    // An unknown name or one with other characters stays out of the script. The setting is then
    // switched without installing a rule, so the next call may need the dialog again.
    if (id.started && id.exitCode == 0 && safe.match(name).hasMatch())
        command = QStringLiteral("do shell script ") + appleScriptString(setupScript(name, on)) +
                  QStringLiteral(" with administrator privileges");
    else
        command = QStringLiteral("do shell script ") +
                  appleScriptString(QStringLiteral("/usr/bin/pmset -a disablesleep ") + v) +
                  QStringLiteral(" with administrator privileges");
    const QString program3 = QStringLiteral("osascript");
    const QStringList args3{QStringLiteral("-e"), command};
    CommandOutcome admin = co_await m_run(program3, args3);
    // A cancelled dialog makes osascript exit with an error, which is reported as false.
    co_return admin.started && admin.exitCode == 0;
}

QCoro::Task<std::optional<bool>> PmsetKeepAwake::isOn()
{
    const QString program4 = QStringLiteral("pmset");
    const QStringList args4{QStringLiteral("-g")};
    CommandOutcome ran = co_await m_run(program4, args4);
    // A failed command means the state is unknown, which differs from false, the answer when pmset
    // ran but does not show the setting as 1.
    if (!ran.started || ran.exitCode != 0)
        co_return std::nullopt;
    co_return sleepDisabled(ran.out);
}

QCoro::Task<std::optional<bool>> MacPowerReadings::lidClosed()
{
    const QString program5 = QStringLiteral("ioreg");
    const QStringList args5{QStringLiteral("-r"), QStringLiteral("-k"),
                                                                 QStringLiteral("AppleClamshellState"),
                                                                 QStringLiteral("-d"), QStringLiteral("4")};
    CommandOutcome ran = co_await m_run(program5, args5);
    if (!ran.started || ran.exitCode != 0)
        co_return std::nullopt;
    // A computer whose registry lacks the key produces no match and so counts as open.
    co_return clamshellClosed(ran.out);
}

QCoro::Task<std::optional<int>> MacPowerReadings::speedLimit()
{
    const QString program6 = QStringLiteral("pmset");
    const QStringList args6{QStringLiteral("-g"), QStringLiteral("therm")};
    CommandOutcome ran = co_await m_run(program6, args6);
    if (!ran.started || ran.exitCode != 0)
        co_return std::nullopt;
    // pmset may run well and print no limit; that means full speed, while none is kept for a
    // command that failed.
    co_return parseSpeedLimit(ran.out).value_or(100);
}

QCoro::Task<std::optional<int>> MacPowerReadings::batteryPercent()
{
    const QString program7 = QStringLiteral("pmset");
    const QStringList args7{QStringLiteral("-g"), QStringLiteral("batt")};
    CommandOutcome ran = co_await m_run(program7, args7);
    if (!ran.started || ran.exitCode != 0)
        co_return std::nullopt;
    // The qualifier is needed because this method hides the free parser of the same name.
    co_return agent_host::batteryPercent(ran.out);
}

void MacPowerReadings::blankDisplay()
{
    CommandRunner run = m_run;
    // The runner is passed as a parameter, not captured: parameters are copied into the
    // coroutine's frame, while captures would vanish with the temporary lambda. The task therefore
    // also needs nothing from this object.
    launch([](CommandRunner run) -> QCoro::Task<void> {
        const QString program = QStringLiteral("pmset");
        const QStringList args{QStringLiteral("displaysleepnow")};
        co_await run(program, args);
    }(run));
}

} // namespace orvane::agent_host
