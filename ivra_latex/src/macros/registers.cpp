/*
 * Keeps TeX registers and carries out the commands that declare, assign and calculate with them. A
 * command name leads to a RegisterRef, and the ref's own name leads to the value, so several
 * commands can share one storage place. Both steps use the state of the MacroTable, under keys
 * starting with b for bindings and v for values, and fall back on the built-in table and on the
 * initial value in the ref. Assignments end in setRegister and then release the token saved by
 * \afterassignment.
 */
#include "ivra_latex/src/macros/registers.h"

#include "ivra_latex/src/macros/tex.h"

#include <cmath>

namespace ivra::latex {

namespace {

struct RegisterTable {
    QHash<QString, RegisterRef> map;
    QStringList order;

    // The key keeps the backslash but the storage name loses it, so \parindent stores its value as
    // parindent. Each name should be added once: a second call would replace the map entry yet
    // list the name twice.
    void add(const QString &name, RegisterKind kind, TexValue initial)
    {
        map.insert(name, RegisterRef{kind, name.mid(1), std::move(initial)});
        order.append(name);
    }
};

const RegisterTable &registerTable()
{
    static const RegisterTable b = [] {
        RegisterTable r;
        const std::pair<const char *, double> dimens[] = {
            {"arraycolsep", 5},       {"tabcolsep", 6},     {"arrayrulewidth", 0.4},
            {"doublerulesep", 2},     {"jot", 3},           {"fboxsep", 3},
            {"fboxrule", 0.4},        {"textwidth", 345},   {"linewidth", 345},
            {"columnwidth", 345},     {"hsize", 345},       {"textheight", 550},
            {"vsize", 550},           {"parindent", 15},    {"nulldelimiterspace", 1.2},
            {"scriptspace", 0.5},     {"mathsurround", 0},  {"delimitershortfall", 5},
            {"maxdimen", 16383.99998}, {"z@", 0},           {"p@", 1},
            {"unitlength", 1},        {"paperwidth", 614.295}, {"paperheight", 794.96999},
        };
        for (const auto &[name, pt] : dimens)
            r.add(u'\\' + QLatin1String(name), RegisterKind::dimen, TexLength::of(LengthUnit::pt, pt));
        auto pt = [](double v) { return TexLength::of(LengthUnit::pt, v); };
        auto mu = [](double v) { return TexLength::of(LengthUnit::mu, v); };
        r.add(QStringLiteral("\\parskip"), RegisterKind::skip, TexGlue(pt(0), 1));
        r.add(QStringLiteral("\\baselineskip"), RegisterKind::skip, TexGlue(pt(12)));
        r.add(QStringLiteral("\\lineskip"), RegisterKind::skip, TexGlue(pt(1)));
        // After the natural size come the stretch, its order, the shrink and its order. This is
        // 3pt plus 1pt minus 1pt; \fill below, with stretch 1 of order 2, is 0pt plus 1fill.
        r.add(QStringLiteral("\\smallskipamount"), RegisterKind::skip, TexGlue(pt(3), 1, 0, 1, 0));
        r.add(QStringLiteral("\\medskipamount"), RegisterKind::skip, TexGlue(pt(6), 2, 0, 2, 0));
        r.add(QStringLiteral("\\bigskipamount"), RegisterKind::skip, TexGlue(pt(12), 4, 0, 4, 0));
        r.add(QStringLiteral("\\fill"), RegisterKind::skip, TexGlue(pt(0), 1, 2));
        r.add(QStringLiteral("\\z@skip"), RegisterKind::skip, TexGlue(pt(0)));
        r.add(QStringLiteral("\\thinmuskip"), RegisterKind::muskip, TexGlue(mu(3)));
        r.add(QStringLiteral("\\medmuskip"), RegisterKind::muskip, TexGlue(mu(4), 2, 0, 4, 0));
        r.add(QStringLiteral("\\thickmuskip"), RegisterKind::muskip, TexGlue(mu(5), 5, 0));
        const std::pair<const char *, qint64> counts[] = {
            {"fam", -1},          {"@ne", 1},           {"tw@", 2},          {"thr@@", 3},
            {"sixt@@n", 16},      {"@m", 1000},         {"@M", 10000},       {"@MM", 20000},
            {"m@ne", -1},         {"tolerance", 200},   {"pretolerance", 100}, {"binoppenalty", 700},
            {"relpenalty", 500},  {"year", 2026},       {"month", 1},        {"day", 1},
        };
        for (const auto &[name, n] : counts)
            r.add(u'\\' + QLatin1String(name), RegisterKind::count, n);
        const char *counters[] = {"equation", "part",      "chapter", "section", "subsection", "subsubsection",
                                  "paragraph", "subparagraph", "page", "figure", "table", "footnote",
                                  "mpfootnote", "enumi", "enumii", "enumiii", "enumiv"};
        // LaTeX keeps the counter equation in the register \c@equation, which is stored as
        // c@equation; setRegister tests for that exact name. The page counter starts at 1 and the
        // others at 0.
        for (const char *name : counters) {
            const QString cs = QStringLiteral("\\c@") + QLatin1String(name);
            r.add(cs, RegisterKind::count, qint64(qstrcmp(name, "page") == 0 ? 1 : 0));
        }
        return r;
    }();
    return b;
}

TexValue zeroOf(RegisterKind kind)
{
    switch (kind) {
    case RegisterKind::dimen:
        return TexLength();
    case RegisterKind::skip:
    case RegisterKind::muskip:
        return TexGlue();
    case RegisterKind::toks:
        return TokenList();
    default:
        return qint64(0);
    }
}

bool isNumberedPrimitive(const QString &name)
{
    return name == u"\\count" || name == u"\\dimen" || name == u"\\skip" || name == u"\\muskip" ||
           name == u"\\toks";
}

} // namespace

const QHash<QString, RegisterRef> &builtinRegisters()
{
    return registerTable().map;
}

const QStringList &builtinRegisterNames()
{
    return registerTable().order;
}

// A binding made in the document comes before a built-in register of the same name, so
// \newcount\jot hides the built-in \jot. The result is empty for a name that is neither.
std::optional<RegisterRef> registerOf(const MacroTable &table, const QString &name)
{
    if (table.hasState()) {
        if (const std::any *bound = table.findState(u'b' + name)) {
            if (const auto *ref = std::any_cast<RegisterRef>(bound))
                return *ref;
        }
    }
    const auto &map = builtinRegisters();
    if (auto it = map.constFind(name); it != map.constEnd())
        return *it;
    return std::nullopt;
}

// Looks for an assigned value first, then the initial value in the ref, then the zero of its kind.
// Declaring a register therefore needs no write to the value state.
TexValue registerValue(const MacroTable &table, const RegisterRef &ref)
{
    if (table.hasState()) {
        if (const std::any *v = table.findState(u'v' + ref.name)) {
            if (const auto *value = std::any_cast<TexValue>(v))
                return *value;
        }
    }
    if (ref.initial)
        return *ref.initial;
    return zeroOf(ref.kind);
}

void setRegister(MacroTable &table, const RegisterRef &ref, const TexValue &value, bool global)
{
    table.setState(u'v' + ref.name, value, global);
    // The flag is set globally even when the assignment itself is local, so it is not undone
    // together with the counter's value.
    if (ref.name == u"c@equation")
        table.setState(QStringLiteral("eqUser"), true, true);
}

// Tells whether a value is stored, not whether it differs: assigning a register its own initial
// value counts as a change.
bool registerChanged(const MacroTable &table, const RegisterRef &ref)
{
    return table.hasState() && table.findState(u'v' + ref.name) != nullptr;
}

// Maps \count and 5 to the storage name count5. A command bound by \countdef to 5 gets the same
// ref, so it and \count5 read and write one value. A primitive other than the four tested here is
// taken as \toks.
RegisterRef numberedRegister(const QString &name, qint64 n)
{
    RegisterKind kind = RegisterKind::toks;
    if (name == u"\\count")
        kind = RegisterKind::count;
    else if (name == u"\\dimen")
        kind = RegisterKind::dimen;
    else if (name == u"\\skip")
        kind = RegisterKind::skip;
    else if (name == u"\\muskip")
        kind = RegisterKind::muskip;
    const QString prefix = kind == RegisterKind::toks ? QStringLiteral("toks") : name.mid(1);
    return RegisterRef{kind, prefix + QString::number(n), std::nullopt};
}

// Writes with the global flag, so the binding does not depend on the group in which the
// declaration stands.
void bindRegister(MacroTable &table, const QString &name, const RegisterRef &ref)
{
    table.setState(u'b' + name, ref, true);
    table.set(name, nullptr, true);
}

void afterAssignment(MacroExpander &expander)
{
    std::optional<Token> &pending = expander.primitives().afterAssignment;
    if (!pending)
        return;
    const Token t = *pending;
    // Cleared before the push so that the token is released once; an assignment that it starts
    // later finds the slot empty.
    pending.reset();
    expander.push(t);
}

void assignRegister(MacroExpander &expander, const RegisterRef &ref, bool global)
{
    // Names from \chardef and \mathchardef are constants. Nothing is read here and a pending
    // \afterassignment token stays pending.
    if (ref.kind == RegisterKind::chardef || ref.kind == RegisterKind::mathchardef)
        return;
    TexScanner scanner(expander);
    if (std::optional<TexValue> v = scanner.value(ref))
        setRegister(expander.macros(), ref, *v, global);
    // Runs even if no value could be read, in which case the register keeps what it had.
    afterAssignment(expander);
}

bool isRegisterCommand(const MacroTable &table, const QString &name)
{
    if (name == u"\\advance" || name == u"\\multiply" || name == u"\\divide" || isNumberedPrimitive(name))
        return true;
    return registerOf(table, name).has_value();
}

// A control token that touches the end of the source may be a name still being typed.
bool reachesSourceEnd(MacroExpander &expander, const Token &token)
{
    return token.isControl() && token.span.end >= expander.lexer().source().size();
}

// Tells callers to stop without an error when the input ends here or in an incomplete name. With
// the source \the\parin the last word is no register, so the result is true; with \the\parindent
// it is one, and \the goes on. The look is raw, since expanding the token could already report it
// as undefined.
bool inputCutOff(MacroExpander &expander)
{
    const Token t = expander.peekRaw();
    if (t.isEof())
        return true;
    if (t.kind != TokenKind::controlWord || !reachesSourceEnd(expander, t))
        return false;
    static const QStringList readers = {QStringLiteral("\\numexpr"), QStringLiteral("\\dimexpr"),
                                        QStringLiteral("\\glueexpr"), QStringLiteral("\\muexpr")};
    return !isNumberedPrimitive(t.text) && !readers.contains(t.text) &&
           !registerOf(expander.macros(), t.text).has_value();
}

// ---------------------------------------------------------------- arithmetic

namespace {

enum class Arithmetic { advance, multiply, divide };

// Exclusive limit in points. \maxdimen, at 16383.99998, is just inside it, while advancing
// \maxdimen by 1pt gives 16384.99998 and overflows.
constexpr double kMaxDimen = 16384.0;

// The negated comparison also treats NaN as an overflow, which a plain >= would let through. For
// glue only the natural size is tested, not stretch or shrink, and token lists never overflow.
bool overflows(const TexValue &v)
{
    if (const auto *i = std::get_if<qint64>(&v))
        return *i > TexScanner::kMaxInt || *i < -TexScanner::kMaxInt;
    if (const auto *l = std::get_if<TexLength>(&v))
        return !(std::fabs(l->pointValue()) < kMaxDimen);
    if (const auto *g = std::get_if<TexGlue>(&v))
        return !(std::fabs(g->natural.pointValue()) < kMaxDimen);
    return false;
}

void arithmetic(MacroExpander &e, const Token &command, Arithmetic op, bool global)
{
    // Spaces are skipped raw first so that inputCutOff sees the next token before anything is
    // expanded; only then does skipSpaces run.
    e.skipRawSpaces();
    if (inputCutOff(e))
        return;
    e.skipSpaces();
    TexScanner scanner(e);
    const Token next = e.peek();
    const std::optional<RegisterRef> ref = scanner.readRegister(next);
    if (!ref) {
        e.report({QStringLiteral("invalidRegister"),
                  QStringLiteral("You can't use %1 after %2").arg(next.text, command.text), next.span,
                  Severity::error});
        return;
    }
    // The keyword is optional, so \advance\x by 2 and \advance\x 2 do the same.
    scanner.keyword(QStringLiteral("by"));
    const TexValue current = registerValue(e.macros(), *ref);
    std::optional<TexValue> result;
    bool overflow = false;
    switch (op) {
    case Arithmetic::advance: {
        std::optional<TexValue> operand;
        switch (ref->kind) {
        case RegisterKind::dimen:
            if (auto l = scanner.scanDimen())
                operand = *l;
            break;
        case RegisterKind::skip:
        case RegisterKind::muskip:
            if (auto g = scanner.scanGlue(ref->kind == RegisterKind::muskip))
                operand = *g;
            break;
        default:
            if (auto i = scanner.scanInt())
                operand = *i;
            break;
        }
        // A missing operand leaves the result empty, so the register is not written and no
        // overflow is reported; multiply and divide behave the same way.
        if (operand)
            result = addValues(current, *operand);
        break;
    }
    case Arithmetic::multiply:
        if (std::optional<qint64> n = scanner.scanInt()) {
            if (const auto *i = std::get_if<qint64>(&current)) {
                // Checked in floating point before the conversion, which
                // could not represent every product.
                const double product = std::round(double(*i) * double(*n));
                if (std::fabs(product) > double(TexScanner::kMaxInt))
                    overflow = true;
                else
                    result = qint64(product);
            } else if (const auto *l = std::get_if<TexLength>(&current)) {
                result = l->scale(double(*n));
            } else if (const auto *g = std::get_if<TexGlue>(&current)) {
                result = g->scale(double(*n));
            } else {
                result = current;
            }
        }
        break;
    case Arithmetic::divide:
        if (std::optional<qint64> n = scanner.scanInt()) {
            // Tested before the branches below, since integer division by zero is undefined and
            // the reciprocal used for lengths and glue would be infinite. For integers, 7 divided
            // by -2 gives -3.
            if (*n == 0) {
                overflow = true;
            } else if (const auto *i = std::get_if<qint64>(&current)) {
                // Truncation toward zero; -1 is the one divisor that can
                // overflow.
                result = *n == -1 ? saturatingMul(*i, -1) : *i / *n;
            } else if (const auto *l = std::get_if<TexLength>(&current)) {
                result = l->scale(1.0 / double(*n));
            } else if (const auto *g = std::get_if<TexGlue>(&current)) {
                result = g->scale(1.0 / double(*n));
            } else {
                result = current;
            }
        }
        break;
    }
    // Checks the finished result of all three operations in one place. Clearing it means that the
    // register keeps its old value after an overflow.
    if (result && overflows(*result)) {
        overflow = true;
        result.reset();
    }
    if (overflow) {
        e.report({QStringLiteral("arithmeticOverflow"), QStringLiteral("Arithmetic overflow"), command.span,
                  Severity::error});
    } else if (result) {
        // Brings the result to the type that belongs to the register's kind, so later readers find
        // glue in a skip and a length in a dimen.
        TexValue stored = *result;
        if (ref->kind == RegisterKind::skip || ref->kind == RegisterKind::muskip)
            stored = asGlue(*result);
        else if (ref->kind == RegisterKind::dimen)
            stored = asLength(*result);
        setRegister(e.macros(), *ref, stored, global);
    }
    // Also reached after an overflow or a missing operand, but not after the early returns above,
    // which leave the pending token in its slot.
    afterAssignment(e);
}

Arithmetic arithmeticOf(const QString &name)
{
    if (name == u"\\multiply")
        return Arithmetic::multiply;
    if (name == u"\\divide")
        return Arithmetic::divide;
    return Arithmetic::advance;
}

// ------------------------------------------------------------- declarations

void declare(MacroExpander &e, const Token &command, RegisterKind kind)
{
    const std::optional<Token> name = e.readMacroName();
    if (!name)
        return;
    // Only \newlength warns about an existing register, and the name is bound again all the same.
    if (command.text == u"\\newlength" && registerOf(e.macros(), name->text)) {
        e.report({QStringLiteral("redefinition"), name->text + QStringLiteral(" is already defined"), name->span,
                  Severity::warning});
    }
    // The storage name keeps its backslash, so a user's \parindent has a different place from the
    // built-in one, stored as parindent.
    bindRegister(e.macros(), name->text, RegisterRef{kind, name->text, std::nullopt});
}

// Handles \chardef, \mathchardef and the other numbered definitions. The equals sign is optional
// and a missing number counts as 0. If the next token is not a control token, it is consumed and
// nothing is defined.
void defineNumbered(MacroExpander &e, const QString &primitive)
{
    const Token name = e.popRaw();
    if (!name.isControl())
        return;
    e.skipSpaces();
    if (e.peek().isChar(u'='))
        e.pop();
    TexScanner scanner(e);
    const qint64 n = scanner.scanInt().value_or(0);
    // The number is kept as the initial value inside the ref, since a constant has no numbered
    // register behind it.
    if (primitive == u"\\chardef" || primitive == u"\\mathchardef") {
        const RegisterKind kind = primitive == u"\\chardef" ? RegisterKind::chardef : RegisterKind::mathchardef;
        bindRegister(e.macros(), name.text, RegisterRef{kind, QStringLiteral("const") + name.text, TexValue(n)});
    } else {
        // \countdef -> \count, \toksdef -> \toks, ...
        const QString target = primitive.chopped(3);
        bindRegister(e.macros(), name.text, numberedRegister(target, n));
    }
    afterAssignment(e);
}

} // namespace

// Expects the token to be already taken from the input. The arithmetic commands run directly with
// the global flag; anything else is pushed back so that the scanner can read it as the start of a
// register reference, with its number if it has one.
void globalRegisterCommand(MacroExpander &expander, const Token &token)
{
    if (token.text == u"\\advance" || token.text == u"\\multiply" || token.text == u"\\divide") {
        arithmetic(expander, token, arithmeticOf(token.text), true);
        return;
    }
    expander.push(token);
    TexScanner scanner(expander);
    if (std::optional<RegisterRef> ref = scanner.readRegister(expander.peek()))
        assignRegister(expander, *ref, true);
    else
        expander.popRaw();
}

void addRegisterMacros(MacroMap &map)
{
    auto add = [&](const QString &name, FunctionMacro::Function f) { map.insert(name, commandMacro(std::move(f))); };
    add(QStringLiteral("\\afterassignment"), [](MacroExpander &e, const Token &) {
        const Token t = e.popRaw();
        // There is one slot, so a second \afterassignment replaces the token of the first. At the
        // end of the input the slot stays as it was.
        if (!t.isEof())
            e.primitives().afterAssignment = t;
        return TokenList();
    });
    const std::pair<const char *, RegisterKind> declarations[] = {
        {"\\newcount", RegisterKind::count}, {"\\newdimen", RegisterKind::dimen},
        {"\\newskip", RegisterKind::skip},   {"\\newmuskip", RegisterKind::muskip},
        {"\\newtoks", RegisterKind::toks},   {"\\newlength", RegisterKind::skip},
    };
    for (const auto &[name, kind] : declarations) {
        // The copy in the capture is needed because C++17 does not let a lambda capture a
        // structured binding by name.
        add(QLatin1String(name), [kind = kind](MacroExpander &e, const Token &t) {
            declare(e, t, kind);
            return TokenList();
        });
    }
    for (const char *name : {"\\countdef", "\\dimendef", "\\skipdef", "\\muskipdef", "\\toksdef", "\\chardef",
                             "\\mathchardef"}) {
        const QString primitive = QLatin1String(name);
        add(primitive, [primitive](MacroExpander &e, const Token &) {
            defineNumbered(e, primitive);
            return TokenList();
        });
    }
    for (const char *name : {"\\advance", "\\multiply", "\\divide"}) {
        add(QLatin1String(name), [](MacroExpander &e, const Token &t) {
            arithmetic(e, t, arithmeticOf(t.text), false);
            return TokenList();
        });
    }
}

} // namespace ivra::latex
