/*
 * Builds the fixed table of primitives that the macro engine starts from. A single static Table is
 * filled on first use: conditionals, registers and counters add their own entries, the rest are
 * defined here, and a list of names then fixes the order and is checked against the entries.
 * texMacros and texMacroNames both read that one object, so they cannot drift apart. Most handlers
 * take what they need from the expander's input and return replacement tokens; a few commands,
 * such as \stretch and \loop, are written as ordinary macro text instead.
 */
#include "ivra_latex/src/macros/primitives.h"

#include "ivra_latex/src/macros/conditionals.h"
#include "ivra_latex/src/macros/definitions.h"
#include "ivra_latex/src/macros/registers.h"
#include "ivra_latex/src/macros/tex.h"
#include "ivra_latex/src/macros/tex_text.h"

namespace ivra::latex {

namespace {

TokenList changeCase(const TokenList &tokens, bool upper)
{
    TokenList out;
    out.reserve(tokens.size());
    for (const Token &t : tokens) {
        if (t.kind == TokenKind::character && !t.noexpand)
            out.append(Token::character(upper ? t.text.toUpper() : t.text.toLower(), t.span));
        else
            out.append(t);
    }
    return out;
}

// \the: the text of a register or internal quantity.  `show` consumes the
// quantity and gives nothing.
TokenList the(MacroExpander &e, const Token &command, bool show)
{
    // Comes before any scanning, so that a command name cut short at the end of the source gives
    // nothing here instead of the invalidThe error below.
    if (inputCutOff(e))
        return {};
    TexScanner scanner(e);
    const Token next = e.peek();
    std::optional<TexValue> value;
    RegisterKind kind = RegisterKind::count;
    if (std::optional<RegisterRef> ref = scanner.readRegister(next)) {
        value = registerValue(e.macros(), *ref);
        kind = ref->kind;
    } else if ((value = scanner.internalQuantity())) {
        // A mu expression prints in mu, as a mu-glue register does.
        if (next.kind == TokenKind::controlWord && next.text == u"\\muexpr")
            kind = RegisterKind::muskip;
        else if (std::holds_alternative<TexLength>(*value))
            kind = RegisterKind::dimen;
        else if (std::holds_alternative<TexGlue>(*value))
            kind = RegisterKind::skip;
        else if (std::holds_alternative<TokenList>(*value))
            kind = RegisterKind::toks;
    }
    if (!value) {
        e.report({QStringLiteral("invalidThe"),
                  QStringLiteral("You can't use %1 after \\the").arg(next.isEof() ? QStringLiteral("the end") : next.text),
                  next.span, Severity::error});
        return {};
    }
    // Returns only now because \showthe must take the same tokens out of the input as \the does
    // and must report the same errors.
    if (show)
        return {};
    // A token list is handed back as it is, with its own spans; the other kinds are printed as
    // characters that all carry the span of the command.
    if (const auto *tokens = std::get_if<TokenList>(&*value))
        return *tokens;
    QString text;
    switch (kind) {
    case RegisterKind::dimen:
        text = asLength(*value).toTex();
        break;
    case RegisterKind::skip:
        text = asGlue(*value).toTex();
        break;
    case RegisterKind::muskip:
        text = asGlue(*value).toTex(true);
        break;
    default:
        text = QString::number(asInt(*value));
        break;
    }
    return stringTokens(text, command.span);
}

TokenList csname(MacroExpander &e, const Token &t)
{
    const std::optional<QString> name = csnameText(e);
    if (!name)
        return {};
    // An undefined name is made equal to \relax, as in TeX. Without this the control word returned
    // below would be undefined when the expander reaches it, and a later \ifx test against \relax
    // would fail.
    if (!isDefinedName(e, *name))
        e.macros().set(*name, std::make_shared<LetMacro>(Token::controlWord(QStringLiteral("\\relax"), t.span)));
    return {Token::controlWord(*name, t.span)};
}

// Reads the character number, an optional equals sign and the new value, and discards them. For
// \catcode 64=11 this takes 64, = and 11, so no part of the assignment is left to be typeset.
TokenList codeAssignment(MacroExpander &e)
{
    TexScanner(e).scanInt();
    e.skipSpaces();
    if (e.peek().isChar(u'='))
        e.pop();
    TexScanner(e).scanInt();
    return {};
}

struct Table {
    std::shared_ptr<MacroMap> map = std::make_shared<MacroMap>();
    QStringList names;
};

// Collects the entries in a local map first and then copies them over by name. A new primitive
// therefore has to be added in two places, the map and the list of names; being in the map alone
// does not make it available.
const Table &table()
{
    static const Table t = [] {
        MacroMap all;
        addConditionalMacros(all);
        addRegisterMacros(all);
        addCounterMacros(all);
        all.insert(QStringLiteral("\\csname"), functionMacro(csname));
        all.insert(QStringLiteral("\\endcsname"), functionMacro([](MacroExpander &e, const Token &t) {
                       e.report({QStringLiteral("extraEndcsname"), QStringLiteral("Extra \\endcsname"), t.span,
                                 Severity::error});
                       return TokenList();
                   }));
        all.insert(QStringLiteral("\\string"), functionMacro([](MacroExpander &e, const Token &) {
                       // Read raw, since \string must print the name of the next token and not its
                       // expansion.
                       const Token t = e.popRaw();
                       if (t.isEof())
                           return TokenList();
                       return stringTokens(t.text, t.span);
                   }));
        all.insert(QStringLiteral("\\detokenize"), functionMacro([](MacroExpander &e, const Token &t) {
                       return stringTokens(tokensText(e.readArgument().tokens), t.span);
                   }));
        all.insert(QStringLiteral("\\unexpanded"), functionMacro([](MacroExpander &e, const Token &) {
                       TokenList arg = e.readArgument().tokens;
                       // Inside an expanding definition the marks keep the tokens from being
                       // expanded there. Elsewhere the argument goes back unmarked and expands as
                       // usual.
                       if (expandingDefinition()) {
                           for (Token &t : arg) {
                               if (e.isExpandable(t))
                                   t.noexpand = true;
                           }
                       }
                       return arg;
                   }));
        all.insert(QStringLiteral("\\number"), functionMacro([](MacroExpander &e, const Token &t) {
                       return stringTokens(QString::number(TexScanner(e).scanInt().value_or(0)), t.span);
                   }));
        all.insert(QStringLiteral("\\romannumeral"), functionMacro([](MacroExpander &e, const Token &t) {
                       return stringTokens(romanNumeral(TexScanner(e).scanInt().value_or(0)), t.span);
                   }));
        all.insert(QStringLiteral("\\the"), functionMacro([](MacroExpander &e, const Token &t) { return the(e, t, false); }));
        all.insert(QStringLiteral("\\showthe"), commandMacro([](MacroExpander &e, const Token &t) { return the(e, t, true); }));
        for (const char *name : {"\\uppercase", "\\MakeUppercase", "\\lowercase", "\\MakeLowercase"}) {
            const bool upper = QByteArray(name).contains("pper");
            all.insert(QLatin1String(name), functionMacro([upper](MacroExpander &e, const Token &) {
                           return changeCase(e.readArgument().tokens, upper);
                       }));
        }
        // These prefixes expand to nothing, so the definition that follows them runs as if they
        // were not there.
        for (const char *name : {"\\long", "\\outer", "\\protected"})
            all.insert(QLatin1String(name), std::make_shared<TokenMacro>(TokenList(), 0));
        all.insert(QStringLiteral("\\aftergroup"), functionMacro([](MacroExpander &e, const Token &) {
                       e.popRaw();
                       return TokenList();
                   }));
        all.insert(QStringLiteral("\\ignorespaces"), functionMacro([](MacroExpander &e, const Token &) {
                       e.skipSpaces();
                       return TokenList();
                   }));
        for (const char *name : {"\\catcode", "\\mathcode", "\\lccode", "\\uccode", "\\sfcode", "\\delcode"})
            all.insert(QLatin1String(name), commandMacro([](MacroExpander &e, const Token &) { return codeAssignment(e); }));
        // \stretch{2} becomes 0pt plus 2fill, which a glue scanner can read directly.
        all.insert(QStringLiteral("\\stretch"), TokenMacro::parse(QStringLiteral("0pt plus #1fill")));
        all.insert(QStringLiteral("\\@plus"), TokenMacro::parse(QStringLiteral("plus")));
        all.insert(QStringLiteral("\\@minus"), TokenMacro::parse(QStringLiteral("minus")));
        // The second delimiter list makes #1 run up to \repeat. The text before it, including a
        // conditional that is still open, becomes \body.
        all.insert(QStringLiteral("\\loop"),
                   TokenMacro::parse(QStringLiteral("\\def\\body{#1}\\iterate"), 1, std::nullopt,
                                     QList<TokenList>{TokenList(), TokenList{Token::controlWord(QStringLiteral("\\repeat"))}}));
        // The \else and \fi here complete the conditional left open in \body. If the test holds,
        // \next is \iterate and the body runs again; if not, \next is \relax and the loop ends.
        // \next comes after \fi so that each round closes its conditional before the next one
        // starts.
        all.insert(QStringLiteral("\\iterate"),
                   TokenMacro::parse(QStringLiteral("\\body \\let\\next\\iterate \\else\\let\\next\\relax\\fi \\next")));
        // Acts as \fi, so a whole loop inside a skipped branch stays balanced: the conditional in
        // its body finds its end at \repeat.
        all.insert(QStringLiteral("\\repeat"), fiMacro());
        // Passes the style as the first argument of #1: in display style \mathpalette\foo{x} runs
        // \foo\displaystyle{x}.
        all.insert(QStringLiteral("\\mathpalette"),
                   TokenMacro::parse(QStringLiteral("\\mathchoice{#1\\displaystyle{#2}}{#1\\textstyle{#2}}"
                                                    "{#1\\scriptstyle{#2}}{#1\\scriptscriptstyle{#2}}")));

        Table r;
        r.names = {
            "\\fi", "\\else", "\\or", "\\ifcase", "\\iftrue", "\\iffalse", "\\ifnum", "\\ifdim", "\\ifodd",
            "\\ifmmode", "\\ifhmode", "\\ifvmode", "\\ifinner", "\\ifvoid", "\\ifx", "\\if", "\\ifcat",
            "\\ifdefined", "\\ifcsname", "\\unless", "\\newif",
            "\\csname", "\\endcsname", "\\string", "\\detokenize", "\\unexpanded", "\\number", "\\romannumeral",
            "\\the", "\\showthe", "\\uppercase", "\\lowercase", "\\MakeUppercase", "\\MakeLowercase",
            "\\long", "\\outer", "\\protected",
            "\\afterassignment",
            "\\aftergroup", "\\ignorespaces",
            "\\catcode", "\\mathcode", "\\lccode", "\\uccode", "\\sfcode", "\\delcode",
            "\\newcount", "\\newdimen", "\\newskip", "\\newmuskip", "\\newtoks", "\\newlength", "\\countdef",
            "\\dimendef", "\\skipdef", "\\muskipdef", "\\toksdef", "\\chardef", "\\mathchardef",
            "\\advance", "\\multiply", "\\divide",
            "\\setlength", "\\addtolength", "\\settowidth", "\\settoheight", "\\settodepth", "\\settototalheight",
            "\\stretch",
            "\\@plus", "\\@minus",
            "\\newcounter", "\\setcounter", "\\addtocounter", "\\stepcounter", "\\refstepcounter", "\\value",
            "\\arabic", "\\roman", "\\Roman", "\\alph", "\\Alph", "\\fnsymbol", "\\numberwithin", "\\theequation",
            "\\thepage", "\\thepart", "\\thechapter", "\\thesection", "\\thesubsection", "\\thesubsubsection",
            "\\theparagraph", "\\thesubparagraph", "\\thefigure", "\\thetable", "\\thefootnote",
            "\\thempfootnote", "\\theenumi", "\\theenumii", "\\theenumiii", "\\theenumiv",
            "\\loop", "\\iterate", "\\repeat",
            "\\mathpalette",
        };
        for (const QString &name : r.names) {
            Q_ASSERT(all.contains(name));
            r.map->insert(name, all.value(name));
        }
        // Catches an entry that was added to the map but not to the names; the assertion in the
        // loop above catches the reverse. Q_ASSERT does nothing in release builds, where a listed
        // name with no entry would be stored with a null macro.
        Q_ASSERT(all.size() == r.names.size());
        return r;
    }();
    return t;
}

} // namespace

const MacroMapPtr &texMacros()
{
    static const MacroMapPtr map = MacroTable::fixedMacros(table().map);
    return map;
}

const QStringList &texMacroNames()
{
    return table().names;
}

} // namespace ivra::latex
