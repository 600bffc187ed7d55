// Runs TeX inputs through the macro engine, one per NUL-separated chunk of
// standard input, and prints one line for each: what its \message calls
// printed, in brackets as written, then a tab and the error messages
// reported, joined by " | ".  Inputs are read the way the parser reads a
// formula: braces and \begingroup/\endgroup open and close groups, a
// register named in the input takes an assignment, \kern and \vskip read
// their length or glue with the parser's length scanner and leave it in
// \lastkern and \lastskip, other tokens are dropped.

#include "ivra_latex/src/macros/builtins.h"
#include "ivra_latex/src/macros/expander.h"
#include "ivra_latex/src/macros/registers.h"
#include "ivra_latex/src/macros/tex.h"
#include "ivra_latex/src/macros/tex_text.h"

#include <QStringList>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

using namespace ivra::latex;

namespace {

// TeX's way of showing a token list: a space after a control word.
QString shown(const TokenList &tokens)
{
    QString s;
    for (const Token &t : tokens) {
        s += t.kind == TokenKind::space ? QStringLiteral(" ") : t.text;
        if (t.kind == TokenKind::controlWord)
            s += u' ';
    }
    return s;
}

QString run(const QString &source)
{
    QString printed;
    QStringList errors;
    Lexer lexer(source, false, false);
    MacroTable table(builtinMacros());
    auto messages = std::make_shared<MacroMap>();
    messages->insert(QStringLiteral("\\message"),
                     commandMacro([&printed](MacroExpander &e, const Token &) {
                         const TokenList arg = e.readArgument().tokens;
                         printed += shown(e.expandTokens(arg));
                         return TokenList();
                     }));
    table.setExtensions(messages);
    MacroExpander expander(lexer, table, {}, [&errors](const Diagnostic &d) {
        if (d.severity == Severity::error)
            errors.append(d.message);
    });
    const RegisterRef lastKern{RegisterKind::dimen, QStringLiteral("lastkern"), std::nullopt};
    const RegisterRef lastSkip{RegisterKind::skip, QStringLiteral("lastskip"), std::nullopt};
    bindRegister(table, QStringLiteral("\\lastkern"), lastKern);
    bindRegister(table, QStringLiteral("\\lastskip"), lastSkip);
    table.beginGroup();
    try {
        for (int steps = 0; steps < 100000; ++steps) {
            const Token t = expander.pop();
            if (t.isEof())
                break;
            if (t.isControl() && !t.noexpand && isRegisterCommand(table, t.text)) {
                expander.push(t);
                TexScanner scanner(expander);
                if (std::optional<RegisterRef> ref = scanner.readRegister(expander.peek()))
                    assignRegister(expander, *ref);
                continue;
            }
            if (t.text == u"\\kern" || t.text == u"\\vskip") {
                TexScanner scanner(expander, [&errors](const QString &, const QString &message, SourceSpan) {
                    errors.append(message);
                });
                std::optional<TexGlue> g;
                if (t.text == u"\\vskip")
                    g = scanner.scanGlue();
                else if (const std::optional<TexLength> l = scanner.scanDimen())
                    g = TexGlue(*l);
                if (g) {
                    const double pt = g->natural.pt + 10 * g->natural.em + 4.30554 * g->natural.ex;
                    if (t.text == u"\\kern")
                        setRegister(table, lastKern, TexLength::points(pt), true);
                    else
                        setRegister(table, lastSkip, TexGlue(TexLength::points(pt), g->stretch, g->stretchOrder,
                                                             g->shrink, g->shrinkOrder), true);
                }
                continue;
            }
            if ((t.isChar(u'{') && !t.noexpand) || t.text == u"\\begingroup")
                table.beginGroup();
            else if ((t.isChar(u'}') && !t.noexpand) || t.text == u"\\endgroup")
                table.endGroup();
        }
    } catch (const LimitExceeded &limit) {
        errors.append(limit.message());
    }
    return printed + u'\t' + errors.join(QStringLiteral(" | "));
}

} // namespace

int main()
{
    const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    const QStringList chunks = QString::fromStdString(input).split(QChar(u'\0'));
    for (const QString &chunk : chunks) {
        if (chunk.trimmed().isEmpty())
            continue;
        std::cout << run(chunk).replace(u'\n', u' ').toStdString() << '\n';
    }
    return 0;
}
