// Over- and underlines, stacking, side scripts and skewed accents; math
// fonts, colours, \mathchoice and \cramped.

#include "ivra_latex/src/parser/environments.h"
#include "ivra_latex/src/parser/handlers.h"
#include "ivra_latex/src/parser/parser.h"

namespace ivra::latex::handlers {

namespace {

// Reads the arguments of stacking, script, accent, font, colour and style commands and wraps them
// in tree nodes. bindStyle maps the names to the handlers, which take their arguments from the
// parser in source order and use through to stretch the node's span from the command to its last
// argument. Handlers shared by several names choose their variant by command.text. Where the
// wrapping cannot be worked out, as with an unknown accent in skew or no colour in textcolor, the
// argument is returned bare, so the content stays in the tree.
NodePtr line(LatexParser &p, const Token &command)
{
    const NodePtr body = p._mathArgument(command);
    return std::make_shared<LineNode>(through(command, body), body, command.text == QLatin1String("\\overline"));
}

NodePtr overset(LatexParser &p, const Token &command)
{
    const NodePtr first = p._mathArgument(command);
    const NodePtr base = p._mathArgument(command);
    const SourceSpan span = through(command, base);
    if (command.text == QLatin1String("\\underset"))
        return std::make_shared<OverUnderNode>(span, base, nullptr, first);
    const bool rel = command.text == QLatin1String("\\stackrel");
    return std::make_shared<OverUnderNode>(span, base, first, nullptr,
                                           rel ? std::optional<AtomType>(AtomType::rel) : std::nullopt);
}

NodePtr substack(LatexParser &p, const Token &command)
{
    p._skipSpaces();
    const Token next = p._peek();
    if (next.isEof()) {
        p._incomplete(QStringLiteral("the argument of \\substack"), next.span);
        // The span is empty and sits where the missing argument would start.
        return std::make_shared<IncompleteNode>(SourceSpan(next.span.start, next.span.start), QString());
    }
    ArrayNode::Fields f;
    f.env = QStringLiteral("\\substack");
    f.arrayKind = ArrayKind::substack;
    f.style = MathStyle::script;
    if (next.isChar(u'{')) {
        // The opening brace is consumed here, and untilBrace tells arrayNode to read rows up to
        // the closing one. The fields in f are not used on this path.
        p._pop();
        ArrayArgs args;
        args.untilBrace = true;
        args.style = MathStyle::script;
        return env::arrayNode(p, command, QStringLiteral("\\substack"), ArrayKind::substack, args);
    }
    if (LatexParser::_stopsArgument(next)) {
        return p._errorNode(QStringLiteral("missingArgument"), QStringLiteral("\\substack needs {\u2026}"), command);
    }
    // A single argument without braces becomes an array of one row with one cell, so both forms
    // yield the same kind of node.
    const NodePtr arg = p._mathArgument(command);
    ArrayRow row;
    row.cells = {arg};
    f.rows = {row};
    return std::make_shared<ArrayNode>(through(command, arg), f);
}

// Returns the subscript first, then the superscript. A row of one node is looked through, and the
// scripts count only if they have no base: _a^b gives both, while x_a gives two nulls, so that
// sideset drops it.
std::pair<NodePtr, NodePtr> scriptsOf(const NodePtr &n)
{
    NodePtr look = n;
    if (const auto *row = nodeAs<RowNode>(n); row && row->nodes.size() == 1)
        look = row->nodes.front();
    if (const auto *s = nodeAs<ScriptsNode>(look); s && !s->base)
        return {s->sub, s->sup};
    return {nullptr, nullptr};
}

NodePtr sideset(LatexParser &p, const Token &command)
{
    const NodePtr leftScripts = p._mathArgument(command);
    const NodePtr rightScripts = p._mathArgument(command);
    NodePtr base = p._mathArgument(command);
    const auto [presub, presup] = scriptsOf(leftScripts);
    const auto [sub, sup] = scriptsOf(rightScripts);
    const SourceSpan span = through(command, base);
    // The span was taken from the base as written, before this swap. The pointer op leads into the
    // old base, which stays alive until withLimits has returned.
    if (const auto *op = nodeAs<OpNode>(base))
        base = op->withLimits(LimitsMode::limits, op->span);
    return std::make_shared<ScriptsNode>(span, base, sub, sup, presub, presup);
}

NodePtr prescript(LatexParser &p, const Token &command)
{
    // The superscript is written first, but ScriptsNode takes the subscript first in each pair.
    NodePtr presup = p._mathArgument(command);
    NodePtr presub = p._mathArgument(command);
    const NodePtr base = p._mathArgument(command);
    // An empty group stands for no script and becomes null, so the node holds no blank script.
    if (isEmptyRow(presup))
        presup.reset();
    if (isEmptyRow(presub))
        presub.reset();
    return std::make_shared<ScriptsNode>(through(command, base), base, nullptr, nullptr, presub, presup);
}

NodePtr skew(LatexParser &p, const Token &command)
{
    const double amount = p._factor(p._rawStringArg().trimmed(), command).value_or(0);
    const QString accentName = p._rawStringArg().trimmed();
    const NodePtr base = p._mathArgument(command);
    // All three arguments are consumed before the lookup, so an unknown accent name costs just the
    // accent and leaves nothing unread.
    auto it = accents().constFind(accentName);
    if (it == accents().constEnd())
        return base;
    return std::make_shared<AccentNode>(through(command, base), base, it->accent, it->stretchy, it->under, accentName,
                                        amount);
}

// ------------------------------------------------------------ fonts

NodePtr mathFont(LatexParser &p, const Token &command)
{
    static const QHash<QString, QString> aliases = {
        {QStringLiteral("\\Bbb"), QStringLiteral("mathbb")},
        {QStringLiteral("\\bold"), QStringLiteral("mathbf")},
        {QStringLiteral("\\frak"), QStringLiteral("mathfrak")},
        {QStringLiteral("\\bm"), QStringLiteral("boldsymbol")},
    };
    // Names outside the table just lose their backslash, so \mathbf gives mathbf, while \Bbb gives
    // mathbb. \bm and \boldsymbol meet under one font name and share the special case below.
    const QString font = aliases.value(command.text, command.text.mid(1));
    NodePtr body = p._mathArgument(command);
    const bool bold = font == QLatin1String("boldsymbol");
    const auto *row = nodeAs<RowNode>(body);
    // For boldsymbol a lone symbol becomes the body itself, so \bm x and \bm{x} have the same
    // shape. With the other fonts a body that is no row is wrapped in a braced one, so \mathbf x
    // ends up like \mathbf{x}.
    if (bold && row && row->braced && row->nodes.size() == 1 && row->nodes.front()->nodeClass == NodeClass::symbol) {
        body = row->nodes.front();
    } else if (!row && !(bold && body->nodeClass == NodeClass::symbol)) {
        body = std::make_shared<RowNode>(body->span, NodeList{body}, true);
    }
    return std::make_shared<FontNode>(through(command, body), font, body);
}

NodePtr textcolor(LatexParser &p, const Token &command)
{
    const std::optional<LatexColor> color = p._colorArg(command);
    const NodePtr body = p._mathArgument(command);
    // The body has been read by now, so a colour that failed does not leave the content behind in
    // the input.
    if (!color)
        return body;
    return std::make_shared<ColorNode>(through(command, body), *color, body);
}

NodePtr mathchoice(LatexParser &p, const Token &command)
{
    // Four separate statements fix the reading order; as arguments of one call they could be
    // evaluated in any order.
    const NodePtr d = p._mathArgument(command);
    const NodePtr t = p._mathArgument(command);
    const NodePtr s = p._mathArgument(command);
    const NodePtr ss = p._mathArgument(command);
    return std::make_shared<MathChoiceNode>(through(command, ss), d, t, s, ss);
}

NodePtr cramped(LatexParser &p, const Token &command)
{
    const QString choice = p._rawStringArg(true).trimmed();
    std::optional<MathStyle> style;
    if (choice == QLatin1String("\\displaystyle"))
        style = MathStyle::display;
    else if (choice == QLatin1String("\\textstyle"))
        style = MathStyle::text;
    else if (choice == QLatin1String("\\scriptstyle"))
        style = MathStyle::script;
    else if (choice == QLatin1String("\\scriptscriptstyle"))
        style = MathStyle::scriptScript;
    const RowPtr body = asRow(p._mathArgument(command));
    // Without a recognised option the text style is a mere filler, and the last flag says so. Code
    // that reads the style must check that flag first.
    return std::make_shared<StyleNode>(through(command, body), style.value_or(MathStyle::text), body, true,
                                       !style.has_value());
}

} // namespace

void bindStyle(CommandTable &t)
{
    bind(t, {u"\\overline", u"\\underline"}, line, "_line");
    bind(t, {u"\\overset"}, overset, "_overset");
    bind(t, {u"\\underset"}, overset, "_underset");
    bind(t, {u"\\stackrel"}, overset, "_stackrel");
    bind(t, {u"\\substack"}, substack, "_substack");
    bind(t, {u"\\sideset"}, sideset, "_sideset");
    bind(t, {u"\\prescript"}, prescript, "_prescript");
    bind(t, {u"\\skew"}, skew, "_skew");
    // A name added here becomes a font name by dropping its backslash; it needs an entry in the
    // aliases of mathFont only if the two differ.
    bind(t,
         {u"\\mathrm", u"\\mathit", u"\\mathbf", u"\\mathsf", u"\\mathtt", u"\\mathcal", u"\\mathscr", u"\\mathfrak",
          u"\\mathbb", u"\\mathnormal", u"\\boldsymbol", u"\\pmb", u"\\mathsfit", u"\\mathbfit", u"\\mathup",
          u"\\mathbfup", u"\\mathsfup", u"\\mathbfsf", u"\\mathbfsfup", u"\\mathbfsfit", u"\\mathbfcal", u"\\mathbfscr",
          u"\\mathbffrak", u"\\mathbbit", u"\\symup", u"\\symrm", u"\\symit", u"\\symbf", u"\\symbfup", u"\\symbfit",
          u"\\symsf", u"\\symsfup", u"\\symsfit", u"\\symbfsf", u"\\symbfsfup", u"\\symbfsfit", u"\\symtt", u"\\symbb",
          u"\\symbbit", u"\\symcal", u"\\symbfcal", u"\\symscr", u"\\symbfscr", u"\\symfrak", u"\\symbffrak",
          u"\\symnormal", u"\\symliteral", u"\\Bbb", u"\\bold", u"\\frak", u"\\bm"}, mathFont, "_mathFont");
    // \color takes a colour and one argument, just like \textcolor; it does not colour the rest of
    // the group.
    bind(t, {u"\\textcolor", u"\\color"}, textcolor, "_textcolor");
    bind(t, {u"\\mathchoice"}, mathchoice, "_mathchoice");
    bind(t, {u"\\cramped"}, cramped, "_cramped");
}

} // namespace ivra::latex::handlers
