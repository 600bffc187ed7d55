#include "runemark/plusparse/ast.h"

#include <algorithm>

namespace runemark {

namespace {

// White space of the marker expression (the \s class of ECMAScript
// expressions).
bool isMarkerSpace(char16_t c)
{
    if (c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0xA0 || c == 0x1680 || c == 0xFEFF)
        return true;
    return (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

constexpr const char16_t *kAlertWords[] = {u"note", u"tip", u"important", u"warning", u"caution"};

} // namespace

QString alertTypeName(MarkdownAlertType type)
{
    return QString::fromUtf16(kAlertWords[static_cast<int>(type)]);
}

std::optional<MarkdownAlertType> fromMarker(QStringView line)
{
    qsizetype b = 0, e = line.size();
    while (b < e && isMarkerSpace(line[b].unicode()))
        ++b;
    while (e > b && isMarkerSpace(line[e - 1].unicode()))
        --e;
    const QStringView core = line.sliced(b, e - b);
    if (core.size() < 4 || core[0] != u'[' || core[1] != u'!' || core.back() != u']')
        return std::nullopt;
    const QStringView word = core.sliced(2, core.size() - 3);
    for (int i = 0; i < 5; ++i) {
        if (word.compare(QStringView(kAlertWords[i]), Qt::CaseInsensitive) != 0)
            continue;
        // Only ASCII letters fold onto the words (no Kelvin sign, no long s).
        bool ascii = true;
        for (QChar c : word)
            ascii = ascii && c.unicode() < 128;
        if (ascii)
            return static_cast<MarkdownAlertType>(i);
    }
    return std::nullopt;
}

const MdNodePtr &MdHorizontalRule::instance()
{
    // Made once and never destroyed: trees may hold it during the program's
    // exit.
    static const MdNodePtr *rule = [] {
        static detail::ProgramOwner owner;
        auto *node = new MdHorizontalRule;
        detail::NodeAccess::setOwner(*node, &owner);
        return new MdNodePtr(detail::NodeAccess::uncounted(node));
    }();
    return *rule;
}

MdDocument::~MdDocument()
{
    // Releasing a pointer reads its node (which names the owner); the
    // reads are started a few blocks ahead so that they overlap.
    constexpr std::size_t kAhead = 32;
    const std::size_t n = blocks.size();
    for (std::size_t i = 0; i < std::min(n, kAhead); ++i)
        __builtin_prefetch(blocks[i].get());
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kAhead < n)
            __builtin_prefetch(blocks[i + kAhead].get());
        blocks[i].reset();
    }
}

namespace detail {

MdNodeList toHeap(MdNodeList &&list)
{
    // The nodes are not read (the first ones were made long ago and are no
    // longer in the cache): the only program node is the rule, and every
    // other node is the running parse's, whose arena takes all the counts
    // at once.
    const MdNode *rule = MdHorizontalRule::instance().get();
    MdNodeList out(ListAllocator<MdNodePtr>::heap());
    out.reserve(list.size());
    int counted = 0;
    for (MdNodePtr &node : list) {
        if (node && node.get() != rule) {
            Q_ASSERT(NodeAccess::owner(*node) == runningArena);
            NodeAccess::markCounted(node);
            ++counted;
        }
        out.push_back(std::move(node));
    }
    if (counted > 0)
        runningArena->ref(counted);
    return out;
}

} // namespace detail

} // namespace runemark
