/*
 * Decides TeX's conditionals while the input is being expanded. A test reads its operands from the
 * expander, and branch() then leaves the input at the true text or has skip() drop raw tokens up
 * to the matching \else or \fi. Entering a branch adds one to openConditionals in the expander's
 * primitive state, and the \else, \or or \fi that later ends the branch takes it off again.
 * Commands are recognised by the address of their definition, not by name, so \fi, \else, \or and
 * \ifcase each need one shared object.
 */
#include "ivra_latex/src/macros/conditionals.h"

#include "ivra_latex/src/macros/registers.h"
#include "ivra_latex/src/macros/tex.h"
#include "ivra_latex/src/macros/tex_text.h"

#include <unordered_map>

namespace ivra::latex {

namespace {

using Test = std::function<bool(MacroExpander &, const Token &)>;

// Conditionals and their tests, by definition identity.  Filled once, when
// the primitive table is built.
QHash<const MacroDefinition *, Test> &tests()
{
    static QHash<const MacroDefinition *, Test> map;
    return map;
}

// -------------------------------------------------------- let characters

struct LetChars {
    // The weak pointer shows whether the definition is still alive without keeping it alive; the
    // token is the character it stands for.
    std::unordered_map<const MacroDefinition *, std::pair<std::weak_ptr<const MacroDefinition>, Token>> map;
    size_t pruneAt = 64;
};

LetChars &letChars()
{
    static LetChars chars;
    return chars;
}

// ---------------------------------------------------------------- skipping

enum class End { elseBranch, fi, orBranch, eof };

MacroPtr makeFunction(FunctionMacro::Function f)
{
    return std::make_shared<FunctionMacro>(std::move(f));
}

const MacroPtr &elseMacro();
const MacroPtr &orMacro();
const MacroPtr &ifcaseMacro();

// \ifcase has no true-or-false test, so it is not in tests() and is checked by itself. Otherwise
// the \fi of a nested \ifcase would be taken for the one that ends the skip.
bool opensConditional(const MacroDefinition *d)
{
    return tests().contains(d) || d == ifcaseMacro().get();
}

// Drops tokens until one at the starting level ends the skip, and consumes that one too. After the
// \iffalse in "\iffalse a\iftrue b\else c\fi\else d\fi", the first \else is met at level 1 and
// passed over, and the second one stops the skip before d. With both flags off, only \fi or the
// end of the input stops it.
End skip(MacroExpander &e, bool stopAtElse = false, bool stopAtOr = false)
{
    int level = 0;
    const MacroDefinition *fi = fiMacro().get();
    const MacroDefinition *elseDef = elseMacro().get();
    const MacroDefinition *orDef = orMacro().get();
    for (;;) {
        const Token t = e.popRaw();
        if (t.isEof())
            return End::eof;
        if (!t.isControl() || t.noexpand)
            continue;
        // The current meaning decides, so another name bound to the \fi definition counts as \fi,
        // and a redefined \fi does not.
        const MacroPtr d = e.macros().lookup(t.text);
        if (!d)
            continue;
        if (opensConditional(d.get())) {
            ++level;
        } else if (d.get() == fi) {
            if (level == 0)
                return End::fi;
            --level;
        } else if (level == 0 && stopAtElse && d.get() == elseDef) {
            return End::elseBranch;
        } else if (level == 0 && stopAtOr && d.get() == orDef) {
            return End::orBranch;
        }
    }
}

// The skip runs only for a false test. If it ends at \fi or at the end of the input, no branch was
// entered and the count stays as it is.
void branch(MacroExpander &e, bool result)
{
    if (result || skip(e, true) == End::elseBranch)
        ++e.primitives().openConditionals;
}

// Runs when expansion meets \else or \or, which means the text before it was the chosen one,
// because skip() swallows the \else or \or that starts a chosen branch.
TokenList endBranch(MacroExpander &e, const Token &t)
{
    int &open = e.primitives().openConditionals;
    if (open == 0) {
        e.report({QStringLiteral("extraElse"), QStringLiteral("Extra ") + t.text, t.span, Severity::warning});
        return {};
    }
    // skip() swallows the closing \fi, so fiMacro() does not run for it and the count has to drop
    // here.
    --open;
    skip(e);
    return {};
}

const MacroPtr &elseMacro()
{
    static const MacroPtr m = makeFunction(endBranch);
    return m;
}

// Behaves like \else but is an object of its own, so that skip() can tell the two apart by
// address.
const MacroPtr &orMacro()
{
    static const MacroPtr m = makeFunction(endBranch);
    return m;
}

const MacroPtr &ifcaseMacro()
{
    static const MacroPtr m = makeFunction([](MacroExpander &e, const Token &) {
        TexScanner scanner(e);
        // n is the number of \or still to pass. For "\ifcase 2 a\or b\or c\else d\fi" two skips
        // end at \or, n goes 2, 1, 0, and expansion goes on at c. An unreadable number counts as
        // 0.
        qint64 n = scanner.scanInt().value_or(0);
        // The loop does not count -1 down, so a negative number passes every \or and ends at
        // \else, \fi or the end of the input.
        if (n < 0)
            n = -1;
        while (n != 0) {
            const End end = skip(e, true, true);
            if (end == End::orBranch) {
                if (n > 0)
                    --n;
            } else if (end == End::elseBranch) {
                break;
            } else {
                return TokenList();
            }
        }
        ++e.primitives().openConditionals;
        return TokenList();
    });
    return m;
}

// ----------------------------------------------------------------- meanings

struct Meaning {
    // Fields that a kind does not use keep their defaults, so the defaulted comparison also finds
    // two undefined names equal.
    enum class Kind { none, character, notExpanded, reg, parserCommand, let, definition };
    Kind kind = Kind::none;
    TokenKind tokenKind = TokenKind::eof;
    QString text;
    const MacroDefinition *definition = nullptr;

    bool operator==(const Meaning &) const = default;
};

Meaning meaningOf(MacroExpander &e, const Token &t)
{
    if (!t.isControl() && !t.isChar(u'~'))
        return {Meaning::Kind::character, t.kind, t.text};
    if (t.noexpand)
        return {Meaning::Kind::notExpanded, TokenKind::eof, t.text};
    const MacroPtr d = e.macros().lookup(t.text);
    if (!d) {
        if (std::optional<RegisterRef> ref = registerOf(e.macros(), t.text))
            return {Meaning::Kind::reg, TokenKind::eof, ref->name};
        if (e.isDefined() && e.isDefined()(t.text))
            return {Meaning::Kind::parserCommand, TokenKind::eof, t.text};
        return {};
    }
    // Has to come before the cases below: a letCharacter definition is an ordinary token macro and
    // would otherwise compare as a definition, not as its character.
    if (std::optional<Token> c = letCharacterToken(d.get()))
        return {Meaning::Kind::character, c->kind, c->text};
    if (d->kind() == MacroDefinition::Kind::let) {
        // A name let to a command without a macro definition means what
        // that command means (a parser command, a register, nothing), as
        // in TeX, so that \ifx finds the two the same.
        const Token &target = static_cast<const LetMacro &>(*d).token();
        // The token is rebuilt to drop its noexpand mark, which would make the next call return
        // notExpanded. That call goes no deeper, since the target has no macro definition.
        if (target.isControl() && !e.macros().lookup(target.text))
            return meaningOf(e, target.noexpand ? Token(target.kind, target.text, target.span) : target);
        return {Meaning::Kind::let, target.kind, target.text};
    }
    Meaning m;
    m.kind = Meaning::Kind::definition;
    m.definition = d.get();
    return m;
}

// Beyond plain equality, token macros are compared by content, so two separate definitions without
// arguments and with the body x are the same to \ifx. Other definitions match only as the same
// object.
bool sameMeaning(const Meaning &a, const Meaning &b)
{
    if (a == b)
        return true;
    if (a.kind != Meaning::Kind::definition || b.kind != Meaning::Kind::definition)
        return false;
    if (a.definition->kind() != MacroDefinition::Kind::tokens || b.definition->kind() != MacroDefinition::Kind::tokens)
        return false;
    const auto &x = static_cast<const TokenMacro &>(*a.definition);
    const auto &y = static_cast<const TokenMacro &>(*b.definition);
    if (x.numArgs() != y.numArgs() || x.optionalDefault().has_value() != y.optionalDefault().has_value())
        return false;
    const TokenList &bx = x.body();
    const TokenList &by = y.body();
    if (bx.size() != by.size())
        return false;
    for (qsizetype i = 0; i < bx.size(); ++i) {
        if (!(bx[i] == by[i]))
            return false;
    }
    return true;
}

// Category codes in TeX's numbering, worked out from the token alone: "{" gives 1, "a" 11 and "5"
// 12. No character gives 16, so \ifcat finds commands alike and unlike any character.
int category(const Token &t)
{
    if (t.isControl())
        return 16;
    if (t.kind == TokenKind::space)
        return 10;
    if (t.noexpand)
        return 12;
    if (t.text.size() != 1)
        return 12;
    switch (t.text.at(0).unicode()) {
    case u'{':
        return 1;
    case u'}':
        return 2;
    case u'$':
        return 3;
    case u'&':
        return 4;
    case u'#':
        return 6;
    case u'^':
        return 7;
    case u'_':
        return 8;
    case u'~':
        return 13;
    default:
        break;
    }
    const char16_t c = t.text.at(0).unicode();
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ? 11 : 12;
}

// A token that is no relation stays in the input and starts the second operand: "\ifnum 1 2"
// reports the gap, then compares 1 = 2.
QChar relation(MacroExpander &e, const Token &conditional)
{
    e.skipSpaces();
    const Token next = e.peek();
    if (next.isChar(u'<') || next.isChar(u'=') || next.isChar(u'>')) {
        e.pop();
        return next.text.at(0);
    }
    if (!next.isEof()) {
        e.report({QStringLiteral("missingRelation"), QStringLiteral("Missing = inserted for ") + conditional.text,
                  next.span, Severity::error});
    }
    return u'=';
}

template <class T>
bool compare(QChar rel, T a, T b)
{
    if (rel == u'<')
        return a < b;
    if (rel == u'>')
        return a > b;
    return a == b;
}

MacroPtr conditional(Test test)
{
    auto d = makeFunction([test](MacroExpander &e, const Token &t) {
        branch(e, test(e, t));
        return TokenList();
    });
    tests().insert(d.get(), std::move(test));
    return d;
}

} // namespace

// ---------------------------------------------------------- public helpers

MacroPtr letCharacter(const Token &token)
{
    MacroPtr d = std::make_shared<TokenMacro>(TokenList{token}, 0);
    LetChars &chars = letChars();
    // A sweep runs only at pruneAt entries, which then becomes twice the survivors but at least
    // 64. If 40 of 64 are alive, the next sweep waits for 80.
    if (chars.map.size() >= chars.pruneAt) {
        for (auto it = chars.map.begin(); it != chars.map.end();) {
            if (it->second.first.expired())
                it = chars.map.erase(it);
            else
                ++it;
        }
        chars.pruneAt = std::max<size_t>(64, 2 * chars.map.size());
    }
    chars.map.insert_or_assign(d.get(), std::make_pair(std::weak_ptr<const MacroDefinition>(d), token));
    return d;
}

std::optional<Token> letCharacterToken(const MacroDefinition *definition)
{
    const LetChars &chars = letChars();
    auto it = chars.map.find(definition);
    // An expired entry belongs to a freed definition whose address may have
    // been reused.
    if (it == chars.map.end() || it->second.first.expired())
        return std::nullopt;
    return it->second.second;
}

bool isDefinedName(MacroExpander &e, const QString &name)
{
    if (e.macros().lookup(name))
        return true;
    if (e.isDefined() && e.isDefined()(name))
        return true;
    return registerOf(e.macros(), name).has_value();
}

std::optional<QString> csnameText(MacroExpander &e)
{
    QString text = QStringLiteral("\\");
    for (;;) {
        const Token t = e.peekRaw();
        if (t.isEof())
            return std::nullopt;
        if (t.kind == TokenKind::controlWord && t.text == u"\\endcsname") {
            e.popRaw();
            return text;
        }
        if (e.isExpandable(t)) {
            e.expandOnce();
            continue;
        }
        e.popRaw();
        // A command that cannot be expanded ends the name. It is pushed back, so it is read again
        // as the first token after the name.
        if (t.isControl()) {
            if (t.kind == TokenKind::controlWord && reachesSourceEnd(e, t))
                return std::nullopt;
            e.report({QStringLiteral("missingEndcsname"), QStringLiteral("Missing \\endcsname inserted"), t.span,
                      Severity::error});
            e.push(t);
            return text;
        }
        text += t.kind == TokenKind::space ? QStringLiteral(" ") : t.text;
    }
}

const MacroPtr &fiMacro()
{
    static const MacroPtr m = makeFunction([](MacroExpander &e, const Token &t) {
        int &open = e.primitives().openConditionals;
        if (open == 0)
            e.report({QStringLiteral("extraFi"), QStringLiteral("Extra ") + t.text, t.span, Severity::warning});
        else
            --open;
        return TokenList();
    });
    return m;
}

const MacroPtr &iftrueMacro()
{
    static const MacroPtr m = conditional([](MacroExpander &, const Token &) { return true; });
    return m;
}

const MacroPtr &iffalseMacro()
{
    // \newif binds new names to this very object, so skip() counts them as conditionals without a
    // table entry of their own.
    static const MacroPtr m = conditional([](MacroExpander &, const Token &) { return false; });
    return m;
}

void addConditionalMacros(MacroMap &map)
{
    auto add = [&](const char *name, MacroPtr d) { map.insert(QLatin1String(name), std::move(d)); };
    add("\\fi", fiMacro());
    add("\\else", elseMacro());
    add("\\or", orMacro());
    add("\\ifcase", ifcaseMacro());
    add("\\iftrue", iftrueMacro());
    add("\\iffalse", iffalseMacro());
    add("\\ifnum", conditional([](MacroExpander &e, const Token &t) {
            TexScanner s(e);
            const qint64 a = s.scanInt().value_or(0);
            const QChar rel = relation(e, t);
            const qint64 b = TexScanner(e).scanInt().value_or(0);
            return compare(rel, a, b);
        }));
    add("\\ifdim", conditional([](MacroExpander &e, const Token &t) {
            const double a = TexScanner(e).scanDimen().value_or(TexLength()).pointValue();
            const QChar rel = relation(e, t);
            const double b = TexScanner(e).scanDimen().value_or(TexLength()).pointValue();
            // One scaled point absorbs rounding in the floating-point values: 1pt and 1.00001pt
            // differ by less than 0.0000153 and count as equal.
            constexpr double sp = 1.0 / 65536;
            if (rel == u'<')
                return a < b - sp;
            if (rel == u'>')
                return a > b + sp;
            return std::abs(a - b) < sp;
        }));
    add("\\ifodd", conditional([](MacroExpander &e, const Token &) {
            // In C++ the remainder of a negative odd number is -1, so the comparison is with 0,
            // not 1.
            return TexScanner(e).scanInt().value_or(0) % 2 != 0;
        }));
    add("\\ifmmode", conditional([](MacroExpander &e, const Token &) { return e.mode() == Mode::math; }));
    add("\\ifhmode", conditional([](MacroExpander &e, const Token &) { return e.mode() == Mode::text; }));
    add("\\ifvmode", conditional([](MacroExpander &, const Token &) { return false; }));
    add("\\ifinner", conditional([](MacroExpander &, const Token &) { return false; }));
    add("\\ifvoid", conditional([](MacroExpander &e, const Token &) {
            // The box number is read only to take it out of the text; the answer does not depend
            // on it.
            TexScanner(e).scanInt();
            return true;
        }));
    add("\\ifx", conditional([](MacroExpander &e, const Token &) {
            const Token a = e.popRaw();
            const Token b = e.popRaw();
            return sameMeaning(meaningOf(e, a), meaningOf(e, b));
        }));
    add("\\if", conditional([](MacroExpander &e, const Token &) {
            const Token a = e.pop();
            const Token b = e.pop();
            if (a.isControl() || b.isControl())
                return a.isControl() && b.isControl();
            return a.text == b.text;
        }));
    add("\\ifcat", conditional([](MacroExpander &e, const Token &) {
            const Token a = e.pop();
            const Token b = e.pop();
            return category(a) == category(b);
        }));
    add("\\ifdefined", conditional([](MacroExpander &e, const Token &) {
            const Token t = e.popRaw();
            if (t.isEof())
                return false;
            if (!t.isControl() && !t.isChar(u'~'))
                return true;
            return isDefinedName(e, t.text);
        }));
    add("\\ifcsname", conditional([](MacroExpander &e, const Token &) {
            const std::optional<QString> name = csnameText(e);
            return name && isDefinedName(e, *name);
        }));
    add("\\unless", makeFunction([](MacroExpander &e, const Token &) {
            const Token t = e.popRaw();
            if (t.isControl() && !t.noexpand) {
                const MacroPtr d = e.macros().lookup(t.text);
                if (d) {
                    auto it = tests().constFind(d.get());
                    if (it != tests().constEnd()) {
                        const Test test = *it;
                        branch(e, !test(e, t));
                        return TokenList();
                    }
                }
            }
            // \ifcase ends up here as well, since it has no entry in tests().
            e.report({QStringLiteral("invalidUnless"), QStringLiteral("\\unless must be followed by a conditional"),
                      t.span, Severity::error});
            if (!t.isEof())
                e.push(t);
            return TokenList();
        }));
    add("\\newif", commandMacro([](MacroExpander &e, const Token &command) {
            const Token t = e.popRaw();
            if (t.isEof())
                return TokenList();
            if (!t.isControl() || !t.text.startsWith(QStringLiteral("\\if"))) {
                e.report({QStringLiteral("invalidDefinition"), QStringLiteral("\\newif needs a name starting with \\if"),
                          t.span, Severity::error});
                return TokenList();
            }
            // For "\newif\iffoo" the rest is "foo", which makes the setters \footrue and
            // \foofalse.
            const QString rest = t.text.mid(3);
            MacroTable &table = e.macros();
            table.set(t.text, iffalseMacro(), true);
            // The body is "\let\iffoo\iftrue", run when \footrue is used, so \let and \iftrue have
            // the meaning they have then.
            table.set(u'\\' + rest + QStringLiteral("true"),
                      std::make_shared<TokenMacro>(lexAt(QStringLiteral("\\let") + t.text + QStringLiteral("\\iftrue"),
                                                         command.span),
                                                   0),
                      true);
            table.set(u'\\' + rest + QStringLiteral("false"),
                      std::make_shared<TokenMacro>(
                          lexAt(QStringLiteral("\\let") + t.text + QStringLiteral("\\iffalse"), command.span), 0),
                      true);
            return TokenList();
        }));
}

} // namespace ivra::latex
