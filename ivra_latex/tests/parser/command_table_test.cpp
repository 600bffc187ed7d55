#include "parser_util.h"

#include "ivra_latex/src/parser/commands.h"
#include "support/testing/project_paths.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace ivra::latex;
using namespace ivra::latex::test;

// The 263 rows in table order with their modes and handlers.  Rows of the
// enclosure, tag and register commands come with the array environments;
// until then they have no handler.
TEST(CommandTable, RowsInOrder)
{
    QFile f(orvane::test::sourceDir() + QStringLiteral("/ivra_latex/tests/parser/data/command_table.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    lines.removeIf([](const QString &l) { return l.startsWith(u'#'); });
    const auto &rows = commandTable().rows();
    ASSERT_EQ(lines.size(), 263);
    ASSERT_EQ(qsizetype(rows.size()), 263);
    QStringList unbuilt;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringList cells = lines[i].split(u'\t');
        ASSERT_EQ(cells.size(), 3) << s(lines[i]);
        const auto &[name, spec] = rows[size_t(i)];
        EXPECT_EQ(s(name), s(cells[0])) << i;
        EXPECT_TRUE(spec.inMath) << s(name);
        EXPECT_EQ(spec.inText, cells[1] == QLatin1String("both")) << s(name);
        if (spec.handlerName)
            EXPECT_EQ(spec.handlerName, s(cells[2])) << s(name);
        else
            unbuilt << name;
    }
    EXPECT_EQ(s(unbuilt.join(u' ')), "");
}
