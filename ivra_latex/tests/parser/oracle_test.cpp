/*
 * Checks the parser against two data files: which formulas count as errors, and how doubles are
 * written as text. readData loads a file from the source tree, and each test walks its rows,
 * printing the row's own input on a mismatch. Both tests check the number of rows first, because a
 * file that can't be opened comes back as empty data and its loop would then run zero times.
 */
#include "parser_util.h"

#include "support/testing/project_paths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <limits>

using namespace ivra::latex;
using namespace ivra::latex::test;

namespace {

QByteArray readData(const char *name)
{
    QFile f(orvane::test::sourceDir() + QStringLiteral("/ivra_latex/tests/parser/data/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Which inputs are errors, against KaTeX's strict judgement recorded in the
// table (tools/latex_oracle/katex_judge.js checks that column).
TEST(KatexOracle, ErrorJudgement)
{
    const QJsonArray cases = QJsonDocument::fromJson(readData("katex_errors.json")).array();
    ASSERT_GE(cases.size(), 60);
    int differences = 0;
    for (const QJsonValue &v : cases) {
        const QJsonObject c = v.toObject();
        const QString input = c[QStringLiteral("input")].toString();
        ParseOptions o;
        // With Strict::error an empty line in math is an error instead of a warning, so
        // hasErrors() counts it.
        o.strict = Strict::error;
        const ParseResult r = parseLatex(input, o);
        EXPECT_EQ(r.hasErrors(), c[QStringLiteral("ours")].toBool()) << s(input) << ": " << s(diagnosticsOf(r));
        // A row where the two judgements differ must say why, and the count of such rows has a
        // ceiling below.
        if (c[QStringLiteral("ours")] != c[QStringLiteral("katex")]) {
            ++differences;
            EXPECT_FALSE(c[QStringLiteral("why")].toString().isEmpty()) << s(input);
        }
    }
    EXPECT_LE(differences, 65);
}

TEST(DumpNumbers, MatchScriptNumberText)
{
    const QStringList lines = QString::fromUtf8(readData("dump_numbers.txt")).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GT(lines.size(), 30);
    for (const QString &line : lines) {
        if (line.startsWith(u'#'))
            continue;
        const QStringList parts = line.split(u'\t');
        ASSERT_EQ(parts.size(), 2) << s(line);
        double value = 0;
        if (parts[0] == QLatin1String("NaN"))
            value = std::numeric_limits<double>::quiet_NaN();
        else if (parts[0] == QLatin1String("Infinity"))
            value = std::numeric_limits<double>::infinity();
        else if (parts[0] == QLatin1String("-Infinity"))
            value = -std::numeric_limits<double>::infinity();
        else
            value = parts[0].toDouble();
        EXPECT_EQ(s(number::shortest(value, true)), s(parts[1])) << s(parts[0]);
    }
}
