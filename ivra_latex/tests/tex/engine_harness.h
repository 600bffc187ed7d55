#pragma once

// Runs a formula through the macro engine the way the parser reads it: the
// whole source inside one group, braces and \begingroup ... \endgroup
// opening and closing groups, and a register named in the input taking an
// assignment.

#include "ivra_latex/src/macros/builtins.h"
#include "ivra_latex/src/macros/expander.h"
#include "ivra_latex/src/macros/registers.h"
#include "ivra_latex/src/macros/tex.h"
#include "ivra_latex/src/macros/tex_text.h"

#include "tex/test_util.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>

#include <vector>

namespace ivra::latex::test {

struct TexEngine {
    explicit TexEngine(const QString &source)
        : lexer(source, true, false), table(builtinMacros()),
          expander(lexer, table,
                   [this](const QString &name) { return table.hasOwn(name) || parserNames.contains(name); },
                   [this](const Diagnostic &d) { diagnostics.push_back(d); })
    {
        table.beginGroup();
    }

    // Every token after expansion, written out (a space after each control
    // word, trimmed).
    QString run()
    {
        TokenList out;
        for (;;) {
            const Token t = expander.pop();
            if (t.isEof())
                break;
            if (t.isControl() && !t.noexpand && t.text != u"\\advance" && isRegisterCommand(table, t.text)) {
                expander.push(t);
                TexScanner scanner(expander);
                if (std::optional<RegisterRef> ref = scanner.readRegister(expander.peek()))
                    assignRegister(expander, *ref);
                continue;
            }
            if ((t.isChar(u'{') && !t.noexpand) || (t.text == u"\\begingroup" && !t.noexpand))
                table.beginGroup();
            else if ((t.isChar(u'}') && !t.noexpand) || (t.text == u"\\endgroup" && !t.noexpand))
                table.endGroup();
            out.append(t);
        }
        return tokensText(out).trimmed();
    }

    // Every token after expansion, as tokens.
    TokenList tokens()
    {
        TokenList out;
        for (Token t = expander.pop(); !t.isEof(); t = expander.pop())
            out.append(t);
        return out;
    }

    // The diagnostics' messages joined by " | ".
    QString messages() const
    {
        QStringList m;
        for (const Diagnostic &d : diagnostics)
            m.append(d.message);
        return m.join(QStringLiteral(" | "));
    }

    TexValue value(const QString &registerName) const
    {
        const std::optional<RegisterRef> ref = registerOf(table, registerName);
        EXPECT_TRUE(ref.has_value()) << registerName.toStdString();
        return ref ? registerValue(table, *ref) : TexValue(qint64(0));
    }

    // Commands the parser would know without a macro definition.
    QSet<QString> parserNames = {QStringLiteral("\\alpha"), QStringLiteral("\\beta"), QStringLiteral("\\sin"), QStringLiteral("{matrix}"),
                                 QStringLiteral("\\relax"), QStringLiteral("\\frac")};
    Lexer lexer;
    MacroTable table;
    std::vector<Diagnostic> diagnostics;
    MacroExpander expander;
};

// One formula, what it expands to and the messages it reports.
struct EngineCase {
    const char *name;
    QString source;
    QString output;
    QString messages = {};
};

inline void runEngineCases(const std::vector<EngineCase> &cases)
{
    for (const EngineCase &c : cases) {
        SCOPED_TRACE(c.name);
        TexEngine e(c.source);
        EXPECT_EQ(e.run(), c.output) << c.source.toStdString();
        EXPECT_EQ(e.messages(), c.messages) << c.source.toStdString();
    }
}

} // namespace ivra::latex::test
