// Equation tags, labels, references and tag forms; the link, attribute and
// image commands, which are never trusted; enclosures and cell colours.

#include "ivra_latex/src/parser/environments.h"
#include "ivra_latex/src/parser/handlers.h"
#include "ivra_latex/src/parser/parser.h"
#include "ivra_latex/src/symbols/colors.h"

#include <QRegularExpression>

namespace ivra::latex::handlers {

namespace {

// ------------------------------------------------------------------- tags

NodePtr tagCommand(LatexParser &p, const Token &command)
{
    bool starred = false;
    // The star is looked for before the argument is read, as _textArgument would otherwise meet it
    // first. It ends up as a flag on the tag.
    if (isSyntaxChar(p._peekRaw(), u'*')) {
        p._popRaw();
        starred = true;
    }
    const NodePtr arg = p._textArgument(command);
    // The tag goes to the parser through _setTag and the handler returns null, so it takes no
    // place among the nodes of the formula.
    p._setTag(std::make_shared<TagNode>(through(command, arg), asRow(arg), starred, false));
    return nullptr;
}

// Takes what follows in the same group or cell as the tag. The tokens are collected raw, wrapped
// as {$...$} and pushed back, so that _textArgument reads them as text holding one formula: \eqno
// (1) is read like {$(1)$}.
NodePtr eqno(LatexParser &p, const Token &command)
{
    TokenList collected;
    int depth = 0;
    for (;;) {
        const Token t = p._peekRaw();
        if (t.isEof())
            break;
        // The end markers count only outside braces, so in \eqno{a&b}&c the first ampersand
        // belongs to the tag and the second ends it. The marker is just peeked at and stays in the
        // input for the code that parses the surrounding row.
        if (depth == 0 && (isSyntaxChar(t, u'}') || isSyntaxChar(t, u'&') || isCommand(t, "\\\\") ||
                           isCommand(t, "\\cr") || isCommand(t, "\\end")))
            break;
        // The depth cannot fall below zero, because a closing brace at depth zero has already
        // ended the loop.
        if (isSyntaxChar(t, u'{'))
            ++depth;
        else if (isSyntaxChar(t, u'}'))
            --depth;
        collected.append(p._popRaw());
    }
    // With nothing collected the span falls back to the command, since back() needs a list that is
    // not empty.
    const SourceSpan material = collected.isEmpty() ? command.span : command.span.cover(collected.back().span);
    // The added tokens do not occur in the source, so they borrow spans: the opening pair that of
    // the command, the closing pair that of the collected material. Positions taken from them thus
    // still point into the formula.
    TokenList pushed{Token::character(QStringLiteral("{"), command.span),
                     Token::character(QStringLiteral("$"), command.span)};
    pushed.append(collected);
    pushed.append(Token::character(QStringLiteral("$"), material));
    pushed.append(Token::character(QStringLiteral("}"), material));
    p.expander->pushAll(std::move(pushed));
    // This must directly follow pushAll, as it is what takes the pushed group off the input again.
    const NodePtr arg = p._textArgument(command);
    // The tag counts as starred, as with \tag*, and the last flag is set for \leqno only.
    p._setTag(std::make_shared<TagNode>(SourceSpan::between(command.span.start, material.end), asRow(arg), true,
                                        command.text == QLatin1String("\\leqno")));
    return nullptr;
}

NodePtr notag(LatexParser &p, const Token &)
{
    // This just raises a flag on the parser; nothing is read or added to the tree.
    p.noNumber = true;
    return nullptr;
}

NodePtr labelCommand(LatexParser &p, const Token &command)
{
    p._setLabel(p._rawStringArg().trimmed(), command.span);
    return nullptr;
}

NodePtr ref(LatexParser &p, const Token &command)
{
    const QString name = p._rawStringArg().trimmed();
    // The name is stored as written and is not looked up here, so a reference may come before its
    // label. The flag marks \eqref.
    return std::make_shared<RefNode>(command.span, name, command.text == QLatin1String("\\eqref"));
}

NodePtr newtagform(LatexParser &p, const Token &command)
{
    static const QSet<QString> formats = {
        QStringLiteral("\\textbf"), QStringLiteral("\\textit"), QStringLiteral("\\textsl"),
        QStringLiteral("\\textsf"), QStringLiteral("\\texttt"), QStringLiteral("\\textrm"),
        QStringLiteral("\\textup"), QStringLiteral("\\textsc"), QStringLiteral("\\emph")};
    const QString name = p._rawStringArg().trimmed();
    const QString format = p._rawStringArg(true).trimmed();
    const NodePtr left = p._textArgument(command);
    const NodePtr right = p._textArgument(command);
    TagForm form;
    form.left = asRow(left);
    form.right = asRow(right);
    // A format outside the list is dropped without a report and the form keeps its default format,
    // while the left and right parts still apply.
    if (formats.contains(format))
        form.format = format;
    // An existing form of the same name is replaced, so \newtagform and \renewtagform act alike.
    p.tagForms.insert(name, form);
    return nullptr;
}

NodePtr usetagform(LatexParser &p, const Token &command)
{
    const QString name = p._rawStringArg().trimmed();
    // This name is tested before the table, so a form defined as default can never be selected;
    // the name resets the form instead.
    if (name == QLatin1String("default")) {
        p.currentTagForm.reset();
        return nullptr;
    }
    if (auto it = p.tagForms.constFind(name); it != p.tagForms.constEnd()) {
        p.currentTagForm = *it;
        return nullptr;
    }
    // An unknown name also clears the current form, so the one chosen earlier does not stay in
    // force. The error is held back while rawCut is set.
    p.currentTagForm.reset();
    if (!p.rawCut)
        p._error(QStringLiteral("unknownTagForm"), QStringLiteral("Unknown tag form '") + name + u'\'', command.span);
    return nullptr;
}

// ------------------------------------------------------------------ links

QString urlArg(LatexParser &p)
{
    // Drops the backslash before the listed characters and keeps it before others, so a\_b\%20
    // becomes a_b%20. Replaced text is not scanned again: two backslashes and a # give one
    // backslash and the #.
    static const QRegularExpression escaped(QStringLiteral("\\\\([#$%&~_^{}\\\\])"));
    QString url = p._rawStringArg();
    url.replace(escaped, QStringLiteral("\\1"));
    return url;
}

// Links, attributes and images are never followed: their targets are
// neither fetched nor kept, whatever the options say.
bool trusted(LatexParser &p, const Token &command, const QString &)
{
    // Reported as a warning, so this alone does not make ParseResult::hasErrors return true.
    p._report({QStringLiteral("untrusted"),
               command.text + QStringLiteral(" is not trusted; its content is shown without it"), command.span,
               Severity::warning});
    return false;
}

NodePtr href(LatexParser &p, const Token &command)
{
    // The target has to be read to get it out of the input, but it reaches no node; the tree holds
    // just the content.
    const QString url = urlArg(p);
    const NodePtr arg = p._mathArgument(command);
    trusted(p, command, url);
    return arg;
}

NodePtr url(LatexParser &p, const Token &command)
{
    // Here the target is itself the content, so unlike in href it is kept, as plain typewriter
    // text.
    const QString target = urlArg(p);
    NodePtr node = std::make_shared<FontNode>(command.span, QStringLiteral("texttt"),
                                              std::make_shared<TextNode>(command.span, target));
    // In math mode the text needs a text group around it; in other modes the font node can stand
    // as it is.
    if (p.mode == Mode::math)
        node = std::make_shared<TextGroupNode>(command.span, std::make_shared<RowNode>(command.span, NodeList{node}));
    trusted(p, command, target);
    return node;
}

NodePtr html(LatexParser &p, const Token &command)
{
    // The attribute value is consumed and then dropped for all the commands bound here, and the
    // content comes back without a wrapper.
    const QString value = p._rawStringArg();
    const NodePtr arg = p._mathArgument(command);
    trusted(p, command, value);
    return arg;
}

NodePtr includegraphics(LatexParser &p, const Token &command)
{
    p._rawStringArg(true);
    const QString target = urlArg(p);
    trusted(p, command, target);
    // The node should cover the arguments too, so its end is taken from the start of the next
    // unread token. The maximum keeps the end from falling before that of the command.
    const qsizetype end = std::max(p._peekRaw().span.start, command.span.end);
    const SourceSpan span = SourceSpan::between(command.span.start, end);
    QString raw = p.sourceText(span);
    // The span can reach over blanks before the next token; they are cut from the text but stay in
    // the span.
    while (!raw.isEmpty() && raw.back().isSpace())
        raw.chop(1);
    return std::make_shared<ErrorNode>(span, QStringLiteral("untrusted"), raw);
}

// ------------------------------------------------------------- enclosures

std::optional<Dimension> registerLength(LatexParser &p, const char *name)
{
    // The frame registers count only once the formula assigned them.
    return env::lengthSetOf(p, QLatin1String(name));
}

// Common builder for nearly all the enclosures. Empty lengths and colours mean that none was
// given, and command.text is kept so that commands with equal notation can still be told apart.
// The to slot carries a second node, which overprint uses for its symbol.
NodePtr enclosure(const Token &command, const NodePtr &body, QStringList notation,
                  std::optional<Dimension> pad = std::nullopt, std::optional<Dimension> rule = std::nullopt,
                  std::optional<LatexColor> bg = std::nullopt, std::optional<LatexColor> border = std::nullopt,
                  NodePtr to = nullptr)
{
    SourceSpan span = through(command, body);
    return std::make_shared<EncloseNode>(span, body, pad, rule, std::move(notation), bg, border, std::move(to),
                                         command.text);
}

NodePtr fbox(LatexParser &p, const Token &command)
{
    const NodePtr body = textBody(p, command, std::nullopt);
    // The body is read as text, whereas boxed below takes a math argument. Both leave padding and
    // rule width empty until the formula has set the registers.
    return enclosure(command, body, {QStringLiteral("box")}, registerLength(p, "\\fboxsep"),
                     registerLength(p, "\\fboxrule"));
}

NodePtr textcircled(LatexParser &p, const Token &command)
{
    const NodePtr body = textBody(p, command, std::nullopt);
    return enclosure(command, body, {QStringLiteral("circle")});
}

NodePtr boxed(LatexParser &p, const Token &command)
{
    const NodePtr arg = p._mathArgument(command);
    // The content is set in display style. The style node spans the argument alone, while the
    // enclosure also spans the command.
    const NodePtr body = std::make_shared<StyleNode>(arg->span, MathStyle::display, asRow(arg));
    return enclosure(command, body, {QStringLiteral("box")}, registerLength(p, "\\fboxsep"),
                     registerLength(p, "\\fboxrule"));
}

NodePtr colorbox(LatexParser &p, const Token &command)
{
    const std::optional<LatexColor> bg = p._colorArg(command);
    const NodePtr body = textBody(p, command, std::nullopt);
    // The notation list is empty, so there is a background with padding but no frame. A colour
    // that could not be read still leaves the padded box.
    return enclosure(command, body, {}, registerLength(p, "\\fboxsep"), std::nullopt, bg);
}

NodePtr fcolorbox(LatexParser &p, const Token &command)
{
    // The optional model is written once and applies to both colours, so it is read up front and
    // passed to each call.
    const QString model = p._rawStringArg(true);
    const std::optional<LatexColor> border = p._colorArg(command, model);
    const std::optional<LatexColor> bg = p._colorArg(command, model);
    const NodePtr body = textBody(p, command, std::nullopt);
    // The frame colour comes first in the source, but enclosure takes the background first.
    // Swapping the two would compile without complaint, as their types are equal.
    return enclosure(command, body, {QStringLiteral("box")}, registerLength(p, "\\fboxsep"),
                     registerLength(p, "\\fboxrule"), bg, border);
}

NodePtr bbox(LatexParser &p, const Token &command)
{
    const QString options = p._rawStringArg(true);
    std::optional<LatexColor> bg, border;
    // A dimension among the options pads the box on every side; the last
    // one wins.
    std::optional<Dimension> pad;
    bool boxed = false;
    static const QRegularExpression borderItem(QStringLiteral("border(?:-color)?\\s*:\\s*([^;]*)"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    const DefinedColors defined = [&p](const QString &name) { return p.definedColor(name); };
    // Items are tried in a fixed order: a length, a border, then a colour. With yellow, 5pt,
    // border: 1pt solid red the second item sets the padding, the third the frame and its colour,
    // and the first is looked up as the background.
    for (const QString &piece : options.split(u',')) {
        const QString item = piece.trimmed();
        if (item.isEmpty())
            continue;
        if (const std::optional<Dimension> d = parseDimension(item)) {
            pad = d;
            continue;
        }
        const QRegularExpressionMatch m = borderItem.match(item);
        if (m.hasMatch()) {
            // A border item asks for the frame even if none of its words is a colour. Words for
            // width and style are skipped over, and the last word that parses as a colour wins.
            boxed = true;
            for (const QString &word : m.captured(1).split(spaces, Qt::SkipEmptyParts)) {
                if (std::optional<LatexColor> c = parseColor(word.trimmed()))
                    border = c;
            }
            continue;
        }
        // Other items of the form key: value are ignored here, so that they are not tried as
        // colour names.
        if (item.contains(u':'))
            continue;
        if (std::optional<LatexColor> c = parseColor(item, defined))
            bg = c;
    }
    const NodePtr body = p._mathArgument(command);
    QStringList notation;
    if (boxed)
        notation.append(QStringLiteral("box"));
    return enclosure(command, body, notation, pad, std::nullopt, bg, border);
}

NodePtr enclose(LatexParser &p, const Token &command)
{
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    // Blanks and commas both separate names and empty pieces are dropped, so box, circle gives two
    // notations. The names are passed on unchecked.
    const QStringList names = p._rawStringArg().split(separators, Qt::SkipEmptyParts);
    // Optional attributes are consumed and ignored; without this call they would stand in front of
    // the body.
    p._rawStringArg(true);
    const NodePtr body = p._mathArgument(command);
    return enclosure(command, body, names);
}

NodePtr notation(LatexParser &p, const Token &command)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("\\angl"), QStringLiteral("actuarial")},
        {QStringLiteral("\\phase"), QStringLiteral("phasorangle")},
        {QStringLiteral("\\longdiv"), QStringLiteral("longdiv")},
    };
    const NodePtr body = p._mathArgument(command);
    // The lookup yields an empty name for a command without an entry, so a command bound to this
    // handler needs a line in the table as well.
    return enclosure(command, body, {names.value(command.text)});
}

NodePtr cancel(LatexParser &p, const Token &command)
{
    // \xcancel is made of two strikes, hence the lists. A command missing from this table would
    // get an empty list and thus an enclosure without any strike.
    static const QHash<QString, QStringList> names = {
        {QStringLiteral("\\cancel"), {QStringLiteral("updiagonalstrike")}},
        {QStringLiteral("\\bcancel"), {QStringLiteral("downdiagonalstrike")}},
        {QStringLiteral("\\xcancel"), {QStringLiteral("updiagonalstrike"), QStringLiteral("downdiagonalstrike")}},
        {QStringLiteral("\\slashed"), {QStringLiteral("slash")}},
        {QStringLiteral("\\centernot"), {QStringLiteral("slash")}},
        {QStringLiteral("\\notaccent"), {QStringLiteral("slash")}},
        {QStringLiteral("\\sout"), {QStringLiteral("horizontalstrike")}},
    };
    const NodePtr body = p._mathArgument(command);
    return enclosure(command, body, names.value(command.text));
}

NodePtr cancelto(LatexParser &p, const Token &command)
{
    // The value comes first in the source and the struck body second. The value goes into the to
    // slot, and the span covers both.
    const NodePtr value = p._mathArgument(command);
    const NodePtr body = p._mathArgument(command);
    return std::make_shared<EncloseNode>(command.span.cover(value->span).cover(body->span), body, std::nullopt,
                                         std::nullopt, QStringList{QStringLiteral("updiagonalarrow")}, std::nullopt,
                                         std::nullopt, value, command.text);
}

NodePtr overprint(LatexParser &p, const Token &command)
{
    static const QHash<QString, std::pair<QString, AtomType>> symbols = {
        {QStringLiteral("\\APLnot"), {QStringLiteral("\u223C"), AtomType::rel}},
        {QStringLiteral("\\APLcirc"), {QStringLiteral("\u2218"), AtomType::bin}},
        {QStringLiteral("\\APLvert"), {QStringLiteral("|"), AtomType::ord}},
    };
    const auto [text, atom] = symbols.value(command.text);
    const NodePtr body = p._mathArgument(command);
    // The symbol travels in the to slot. It has no source text of its own, so it takes the span of
    // the command.
    return enclosure(command, body, {QStringLiteral("overprint")}, std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt, std::make_shared<SymbolNode>(command.span, text, atom));
}

NodePtr cellcolor(LatexParser &p, const Token &command)
{
    const std::optional<LatexColor> c = p._colorArg(command);
    // No content follows these commands, so there is nothing to fall back on and a failed colour
    // becomes an error node showing the command.
    if (!c)
        return std::make_shared<ErrorNode>(command.span, QStringLiteral("invalidColor"), command.text);
    return std::make_shared<CellColorNode>(command.span, *c, command.text == QLatin1String("\\rowcolor"));
}

} // namespace

void bindTags(CommandTable &t)
{
    bind(t, {u"\\tag"}, tagCommand, "_tagCommand");
    bind(t, {u"\\eqno", u"\\leqno"}, eqno, "_eqno");
    bind(t, {u"\\notag", u"\\nonumber"}, notag, "_notag");
    bind(t, {u"\\label"}, labelCommand, "_labelCommand");
    bind(t, {u"\\ref", u"\\eqref"}, ref, "_ref");
    bind(t, {u"\\newtagform", u"\\renewtagform"}, newtagform, "_newtagform");
    bind(t, {u"\\usetagform"}, usetagform, "_usetagform");
    bind(t, {u"\\href"}, href, "_href");
    bind(t, {u"\\url"}, url, "_url");
    // These names share one handler because none of their values is kept; one that had to act on
    // its value would need a handler of its own.
    bind(t, {u"\\htmlClass", u"\\htmlId", u"\\htmlStyle", u"\\htmlData", u"\\class", u"\\cssId", u"\\style"}, html,
         "_html");
    bind(t, {u"\\includegraphics"}, includegraphics, "_includegraphics");
}

// Names bound to notation, cancel and overprint also need an entry in the table inside that
// handler, since a missing one raises no error there.
void bindEnclosures(CommandTable &t)
{
    bind(t, {u"\\fbox"}, fbox, "_fbox");
    bind(t, {u"\\boxed"}, boxed, "_boxed");
    bind(t, {u"\\colorbox"}, colorbox, "_colorbox");
    bind(t, {u"\\fcolorbox"}, fcolorbox, "_fcolorbox");
    bind(t, {u"\\bbox"}, bbox, "_bbox");
    bind(t, {u"\\enclose"}, enclose, "_enclose");
    bind(t, {u"\\angl", u"\\phase", u"\\longdiv"}, notation, "_notation");
    bind(t, {u"\\textcircled"}, textcircled, "_textcircled");
    bind(t, {u"\\cancel", u"\\bcancel", u"\\xcancel", u"\\slashed", u"\\centernot", u"\\notaccent", u"\\sout"}, cancel,
         "_cancel");
    bind(t, {u"\\cancelto"}, cancelto, "_cancelto");
    bind(t, {u"\\APLnot", u"\\APLcirc", u"\\APLvert"}, overprint, "_overprint");
    bind(t, {u"\\cellcolor", u"\\rowcolor"}, cellcolor, "_cellcolor");
}

} // namespace ivra::latex::handlers
