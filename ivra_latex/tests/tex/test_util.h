/*
 * Shared helpers for the tests: QString values print readably in failures, data files are found
 * under the source tree and read as lines, and hex fields become text.
 */
#pragma once

#include "support/testing/project_paths.h"
#include <QFile>
#include <QString>
#include <QStringList>

#include <ostream>
#include <string>
#include <vector>

// Readable QString values in test failures.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace ivra::latex::test {

inline std::string s(const QString &t)
{
    return t.toStdString();
}

inline QString dataPath(const char *name)
{
    return orvane::test::sourceDir() + QStringLiteral("/ivra_latex/tests/tex/data/") + QString::fromLatin1(name);
}

// "0044 0307" -> the text of those code points.
inline QString fromHexCodePoints(const QString &field)
{
    QString out;
    for (const QString &part : field.split(u' ', Qt::SkipEmptyParts)) {
        // fromUcs4() below turns a code point above U+FFFF into a surrogate pair, which a single
        // QChar could not hold.
        const char32_t c = part.toUInt(nullptr, 16);
        out.append(QString::fromUcs4(&c, 1));
    }
    return out;
}

inline QStringList readDataLines(const char *name)
{
    QFile f(dataPath(name));
    // An unopened file looks like an empty one, so callers should check that they got lines.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace ivra::latex::test
