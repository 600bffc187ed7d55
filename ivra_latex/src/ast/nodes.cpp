/*
 * Gives math nodes their names, properties and child slots, and turns a tree into its text dump.
 * The small kind(), props() and nodeSlots() methods answer per class, and MathNode::_dump prints
 * those answers in a general form that some classes replace with their own. A _dump call writes
 * text and queues children in a DumpWriter; MathNode::dump() then works through the queues with
 * its own stack of writers over one shared buffer, so a deep tree does not use up the call stack.
 */
#include "ivra_latex/src/ast/nodes.h"

#include <algorithm>

namespace ivra::latex {

namespace {

// The names as texts, made once per enum: the dump asks for them per node.
template <size_t N>
std::vector<QString> texts(const char *const (&names)[N])
{
    // The table is taken by reference so that its length N is deduced and the loop covers exactly
    // its entries; a plain pointer would lose the length.
    std::vector<QString> out;
    for (const char *n : names)
        out.push_back(QLatin1String(n));
    return out;
}

// The tables from here to kModeNames are indexed by enum value and must follow the order of the
// enumerators. A new enumerator needs its entry at the same position.
const char *const kAtomNames[] = {"ord", "op", "bin", "rel", "open", "close", "punct", "inner"};
const char *const kStyleNames[] = {"display", "text", "script", "scriptScript"};
const char *const kVariantNames[] = {"normal", "italic", "bold", "boldItalic", "script", "boldScript", "fraktur",
                                     "boldFraktur", "doubleStruck", "sans", "sansBold", "sansItalic",
                                     "sansBoldItalic", "monospace", "doubleStruckItalic"};
const char *const kLimitsNames[] = {"auto", "limits", "noLimits", "displayLimits"};
const char *const kSpaceNames[] = {"fixed", "interword", "nonBreaking"};
const char *const kArrayNames[] = {"array", "matrix", "cases", "aligned", "gathered",
                                   "equation", "multline", "cd", "substack"};
const char *const kLineNames[] = {"solid", "dashed"};
const char *const kModeNames[] = {"math", "text"};

// This helper and the next two turn an absent optional into an empty PropValue, which
// DumpWriter::props leaves out. In SymbolNode the member text hides this function, hence the call
// as latex::text there.
PropValue text(const std::optional<QString> &t)
{
    return t ? PropValue(*t) : PropValue();
}
PropValue dim(const std::optional<Dimension> &d)
{
    return d ? PropValue(*d) : PropValue();
}
PropValue colour(const std::optional<LatexColor> &c)
{
    return c ? PropValue(*c) : PropValue();
}
// A real that is none when 0 (a NaN counts as set).
PropValue nonZero(double v)
{
    return v != 0 ? PropValue(v) : PropValue();
}

} // namespace

// The list is built on the first call and kept; the returned QString shares its data, so asking
// per node allocates no new text. The value is used as an index without a range check and must be
// a declared enumerator. The overloads below work the same way.
QString enumName(AtomType v)
{
    static const std::vector<QString> names = texts(kAtomNames);
    return names[size_t(v)];
}
QString enumName(MathStyle v)
{
    static const std::vector<QString> names = texts(kStyleNames);
    return names[size_t(v)];
}
QString enumName(MathVariant v)
{
    static const std::vector<QString> names = texts(kVariantNames);
    return names[size_t(v)];
}
QString enumName(LimitsMode v)
{
    static const std::vector<QString> names = texts(kLimitsNames);
    return names[size_t(v)];
}
QString enumName(SpaceKind v)
{
    static const std::vector<QString> names = texts(kSpaceNames);
    return names[size_t(v)];
}
QString enumName(ArrayKind v)
{
    static const std::vector<QString> names = texts(kArrayNames);
    return names[size_t(v)];
}
QString enumName(LineStyle v)
{
    static const std::vector<QString> names = texts(kLineNames);
    return names[size_t(v)];
}
QString enumName(Mode v)
{
    static const std::vector<QString> names = texts(kModeNames);
    return names[size_t(v)];
}
// Ignores its argument: every value of this enum reads hide.
QString enumName(IncompleteStyle) { return QStringLiteral("hide"); }
QString toString(AtomType v) { return QStringLiteral("AtomType.") + enumName(v); }
QString toString(MathStyle v) { return QStringLiteral("MathStyle.") + enumName(v); }
QString toString(MathVariant v) { return QStringLiteral("MathVariant.") + enumName(v); }
QString toString(LimitsMode v) { return QStringLiteral("LimitsMode.") + enumName(v); }
QString toString(SpaceKind v) { return QStringLiteral("SpaceKind.") + enumName(v); }
QString toString(ArrayKind v) { return QStringLiteral("ArrayKind.") + enumName(v); }
QString toString(LineStyle v) { return QStringLiteral("LineStyle.") + enumName(v); }
QString toString(Mode v) { return QStringLiteral("Mode.") + enumName(v); }
QString toString(IncompleteStyle v) { return QStringLiteral("IncompleteStyle.") + enumName(v); }

// ------------------------------------------------------------------ dump

namespace {

void put(std::u16string &out, QStringView t)
{
    // QChar and char16_t are both one 16-bit unit, so the text goes over without conversion.
    out.append(reinterpret_cast<const char16_t *>(t.utf16()), size_t(t.size()));
}

// The text between double quotes, backslashes doubled, then quotes escaped;
// runs without either go in whole.
void putQuoted(std::u16string &out, QStringView t)
{
    out += u'"';
    qsizetype from = 0;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c != u'\\' && c != u'"')
            continue;
        // Copies the run before the special character. For a"b it writes a, then the escaped
        // quote, sets from to 2, and the put after the loop adds b.
        put(out, t.mid(from, i - from));
        // Each character is looked at once, so the backslash put before a quote is not doubled in
        // turn.
        out += c == u'\\' ? u"\\\\" : u"\\\"";
        from = i + 1;
    }
    put(out, t.mid(from));
    out += u'"';
}

} // namespace

QString DumpWriter::quote(const QString &t)
{
    std::u16string out;
    // The two extra units are for the surrounding quotes; with escapes the text grows beyond this.
    out.reserve(size_t(t.size()) + 2);
    putQuoted(out, t);
    return QString::fromUtf16(out.data(), qsizetype(out.size()));
}

QString DumpWriter::valueText(const PropValue &value)
{
    // One overload per type that a PropValue can hold; a new type needs its own here. An unset
    // value and false both give an empty text, but props() filters them out before it gets this
    // far.
    struct Visitor {
        QString operator()(std::monostate) const { return {}; }
        QString operator()(bool b) const { return b ? QStringLiteral("true") : QString(); }
        QString operator()(qint64 i) const { return QString::number(i); }
        QString operator()(double d) const { return number::shortest(d, true); }
        QString operator()(const QString &t) const { return quote(t); }
        QString operator()(const Dimension &d) const { return d.toString(); }
        QString operator()(const LatexColor &c) const { return colorText(c); }
    };
    return std::visit(Visitor{}, value);
}


// Records what was written since start as an item for dump() to print in its turn. With m_out set,
// the text already went to the outside buffer and there is nothing to record.
void DumpWriter::closeText(qsizetype start)
{
    const qsizetype end = qsizetype(m_text.size());
    if (m_out || end == start)
        return;
    // Adjoining pieces are merged: writes covering 3 to 5 and 5 to 9 become one item from 3 to 9.
    // A child in between prevents that, since its output belongs between the two.
    if (!m_items.empty() && !m_items.back().child && m_items.back().end == start)
        m_items.back().end = end;
    else
        m_items.push_back({nullptr, start, end, {}});
}

void DumpWriter::bufferText(QStringView t)
{
    // Taken before the append, because closeText treats everything from here to the end of m_text
    // as the new piece.
    const qsizetype start = qsizetype(m_text.size());
    put(m_text, t);
    closeText(start);
}

void DumpWriter::quoted(QStringView t)
{
    std::u16string &to = target();
    const qsizetype start = qsizetype(to.size());
    putQuoted(to, t);
    closeText(start);
}

// Writes a space and the key for each property that is set. With braced true, incomplete false and
// cmd x the result is: braced cmd="x". A true flag is the bare key, false and unset values vanish,
// strings are quoted, and other types follow the = as they are.
void DumpWriter::props(const Props &props)
{
    std::u16string &to = target();
    const qsizetype start = qsizetype(to.size());
    for (const auto &[key, value] : props) {
        if (std::holds_alternative<std::monostate>(value))
            continue;
        if (const bool *b = std::get_if<bool>(&value)) {
            if (!*b)
                continue;
            to += u' ';
            put(to, key);
            continue;
        }
        to += u' ';
        put(to, key);
        to += u'=';
        // Quoting straight into the target gives the same text as valueText without building a
        // string in between.
        if (const QString *t = std::get_if<QString>(&value))
            putQuoted(to, *t);
        else
            put(to, valueText(value));
    }
    closeText(start);
}

// The general form is (kind properties slot:child ...). A slot with an empty name shows the child
// alone, and a null child is left out together with its name.
void MathNode::_dump(DumpWriter &out) const
{
    out.text(u"(");
    out.text(kind());
    out.props(props());
    for (const auto &[name, child] : nodeSlots()) {
        if (!child)
            continue;
        out.text(u" ");
        if (!name.isEmpty()) {
            out.text(name);
            out.text(u":");
        }
        // This just queues the child. Its text is produced later by the loop in dump(), which is
        // why _dump must not call the child's own _dump.
        out.child(child.get());
    }
    out.text(u")");
}

QString MathNode::dump() const
{
    // One writer per level of the walk, reused: a frame holds the pieces of
    // a node that follow its first child and the index of the next one.
    std::u16string buffer;
    std::vector<DumpWriter> writers;
    std::vector<size_t> next;
    size_t depth = 0;
    // Starts a node on the next level and runs its _dump to the end before any of its children is
    // visited. Text ahead of the first child goes straight to buffer; the rest waits in the
    // writer's items.
    auto open = [&](const MathNode *node) {
        if (writers.size() <= depth) {
            writers.emplace_back();
            next.push_back(0);
        }
        writers[depth].reset(&buffer);
        next[depth] = 0;
        node->_dump(writers[depth]);
        ++depth;
    };
    // For a row with nodes A and B this puts (row into the buffer and leaves child A, child B and
    // the closing parenthesis as items. The loop prints A with everything below it, then B, then
    // the parenthesis.
    open(this);
    while (depth > 0) {
        // Fetched anew on each turn, since open() may grow writers and thereby move them; w must
        // not be used after that call.
        const DumpWriter &w = writers[depth - 1];
        // All items of this node are printed. Its writer stays in the list, ready for the next
        // node on this level.
        if (next[depth - 1] == w.items().size()) {
            --depth;
            continue;
        }
        // The index moves on before the child is opened, so the walk resumes behind the child when
        // it returns to this level.
        const DumpWriter::Item item = w.items()[next[depth - 1]++];
        if (item.child) {
            buffer.append(reinterpret_cast<const char16_t *>(item.prefix.utf16()), size_t(item.prefix.size()));
            open(item.child);
        } else {
            // Text items are offsets into the writer's own text. Nodes further down use other
            // writers, so these offsets still hold after a child has been printed.
            buffer.append(w.buffer(), size_t(item.start), size_t(item.end - item.start));
        }
    }
    return QString::fromUtf16(buffer.data(), qsizetype(buffer.size()));
}

NodeList MathNode::children() const
{
    NodeList out;
    for (const auto &[name, child] : nodeSlots()) {
        // Null slots are dropped, so an index into this list is not an index into nodeSlots().
        if (child)
            out.append(child);
    }
    return out;
}

// ------------------------------------------------------------ node classes

QString RowNode::kind() const { return QStringLiteral("row"); }
Props RowNode::props() const { return {{QStringLiteral("braced"), braced}, {QStringLiteral("incomplete"), incomplete}}; }
Slots RowNode::nodeSlots() const
{
    Slots out;
    // Null nodes keep their slot here; children() and the dump skip them.
    out.reserve(nodes.size());
    for (const NodePtr &n : nodes)
        out.append({QString(), n});
    return out;
}

// Gives the same text as the general form, but picks the head from constants instead of building
// property and slot lists. A change to props() has to be repeated here.
void RowNode::_dump(DumpWriter &out) const
{
    out.text(braced ? (incomplete ? u"(row braced incomplete" : u"(row braced")
                    : (incomplete ? u"(row incomplete" : u"(row"));
    for (const NodePtr &n : nodes) {
        if (n)
            out.child(u" ", n.get());
    }
    out.text(u")");
}

QString SymbolNode::kind() const { return QStringLiteral("sym"); }
// Writes by hand what the general form would make of props(), in the same order: text, atom, cmd,
// variant. Keep the two in step.
void SymbolNode::_dump(DumpWriter &out) const
{
    out.text(u"(sym text=");
    out.quoted(text);
    out.text(u" atom=\"");
    // Names from the atom table hold no quote or backslash, so plain quotes around them are
    // enough.
    out.text(enumName(atom));
    out.text(u"\"");
    if (cmd) {
        out.text(u" cmd=");
        out.quoted(*cmd);
    }
    if (variant)
        out.text(u" variant");
    out.text(u")");
}
Props SymbolNode::props() const
{
    return {{QStringLiteral("text"), text},
            {QStringLiteral("atom"), enumName(atom)},
            {QStringLiteral("cmd"), latex::text(cmd)},
            {QStringLiteral("variant"), variant}};
}

QString TextNode::kind() const { return QStringLiteral("text"); }
// The text is shown even when empty, as text="".
Props TextNode::props() const { return {{QStringLiteral("text"), text}}; }

QString SpaceNode::kind() const { return QStringLiteral("space"); }
Props SpaceNode::props() const
{
    // A fixed space leaves out its kind, so kind appears just for the interword and nonBreaking
    // sorts.
    return {{QStringLiteral("width"), dim(width)},
            {QStringLiteral("kind"), spaceKind == SpaceKind::fixed ? PropValue() : PropValue(enumName(spaceKind))},
            {QStringLiteral("cmd"), latex::text(cmd)}};
}

QString RuleNode::kind() const { return QStringLiteral("rule"); }
Props RuleNode::props() const
{
    return {{QStringLiteral("width"), width}, {QStringLiteral("height"), height}, {QStringLiteral("shift"), shift}};
}

QString VerbNode::kind() const { return QStringLiteral("verb"); }
Props VerbNode::props() const { return {{QStringLiteral("text"), text}, {QStringLiteral("starred"), starred}}; }

QString GraphicsNode::kind() const { return QStringLiteral("graphics"); }
Props GraphicsNode::props() const
{
    return {{QStringLiteral("src"), src},
            {QStringLiteral("width"), dim(width)},
            {QStringLiteral("height"), dim(height)},
            {QStringLiteral("totalheight"), dim(totalheight)},
            {QStringLiteral("alt"), latex::text(alt)}};
}

QString FracNode::kind() const { return QStringLiteral("frac"); }
Props FracNode::props() const
{
    // The flag is turned round so that an ordinary fraction with a bar stays silent and one
    // without it shows nobar.
    return {{QStringLiteral("nobar"), !hasBar},
            {QStringLiteral("bar"), dim(bar)},
            {QStringLiteral("left"), latex::text(left)},
            {QStringLiteral("right"), latex::text(right)},
            {QStringLiteral("style"), style ? PropValue(enumName(*style)) : PropValue()},
            {QStringLiteral("continued"), continued},
            {QStringLiteral("align"), latex::text(align)}};
}
Slots FracNode::nodeSlots() const { return {{QStringLiteral("num"), num}, {QStringLiteral("den"), den}}; }

QString ScriptsNode::kind() const { return QStringLiteral("scripts"); }
void ScriptsNode::_dump(DumpWriter &out) const
{
    out.text(u"(scripts");
    // The lengths are counted by hand and must match the literals: " presub:" has 8 characters
    // with its space and colon, " base:" has 6. The order and the names follow nodeSlots(). The
    // array holds addresses of the members, which avoids copying the shared pointers.
    const std::pair<QStringView, const NodePtr *> parts[] = {{QStringView(u" presub:", 8), &presub},
                                                             {QStringView(u" presup:", 8), &presup},
                                                             {QStringView(u" base:", 6), &base},
                                                             {QStringView(u" sub:", 5), &sub},
                                                             {QStringView(u" sup:", 5), &sup}};
    for (const auto &[name, child] : parts) {
        if (*child)
            out.child(name, child->get());
    }
    out.text(u")");
}
Slots ScriptsNode::nodeSlots() const
{
    return {{QStringLiteral("presub"), presub},
            {QStringLiteral("presup"), presup},
            {QStringLiteral("base"), base},
            {QStringLiteral("sub"), sub},
            {QStringLiteral("sup"), sup}};
}

QString SqrtNode::kind() const { return QStringLiteral("sqrt"); }
// A root without an index has a null first slot, and the dump then shows body alone.
Slots SqrtNode::nodeSlots() const { return {{QStringLiteral("index"), index}, {QStringLiteral("body"), body}}; }

QString OpNode::kind() const { return QStringLiteral("op"); }
Props OpNode::props() const
{
    // autoLimits is the silent default here. The smash member is not listed, so the dump does not
    // tell a smashed operator from a plain one.
    return {{QStringLiteral("symbol"), symbol},
            {QStringLiteral("defaultLimits"), defaultLimits},
            {QStringLiteral("limits"), limits == LimitsMode::autoLimits ? PropValue() : PropValue(enumName(limits))},
            {QStringLiteral("cmd"), latex::text(cmd)}};
}
Slots OpNode::nodeSlots() const { return {{QString(), body}}; }
// Builds a changed copy, since nodes are shared as const; the body is shared and not cloned. The
// copy takes the span s, whereas withSmashedLimits keeps the span of this node. A new field of
// OpNode has to be passed on in both methods, or the copies lose it.
std::shared_ptr<const OpNode> OpNode::withLimits(LimitsMode mode, SourceSpan s) const
{
    return std::make_shared<OpNode>(s, body, symbol, defaultLimits, mode, cmd, smash);
}
std::shared_ptr<const OpNode> OpNode::withSmashedLimits(const QString &sides) const
{
    return std::make_shared<OpNode>(span, body, symbol, defaultLimits, limits, cmd, sides);
}

QString LeftRightNode::kind() const { return QStringLiteral("leftright"); }
Props LeftRightNode::props() const
{
    return {{QStringLiteral("left"), left}, {QStringLiteral("right"), right}, {QStringLiteral("incomplete"), incomplete}};
}
Slots LeftRightNode::nodeSlots() const { return {{QString(), body}}; }

QString MiddleNode::kind() const { return QStringLiteral("middle"); }
Props MiddleNode::props() const { return {{QStringLiteral("delim"), delim}}; }

QString DelimSizeNode::kind() const { return QStringLiteral("delimsize"); }
Props DelimSizeNode::props() const
{
    // The size is converted to qint64, the integer type that a PropValue holds.
    return {{QStringLiteral("delim"), delim}, {QStringLiteral("size"), qint64(size)}, {QStringLiteral("atom"), enumName(atom)}};
}

QString AccentNode::kind() const { return QStringLiteral("accent"); }
Props AccentNode::props() const
{
    // A skew of 0 is left out, so the property shows only for accents that are shifted.
    return {{QStringLiteral("accent"), accent},
            {QStringLiteral("stretchy"), stretchy},
            {QStringLiteral("under"), under},
            {QStringLiteral("cmd"), latex::text(cmd)},
            {QStringLiteral("skew"), nonZero(skew)}};
}
Slots AccentNode::nodeSlots() const { return {{QString(), base}}; }

// The direction goes into the kind and not into a property, so one class answers with two names;
// code that looks for a kind has to know both.
QString LineNode::kind() const { return over ? QStringLiteral("overline") : QStringLiteral("underline"); }
Slots LineNode::nodeSlots() const { return {{QString(), body}}; }

QString BraceNode::kind() const { return QStringLiteral("brace"); }
Props BraceNode::props() const { return {{QStringLiteral("brace"), brace}, {QStringLiteral("over"), over}}; }
Slots BraceNode::nodeSlots() const { return {{QString(), body}}; }

QString OverUnderNode::kind() const { return QStringLiteral("overunder"); }
Props OverUnderNode::props() const { return {{QStringLiteral("atom"), atom ? PropValue(enumName(*atom)) : PropValue()}}; }
Slots OverUnderNode::nodeSlots() const
{
    return {{QStringLiteral("over"), over}, {QStringLiteral("base"), base}, {QStringLiteral("under"), under}};
}

QString ExtArrowNode::kind() const { return QStringLiteral("xarrow"); }
Props ExtArrowNode::props() const { return {{QStringLiteral("cmd"), cmd}}; }
Slots ExtArrowNode::nodeSlots() const { return {{QStringLiteral("above"), above}, {QStringLiteral("below"), below}}; }

QString EncloseNode::kind() const { return QStringLiteral("enclose"); }
Props EncloseNode::props() const
{
    QStringList names(notation.begin(), notation.end());
    // Sorting makes the text independent of the order in which the container yields its entries: b
    // and a read "a,b" either way.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a < b; });
    return {{QStringLiteral("notation"), names.join(u',')},
            {QStringLiteral("bg"), colour(bg)},
            {QStringLiteral("border"), colour(border)},
            {QStringLiteral("cmd"), cmd},
            {QStringLiteral("pad"), dim(pad)},
            {QStringLiteral("rule"), dim(rule)}};
}
Slots EncloseNode::nodeSlots() const { return {{QString(), body}, {QStringLiteral("to"), to}}; }

QString PhantomNode::kind() const { return QStringLiteral("phantom"); }
Props PhantomNode::props() const { return {{QStringLiteral("width"), width}, {QStringLiteral("height"), height}}; }
Slots PhantomNode::nodeSlots() const { return {{QString(), body}}; }

QString SmashNode::kind() const { return QStringLiteral("smash"); }
Props SmashNode::props() const { return {{QStringLiteral("height"), height}, {QStringLiteral("depth"), depth}}; }
Slots SmashNode::nodeSlots() const { return {{QString(), body}}; }

QString LapNode::kind() const { return QStringLiteral("lap"); }
Props LapNode::props() const { return {{QStringLiteral("side"), side}}; }
Slots LapNode::nodeSlots() const { return {{QString(), body}}; }

QString ReflectNode::kind() const { return QStringLiteral("reflect"); }
Props ReflectNode::props() const { return {{QStringLiteral("command"), command}}; }
Slots ReflectNode::nodeSlots() const { return {{QString(), body}}; }

QString RaiseNode::kind() const { return QStringLiteral("raise"); }
Props RaiseNode::props() const
{
    // The shift is written even when it is zero, while the other three show up only when set to
    // something else.
    return {{QStringLiteral("shift"), shift},
            {QStringLiteral("height"), nonZero(height)},
            {QStringLiteral("depth"), nonZero(depth)},
            {QStringLiteral("width"), nonZero(width)}};
}
Slots RaiseNode::nodeSlots() const { return {{QString(), body}}; }

QString VCenterNode::kind() const { return QStringLiteral("vcenter"); }
Slots VCenterNode::nodeSlots() const { return {{QString(), body}}; }

QString StyleNode::kind() const { return QStringLiteral("style"); }
Props StyleNode::props() const
{
    // With keepStyle set the style member has no say, so it is left out and only cramped can
    // appear.
    return {{QStringLiteral("style"), keepStyle ? PropValue() : PropValue(enumName(style))},
            {QStringLiteral("cramped"), cramped}};
}
Slots StyleNode::nodeSlots() const { return {{QString(), body}}; }

QString SizeNode::kind() const { return QStringLiteral("size"); }
Props SizeNode::props() const { return {{QStringLiteral("size"), qint64(size)}}; }
Slots SizeNode::nodeSlots() const { return {{QString(), body}}; }

QString FontNode::kind() const { return QStringLiteral("font"); }
Props FontNode::props() const { return {{QStringLiteral("font"), font}}; }
Slots FontNode::nodeSlots() const { return {{QString(), body}}; }

QString ColorNode::kind() const { return QStringLiteral("color"); }
Props ColorNode::props() const { return {{QStringLiteral("color"), color}}; }
Slots ColorNode::nodeSlots() const { return {{QString(), body}}; }

QString TextGroupNode::kind() const { return QStringLiteral("textgroup"); }
Props TextGroupNode::props() const { return {{QStringLiteral("cmd"), latex::text(cmd)}}; }
Slots TextGroupNode::nodeSlots() const { return {{QString(), body}}; }

QString ClassNode::kind() const { return QStringLiteral("class"); }
Props ClassNode::props() const { return {{QStringLiteral("atom"), enumName(atom)}}; }
Slots ClassNode::nodeSlots() const { return {{QString(), body}}; }

QString MathChoiceNode::kind() const { return QStringLiteral("mathchoice"); }
Slots MathChoiceNode::nodeSlots() const
{
    return {{QStringLiteral("d"), d}, {QStringLiteral("t"), t}, {QStringLiteral("s"), s}, {QStringLiteral("ss"), ss}};
}

// ---------------------------------------------------------------- columns

std::shared_ptr<const AlignColumn> AlignColumn::withCode(std::optional<QString> b, std::optional<QString> a) const
{
    // An absent argument keeps the present code, while an empty string counts as given and
    // replaces it. Code that is already set cannot be made absent this way.
    return std::make_shared<AlignColumn>(type, width, b ? b : before, a ? a : after);
}

bool AlignColumn::isMathColumn() const
{
    // Blanks around the dollar are ignored, but any further code is not: a before part of
    // $\displaystyle makes this false even with a closing $ behind.
    return before && after && before->trimmed() == QLatin1String("$") && after->trimmed() == QLatin1String("$");
}

QString AlignColumn::lineAlign() const
{
    // The tests run in a fixed order and the first hit wins, so code with both \centering and
    // \raggedright gives c whichever comes last in it. Absent code is treated as empty and gives
    // j.
    const QString b = before.value_or(QString());
    if (b.contains(QLatin1String("\\centering")))
        return QStringLiteral("c");
    // Ragged on the left means flush on the right, hence r here and l for \raggedright.
    if (b.contains(QLatin1String("\\raggedleft")))
        return QStringLiteral("r");
    if (b.contains(QLatin1String("\\raggedright")))
        return QStringLiteral("l");
    return QStringLiteral("j");
}

// Puts the parts back in the order of a column specification. Code \bf before a column of type c
// reads >{\bf}c, and a width follows the type in braces.
QString AlignColumn::toString() const
{
    QString out;
    if (before)
        out += QStringLiteral(">{") + *before + u'}';
    out += type;
    if (width)
        out += u'{' + width->toString() + u'}';
    if (after)
        out += QStringLiteral("<{") + *after + u'}';
    return out;
}

QString SpacerColumn::toString() const
{
    // Runs a full dump of its own for the content, which must not be null. In an array this text
    // becomes part of the cols property; the spacer's nodes are not among the array's slots, so
    // children() does not reach them.
    return QStringLiteral("@{") + content->dump() + u'}';
}

QString SeparatorColumn::toString() const
{
    return style == LineStyle::solid ? QStringLiteral("|") : QStringLiteral(":");
}

QString HLine::toString() const
{
    // Both ends are needed; with just one of them the line counts as a full one.
    const bool ranged = from && to;
    const QString range = ranged ? QString::number(*from) + u'-' + QString::number(*to) : QString();
    if (!rule) {
        // A range on columns 2 to 3 reads cline2-3, and the line style is not shown in that case.
        if (ranged)
            return QStringLiteral("cline") + range;
        return style == LineStyle::solid ? QStringLiteral("hline") : QStringLiteral("hdashline");
    }
    // Drops the first character, the backslash of a command name: \cmidrule over columns 2 to 3
    // reads cmidrule2-3.
    return rule->mid(1) + range;
}

// ----------------------------------------------------------------- arrays

QString ArrayNode::kind() const { return QStringLiteral("array"); }
Props ArrayNode::props() const
{
    // The column texts are strung together without a separator, so two c columns with a solid line
    // between them read c|c.
    QString cols;
    for (const ColumnPtr &c : f.cols)
        cols += c->toString();
    return {{QStringLiteral("env"), f.env},
            {QStringLiteral("kind"), enumName(f.arrayKind)},
            {QStringLiteral("cols"), f.cols.isEmpty() ? PropValue() : PropValue(cols)},
            {QStringLiteral("left"), text(f.left)},
            {QStringLiteral("right"), text(f.right)},
            {QStringLiteral("style"), f.style ? PropValue(enumName(*f.style)) : PropValue()},
            {QStringLiteral("stretch"), f.stretch ? PropValue(*f.stretch) : PropValue()},
            {QStringLiteral("incomplete"), f.incomplete},
            {QStringLiteral("container"), text(f.container)},
            {QStringLiteral("pos"), text(f.pos)},
            {QStringLiteral("colsep"), dim(f.colsep)},
            {QStringLiteral("jot"), dim(f.jot)}};
}
Slots ArrayNode::nodeSlots() const
{
    // Cells are named r0c0, r0c1 and so on, and a row's tag follows its cells as r0tag. A null
    // cell keeps its slot, while a missing tag adds none. Lines and gaps are not nodes and appear
    // just in the dump.
    Slots out;
    for (qsizetype i = 0; i < f.rows.size(); ++i) {
        const ArrayRow &row = f.rows[i];
        const QString prefix = QStringLiteral("r") + QString::number(i);
        for (qsizetype j = 0; j < row.cells.size(); ++j)
            out.append({prefix + u'c' + QString::number(j), row.cells[j]});
        if (row.tag)
            out.append({prefix + QStringLiteral("tag"), row.tag});
    }
    return out;
}
// Groups the cells in (tr ...) per row instead of naming them by slot. What belongs to the row
// itself, such as the lines above it, the gap and the label, goes into the head before the first
// cell.
void ArrayNode::_dump(DumpWriter &out) const
{
    out.text(QStringLiteral("(array"));
    out.props(props());
    for (const ArrayRow &row : f.rows) {
        QString head = QStringLiteral(" (tr");
        for (const HLine &h : row.hlines)
            head += u' ' + h.toString();
        if (row.gap)
            head += QStringLiteral(" gap=") + row.gap->toString();
        if (row.numbered)
            head += QStringLiteral(" numbered");
        if (row.label)
            head += QStringLiteral(" label=\"") + *row.label + u'"';
        out.text(head);
        for (const NodePtr &cell : row.cells) {
            out.text(QStringLiteral(" "));
            out.child(cell.get());
        }
        if (row.tag) {
            out.text(QStringLiteral(" tag:"));
            // The tag is written in the general form.
            out.child(row.tag.get());
        }
        out.text(QStringLiteral(")"));
    }
    // Lines below the last row belong to no row, so they are written after the last (tr ...) and
    // before the closing parenthesis.
    QString tail;
    for (const HLine &h : f.hlinesAfter)
        tail += u' ' + h.toString();
    out.text(tail + u')');
}

QString MultiColumnNode::kind() const { return QStringLiteral("multicolumn"); }
Props MultiColumnNode::props() const
{
    QString text;
    for (const ColumnPtr &c : cols)
        text += c->toString();
    // Unlike in ArrayNode, an empty column list is still written, as cols="".
    return {{QStringLiteral("count"), qint64(count)}, {QStringLiteral("cols"), text}};
}
Slots MultiColumnNode::nodeSlots() const { return {{QString(), body}}; }

QString MultiRowNode::kind() const { return QStringLiteral("multirow"); }
Props MultiRowNode::props() const
{
    // width and move are turned into strings first and therefore appear in quotes, while lengths
    // passed through dim() elsewhere appear bare.
    return {{QStringLiteral("count"), qint64(count)},
            {QStringLiteral("pos"), text(pos)},
            {QStringLiteral("width"), width ? PropValue(width->toString()) : PropValue()},
            {QStringLiteral("move"), move ? PropValue(move->toString()) : PropValue()}};
}
Slots MultiRowNode::nodeSlots() const { return {{QString(), body}}; }

QString CellColorNode::kind() const { return QStringLiteral("cellcolor"); }
Props CellColorNode::props() const { return {{QStringLiteral("color"), color}, {QStringLiteral("row"), row}}; }

QString CdArrowNode::kind() const { return QStringLiteral("cdarrow"); }
Props CdArrowNode::props() const { return {{QStringLiteral("dir"), dir}}; }
Slots CdArrowNode::nodeSlots() const { return {{QStringLiteral("a"), a}, {QStringLiteral("b"), b}}; }

QString TagNode::kind() const { return QStringLiteral("tag"); }
Props TagNode::props() const { return {{QStringLiteral("starred"), starred}, {QStringLiteral("left"), left}}; }
Slots TagNode::nodeSlots() const { return {{QString(), body}}; }

QString RefNode::kind() const { return QStringLiteral("ref"); }
Props RefNode::props() const { return {{QStringLiteral("name"), name}, {QStringLiteral("eq"), eq}}; }

QString LinkNode::kind() const { return QStringLiteral("link"); }
Props LinkNode::props() const { return {{QStringLiteral("url"), url}}; }
Slots LinkNode::nodeSlots() const { return {{QString(), body}}; }

QString HtmlNode::kind() const { return QStringLiteral("html"); }
Props HtmlNode::props() const { return {{QStringLiteral("attr"), attr}, {QStringLiteral("value"), value}}; }
Slots HtmlNode::nodeSlots() const { return {{QString(), body}}; }

QString LineBreakNode::kind() const { return QStringLiteral("newline"); }
// A break without a gap dumps as plain (newline).
Props LineBreakNode::props() const { return {{QStringLiteral("gap"), dim(gap)}}; }

QString BreakNode::kind() const { return QStringLiteral("break"); }
Props BreakNode::props() const { return {{QStringLiteral("penalty"), penalty}, {QStringLiteral("cmd"), cmd}}; }

QString ErrorNode::kind() const { return QStringLiteral("error"); }
Props ErrorNode::props() const { return {{QStringLiteral("code"), code}, {QStringLiteral("raw"), raw}}; }

QString IncompleteNode::kind() const { return QStringLiteral("incomplete"); }
Props IncompleteNode::props() const
{
    // With no partial text the node dumps as plain (incomplete), not with an empty partial="".
    return {{QStringLiteral("partial"), partial.isEmpty() ? PropValue() : PropValue(partial)}};
}

} // namespace ivra::latex
