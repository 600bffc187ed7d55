/*
 * Gives each formula construct its own node class and the means to inspect and print it. Children
 * are built first and handed to the parent's constructor, since node fields are const and can't be
 * filled in afterwards. Readers get from a NodePtr to the concrete class with nodeAs, which
 * compares the NodeClass tag, or stay generic through kind(), props() and nodeSlots(). For a dump,
 * each node's _dump hands its text and children to a DumpWriter. Columns, rules and rows of an
 * array are values outside the node hierarchy, owned by ArrayNode and MultiColumnNode.
 */
#pragma once

// The syntax tree of a formula: immutable nodes with a source span, a kind,
// ordered props and named slots, and the text dump every node writes of
// itself.  Nodes are shared read-only through NodePtr; there are no parent
// pointers.  Walks over the tree (the dump, node identifiers) use explicit
// stacks, so no tree depth can exhaust the call stack.

#include "ivra_latex/src/ast/values.h"
#include "ivra_latex/src/macros/mode.h"
#include "ivra_latex/src/source/span.h"
#include "ivra_latex/src/symbols/atom_type.h"

#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ivra::latex {

enum class MathStyle { display, text, script, scriptScript };
// Some value names occur in more than one enum, such as script here and in MathStyle. The bare
// name from enumName can't tell them apart; toString can, since it gives "MathVariant.script" for
// one and "MathStyle.script" for the other.
enum class MathVariant {
    normal, italic, bold, boldItalic, script, boldScript, fraktur, boldFraktur, doubleStruck, sans, sansBold,
    sansItalic, sansBoldItalic, monospace, doubleStruckItalic
};
// The first value can't be called auto, which is a C++ keyword, so its name in code (autoLimits)
// differs from the name enumName gives it.
enum class LimitsMode { autoLimits, limits, noLimits, displayLimits };
enum class SpaceKind { fixed, interword, nonBreaking };
// These all share the one class ArrayNode, so a test with nodeAs<ArrayNode> matches every one of
// them and Fields::arrayKind has to be read to tell them apart.
enum class ArrayKind { array, matrix, cases, aligned, gathered, equation, multline, cd, substack };
enum class LineStyle { solid, dashed };
enum class IncompleteStyle { hide };

// The bare value name ("rel", "scriptScript", "auto").
QString enumName(AtomType v);
QString enumName(MathStyle v);
QString enumName(MathVariant v);
QString enumName(LimitsMode v);
QString enumName(SpaceKind v);
QString enumName(ArrayKind v);
QString enumName(LineStyle v);
QString enumName(Mode v);
QString enumName(IncompleteStyle v);
// The text form: type name, ".", value name ("AtomType.rel").
QString toString(AtomType v);
QString toString(MathStyle v);
QString toString(MathVariant v);
QString toString(LimitsMode v);
QString toString(SpaceKind v);
QString toString(ArrayKind v);
QString toString(LineStyle v);
QString toString(Mode v);
QString toString(IncompleteStyle v);

// Declared ahead because NodePtr, Slots and DumpWriter name the class before its definition; they
// only need pointers to it here.
class MathNode;
using NodePtr = std::shared_ptr<const MathNode>;
using NodeList = QList<NodePtr>;

// A prop value: none, flag, integer, real, text, dimension or colour.
using PropValue = std::variant<std::monostate, bool, qint64, double, QString, Dimension, LatexColor>;
using Props = QList<std::pair<QString, PropValue>>;
using Slots = QList<std::pair<QString, NodePtr>>;

// The pieces of one node's dump: literal text and children, in order.  The
// dump driver writes them with an explicit stack, reusing one writer per
// level, so that a dump allocates little beyond its result.
class DumpWriter {
public:
    // Without a target, text goes to the writer's own buffer from the start, until reset()
    // supplies a target.
    DumpWriter() = default;
    // Text goes straight into `out` until the first child; after it, text
    // waits in the writer's own buffer for the child to be written.
    explicit DumpWriter(std::u16string *out) : m_out(out) {}

    // A literal: its length is known, not searched for.
    template <size_t N>
    void text(const char16_t (&literal)[N])
    {
        // N counts the closing zero of the literal, which must not reach the output: u"Row" has N
        // = 4 and gives a view of 3 units.
        text(QStringView(literal, qsizetype(N - 1)));
    }
    void text(QStringView t)
    {
        // The size is passed along because a view needn't end in a zero. Writing here is only
        // right while no child is pending, which is why child() clears m_out.
        if (m_out)
            m_out->append(reinterpret_cast<const char16_t *>(t.utf16()), size_t(t.size()));
        else
            bufferText(t);
    }
    // The text between double quotes, as quote() writes it.
    void quoted(QStringView t);
    // Queues the child without writing it. The pointer is borrowed, so the node must stay alive
    // until the dump has dealt with the item; children held by the node being dumped do.
    void child(const MathNode *node)
    {
        // The child's own text has to come before whatever this node writes next. If later text
        // still went to the result, text("("), child(a), text(")") would put both brackets ahead
        // of the child; with the target cleared, only "(" goes out at once and ")" waits in the
        // buffer.
        m_out = nullptr;
        // The offsets are left at 0 because a child item has no text in the buffer; its prefix is
        // a view kept in the item itself.
        m_items.push_back({node, 0, 0, {}});
    }
    // A child written after `prefix`, a text that outlives the dump (a
    // literal).
    template <size_t N>
    void child(const char16_t (&prefix)[N], const MathNode *node)
    {
        // As with text(), the closing zero of the literal is cut off by N - 1.
        child(QStringView(prefix, qsizetype(N - 1)), node);
    }
    // Only the view is stored, not the characters. A prefix taken from a temporary QString would
    // dangle by the time the item is written, so pass a literal or a string that lives as long as
    // the dump.
    void child(QStringView prefix, const MathNode *node)
    {
        m_out = nullptr;
        m_items.push_back({node, 0, 0, prefix});
    }
    // " key", " key=value" or nothing, as the general form writes props.
    void props(const Props &props);

    // A child after its prefix, or the text between two offsets of buffer().
    struct Item {
        const MathNode *child;
        // Offsets and not pointers, because the buffer may move in memory when it grows, while
        // positions in it stay right.
        qsizetype start, end;
        QStringView prefix;
    };
    // Both this reference and the one from buffer() show the writer's live state: reset() empties
    // them, and further writes may move their contents. Read them together, since text items are
    // offsets into that buffer.
    const std::vector<Item> &items() const { return m_items; }
    const std::u16string &buffer() const { return m_text; }
    // Makes the writer ready for another node. Anything still wanted from items() or buffer() must
    // have been used before, as both are emptied here, and any Item copied out earlier loses the
    // text its offsets refer to.
    void reset(std::u16string *out)
    {
        // Clearing a vector leaves its capacity in place, so a reused writer soon stops allocating
        // for its items too.
        m_items.clear();
        m_text.resize(0);  // keeps the buffer for the next node
        // Needed for each node, because the previous one's first child() set the target to null;
        // without it all text would go to the buffer.
        m_out = out;
    }

    // A text written between double quotes, backslashes doubled, then
    // quotes escaped.
    static QString quote(const QString &text);
    static QString valueText(const PropValue &value);

private:
    // Where text belongs at this moment: the result before the first child, the own buffer after
    // it. Ask again after child(), since the answer changes there.
    std::u16string &target() { return m_out ? *m_out : m_text; }
    void closeText(qsizetype start);
    void bufferText(QStringView t);

    // Plain UTF-16 buffers: many small appends cost less there than in a
    // QString.
    std::u16string *m_out = nullptr;
    // One buffer serves all text written after the first child. The pieces lie in it one after
    // another, and the items say which stretch belongs between which children.
    std::u16string m_text;
    std::vector<Item> m_items;
};

// Which class a node is, for quick tests without a dynamic cast.
enum class NodeClass {
    // A class derived from MathNode needs a value of its own here. nodeAs casts on the strength of
    // this tag alone, so two classes sharing a value would be cast to each other without a
    // warning. A few values differ from the class name where that would be a keyword: mathClass
    // for ClassNode and breakHint for BreakNode.
    row, symbol, text, space, rule, verb, graphics, frac, scripts, sqrt, op, leftRight, middle, delimSize, accent,
    line, brace, overUnder, extArrow, enclose, phantom, smash, lap, reflect, raise, vcenter, style, size, font, color,
    textGroup, mathClass, mathChoice, array, multiColumn, multiRow, cellColor, cdArrow, tag, ref, link, html,
    lineBreak, breakHint, error, incomplete, diagram, proofTree
};

// Base of the nodes. A derived class passes its kClass up to the constructor, must define kind(),
// and overrides props() and nodeSlots() only if it has something to report there.
class MathNode {
public:
    virtual ~MathNode() = default;
    // Nodes are passed around by pointer and never copied. A changed node is a new object that may
    // share the old one's children, which is possible because nobody can alter them.
    MathNode(const MathNode &) = delete;
    MathNode &operator=(const MathNode &) = delete;

    const SourceSpan span;
    // Fixed at construction and equal to kClass of the concrete class; nodeAs depends on that
    // match.
    const NodeClass nodeClass;

    virtual QString kind() const = 0;
    // The empty list is the right answer for a node without properties, such as ScriptsNode or
    // VCenterNode, so those don't override it.
    virtual Props props() const { return {}; }
    // The named slots ("slots" is a keyword of Qt).
    virtual Slots nodeSlots() const { return {}; }
    // The non-none slot children, in slot order.
    NodeList children() const;

    QString dump() const;
    QString toString() const { return dump(); }

    // The per-class writing step; the general form unless overridden.
    virtual void _dump(DumpWriter &out) const;

protected:
    // Protected, so that only derived classes can pick the tag. The arguments come in the opposite
    // order to the fields, tag first and span second.
    MathNode(NodeClass c, SourceSpan s) : span(s), nodeClass(c) {}
};

// Returns null both for a null node and for a node of another class, so a single test of the
// result covers both. The tag check is what makes the static_cast valid. T must be a concrete
// class, since MathNode itself has no kClass. The result is borrowed: it is good only while some
// NodePtr keeps the node alive.
template <typename T>
const T *nodeAs(const NodePtr &node)
{
    return node && node->nodeClass == T::kClass ? static_cast<const T *>(node.get()) : nullptr;
}
// The same for a bare pointer, such as the child of a DumpWriter::Item; it neither takes nor
// extends ownership.
template <typename T>
const T *nodeAs(const MathNode *node)
{
    return node && node->nodeClass == T::kClass ? static_cast<const T *>(node) : nullptr;
}

// Supplies the two members that tie a class to its tag. It also opens a public section that stays
// open, so the constructor and fields written after it are public without saying so. kind() is
// only declared, and each class using the macro needs its own definition.
#define IVRA_NODE(Name, Class)                                                                                        \
public:                                                                                                               \
    static constexpr NodeClass kClass = NodeClass::Class;                                                            \
    QString kind() const override;

// A sequence of nodes, and the body type that several other classes ask for. LeftRightNode,
// TagNode and SpacerColumn demand it in their types, while StyleNode, SizeNode and TextGroupNode
// take any NodePtr and only note it beside the field.
class RowNode final : public MathNode {
    IVRA_NODE(RowNode, row)
    RowNode(SourceSpan s, NodeList nodes, bool braced = false, bool incomplete = false)
        : MathNode(kClass, s), nodes(std::move(nodes)), braced(braced), incomplete(incomplete)
    {
    }
    // In the initializer list, the name inside the parentheses is the parameter and the one
    // outside is this field. The same pattern recurs in the classes below: pass a copy if you
    // still need the argument, or move it in to save one.
    const NodeList nodes;
    const bool braced;
    const bool incomplete;
    // The properties reach the outside by two routes, this list and the hand-written _dump below.
    // Change both together, or the dump will disagree with what props() reports.
    Props props() const override;
    Slots nodeSlots() const override;
    // The general form, written without building props and slots.
    void _dump(DumpWriter &out) const override;
};

// A leaf: it has no slots, and children() is empty for it.
class SymbolNode final : public MathNode {
    IVRA_NODE(SymbolNode, symbol)
    SymbolNode(SourceSpan s, QString text, AtomType atom, std::optional<QString> cmd = std::nullopt,
               bool variant = false)
        : MathNode(kClass, s), text(std::move(text)), atom(atom), cmd(std::move(cmd)), variant(variant)
    {
    }
    const QString text;
    const AtomType atom;
    // None and an empty string are different states here, as in the other optional text fields;
    // test for presence before reading the value.
    const std::optional<QString> cmd;
    const bool variant;
    Props props() const override;
    // Symbols are dumped by this override and not by the general form, so a new property has to be
    // considered here as well as in props().
    void _dump(DumpWriter &out) const override;
};

class TextNode final : public MathNode {
    IVRA_NODE(TextNode, text)
    TextNode(SourceSpan s, QString text) : MathNode(kClass, s), text(std::move(text)) {}
    const QString text;
    Props props() const override;
};

class SpaceNode final : public MathNode {
    IVRA_NODE(SpaceNode, space)
    SpaceNode(SourceSpan s, std::optional<Dimension> width, SpaceKind spaceKind,
              std::optional<QString> cmd = std::nullopt)
        : MathNode(kClass, s), width(width), spaceKind(spaceKind), cmd(std::move(cmd))
    {
    }
    // None for interword spaces, whose width the layout chooses.
    const std::optional<Dimension> width;
    // Called spaceKind because kind() is already taken by the base class, which uses it for the
    // name of the node type.
    const SpaceKind spaceKind;
    const std::optional<QString> cmd;
    Props props() const override;
};

class RuleNode final : public MathNode {
    IVRA_NODE(RuleNode, rule)
    RuleNode(SourceSpan s, Dimension width, Dimension height, Dimension shift)
        : MathNode(kClass, s), width(width), height(height), shift(shift)
    {
    }
    // All three are of one type and are passed in this order; a swapped pair of arguments compiles
    // without complaint.
    const Dimension width, height, shift;
    Props props() const override;
};

class VerbNode final : public MathNode {
    IVRA_NODE(VerbNode, verb)
    VerbNode(SourceSpan s, QString text, bool starred) : MathNode(kClass, s), text(std::move(text)), starred(starred) {}
    const QString text;
    const bool starred;
    Props props() const override;
};

class GraphicsNode final : public MathNode {
    IVRA_NODE(GraphicsNode, graphics)
    GraphicsNode(SourceSpan s, QString src, std::optional<Dimension> width, std::optional<Dimension> height,
                 std::optional<Dimension> totalheight, std::optional<QString> alt)
        : MathNode(kClass, s), src(std::move(src)), width(width), height(height), totalheight(totalheight),
          alt(std::move(alt))
    {
    }
    const QString src;
    // Each size can be given or left out independently. The constructor takes them as three
    // neighbouring arguments of the same type, so their order needs care.
    const std::optional<Dimension> width, height, totalheight;
    const std::optional<QString> alt;
    Props props() const override;
};

// The constructor's defaults describe the plain fraction: with only num and den given, hasBar is
// true, bar, left, right, style and align are none, and continued is false.
class FracNode final : public MathNode {
    IVRA_NODE(FracNode, frac)
    FracNode(SourceSpan s, NodePtr num, NodePtr den, bool hasBar = true, std::optional<Dimension> bar = std::nullopt,
             std::optional<QString> left = std::nullopt, std::optional<QString> right = std::nullopt,
             std::optional<MathStyle> style = std::nullopt, bool continued = false,
             std::optional<QString> align = std::nullopt)
        : MathNode(kClass, s), num(std::move(num)), den(std::move(den)), hasBar(hasBar), bar(bar),
          left(std::move(left)), right(std::move(right)), style(style), continued(continued), align(std::move(align))
    {
    }
    const NodePtr num, den;
    // Whether there is a bar is kept apart from its thickness. A true value with no bar dimension
    // means a bar whose thickness wasn't specified, so an empty bar must not be read as "no bar".
    const bool hasBar;
    const std::optional<Dimension> bar;
    const std::optional<QString> left, right;
    const std::optional<MathStyle> style;
    const bool continued;
    const std::optional<QString> align;
    Props props() const override;
    Slots nodeSlots() const override;
};

class ScriptsNode final : public MathNode {
    IVRA_NODE(ScriptsNode, scripts)
    ScriptsNode(SourceSpan s, NodePtr base, NodePtr sub, NodePtr sup, NodePtr presub = nullptr,
                NodePtr presup = nullptr)
        : MathNode(kClass, s), base(std::move(base)), sub(std::move(sub)), sup(std::move(sup)),
          presub(std::move(presub)), presup(std::move(presup))
    {
    }
    // A null pointer stands for an absent script, as the defaults of presub and presup show. The
    // constructor takes all five in this order, sub before sup, and the compiler can't catch a
    // mix-up as they share a type.
    const NodePtr base, sub, sup, presub, presup;
    Slots nodeSlots() const override;
    void _dump(DumpWriter &out) const override;
};

class SqrtNode final : public MathNode {
    IVRA_NODE(SqrtNode, sqrt)
    SqrtNode(SourceSpan s, NodePtr body, NodePtr index = nullptr)
        : MathNode(kClass, s), body(std::move(body)), index(std::move(index))
    {
    }
    // The index is null unless one is passed, so check it before following it.
    const NodePtr body, index;
    Slots nodeSlots() const override;
};

class OpNode final : public MathNode {
    IVRA_NODE(OpNode, op)
    OpNode(SourceSpan s, NodePtr body, bool symbol, bool defaultLimits, LimitsMode limits = LimitsMode::autoLimits,
           std::optional<QString> cmd = std::nullopt, std::optional<QString> smash = std::nullopt)
        : MathNode(kClass, s), body(std::move(body)), symbol(symbol), defaultLimits(defaultLimits), limits(limits),
          cmd(std::move(cmd)), smash(std::move(smash))
    {
    }
    const NodePtr body;
    const bool symbol;
    const bool defaultLimits;
    // Stays autoLimits unless the creator chooses otherwise; defaultLimits is a separate flag that
    // is always given, so the two can disagree and both have to be looked at.
    const LimitsMode limits;
    const std::optional<QString> cmd;
    const std::optional<QString> smash;
    // Const fields rule out a change in place, so the outcome is handed back as a node pointer.
    // Others holding this node see no difference, and the caller must put the returned one in the
    // tree. The span argument allows the result to cover other source than this node.
    std::shared_ptr<const OpNode> withLimits(LimitsMode mode, SourceSpan span) const;
    std::shared_ptr<const OpNode> withSmashedLimits(const QString &sides) const;
    Props props() const override;
    Slots nodeSlots() const override;
};

class LeftRightNode final : public MathNode {
    IVRA_NODE(LeftRightNode, leftRight)
    LeftRightNode(SourceSpan s, QString left, QString right, std::shared_ptr<const RowNode> body, bool incomplete)
        : MathNode(kClass, s), left(std::move(left)), right(std::move(right)), body(std::move(body)),
          incomplete(incomplete)
    {
    }
    // Delimiters are text and not nodes, so a walk over children() doesn't meet them.
    const QString left, right;
    // Typed as a RowNode, so its nodes can be read without going through nodeAs.
    const std::shared_ptr<const RowNode> body;
    const bool incomplete;
    Props props() const override;
    Slots nodeSlots() const override;
};

class MiddleNode final : public MathNode {
    IVRA_NODE(MiddleNode, middle)
    MiddleNode(SourceSpan s, QString delim) : MathNode(kClass, s), delim(std::move(delim)) {}
    const QString delim;
    Props props() const override;
};

class DelimSizeNode final : public MathNode {
    IVRA_NODE(DelimSizeNode, delimSize)
    DelimSizeNode(SourceSpan s, QString delim, int size, AtomType atom)
        : MathNode(kClass, s), delim(std::move(delim)), size(size), atom(atom)
    {
    }
    const QString delim;
    // A plain int, while the integer alternative of PropValue is qint64; converting explicitly
    // when building a prop leaves no doubt about which alternative is picked.
    const int size;
    const AtomType atom;
    Props props() const override;
};

class AccentNode final : public MathNode {
    IVRA_NODE(AccentNode, accent)
    AccentNode(SourceSpan s, NodePtr base, QString accent, bool stretchy, bool under,
               std::optional<QString> cmd = std::nullopt, double skew = 0)
        : MathNode(kClass, s), base(std::move(base)), accent(std::move(accent)), stretchy(stretchy), under(under),
          cmd(std::move(cmd)), skew(skew)
    {
    }
    const NodePtr base;
    const QString accent;
    // Two neighbouring flags of the same type in the constructor, stretchy first.
    const bool stretchy, under;
    const std::optional<QString> cmd;
    const double skew;
    Props props() const override;
    Slots nodeSlots() const override;
};

// Kind "overline" or "underline" by `over`.
class LineNode final : public MathNode {
public:
    // One class covers two kinds, so nodeAs<LineNode> matches both and `over` tells them apart.
    // Code that compares kind() has to expect either string.
    static constexpr NodeClass kClass = NodeClass::line;
    LineNode(SourceSpan s, NodePtr body, bool over) : MathNode(kClass, s), body(std::move(body)), over(over) {}
    const NodePtr body;
    const bool over;
    QString kind() const override;
    Slots nodeSlots() const override;
};

class BraceNode final : public MathNode {
    IVRA_NODE(BraceNode, brace)
    BraceNode(SourceSpan s, NodePtr body, QString brace, bool over)
        : MathNode(kClass, s), body(std::move(body)), brace(std::move(brace)), over(over)
    {
    }
    const NodePtr body;
    const QString brace;
    const bool over;
    Props props() const override;
    Slots nodeSlots() const override;
};

class OverUnderNode final : public MathNode {
    IVRA_NODE(OverUnderNode, overUnder)
    OverUnderNode(SourceSpan s, NodePtr base, NodePtr over, NodePtr under, std::optional<AtomType> atom = std::nullopt)
        : MathNode(kClass, s), base(std::move(base)), over(std::move(over)), under(std::move(under)), atom(atom)
    {
    }
    const NodePtr base, over, under;
    // None means that no atom type was set on this node, which differs from having set an ordinary
    // one.
    const std::optional<AtomType> atom;
    Props props() const override;
    Slots nodeSlots() const override;
};

class ExtArrowNode final : public MathNode {
    IVRA_NODE(ExtArrowNode, extArrow)
    ExtArrowNode(SourceSpan s, QString cmd, NodePtr above, NodePtr below)
        : MathNode(kClass, s), cmd(std::move(cmd)), above(std::move(above)), below(std::move(below))
    {
    }
    const QString cmd;
    const NodePtr above, below;
    Props props() const override;
    Slots nodeSlots() const override;
};

class EncloseNode final : public MathNode {
    IVRA_NODE(EncloseNode, enclose)
    // The notations are kept in the order given, each once.
    EncloseNode(SourceSpan s, NodePtr body, std::optional<Dimension> pad, std::optional<Dimension> rule,
                QStringList notation, std::optional<LatexColor> bg, std::optional<LatexColor> border, NodePtr to,
                QString cmd)
        : MathNode(kClass, s), body(std::move(body)), pad(pad), rule(rule), notation(distinct(std::move(notation))),
          bg(bg), border(border), to(std::move(to)), cmd(std::move(cmd))
    {
    }
    const NodePtr body;
    const std::optional<Dimension> pad, rule;
    // In drawing order.
    const QStringList notation;
    const std::optional<LatexColor> bg, border;
    // A second node beside the body; a walk that follows only body would miss it, so use
    // children() or nodeSlots() for generic walks.
    const NodePtr to;
    const QString cmd;
    Props props() const override;
    Slots nodeSlots() const override;

private:
    // Static, because it runs in the initializer list while the node is still under construction.
    // It takes its list by value and can edit it freely before it becomes the const field.
    static QStringList distinct(QStringList names)
    {
        // Keeps the first occurrence of each name and thereby the drawing order: box, strike, box
        // becomes box, strike. The call returns the number of names removed and not the list,
        // hence the separate return.
        names.removeDuplicates();
        return names;
    }
};

class PhantomNode final : public MathNode {
    IVRA_NODE(PhantomNode, phantom)
    PhantomNode(SourceSpan s, NodePtr body, bool width, bool height)
        : MathNode(kClass, s), body(std::move(body)), width(width), height(height)
    {
    }
    const NodePtr body;
    // The flags are independent of each other, which allows all four combinations; they are passed
    // width first, whereas SmashNode below takes height and then depth.
    const bool width, height;
    Props props() const override;
    Slots nodeSlots() const override;
};

class SmashNode final : public MathNode {
    IVRA_NODE(SmashNode, smash)
    SmashNode(SourceSpan s, NodePtr body, bool height, bool depth)
        : MathNode(kClass, s), body(std::move(body)), height(height), depth(depth)
    {
    }
    const NodePtr body;
    const bool height, depth;
    Props props() const override;
    Slots nodeSlots() const override;
};

class LapNode final : public MathNode {
    IVRA_NODE(LapNode, lap)
    LapNode(SourceSpan s, NodePtr body, QString side) : MathNode(kClass, s), body(std::move(body)), side(std::move(side)) {}
    const NodePtr body;
    const QString side;
    Props props() const override;
    Slots nodeSlots() const override;
};

class ReflectNode final : public MathNode {
    IVRA_NODE(ReflectNode, reflect)
    ReflectNode(SourceSpan s, QString command, NodePtr body)
        : MathNode(kClass, s), command(std::move(command)), body(std::move(body))
    {
    }
    // Comes before the body in the constructor, unlike in most classes here that wrap a body.
    const QString command;
    const NodePtr body;
    Props props() const override;
    Slots nodeSlots() const override;
};

class RaiseNode final : public MathNode {
    IVRA_NODE(RaiseNode, raise)
    RaiseNode(SourceSpan s, NodePtr body, Dimension shift, double height = 0, double depth = 0, double width = 0)
        : MathNode(kClass, s), body(std::move(body)), shift(shift), height(height), depth(depth), width(width)
    {
    }
    const NodePtr body;
    const Dimension shift;
    // Bare numbers, unlike shift, which is a Dimension and brings its own type. They are 0 when
    // the creator doesn't pass them, so 0 can't be told apart from "not given".
    const double height, depth, width;
    Props props() const override;
    Slots nodeSlots() const override;
};

class VCenterNode final : public MathNode {
    IVRA_NODE(VCenterNode, vcenter)
    VCenterNode(SourceSpan s, NodePtr body) : MathNode(kClass, s), body(std::move(body)) {}
    const NodePtr body;
    Slots nodeSlots() const override;
};

class StyleNode final : public MathNode {
    IVRA_NODE(StyleNode, style)
    StyleNode(SourceSpan s, MathStyle style, NodePtr body, bool cramped = false, bool keepStyle = false)
        : MathNode(kClass, s), style(style), body(std::move(body)), cramped(cramped), keepStyle(keepStyle)
    {
    }
    const MathStyle style;
    const NodePtr body;  // a RowNode
    // Both are false by default, and both follow the body in the constructor.
    const bool cramped, keepStyle;
    Props props() const override;
    Slots nodeSlots() const override;
};

class SizeNode final : public MathNode {
    IVRA_NODE(SizeNode, size)
    SizeNode(SourceSpan s, int size, NodePtr body) : MathNode(kClass, s), size(size), body(std::move(body)) {}
    const int size;
    const NodePtr body;  // a RowNode
    Props props() const override;
    Slots nodeSlots() const override;
};

class FontNode final : public MathNode {
    IVRA_NODE(FontNode, font)
    FontNode(SourceSpan s, QString font, NodePtr body) : MathNode(kClass, s), font(std::move(font)), body(std::move(body)) {}
    // Held as text and not as a MathVariant, so the compiler can't check the name; a reader must
    // cope with one it doesn't know.
    const QString font;
    const NodePtr body;
    Props props() const override;
    Slots nodeSlots() const override;
};

class ColorNode final : public MathNode {
    IVRA_NODE(ColorNode, color)
    ColorNode(SourceSpan s, LatexColor color, NodePtr body) : MathNode(kClass, s), color(color), body(std::move(body)) {}
    const LatexColor color;
    const NodePtr body;
    Props props() const override;
    Slots nodeSlots() const override;
};

class TextGroupNode final : public MathNode {
    IVRA_NODE(TextGroupNode, textGroup)
    TextGroupNode(SourceSpan s, NodePtr body, std::optional<QString> cmd = std::nullopt)
        : MathNode(kClass, s), body(std::move(body)), cmd(std::move(cmd))
    {
    }
    const NodePtr body;  // a RowNode
    const std::optional<QString> cmd;
    Props props() const override;
    Slots nodeSlots() const override;
};

class ClassNode final : public MathNode {
    IVRA_NODE(ClassNode, mathClass)
    ClassNode(SourceSpan s, AtomType atom, NodePtr body) : MathNode(kClass, s), atom(atom), body(std::move(body)) {}
    const AtomType atom;
    const NodePtr body;
    Props props() const override;
    Slots nodeSlots() const override;
};

// Holds four alternatives side by side. All four are slots candidates of equal type, so the order
// of the constructor arguments is the only thing that assigns them.
class MathChoiceNode final : public MathNode {
    IVRA_NODE(MathChoiceNode, mathChoice)
    MathChoiceNode(SourceSpan s, NodePtr d, NodePtr t, NodePtr sc, NodePtr ss)
        : MathNode(kClass, s), d(std::move(d)), t(std::move(t)), s(std::move(sc)), ss(std::move(ss))
    {
    }
    // Mind the names: in the constructor, s is the source span, and the field s is filled from the
    // parameter sc. The span is reached through `span`, as in the other nodes.
    const NodePtr d, t, s, ss;
    Slots nodeSlots() const override;
};

// Column specifications of arrays.
class ColumnSpec {
public:
    // Columns are deleted through pointers to this base, so the destructor is virtual. They aren't
    // nodes: they have no span and no class tag, and nodeAs doesn't work on them, so telling them
    // apart takes a dynamic cast.
    virtual ~ColumnSpec() = default;
    virtual QString toString() const = 0;
};
using ColumnPtr = std::shared_ptr<const ColumnSpec>;
using ColumnList = QList<ColumnPtr>;

class AlignColumn final : public ColumnSpec {
public:
    explicit AlignColumn(QString type, std::optional<Dimension> width = std::nullopt,
                         std::optional<QString> before = std::nullopt, std::optional<QString> after = std::nullopt)
        : type(std::move(type)), width(width), before(std::move(before)), after(std::move(after))
    {
    }
    const QString type;
    const std::optional<Dimension> width;
    const std::optional<QString> before, after;

    // Each code given replaces the old one; none keeps it.
    std::shared_ptr<const AlignColumn> withCode(std::optional<QString> before, std::optional<QString> after) const;
    // Decided by the width alone, whatever `type` says: AlignColumn("c") gives false, and the same
    // type with a width gives true.
    bool isParagraph() const { return width.has_value(); }
    bool isMathColumn() const;
    // "c", "r", "l" or "j".
    QString lineAlign() const;
    QString toString() const override;
};

class SpacerColumn final : public ColumnSpec {
public:
    explicit SpacerColumn(std::shared_ptr<const RowNode> content) : content(std::move(content)) {}
    // The row belongs to the column and not to a node, so generic walks reach it only if the node
    // holding the column reports it.
    const std::shared_ptr<const RowNode> content;
    QString toString() const override;
};

class SeparatorColumn final : public ColumnSpec {
public:
    explicit SeparatorColumn(LineStyle style) : style(style) {}
    const LineStyle style;
    QString toString() const override;
};

// A value with usable defaults: a default-made line is solid, has weight 1, no space above or
// below, and no rule, from or to.
struct HLine {
    LineStyle style = LineStyle::solid;
    double weight = 1;
    double above = 0;
    double below = 0;
    std::optional<QString> rule;
    // Each end of the range is optional by itself, so check from and to separately before using
    // them.
    std::optional<int> from;
    std::optional<int> to;

    QString toString() const;
};

// ArrayRow needs only a pointer to the tag, so this declaration is enough and the class itself can
// follow further down.
class TagNode;

// A row keeps its own cell list. Nothing here ties its length to the number of columns or to other
// rows, so index by the size of `cells` and not by that of Fields::cols.
struct ArrayRow {
    NodeList cells;
    std::optional<Dimension> gap;
    QList<HLine> hlines;
    // Null by default; `numbered` is a separate flag, so a missing tag doesn't by itself say
    // whether the row is numbered.
    std::shared_ptr<const TagNode> tag;
    std::optional<QString> label;
    bool numbered = false;
};

// Both rows start out null and format starts out none, so a default-made form is empty and each
// part has to be checked before use.
struct TagForm {
    std::shared_ptr<const RowNode> left;
    std::shared_ptr<const RowNode> right;
    std::optional<QString> format;
};

// With so many settings, the class takes one Fields struct instead of a long argument list. The
// creator fills an ordinary, changeable Fields step by step and then moves it into the
// constructor; from then on it is const.
class ArrayNode final : public MathNode {
    IVRA_NODE(ArrayNode, array)
    struct Fields {
        QString env;
        // Not simply called kind, to keep it apart from kind(), which names the node type.
        ArrayKind arrayKind = ArrayKind::array;
        QList<ArrayRow> rows;
        ColumnList cols;
        // Rules that belong to no row; a pass over all rules has to visit this list besides the
        // hlines of each ArrayRow.
        QList<HLine> hlinesAfter;
        std::optional<QString> left, right;
        std::optional<MathStyle> style;
        std::optional<double> stretch;
        bool incomplete = false;
        std::optional<QString> container;
        std::optional<QString> pos;
        std::optional<Dimension> colsep, jot;
    };
    // A caller that moves its Fields in must not rely on the contents afterwards; passing it
    // without a move copies it, and the caller's struct stays intact.
    ArrayNode(SourceSpan s, Fields f) : MathNode(kClass, s), f(std::move(f)) {}
    const Fields f;
    Props props() const override;
    Slots nodeSlots() const override;
    // PropValue has no alternative for a list, so rows, columns and rules can't be stored as props
    // in their own form. A new member of Fields should be considered here and in props().
    void _dump(DumpWriter &out) const override;
};

class MultiColumnNode final : public MathNode {
    IVRA_NODE(MultiColumnNode, multiColumn)
    MultiColumnNode(SourceSpan s, int count, ColumnList cols, NodePtr body)
        : MathNode(kClass, s), count(count), cols(std::move(cols)), body(std::move(body))
    {
    }
    const int count;
    // The same column type as in ArrayNode, so the entries can be shared between the two; they are
    // immutable behind their pointers.
    const ColumnList cols;
    const NodePtr body;
    Props props() const override;
    Slots nodeSlots() const override;
};

class MultiRowNode final : public MathNode {
    IVRA_NODE(MultiRowNode, multiRow)
    MultiRowNode(SourceSpan s, int count, NodePtr body, std::optional<QString> pos, std::optional<Dimension> width,
                 std::optional<Dimension> move)
        : MathNode(kClass, s), count(count), body(std::move(body)), pos(std::move(pos)), width(width), move(move)
    {
    }
    const int count;
    const NodePtr body;
    const std::optional<QString> pos;
    // Neighbouring constructor arguments of one type, width first; none means that the value
    // wasn't given.
    const std::optional<Dimension> width, move;
    Props props() const override;
    Slots nodeSlots() const override;
};

class CellColorNode final : public MathNode {
    IVRA_NODE(CellColorNode, cellColor)
    CellColorNode(SourceSpan s, LatexColor color, bool row) : MathNode(kClass, s), color(color), row(row) {}
    const LatexColor color;
    // Tells the two uses of the class apart. Unlike ColorNode, the node has no body: it carries a
    // colour and doesn't wrap the content concerned.
    const bool row;
    Props props() const override;
};

class CdArrowNode final : public MathNode {
    IVRA_NODE(CdArrowNode, cdArrow)
    CdArrowNode(SourceSpan s, QString dir, NodePtr a, NodePtr b)
        : MathNode(kClass, s), dir(std::move(dir)), a(std::move(a)), b(std::move(b))
    {
    }
    const QString dir;
    const NodePtr a, b;
    Props props() const override;
    Slots nodeSlots() const override;
};

class TagNode final : public MathNode {
    IVRA_NODE(TagNode, tag)
    TagNode(SourceSpan s, std::shared_ptr<const RowNode> body, bool starred, bool left)
        : MathNode(kClass, s), body(std::move(body)), starred(starred), left(left)
    {
    }
    // Typed as a RowNode like the body of LeftRightNode, so a creator with some other node has to
    // put it in a row first.
    const std::shared_ptr<const RowNode> body;
    const bool starred, left;
    Props props() const override;
    Slots nodeSlots() const override;
};

class RefNode final : public MathNode {
    IVRA_NODE(RefNode, ref)
    RefNode(SourceSpan s, QString name, bool eq) : MathNode(kClass, s), name(std::move(name)), eq(eq) {}
    // Only the name is stored. As the node can't change later, whatever the name refers to has to
    // be looked up and kept outside the tree.
    const QString name;
    const bool eq;
    Props props() const override;
};

class LinkNode final : public MathNode {
    IVRA_NODE(LinkNode, link)
    LinkNode(SourceSpan s, QString url, NodePtr body) : MathNode(kClass, s), url(std::move(url)), body(std::move(body)) {}
    const QString url;
    const NodePtr body;
    Props props() const override;
    Slots nodeSlots() const override;
};

class HtmlNode final : public MathNode {
    IVRA_NODE(HtmlNode, html)
    HtmlNode(SourceSpan s, QString attr, QString value, NodePtr body)
        : MathNode(kClass, s), attr(std::move(attr)), value(std::move(value)), body(std::move(body))
    {
    }
    // One attribute and one value per node, so several attributes on the same content need nested
    // nodes.
    const QString attr, value;
    const NodePtr body;
    Props props() const override;
    Slots nodeSlots() const override;
};

class LineBreakNode final : public MathNode {
    IVRA_NODE(LineBreakNode, lineBreak)
    LineBreakNode(SourceSpan s, std::optional<Dimension> gap = std::nullopt) : MathNode(kClass, s), gap(gap) {}
    // None says that no gap was given, which is not the same as a given gap of zero.
    const std::optional<Dimension> gap;
    Props props() const override;
};

class BreakNode final : public MathNode {
    IVRA_NODE(BreakNode, breakHint)
    BreakNode(SourceSpan s, qint64 penalty, QString cmd) : MathNode(kClass, s), penalty(penalty), cmd(std::move(cmd)) {}
    // Has the type of PropValue's integer alternative, so it goes into a prop without conversion.
    const qint64 penalty;
    const QString cmd;
    Props props() const override;
};

// Lets a failure stand in the tree like any other node, with the text concerned kept in `raw`. It
// is a leaf, so walks pass it without special treatment.
class ErrorNode final : public MathNode {
    IVRA_NODE(ErrorNode, error)
    ErrorNode(SourceSpan s, QString code, QString raw) : MathNode(kClass, s), code(std::move(code)), raw(std::move(raw)) {}
    const QString code, raw;
    Props props() const override;
};

// A node in its own right that holds its text in `partial`. The `incomplete` flags of RowNode,
// LeftRightNode and ArrayNode are something else: they mark a node that does have parsed content,
// so a search for unfinished input has to look at both.
class IncompleteNode final : public MathNode {
    IVRA_NODE(IncompleteNode, incomplete)
    IncompleteNode(SourceSpan s, QString partial) : MathNode(kClass, s), partial(std::move(partial)) {}
    const QString partial;
    Props props() const override;
};

#undef IVRA_NODE

using RowPtr = std::shared_ptr<const RowNode>;

} // namespace ivra::latex
