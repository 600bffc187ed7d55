/*
 * Keeps the added sources as callables in one process-wide list, runs them in order at each
 * collect, and splits a notice's text into trimmed paragraphs.
 */
#include "support/license_registry.h"

#include <QRegularExpression>

namespace orvane {

namespace {

// The list is built on first use, so a source can be added even during the initialisation of other
// static objects.
QList<LicenseRegistry::Source> &sources()
{
    static QList<LicenseRegistry::Source> list;
    return list;
}

} // namespace

QStringList LicenseEntry::paragraphs() const
{
    static const QRegularExpression blankLines(QStringLiteral("\\n[ \\t]*\\n(?:[ \\t]*\\n)*"));
    QString normalised = text;
    // The pattern knows only `\n`; without this step a blank line ending in `\r\n` would not
    // split.
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList out;
    for (const QString &paragraph : normalised.split(blankLines, Qt::SkipEmptyParts)) {
        const QString trimmed = paragraph.trimmed();
        if (!trimmed.isEmpty())
            out.append(trimmed);
    }
    return out;
}

void LicenseRegistry::addLicense(Source source) { sources().append(std::move(source)); }

QList<LicenseEntry> LicenseRegistry::collect()
{
    QList<LicenseEntry> entries;
    for (const Source &source : sources())
        entries.append(source());
    return entries;
}

void LicenseRegistry::resetForTests() { sources().clear(); }

} // namespace orvane
