/*
 * Turns an expression's syntax tree into linked nodes and matches text against them at one given
 * position. The builder works bottom-up with pieces that keep their ends open until the following
 * node is known; a construct outside the subset raises Unsupported, which ends as a null matcher.
 * Matching works by continuation: a node tests its own part and then calls its successor, so the
 * value handed back is the end of the whole match or -1, and backtracking means calling the
 * successor again from another position. Nodes stay unchanged during a run; what varies lives in
 * the Run, which matchAt resets first.
 */
#include "ivra_highlight/src/engine/fast_match.h"

#include "ivra_highlight/src/engine/regex_util.h"

#include "support/regex/ecma_regex.h"
#include "support/regex/ecma_syntax.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <string>

namespace ivra::highlight {

namespace fast_detail {

namespace ecma = orvane::ecma;

namespace {

// matchAt loads this once when a run begins, so a new value affects later runs and not one in
// progress.
std::atomic<std::int64_t> g_stepBudget{2'000'000};

bool isWordUnit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}

// Folding stops at ASCII: without the "u" flag ECMAScript does not equate a character beyond ASCII
// with an ASCII letter, and the builder refuses patterns that name characters beyond ASCII under
// the case flag.
char16_t foldAscii(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

// Raised while parsing when the pattern leaves the subset.
struct Unsupported {};

} // namespace

// A set of UTF-16 code units: a bitmap for ASCII, sorted ranges for the
// rest (complemented when `negated`).
struct Set {
    std::array<std::uint32_t, 4> bits{};
    std::vector<std::pair<char16_t, char16_t>> high;
    bool negated = false;

    bool has(char16_t c) const
    {
        // The upper bits of the code pick the word and the lower five the bit: 'a' is 97, so word
        // 3, bit 1. The bitmap is itself flipped by invert(), so `negated` is not consulted here.
        if (c < 128)
            return (bits[c >> 5] >> (c & 31)) & 1u;
        bool in = false;
        for (const auto &[lo, hi] : high) {
            // Stopping early relies on the ranges being in ascending order; a range added out of
            // order could be missed.
            if (c < lo)
                break;
            if (c <= hi) {
                in = true;
                break;
            }
        }
        return in != negated;
    }
    bool hasAscii(int c) const { return (bits[c >> 5] >> (c & 31)) & 1u; }
    void setBit(int c) { bits[c >> 5] |= 1u << (c & 31); }
    // Ranges are added in ascending order.
    void addRange(char16_t lo, char16_t hi)
    {
        // A range across the border is split: 'z' to 0xFF sets bits 122 to 127 and stores 128 to
        // 0xFF in `high`.
        for (int c = lo; c <= std::min<int>(hi, 127); ++c)
            setBit(c);
        if (hi > 127)
            high.emplace_back(std::max<char16_t>(lo, 128), hi);
    }
    void add(char16_t c) { addRange(c, c); }
    // Complements the whole set: the bitmap is flipped at once, the high ranges are kept and read
    // the other way round. Anything added afterwards would land in `high` with the opposite
    // meaning, so this has to come last.
    void invert()
    {
        for (auto &w : bits)
            w = ~w;
        negated = !negated;
    }
    // Has to run before invert(). For [^a] under the case flag the set {a} becomes {a, A} and the
    // complement lacks both; the other way round, the 'A' left in the complement would bring 'a'
    // back.
    void foldCase()
    {
        for (int k = 0; k < 26; ++k) {
            if (hasAscii('A' + k) || hasAscii('a' + k)) {
                setBit('A' + k);
                setBit('a' + k);
            }
        }
    }
    bool hasHigh() const { return negated || !high.empty(); }
    bool overlaps(const Set &o) const
    {
        for (int i = 0; i < 4; ++i) {
            if (bits[i] & o.bits[i])
                return true;
        }
        // Beyond ASCII the ranges are not compared; two sets that both reach there count as
        // overlapping. That can report an overlap that does not exist, which costs no more than a
        // refused repetition.
        return hasHigh() && o.hasHigh();
    }

    // Expects the ranges in ascending order, as addRange does. Upper bounds are cut to the largest
    // code unit before narrowing, because the narrowing alone would wrap them around.
    static Set of(const std::vector<ecma::Range> &ranges, bool negated)
    {
        Set s;
        for (const auto &[lo, hi] : ranges)
            s.addRange(char16_t(lo), char16_t(std::min<char32_t>(hi, ecma::kMaxUnit)));
        if (negated)
            s.invert();
        return s;
    }
    // Anything but a line terminator.
    static Set dot() { return of({{10, 10}, {13, 13}, {0x2028, 0x2029}}, true); }
};

// The state of one match, handed to each node visited. The nodes hold none of it, so a node that
// changes something here has to undo it when its path fails.
struct Run {
    const char16_t *text = nullptr;
    qsizetype length = 0;
    std::vector<qsizetype> positions;  // start, end per group
    // Where the body of the look-behind now being tried must end, or -1 when none is being tried.
    qsizetype endAt = -1;
    std::int64_t steps = 0;
    bool exhausted = false;
    std::vector<qsizetype> stack;      // iteration ends of group repetitions

    // One step of the budget; true once it is used up.
    bool tick(std::int64_t n = 1)
    {
        // With 2 steps left, two single steps pass and the third brings the count to -1 and stops
        // the run. The count stays negative, so later calls report exhaustion too.
        steps -= n;
        if (steps < 0) {
            exhausted = true;
            return true;
        }
        return false;
    }
};

// The contract of m: match this node at p and everything linked behind it, and return the end of
// it all, or -1. A -1 may also mean that the budget ran out, so a node with another choice left
// checks `exhausted` before trying it.
struct Node {
    enum class Type { empty, literal, one, repeat, groupRepeat, optional, alternation, lineStart, lineEnd, wordBoundary,
                      lookahead, lookbehind, endAt, captureStart, captureEnd };

    explicit Node(Type t) : type(t) {}
    virtual ~Node() = default;
    virtual qsizetype m(Run &r, qsizetype p) const = 0;
    // A node without a successor ends its chain, and the position reached is the result. Bodies of
    // look-aheads and group repetitions are ended this way so that control returns to the node
    // that owns them.
    qsizetype cont(Run &r, qsizetype p) const { return next ? next->m(r, p) : p; }

    const Type type;
    Node *next = nullptr;
};

namespace {

// Gives a look-ahead with an empty body something to call; it consumes nothing and succeeds.
struct EmptyNode final : Node {
    EmptyNode() : Node(Type::empty) {}
    qsizetype m(Run &r, qsizetype p) const override { return r.tick() ? -1 : cont(r, p); }
};

struct LiteralNode final : Node {
    LiteralNode(std::u16string t, bool ic) : Node(Type::literal), text(std::move(t)), ignoreCase(ic) {}
    qsizetype m(Run &r, qsizetype p) const override
    {
        if (r.tick())
            return -1;
        const qsizetype n = qsizetype(text.size());
        // Compares the remaining length instead of p + n with the end, before the text is touched;
        // the loops below then need no bounds check.
        if (r.length - p < n)
            return -1;
        const char16_t *s = r.text + p;
        if (ignoreCase) {
            for (qsizetype i = 0; i < n; ++i) {
                if (foldAscii(s[i]) != foldAscii(text[i]))
                    return -1;
            }
        } else {
            for (qsizetype i = 0; i < n; ++i) {
                if (s[i] != text[i])
                    return -1;
            }
        }
        return cont(r, p + n);
    }
    std::u16string text;
    bool ignoreCase;
};

struct OneNode final : Node {
    explicit OneNode(Set s) : Node(Type::one), set(std::move(s)) {}
    qsizetype m(Run &r, qsizetype p) const override
    {
        // The order matters: the bounds test has to come before the text is read.
        if (r.tick() || p >= r.length || !set.has(r.text[p]))
            return -1;
        return cont(r, p + 1);
    }
    Set set;
};

// Repetition of a single set, done without one call per character. The greedy form scans as far as
// it can and then gives characters back; the lazy form asks the successor first and takes one more
// character each time it fails. A negative `max` means no upper limit.
struct RepeatNode final : Node {
    RepeatNode(Set s, int mn, int mx, bool lz) : Node(Type::repeat), set(std::move(s)), min(mn), max(mx), lazy(lz) {}
    qsizetype m(Run &r, qsizetype p) const override
    {
        if (r.tick())
            return -1;
        if (!lazy) {
            qsizetype limit = r.length - p;
            if (max >= 0)
                limit = std::min<qsizetype>(limit, max);
            qsizetype count = 0;
            while (count < limit && set.has(r.text[p + count]))
                ++count;
            // Scanning is charged at one step per four code units, on top of the step for the
            // visit, so long scans restarted over and over still use up the budget.
            if (r.tick(count / 4))
                return -1;
            if (count < min)
                return -1;
            // With nothing behind it no shorter count can be needed, so the longest one is the
            // answer.
            if (!next)
                return p + count;
            // Tries the longest count first. For a*ab on "aaab", count is 3: the successor "ab"
            // fails at 3, then matches at 2 and returns 4.
            for (qsizetype i = count; i >= min; --i) {
                const qsizetype e = next->m(r, p + i);
                if (e >= 0)
                    return e;
                if (r.exhausted)
                    return -1;
            }
            return -1;
        }
        for (qsizetype j = 0;; ++j) {
            if (j >= min) {
                if (!next)
                    return p + j;
                const qsizetype e = next->m(r, p + j);
                if (e >= 0)
                    return e;
                if (r.exhausted)
                    return -1;
            }
            if ((max >= 0 && j >= max) || p + j >= r.length || !set.has(r.text[p + j]))
                return -1;
            // The successor's calls charge themselves; this charges the character taken once the
            // minimum has been reached.
            if (j >= min && r.tick())
                return -1;
        }
    }
    Set set;
    int min;
    int max;
    bool lazy;
};

// Repetition of a group whose body ends by itself. The body returns one end per start and is not
// asked for another, so this gives the right answer just for bodies that can match in one way from
// any position; Builder::deterministic checks that before the node is made.
struct GroupRepeatNode final : Node {
    GroupRepeatNode(Node *b, int mn, int mx, bool lz) : Node(Type::groupRepeat), body(b), min(mn), max(mx), lazy(lz) {}
    qsizetype m(Run &r, qsizetype p) const override
    {
        if (r.tick())
            return -1;
        if (!lazy) {
            // The stack is shared by all repetitions of the run. Entries are reached by index from
            // `base`, since the successor may push more and make the vector reallocate.
            const std::size_t base = r.stack.size();
            r.stack.push_back(p);
            qsizetype cur = p;
            qsizetype count = 0;
            while (max < 0 || count < max) {
                const qsizetype e = body->m(r, cur);
                // A failed iteration ends the repetition, and so does one that consumed nothing,
                // which would otherwise repeat forever at the same place.
                if (e < 0 || e == cur)
                    break;
                r.stack.push_back(e);
                cur = e;
                ++count;
            }
            qsizetype result = -1;
            if (!r.exhausted && count >= min) {
                if (!next) {
                    result = cur;
                } else {
                    for (qsizetype i = count; i >= min; --i) {
                        // Entry base + i is the position after i iterations, with entry base being
                        // the start itself, so going down from `count` gives back one whole
                        // iteration at a time.
                        result = next->m(r, r.stack[base + std::size_t(i)]);
                        if (result >= 0 || r.exhausted)
                            break;
                    }
                }
            }
            // Drops this repetition's entries on success and failure alike, so that enclosing
            // calls find the stack as they left it.
            r.stack.resize(base);
            return r.exhausted ? -1 : result;
        }
        qsizetype cur = p;
        for (qsizetype count = 0;; ++count) {
            if (count >= min) {
                if (!next)
                    return cur;
                const qsizetype e = next->m(r, cur);
                if (e >= 0)
                    return e;
                if (r.exhausted)
                    return -1;
            }
            if (max >= 0 && count >= max)
                return -1;
            const qsizetype e = body->m(r, cur);
            if (e < 0 || e == cur)
                return -1;
            cur = e;
        }
    }
    Node *body;
    int min;
    int max;
    bool lazy;
};

// The body's open ends are linked to whatever follows the group, so calling the body also matches
// the rest. Greedy tries with the body first and lazy tries without it; the other way is tried
// when the first fails.
struct OptionalNode final : Node {
    OptionalNode(Node *b, bool lz) : Node(Type::optional), body(b), lazy(lz) {}
    qsizetype m(Run &r, qsizetype p) const override
    {
        if (r.tick())
            return -1;
        qsizetype e = lazy ? cont(r, p) : body->m(r, p);
        if (e >= 0 || r.exhausted)
            return e;
        return lazy ? body->m(r, p) : cont(r, p);
    }
    Node *body;
    bool lazy;
};

struct AlternationNode final : Node {
    explicit AlternationNode(std::vector<Node *> a) : Node(Type::alternation), alternatives(std::move(a)) {}
    qsizetype m(Run &r, qsizetype p) const override
    {
        if (r.tick())
            return -1;
        for (Node *a : alternatives) {
            // A null alternative is an empty one: it consumes nothing and goes on through this
            // node's own `next`. The other alternatives carry their own link to what follows, so
            // the first one whose whole continuation succeeds wins.
            const qsizetype e = a ? a->m(r, p) : cont(r, p);
            if (e >= 0)
                return e;
            if (r.exhausted)
                return -1;
        }
        return -1;
    }
    std::vector<Node *> alternatives;
};

struct LineStartNode final : Node {
    LineStartNode() : Node(Type::lineStart) {}
    qsizetype m(Run &r, qsizetype p) const override
    {
        if (r.tick())
            return -1;
        // The start of the text counts as a line start; testing it first also keeps p - 1 from
        // falling before the text.
        if (p != 0 && !isLineTerminator(r.text[p - 1]))
            return -1;
        return cont(r, p);
    }
};

struct LineEndNode final : Node {
    LineEndNode() : Node(Type::lineEnd) {}
    qsizetype m(Run &r, qsizetype p) const override
    {
        if (r.tick())
            return -1;
        if (p != r.length && !isLineTerminator(r.text[p]))
            return -1;
        return cont(r, p);
    }
};

struct WordBoundaryNode final : Node {
    explicit WordBoundaryNode(bool neg) : Node(Type::wordBoundary), negated(neg) {}
    qsizetype m(Run &r, qsizetype p) const override
    {
        if (r.tick())
            return -1;
        const bool before = p > 0 && isWordUnit(r.text[p - 1]);
        const bool at = p < r.length && isWordUnit(r.text[p]);
        // A boundary is where exactly one side is a word character. In "ab " at position 2, before
        // is true and at is false, so \b holds and \B fails. Both ends of the text count as
        // non-word.
        if ((before != at) == negated)
            return -1;
        return cont(r, p);
    }
    bool negated;
};

struct LookaheadNode final : Node {
    LookaheadNode(Node *b, bool neg) : Node(Type::lookahead), body(b), negated(neg) {}
    qsizetype m(Run &r, qsizetype p) const override
    {
        if (r.tick())
            return -1;
        const bool matched = body->m(r, p) >= 0;
        // Exhaustion has to be tested as well: a body cut short returns -1, which a negative
        // look-ahead would take for proof that nothing matches.
        if (r.exhausted || matched == negated)
            return -1;
        return cont(r, p);
    }
    Node *body;
    bool negated;
};

// Looks behind by running the body forwards from every start it could have. For (?<=ab|c) the
// lengths run from 1 to 2, so at p = 5 the starts 4 and 3 are tried, and the EndAtNode closing the
// body accepts it if it stops at exactly 5.
struct LookbehindNode final : Node {
    LookbehindNode(Node *b, int mn, int mx, bool neg) : Node(Type::lookbehind), body(b), min(mn), max(mx), negated(neg) {}
    qsizetype m(Run &r, qsizetype p) const override
    {
        if (r.tick())
            return -1;
        const qsizetype saved = r.endAt;
        r.endAt = p;
        bool matched = false;
        for (qsizetype k = min; k <= max && p - k >= 0; ++k) {
            if (body->m(r, p - k) >= 0) {
                matched = true;
                break;
            }
            if (r.exhausted)
                break;
        }
        // Restored before going on, because this node may itself sit in the body of another
        // look-behind whose EndAtNode still needs the outer value.
        r.endAt = saved;
        if (r.exhausted || matched == negated)
            return -1;
        return cont(r, p);
    }
    Node *body;
    int min;
    int max;
    bool negated;
};

// Closes a look-behind body. Failing at a wrong end makes the nodes before it backtrack, so a
// variable-length body gets to try its other lengths.
struct EndAtNode final : Node {
    EndAtNode() : Node(Type::endAt) {}
    qsizetype m(Run &r, qsizetype p) const override { return p == r.endAt ? p : -1; }
};

struct CaptureNode final : Node {
    CaptureNode(Type t, std::size_t slot) : Node(t), slot(slot) {}
    qsizetype m(Run &r, qsizetype p) const override
    {
        if (r.tick())
            return -1;
        // The old value comes back when the rest of the match fails, so a span recorded on an
        // abandoned path does not show up in the final result.
        const qsizetype old = r.positions[slot];
        r.positions[slot] = p;
        const qsizetype e = cont(r, p);
        if (e < 0)
            r.positions[slot] = old;
        return e;
    }
    std::size_t slot;
};

// A parsed piece: its first node, the nodes whose `next` is still to be
// linked, and its shortest and longest match length (-1: unbounded).
struct Piece {
    Node *head = nullptr;
    std::vector<Node *> tails;
    int min = 0;
    int max = 0;
};

int addLengths(int a, int b)
{
    return (a < 0 || b < 0) ? -1 : a + b;
}

// Zero is tested before unbounded: nothing repeated without limit still has length 0. Products
// above 1 << 30 are treated as unbounded, for example 65535 times 65535.
int mulLengths(int a, int b)
{
    if (a == 0 || b == 0)
        return 0;
    if (a < 0 || b < 0)
        return -1;
    const long long v = (long long)a * b;
    return v > (1 << 30) ? -1 : int(v);
}

// Builds the matcher's nodes from the expression's syntax tree, refusing
// what lies outside the subset.
class Builder {
public:
    Builder(bool ignoreCase, bool needCaptures, std::vector<std::unique_ptr<Node>> &nodes)
        : m_ignoreCase(ignoreCase), m_needCaptures(needCaptures), m_nodes(nodes)
    {
    }

    // The top level's ends stay unlinked, so the last node returns the match end. An expression
    // that yields no node at all is refused, as matchAt needs a start node.
    Piece build(const ecma::Syntax &syntax)
    {
        Piece top = alternation(*syntax.root);
        if (!top.head)
            throw Unsupported{};
        for (Node *t : top.tails)
            t->next = nullptr;
        m_groups = syntax.captureCount;
        return top;
    }

    int groupCount() const { return m_needCaptures ? m_groups : 0; }

private:
    // Characters written in ways the matcher leaves to the general engine.
    static constexpr std::uint8_t kRefusedSpelling =
        ecma::kDigitEscape | ecma::kLetterEscape | ecma::kControlOther | ecma::kBracedU | ecma::kClassK;

    // The pattern's node list owns the node; the raw pointer stays valid while the list grows,
    // since moving a unique_ptr leaves the object in place.
    template <typename T, typename... Args>
    T *make(Args &&...args)
    {
        auto node = std::make_unique<T>(std::forward<Args>(args)...);
        T *raw = node.get();
        m_nodes.push_back(std::move(node));
        return raw;
    }

    static void link(Piece &piece, Node *to)
    {
        for (Node *t : piece.tails)
            t->next = to;
    }

    // A disjunction: an alternation node, or the one alternative itself.
    Piece alternation(const ecma::Node &n)
    {
        if (n.kind != ecma::Node::Alt)
            return sequence(n);
        std::vector<Piece> seqs;
        for (const ecma::NodePtr &kid : n.kids)
            seqs.push_back(sequence(*kid));
        std::vector<Node *> heads;
        Piece out;
        out.min = seqs.front().min;
        out.max = seqs.front().max;
        bool someEmpty = false;
        for (Piece &s : seqs) {
            heads.push_back(s.head);
            if (!s.head)
                someEmpty = true;
            // The alternatives stay separate chains with all their ends open; whatever follows the
            // disjunction is linked to each of them. For ab|c the lengths come out as 1 and 2.
            out.tails.insert(out.tails.end(), s.tails.begin(), s.tails.end());
            out.min = std::min(out.min, s.min);
            out.max = (out.max < 0 || s.max < 0) ? -1 : std::max(out.max, s.max);
        }
        auto *alt = make<AlternationNode>(std::move(heads));
        // An empty alternative has no node whose `next` could be linked, so the alternation node
        // becomes an open end itself.
        if (someEmpty)
            out.tails.push_back(alt);
        out.head = alt;
        return out;
    }

    // Chains the terms of one alternative. Plain characters are collected and become a single
    // literal when something else comes up: ab+c gives the literal "a", a repetition of b and the
    // literal "c".
    Piece sequence(const ecma::Node &n)
    {
        Piece seq;
        std::u16string pending;
        auto append = [&](Piece piece) {
            // A piece without nodes, such as an empty group, adds nothing; taking over its empty
            // tail list would cut the chain.
            if (!piece.head)
                return;
            if (seq.head)
                link(seq, piece.head);
            else
                seq.head = piece.head;
            seq.tails = std::move(piece.tails);
            seq.min = addLengths(seq.min, piece.min);
            seq.max = addLengths(seq.max, piece.max);
        };
        auto flush = [&]() {
            if (pending.empty())
                return;
            auto *lit = make<LiteralNode>(pending, m_ignoreCase);
            const int len = int(pending.size());
            pending.clear();
            append(Piece{lit, {lit}, len, len});
        };
        for (const ecma::NodePtr &kid : n.kids) {
            Term t = term(*kid);
            if (t.kind == Term::Kind::character && !t.quantified) {
                pending += t.code;
                continue;
            }
            flush();
            if (t.kind == Term::Kind::set && !t.quantified) {
                auto *one = make<OneNode>(std::move(t.set));
                append(Piece{one, {one}, 1, 1});
                continue;
            }
            append(std::move(t.piece));
        }
        flush();
        return seq;
    }

    // What an atom gives before its quantifier is known. Characters and sets stay without a node
    // for that long, so they can still join a literal or become a RepeatNode.
    struct Term {
        enum class Kind { character, set, piece, assertion };
        Kind kind = Kind::piece;
        char16_t code = 0;
        Set set;
        Piece piece;
        bool quantified = false;
    };

    Term term(const ecma::Node &n)
    {
        if (n.kind != ecma::Node::Repeat)
            return atom(n);
        Term t = atom(*n.kids.front());
        // A negative maximum stands for no limit and passes this test.
        if (n.min > 65535 || n.max > 65535)
            throw Unsupported{};
        const bool lazy = !n.greedy;
        if (t.kind == Term::Kind::assertion)
            throw Unsupported{};
        t.quantified = true;
        if (t.kind == Term::Kind::character || t.kind == Term::Kind::set) {
            Set s;
            if (t.kind == Term::Kind::character) {
                s.add(t.code);
                // The repetition compares by set and not by folding the text, so both cases of a
                // letter must be in the set.
                if (m_ignoreCase)
                    s.foldCase();
            } else {
                s = std::move(t.set);
            }
            auto *node = make<RepeatNode>(std::move(s), n.min, n.max, lazy);
            t.piece = Piece{node, {node}, n.min, n.max};
            t.kind = Term::Kind::piece;
            return t;
        }
        Piece body = std::move(t.piece);
        if (!body.head)
            throw Unsupported{};
        if (n.min == 0 && n.max == 1) {
            // An optional body that can match empty would report its groups
            // differently from ECMAScript (which rejects the empty iteration).
            if (m_needCaptures && body.min == 0)
                throw Unsupported{};
            auto *node = make<OptionalNode>(body.head, lazy);
            // Two kinds of ends lead on to what follows: those of the body, and this node itself
            // for the path that skips the body.
            Piece out{node, body.tails, 0, body.max};
            out.tails.push_back(node);
            t.piece = std::move(out);
            return t;
        }
        // Checked while the body's ends are still open, so walking the links stops at the end of
        // the body. A group captured when captures are wanted is refused here, since its first
        // node is neither a set nor a literal.
        if (!deterministic(body.head))
            throw Unsupported{};
        for (Node *tail : body.tails)
            tail->next = nullptr;
        auto *node = make<GroupRepeatNode>(body.head, n.min, n.max, lazy);
        t.piece = Piece{node, {node}, mulLengths(n.min, body.min), (n.max < 0 || body.max < 0) ? -1 : mulLengths(n.max, body.max)};
        return t;
    }

    // The set of characters a chain can begin with. Expects a OneNode or a LiteralNode, which
    // deterministic() has established before calling. A literal keeps its spelling, so its first
    // letter is folded here; a OneNode's set already is.
    Set firstSetOf(const Node *n) const
    {
        if (n->type == Node::Type::one)
            return static_cast<const OneNode *>(n)->set;
        Set s;
        s.add(static_cast<const LiteralNode *>(n)->text.front());
        if (m_ignoreCase)
            s.foldCase();
        return s;
    }

    // Whether the body can match in at most one way from a position. Its alternatives must be
    // plain chains of sets and literals, whose length is fixed, and no two may begin with the same
    // character: (?:ab|cd)* is accepted, (?:ab|ac)* is refused because both start with a.
    bool deterministic(const Node *head) const
    {
        std::vector<const Node *> chains;
        if (head->type == Node::Type::alternation) {
            for (const Node *a : static_cast<const AlternationNode *>(head)->alternatives) {
                if (!a)
                    return false;
                chains.push_back(a);
            }
        } else {
            chains.push_back(head);
        }
        std::vector<Set> firsts;
        for (const Node *c : chains) {
            for (const Node *n = c; n; n = n->next) {
                if (n->type != Node::Type::one && n->type != Node::Type::literal)
                    return false;
            }
            firsts.push_back(firstSetOf(c));
        }
        for (std::size_t i = 0; i < firsts.size(); ++i) {
            for (std::size_t j = i + 1; j < firsts.size(); ++j) {
                if (firsts[i].overlaps(firsts[j]))
                    return false;
            }
        }
        return true;
    }

    Term assertion(Node *n)
    {
        Term t;
        t.kind = Term::Kind::assertion;
        t.piece = Piece{n, {n}, 0, 0};
        return t;
    }

    Term characterTerm(char32_t c)
    {
        if (m_ignoreCase && c > 127)
            throw Unsupported{};
        Term t;
        t.kind = Term::Kind::character;
        t.code = char16_t(c);
        return t;
    }

    Term setTerm(Set s)
    {
        Term t;
        t.kind = Term::Kind::set;
        t.set = std::move(s);
        return t;
    }

    Term atom(const ecma::Node &n)
    {
        switch (n.kind) {
        case ecma::Node::LineStart:
            return assertion(make<LineStartNode>());
        case ecma::Node::LineEnd:
            return assertion(make<LineEndNode>());
        case ecma::Node::WordBoundary:
        case ecma::Node::NotWordBoundary:
            return assertion(make<WordBoundaryNode>(n.kind == ecma::Node::NotWordBoundary));
        case ecma::Node::Dot:
            return setTerm(Set::dot());
        case ecma::Node::Char:
            if (n.spelling & kRefusedSpelling)
                throw Unsupported{};
            return characterTerm(n.cp);
        case ecma::Node::Set: {
            if ((n.spelling & kRefusedSpelling) || !n.set.raw.isEmpty())
                throw Unsupported{};
            // Case folding is ASCII only: a class that names characters
            // beyond ASCII is left to the general engine.
            if (m_ignoreCase && (n.spelling & ecma::kClassHigh))
                throw Unsupported{};
            Set s = Set::of(n.set.ranges, false);
            if (m_ignoreCase)
                s.foldCase();
            if (n.negated)
                s.invert();
            return setTerm(std::move(s));
        }
        case ecma::Node::Group:
            return group(n);
        case ecma::Node::Look:
            return lookaround(n);
        default:
            throw Unsupported{};
        }
    }

    Term group(const ecma::Node &n)
    {
        // A capture inside a look-around is refused when captures are wanted. CaptureNode undoes
        // its change when something later in its own chain fails, and the chain of a look-around
        // body ends before the rest of the expression is tried.
        if (n.index > 0 && m_needCaptures && m_depth > 0)
            throw Unsupported{};
        Piece body = alternation(*n.kids.front());
        Term t;
        if (n.index == 0 || !m_needCaptures) {
            t.piece = std::move(body);
            return t;
        }
        // Two slots per group, start then end: group 2 uses slots 2 and 3.
        const std::size_t slot = std::size_t(n.index - 1) * 2;
        auto *start = make<CaptureNode>(Node::Type::captureStart, slot);
        auto *end = make<CaptureNode>(Node::Type::captureEnd, slot + 1);
        // An empty group has no body node, so its start leads straight to its end and records an
        // empty span.
        start->next = body.head ? body.head : end;
        link(body, end);
        t.piece = Piece{start, {end}, body.min, body.max};
        return t;
    }

    // The body is a chain of its own. A look-ahead leaves it open-ended, since any end will do; a
    // look-behind closes it with an EndAtNode and needs a finite longest length to know how far
    // back to start.
    Term lookaround(const ecma::Node &n)
    {
        ++m_depth;
        Piece body = alternation(*n.kids.front());
        --m_depth;
        if (!n.behind) {
            for (Node *tail : body.tails)
                tail->next = nullptr;
            Node *inner = body.head ? body.head : make<EmptyNode>();
            return assertion(make<LookaheadNode>(inner, n.negative));
        }
        if (body.max < 0)
            throw Unsupported{};
        auto *endAt = make<EndAtNode>();
        link(body, endAt);
        Node *inner = body.head ? body.head : endAt;
        return assertion(make<LookbehindNode>(inner, body.min, body.max, n.negative));
    }

    bool m_ignoreCase;
    bool m_needCaptures;
    int m_groups = 0;
    int m_depth = 0;
    std::vector<std::unique_ptr<Node>> &m_nodes;
};

} // namespace

} // namespace fast_detail

using namespace fast_detail;

// Constructor and destructor stand here because the header knows Node and Run by declaration
// alone, and destroying them through unique_ptr needs the full types.
FastPattern::FastPattern() : m_run(std::make_unique<Run>()) {}
FastPattern::~FastPattern() = default;

std::unique_ptr<FastPattern> compileFastPattern(const orvane::ecma::Syntax &syntax, bool ignoreCase, bool needCaptures)
{
    // The constructor is private and reachable through friendship, which make_unique does not
    // have.
    std::unique_ptr<FastPattern> out(new FastPattern());
    try {
        // The nodes go straight into `out`, so those already built are freed with it when the
        // builder gives up.
        Builder builder(ignoreCase, needCaptures, out->m_nodes);
        const Piece top = builder.build(syntax);
        out->m_start = top.head;
        out->m_run->positions.assign(std::size_t(builder.groupCount()) * 2, -1);
    } catch (const Unsupported &) {
        return nullptr;
    }
    return out;
}

std::unique_ptr<FastPattern> compileFastPattern(QStringView pattern, bool ignoreCase, bool needCaptures)
{
    orvane::EcmaFlags flags;
    flags.ignoreCase = ignoreCase;
    // The matcher's ^ and $ work line by line, so the tree has to be read with the same meaning.
    flags.multiline = true;
    try {
        return compileFastPattern(orvane::ecma::parse(pattern.toString(), flags), ignoreCase, needCaptures);
    } catch (const orvane::RegexError &) {
        return nullptr;
    }
}

qsizetype FastPattern::matchAt(const QString &text, qsizetype position) const
{
    return matchAt(reinterpret_cast<const char16_t *>(text.constData()), text.size(), position);
}

// The text is read in place and just has to live until the call returns; the group accessors work
// on stored offsets.
qsizetype FastPattern::matchAt(const char16_t *text, qsizetype length, qsizetype position) const
{
    Run &r = *m_run;
    r.text = text;
    r.length = length;
    // The state is cleared before the position is checked, so an out-of-range call also leaves no
    // spans or exhaustion from an earlier run.
    if (!r.positions.empty())
        std::fill(r.positions.begin(), r.positions.end(), -1);
    r.endAt = -1;
    r.steps = g_stepBudget.load(std::memory_order_relaxed);
    r.exhausted = false;
    r.stack.clear();
    if (position < 0 || position > length)
        return -1;
    const qsizetype e = m_start->m(r, position);
    return r.exhausted ? -1 : e;
}

int FastPattern::groupCount() const
{
    return int(m_run->positions.size() / 2);
}

qsizetype FastPattern::groupStart(int group) const
{
    // For group 0 the index wraps around to a huge value, but the test for group >= 1 comes first
    // and keeps it from being used. The start is reported once the end is set as well.
    const std::size_t i = std::size_t(group - 1) * 2;
    return (group >= 1 && i + 1 < m_run->positions.size() && m_run->positions[i + 1] >= 0) ? m_run->positions[i] : -1;
}

qsizetype FastPattern::groupEnd(int group) const
{
    const std::size_t i = std::size_t(group - 1) * 2;
    return (group >= 1 && i + 1 < m_run->positions.size() && m_run->positions[i] >= 0) ? m_run->positions[i + 1] : -1;
}

bool FastPattern::exhausted() const
{
    return m_run->exhausted;
}

void FastPattern::setStepBudget(std::int64_t steps)
{
    g_stepBudget.store(steps, std::memory_order_relaxed);
}

std::int64_t FastPattern::stepBudget()
{
    return g_stepBudget.load(std::memory_order_relaxed);
}

} // namespace ivra::highlight
