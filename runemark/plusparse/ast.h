#pragma once

// The markdown document tree: plain, immutable nodes produced by the block
// parser (block_parser.h) and the inline parser (inline_parser.h).
//
// Nodes are shared through MdNodePtr and never change after construction.
// The nodes, lists and strings of one parse share a few large blocks that
// live as long as a pointer to one of its nodes, a copy of one of its lists
// or one of its strings does (node_arena.h).
// Consumers test a node's class with kind() or as<T>().  Child lists are
// never absent (they may be empty).  Strings are UTF-16 as everywhere in the
// renderer.

#include "runemark/plusparse/node_arena.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace runemark {

class MdNode;
class MdNodePtr;
namespace detail {
struct NodeAccess;
}
using MdNodeList = std::vector<MdNodePtr, detail::ListAllocator<MdNodePtr>>;

enum class MdNodeKind : std::uint8_t {
    // blocks
    Paragraph,
    Heading,
    HorizontalRule,
    CodeBlock,
    BlockLatex, // also stands inline
    BlockQuote,
    OrderedList,
    UnorderedList,
    Checkbox,
    Radio,
    Table,
    // inlines
    Text,
    Bold,
    Italic,
    Strike,
    Underline,
    InlineCode,
    InlineLatex,
    Link,
    Image,
    SourceTag,
};

// The base of every node: its kind and what keeps it alive, in one word.
// A node is never destroyed on its own (its arena is released as a whole),
// so the base needs no virtual destructor (nor the pointer to a table that
// one would add to every node).
class MdNode {
public:
    MdNode(const MdNode &) = delete;
    MdNode &operator=(const MdNode &) = delete;

    MdNodeKind kind() const { return static_cast<MdNodeKind>(head_ & kKindMask); }

    template <class T>
    const T *as() const
    {
        return kind() == T::kKind ? static_cast<const T *>(this) : nullptr;
    }

protected:
    explicit MdNode(MdNodeKind kind) : head_(static_cast<std::uintptr_t>(kind)) {}
    ~MdNode() = default;

private:
    friend class MdNodePtr;
    friend struct detail::NodeAccess;

    // The kind stands in the low bits of the owner's address, which owners'
    // alignment leaves free.
    static constexpr std::uintptr_t kKindMask = detail::NodeOwner::kAlignment - 1;
    static_assert(static_cast<std::uintptr_t>(MdNodeKind::SourceTag) <= kKindMask, "every kind fits below an owner");

    detail::NodeOwner *owner() const { return reinterpret_cast<detail::NodeOwner *>(head_ & ~kKindMask); }
    void setOwner(detail::NodeOwner *owner)
    {
        head_ = (head_ & kKindMask) | reinterpret_cast<std::uintptr_t>(owner);
    }

    std::uintptr_t head_;
};

// A shared pointer to a node, counted on the node's arena rather than the
// node.  A pointer made inside the tree during its parse holds no count
// (the tree lives as long as its arena); any other copy holds one, so a
// node kept after its document is gone stays whole.  One word: the count
// flag sits in the pointer's lowest bit.
class MdNodePtr {
public:
    MdNodePtr() noexcept = default;
    MdNodePtr(std::nullptr_t) noexcept {}
    MdNodePtr(const MdNodePtr &other) : bits_(other.bits_ & ~kCounted) { share(); }
    MdNodePtr(MdNodePtr &&other) noexcept : bits_(std::exchange(other.bits_, 0)) {}
    MdNodePtr &operator=(const MdNodePtr &other)
    {
        MdNodePtr copy(other);
        std::swap(bits_, copy.bits_);
        return *this;
    }
    MdNodePtr &operator=(MdNodePtr &&other) noexcept
    {
        MdNodePtr moved(std::move(other));
        std::swap(bits_, moved.bits_);
        return *this;
    }
    ~MdNodePtr()
    {
        if (bits_ & kCounted)
            get()->owner()->unref();
    }

    const MdNode *get() const noexcept { return reinterpret_cast<const MdNode *>(bits_ & ~kCounted); }
    const MdNode *operator->() const noexcept { return get(); }
    const MdNode &operator*() const noexcept { return *get(); }
    explicit operator bool() const noexcept { return bits_ != 0; }
    void reset() noexcept { MdNodePtr().swap(*this); }
    void swap(MdNodePtr &other) noexcept { std::swap(bits_, other.bits_); }

    friend bool operator==(const MdNodePtr &a, const MdNodePtr &b) noexcept { return a.get() == b.get(); }
    friend bool operator==(const MdNodePtr &a, std::nullptr_t) noexcept { return !a; }

private:
    friend struct detail::NodeAccess;
    static constexpr std::uintptr_t kCounted = 1;

    explicit MdNodePtr(const MdNode *node) noexcept : bits_(reinterpret_cast<std::uintptr_t>(node)) {}

    // Takes a count on the node's arena unless the copy stays inside the
    // tree being parsed on this thread or the node lives for the program.
    void share()
    {
        if (!bits_)
            return;
        detail::NodeOwner *owner = get()->owner();
        if (owner->immortal() || owner == detail::runningArena)
            return;
        owner->ref();
        bits_ |= kCounted;
    }
    std::uintptr_t bits_ = 0;
};

namespace detail {

struct NodeAccess {
    static void setOwner(MdNode &node, NodeOwner *owner) { node.setOwner(owner); }
    static const NodeOwner *owner(const MdNode &node) { return node.owner(); }
    static MdNodePtr uncounted(const MdNode *node) { return MdNodePtr(node); }
    // Marks the pointer as holding a count its caller has taken.
    static void markCounted(MdNodePtr &node) { node.bits_ |= MdNodePtr::kCounted; }
};

// A string argument of a node made one of the pool's; other arguments as
// they are.
inline QString &&nodeArgument(TextPool *pool, QString &&s)
{
    pool->adopt(s);
    return std::move(s);
}
inline QString nodeArgument(TextPool *pool, const QString &s)
{
    QString copy(s);
    pool->adopt(copy);
    return copy;
}
template <class A>
    requires(!std::is_same_v<std::remove_cvref_t<A>, QString>)
A &&nodeArgument(TextPool *, A &&arg)
{
    return std::forward<A>(arg);
}

// A node of the running parse, in its arena.  Only the parsers make nodes,
// and only while a parse runs (ArenaScope).
template <class T, class... Args>
MdNodePtr makeNode(Args &&...args)
{
    NodeArena *arena = runningArena;
    TextPool *pool = currentTextPool();
    void *memory = arena->allocate(sizeof(T), alignof(T));
    T *node = new (memory) T(nodeArgument(pool, std::forward<Args>(args))...);
    NodeAccess::setOwner(*node, arena);
    return NodeAccess::uncounted(node);
}

// A list of one node.
inline MdNodeList listOf(MdNodePtr node)
{
    MdNodeList list;
    list.reserve(1);
    list.push_back(std::move(node));
    return list;
}

// The nodes of a list that leaves its parse, in a list on the heap whose
// pointers each hold a count.  Every node of the list is the running
// parse's or a program node.
MdNodeList toHeap(MdNodeList &&list);

} // namespace detail

// ---------------------------------------------------------------- enums

enum class MdAlign { None, Left, Center, Right };

enum class MarkdownAlertType { Note, Tip, Important, Warning, Caution };

// The lower-case word of an alert type ("note", "tip", ...).
QString alertTypeName(MarkdownAlertType type);

// The alert type named by a marker line such as "[!NOTE]" (white space
// around it allowed, the word matched without regard to ASCII case), or
// nothing when the line is not an alert marker.
std::optional<MarkdownAlertType> fromMarker(QStringView line);

// ------------------------------------------------- containers (not nodes)

struct MdDocument {
    MdDocument() = default;
    MdDocument(MdNodeList blocks) : blocks(std::move(blocks)) {}
    MdDocument(const MdDocument &) = default;
    MdDocument(MdDocument &&) noexcept = default;
    MdDocument &operator=(const MdDocument &) = default;
    MdDocument &operator=(MdDocument &&) noexcept = default;
    // Gives the blocks back with their nodes read ahead: a large document's
    // first blocks have long left the cache.
    ~MdDocument();

    MdNodeList blocks;
};

struct MdAlert {
    MarkdownAlertType type;
    MdNodeList children;
};

struct MdListItem {
    MdNodeList children;
    std::optional<qint64> number; // as written; absent in bullet lists
};
using MdListItems = std::vector<MdListItem, detail::ListAllocator<MdListItem>>;

struct MdTableCell {
    MdNodeList children;
};

struct MdTableRow {
    std::vector<MdTableCell, detail::ListAllocator<MdTableCell>> cells;
};
using MdTableRows = std::vector<MdTableRow, detail::ListAllocator<MdTableRow>>;
using MdAligns = std::vector<MdAlign, detail::ListAllocator<MdAlign>>;

// ---------------------------------------------------------------- blocks

class MdParagraph final : public MdNode {
public:
    static constexpr MdNodeKind kKind = MdNodeKind::Paragraph;
    explicit MdParagraph(MdNodeList children) : MdNode(kKind), children(std::move(children)) {}
    const MdNodeList children;
};

class MdHeading final : public MdNode {
public:
    static constexpr MdNodeKind kKind = MdNodeKind::Heading;
    MdHeading(int level, MdNodeList children) : MdNode(kKind), level(level), children(std::move(children)) {}
    const int level;
    const MdNodeList children;
};

class MdHorizontalRule final : public MdNode {
public:
    static constexpr MdNodeKind kKind = MdNodeKind::HorizontalRule;
    // The one instance used for every rule.
    static const MdNodePtr &instance();
    MdHorizontalRule() : MdNode(kKind) {}
};

class MdCodeBlock final : public MdNode {
public:
    static constexpr MdNodeKind kKind = MdNodeKind::CodeBlock;
    MdCodeBlock(QString language, QString code, bool closed)
        : MdNode(kKind), language(std::move(language)), code(std::move(code)), closed(closed)
    {
    }
    const QString language;
    const QString code;
    const bool closed;
};

class MdBlockLatex final : public MdNode {
public:
    static constexpr MdNodeKind kKind = MdNodeKind::BlockLatex;
    explicit MdBlockLatex(QString tex) : MdNode(kKind), tex(std::move(tex)) {}
    const QString tex;
};

class MdBlockQuote final : public MdNode {
public:
    static constexpr MdNodeKind kKind = MdNodeKind::BlockQuote;
    MdBlockQuote(MdNodeList children, std::optional<MdAlert> alert)
        : MdNode(kKind), children(std::move(children)), alert(std::move(alert))
    {
    }
    const MdNodeList children;
    const std::optional<MdAlert> alert;
};

class MdOrderedList final : public MdNode {
public:
    static constexpr MdNodeKind kKind = MdNodeKind::OrderedList;
    MdOrderedList(qint64 start, MdListItems items)
        : MdNode(kKind), start(start), items(std::move(items))
    {
    }
    const qint64 start;
    const MdListItems items;
};

class MdUnorderedList final : public MdNode {
public:
    static constexpr MdNodeKind kKind = MdNodeKind::UnorderedList;
    explicit MdUnorderedList(MdListItems items) : MdNode(kKind), items(std::move(items)) {}
    const MdListItems items;
};

class MdCheckbox final : public MdNode {
public:
    static constexpr MdNodeKind kKind = MdNodeKind::Checkbox;
    MdCheckbox(bool checked, MdNodeList children, qsizetype sourceOffset = -1)
        : MdNode(kKind), checked(checked), children(std::move(children)), sourceOffset(sourceOffset)
    {
    }
    const bool checked;
    const MdNodeList children;
    // Where the box's "[" stands in the parsed text; -1 when unknown.
    const qsizetype sourceOffset;
};

class MdRadio final : public MdNode {
public:
    static constexpr MdNodeKind kKind = MdNodeKind::Radio;
    MdRadio(bool selected, MdNodeList children) : MdNode(kKind), selected(selected), children(std::move(children)) {}
    const bool selected;
    const MdNodeList children;
};

class MdTable final : public MdNode {
public:
    static constexpr MdNodeKind kKind = MdNodeKind::Table;
    MdTable(MdAligns aligns, MdTableRow header, MdTableRows rows)
        : MdNode(kKind), aligns(std::move(aligns)), header(std::move(header)), rows(std::move(rows))
    {
    }
    const MdAligns aligns;
    const MdTableRow header;
    const MdTableRows rows;
};

// --------------------------------------------------------------- inlines

class MdText final : public MdNode {
public:
    static constexpr MdNodeKind kKind = MdNodeKind::Text;
    explicit MdText(QString text) : MdNode(kKind), text(std::move(text)) {}
    const QString text; // never empty
};

class MdBold final : public MdNode {
public:
    static constexpr MdNodeKind kKind = MdNodeKind::Bold;
    explicit MdBold(MdNodeList children) : MdNode(kKind), children(std::move(children)) {}
    const MdNodeList children;
};

class MdItalic final : public MdNode {
public:
    static constexpr MdNodeKind kKind = MdNodeKind::Italic;
    explicit MdItalic(MdNodeList children) : MdNode(kKind), children(std::move(children)) {}
    const MdNodeList children;
};

class MdStrike final : public MdNode {
public:
    static constexpr MdNodeKind kKind = MdNodeKind::Strike;
    explicit MdStrike(MdNodeList children) : MdNode(kKind), children(std::move(children)) {}
    const MdNodeList children;
};

class MdUnderline final : public MdNode {
public:
    static constexpr MdNodeKind kKind = MdNodeKind::Underline;
    explicit MdUnderline(MdNodeList children) : MdNode(kKind), children(std::move(children)) {}
    const MdNodeList children;
};

class MdInlineCode final : public MdNode {
public:
    static constexpr MdNodeKind kKind = MdNodeKind::InlineCode;
    explicit MdInlineCode(QString code) : MdNode(kKind), code(std::move(code)) {}
    const QString code; // raw, may be empty
};

class MdInlineLatex final : public MdNode {
public:
    static constexpr MdNodeKind kKind = MdNodeKind::InlineLatex;
    explicit MdInlineLatex(QString tex) : MdNode(kKind), tex(std::move(tex)) {}
    const QString tex;
};

class MdLink final : public MdNode {
public:
    static constexpr MdNodeKind kKind = MdNodeKind::Link;
    MdLink(MdNodeList children, QString url) : MdNode(kKind), children(std::move(children)), url(std::move(url)) {}
    const MdNodeList children;
    const QString url;
};

class MdImage final : public MdNode {
public:
    static constexpr MdNodeKind kKind = MdNodeKind::Image;
    MdImage(QString url, QString alt, std::optional<double> width, std::optional<double> height)
        : MdNode(kKind), url(std::move(url)), alt(std::move(alt)), width(width), height(height)
    {
    }
    const QString url;
    const QString alt;
    const std::optional<double> width;
    const std::optional<double> height;
};

class MdSourceTag final : public MdNode {
public:
    static constexpr MdNodeKind kKind = MdNodeKind::SourceTag;
    explicit MdSourceTag(QString tag) : MdNode(kKind), tag(std::move(tag)) {}
    const QString tag; // ASCII digits
};

} // namespace runemark
