#include "ivra_highlight/src/engine/fast_match.h"

#include "ivra_highlight/src/engine/escapes.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <stdexcept>
#include <string>

namespace ivra::highlight {

namespace fast_detail {

namespace {

std::atomic<std::int64_t> g_stepBudget{2'000'000};

bool isLineTerminator(char16_t c)
{
    return c == 10 || c == 13 || c == 0x2028 || c == 0x2029;
}

bool isWordUnit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}

char16_t foldAscii(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

// Raised while parsing when the pattern leaves the subset.
struct Unsupported {};

} // namespace

// A set of UTF-16 code units: a bitmap for ASCII, parts for the rest.
struct Set {
    struct Part {
        std::vector<std::pair<char16_t, char16_t>> ranges;
        bool negated = false;
        bool has(char16_t c) const
        {
            bool in = false;
            for (const auto &[lo, hi] : ranges) {
                if (c >= lo && c <= hi) {
                    in = true;
                    break;
                }
            }
            return in != negated;
        }
    };

    std::array<std::uint32_t, 4> bits{};
    std::vector<Part> parts;
    bool negated = false;
    bool highRange = false;

    bool has(char16_t c) const
    {
        if (c < 128)
            return (bits[c >> 5] >> (c & 31)) & 1u;
        bool in = false;
        for (const Part &p : parts) {
            if (p.has(c)) {
                in = true;
                break;
            }
        }
        return in != negated;
    }
    bool hasAscii(int c) const { return (bits[c >> 5] >> (c & 31)) & 1u; }
    void setBit(int c) { bits[c >> 5] |= 1u << (c & 31); }
    void addRange(char16_t lo, char16_t hi)
    {
        for (int c = lo; c <= std::min<int>(hi, 127); ++c)
            setBit(c);
        if (hi > 127) {
            parts.push_back(Part{{{std::max<char16_t>(lo, 128), hi}}, false});
            highRange = true;
        }
    }
    void add(char16_t c) { addRange(c, c); }
    void invert()
    {
        for (auto &w : bits)
            w = ~w;
        negated = !negated;
    }
    void addSet(const Set &o)
    {
        for (int i = 0; i < 4; ++i)
            bits[i] |= o.bits[i];
        if (o.negated) {
            if (o.parts.size() > 1)
                throw Unsupported{};
            Part p;
            if (o.parts.size() == 1) {
                p.ranges = o.parts[0].ranges;
                p.negated = !o.parts[0].negated;
            } else {
                p.negated = true;
            }
            parts.push_back(std::move(p));
        } else {
            parts.insert(parts.end(), o.parts.begin(), o.parts.end());
        }
    }
    void foldCase()
    {
        for (int k = 0; k < 26; ++k) {
            if (hasAscii('A' + k) || hasAscii('a' + k)) {
                setBit('A' + k);
                setBit('a' + k);
            }
        }
    }
    bool hasHigh() const { return negated || !parts.empty(); }
    bool overlaps(const Set &o) const
    {
        for (int i = 0; i < 4; ++i) {
            if (bits[i] & o.bits[i])
                return true;
        }
        return hasHigh() && o.hasHigh();
    }

    static Set digits()
    {
        Set s;
        s.addRange(u'0', u'9');
        return s;
    }
    static Set word()
    {
        Set s;
        s.addRange(u'0', u'9');
        s.addRange(u'A', u'Z');
        s.addRange(u'a', u'z');
        s.add(u'_');
        return s;
    }
    static Set space()
    {
        Set s;
        s.add(u' ');
        s.addRange(9, 13);
        Part p;
        p.ranges = {{160, 160}, {5760, 5760}, {8192, 8202}, {8232, 8233}, {8239, 8239}, {8287, 8287}, {12288, 12288}, {65279, 65279}};
        s.parts.push_back(std::move(p));
        return s;
    }
    static Set dot()
    {
        Set s;
        s.addRange(0, 127);
        s.bits[0] &= ~((1u << 10) | (1u << 13));
        s.parts.push_back(Part{{{0x2028, 0x2029}}, false});
        s.negated = true;
        return s;
    }
};

struct Run {
    const char16_t *text = nullptr;
    qsizetype length = 0;
    std::vector<qsizetype> positions;  // start, end per group
    qsizetype endAt = -1;
    std::int64_t steps = 0;
    bool exhausted = false;
    std::vector<qsizetype> stack;      // iteration ends of group repetitions

    // One step of the budget; true once it is used up.
    bool tick(std::int64_t n = 1)
    {
        steps -= n;
        if (steps < 0) {
            exhausted = true;
            return true;
        }
        return false;
    }
};

struct Node {
    enum class Type { empty, literal, one, repeat, groupRepeat, optional, alternation, lineStart, lineEnd, wordBoundary,
                      lookahead, lookbehind, endAt, captureStart, captureEnd };

    explicit Node(Type t) : type(t) {}
    virtual ~Node() = default;
    virtual qsizetype m(Run &r, qsizetype p) const = 0;
    qsizetype cont(Run &r, qsizetype p) const { return next ? next->m(r, p) : p; }

    const Type type;
    Node *next = nullptr;
};

namespace {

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
        if (r.tick() || p >= r.length || !set.has(r.text[p]))
            return -1;
        return cont(r, p + 1);
    }
    Set set;
};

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
            if (r.tick(count / 4))
                return -1;
            if (count < min)
                return -1;
            if (!next)
                return p + count;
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
            if (j >= min && r.tick())
                return -1;
        }
    }
    Set set;
    int min;
    int max;
    bool lazy;
};

struct GroupRepeatNode final : Node {
    GroupRepeatNode(Node *b, int mn, int mx, bool lz) : Node(Type::groupRepeat), body(b), min(mn), max(mx), lazy(lz) {}
    qsizetype m(Run &r, qsizetype p) const override
    {
        if (r.tick())
            return -1;
        if (!lazy) {
            const std::size_t base = r.stack.size();
            r.stack.push_back(p);
            qsizetype cur = p;
            qsizetype count = 0;
            while (max < 0 || count < max) {
                const qsizetype e = body->m(r, cur);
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
                        result = next->m(r, r.stack[base + std::size_t(i)]);
                        if (result >= 0 || r.exhausted)
                            break;
                    }
                }
            }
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
        if (r.exhausted || matched == negated)
            return -1;
        return cont(r, p);
    }
    Node *body;
    bool negated;
};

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

int mulLengths(int a, int b)
{
    if (a == 0 || b == 0)
        return 0;
    if (a < 0 || b < 0)
        return -1;
    const long long v = (long long)a * b;
    return v > (1 << 30) ? -1 : int(v);
}

class Parser {
public:
    Parser(QStringView pattern, bool ignoreCase, bool needCaptures, std::vector<std::unique_ptr<Node>> &nodes)
        : m_p(pattern), m_ignoreCase(ignoreCase), m_needCaptures(needCaptures), m_nodes(nodes)
    {
    }

    Piece parseAll()
    {
        Piece top = alternation();
        if (m_pos != m_p.size() || !top.head)
            throw Unsupported{};
        for (Node *t : top.tails)
            t->next = nullptr;
        return top;
    }

    int groupCount() const { return m_needCaptures ? m_groups : 0; }

private:
    template <typename T, typename... Args>
    T *make(Args &&...args)
    {
        auto node = std::make_unique<T>(std::forward<Args>(args)...);
        T *raw = node.get();
        m_nodes.push_back(std::move(node));
        return raw;
    }

    bool atEnd() const { return m_pos >= m_p.size(); }
    char16_t peek(qsizetype ahead = 0) const
    {
        const qsizetype i = m_pos + ahead;
        return i < m_p.size() ? m_p[i].unicode() : 0;
    }
    bool lookingAt(const char16_t *s) const
    {
        qsizetype i = 0;
        for (; s[i]; ++i) {
            if (m_pos + i >= m_p.size() || m_p[m_pos + i] != s[i])
                return false;
        }
        return true;
    }

    static void link(Piece &piece, Node *to)
    {
        for (Node *t : piece.tails)
            t->next = to;
    }

    Piece alternation()
    {
        std::vector<Piece> seqs;
        seqs.push_back(sequence());
        while (!atEnd() && peek() == u'|') {
            ++m_pos;
            seqs.push_back(sequence());
        }
        if (seqs.size() == 1)
            return std::move(seqs.front());
        std::vector<Node *> heads;
        Piece out;
        out.min = seqs.front().min;
        out.max = seqs.front().max;
        bool someEmpty = false;
        for (Piece &s : seqs) {
            heads.push_back(s.head);
            if (!s.head)
                someEmpty = true;
            out.tails.insert(out.tails.end(), s.tails.begin(), s.tails.end());
            out.min = std::min(out.min, s.min);
            out.max = (out.max < 0 || s.max < 0) ? -1 : std::max(out.max, s.max);
        }
        auto *alt = make<AlternationNode>(std::move(heads));
        if (someEmpty)
            out.tails.push_back(alt);
        out.head = alt;
        return out;
    }

    Piece sequence()
    {
        Piece seq;
        std::u16string pending;
        auto append = [&](Piece piece) {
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
            const int n = int(pending.size());
            pending.clear();
            append(Piece{lit, {lit}, n, n});
        };
        while (!atEnd() && peek() != u'|' && peek() != u')') {
            Term t = term();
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

    struct Term {
        enum class Kind { character, set, piece, assertion };
        Kind kind = Kind::piece;
        char16_t code = 0;
        Set set;
        Piece piece;
        bool quantified = false;
    };

    struct Quantifier {
        int min = 1;
        int max = 1;
        bool lazy = false;
        bool present = false;
    };

    Quantifier quantifier()
    {
        Quantifier q;
        if (atEnd())
            return q;
        const char16_t c = peek();
        if (c == u'*') {
            q = {0, -1, false, true};
            ++m_pos;
        } else if (c == u'+') {
            q = {1, -1, false, true};
            ++m_pos;
        } else if (c == u'?') {
            q = {0, 1, false, true};
            ++m_pos;
        } else if (c == u'{') {
            qsizetype i = m_pos + 1;
            auto number = [&](long long &v) {
                const qsizetype s = i;
                v = 0;
                while (i < m_p.size() && m_p[i] >= u'0' && m_p[i] <= u'9') {
                    v = std::min<long long>(v * 10 + (m_p[i].unicode() - u'0'), 1LL << 40);
                    ++i;
                }
                return i > s;
            };
            long long lo = 0;
            long long hi = 0;
            if (!number(lo))
                return q;
            bool unbounded = false;
            hi = lo;
            if (i < m_p.size() && m_p[i] == u',') {
                ++i;
                if (!number(hi))
                    unbounded = true;
            }
            if (i >= m_p.size() || m_p[i] != u'}')
                return q;
            if (lo > 65535 || (!unbounded && hi > 65535) || (!unbounded && hi < lo))
                throw Unsupported{};
            m_pos = i + 1;
            q = {int(lo), unbounded ? -1 : int(hi), false, true};
        }
        if (q.present && !atEnd() && peek() == u'?') {
            q.lazy = true;
            ++m_pos;
        }
        return q;
    }

    Term term()
    {
        Term t = atom();
        const Quantifier q = quantifier();
        if (!q.present)
            return t;
        if (t.kind == Term::Kind::assertion)
            throw Unsupported{};
        t.quantified = true;
        if (t.kind == Term::Kind::character || t.kind == Term::Kind::set) {
            Set s;
            if (t.kind == Term::Kind::character) {
                s.add(t.code);
                if (m_ignoreCase)
                    s.foldCase();
            } else {
                s = std::move(t.set);
            }
            auto *node = make<RepeatNode>(std::move(s), q.min, q.max, q.lazy);
            t.piece = Piece{node, {node}, q.min, q.max};
            t.kind = Term::Kind::piece;
            return t;
        }
        Piece body = std::move(t.piece);
        if (!body.head)
            throw Unsupported{};
        if (q.min == 0 && q.max == 1) {
            // An optional body that can match empty would report its groups
            // differently from ECMAScript (which rejects the empty iteration).
            if (m_needCaptures && body.min == 0)
                throw Unsupported{};
            auto *node = make<OptionalNode>(body.head, q.lazy);
            Piece out{node, body.tails, 0, body.max};
            out.tails.push_back(node);
            t.piece = std::move(out);
            return t;
        }
        if (!deterministic(body.head))
            throw Unsupported{};
        for (Node *tail : body.tails)
            tail->next = nullptr;
        auto *node = make<GroupRepeatNode>(body.head, q.min, q.max, q.lazy);
        t.piece = Piece{node, {node}, mulLengths(q.min, body.min), (q.max < 0 || body.max < 0) ? -1 : mulLengths(q.max, body.max)};
        return t;
    }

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

    Term characterTerm(char16_t c)
    {
        if (m_ignoreCase && c > 127)
            throw Unsupported{};
        Term t;
        t.kind = Term::Kind::character;
        t.code = c;
        return t;
    }

    Term setTerm(Set s)
    {
        Term t;
        t.kind = Term::Kind::set;
        t.set = std::move(s);
        return t;
    }

    Term atom()
    {
        const char16_t c = peek();
        switch (c) {
        case u'^':
            ++m_pos;
            return assertion(make<LineStartNode>());
        case u'$':
            ++m_pos;
            return assertion(make<LineEndNode>());
        case u'.':
            ++m_pos;
            return setTerm(Set::dot());
        case u'[':
            return setTerm(characterClass());
        case u'\\':
            return escape();
        case u'(':
            return group();
        case u'*':
        case u'+':
        case u'?':
            throw Unsupported{};
        default:
            ++m_pos;
            return characterTerm(c);
        }
    }

    // The code of a character escape after the backslash (the position is on
    // the escaped character); throws for escapes outside the subset.
    char16_t escapedCode()
    {
        if (atEnd())
            throw Unsupported{};
        const char16_t c = peek();
        ++m_pos;
        switch (c) {
        case u'0':
            if (!atEnd() && peek() >= u'0' && peek() <= u'9')
                throw Unsupported{};
            return 0;
        case u'c': {
            const char16_t x = peek();
            if (atEnd() || !((x >= u'a' && x <= u'z') || (x >= u'A' && x <= u'Z')))
                throw Unsupported{};
            ++m_pos;
            return char16_t(x % 32);
        }
        case u'u':
            if (peek() == u'{')
                throw Unsupported{};
            [[fallthrough]];
        default: {
            const int code = simpleEscapeCode(c, m_p, m_pos);
            return code >= 0 ? char16_t(code) : c;
        }
        }
    }

    // \d \s \w and their capitals, or nothing.
    bool escapeSet(char16_t c, Set &out)
    {
        switch (c) {
        case u'd': out = Set::digits(); return true;
        case u'D': out = Set::digits(); out.invert(); return true;
        case u's': out = Set::space(); return true;
        case u'S': out = Set::space(); out.invert(); return true;
        case u'w': out = Set::word(); return true;
        case u'W': out = Set::word(); out.invert(); return true;
        default: return false;
        }
    }

    Term escape()
    {
        ++m_pos;  // the backslash
        if (atEnd())
            throw Unsupported{};
        const char16_t c = peek();
        Set s;
        if (escapeSet(c, s)) {
            ++m_pos;
            return setTerm(std::move(s));
        }
        if (c == u'b' || c == u'B') {
            ++m_pos;
            return assertion(make<WordBoundaryNode>(c == u'B'));
        }
        if ((c >= u'1' && c <= u'9') || c == u'k' || c == u'p' || c == u'P')
            throw Unsupported{};
        const char16_t code = escapedCode();
        return characterTerm(code);
    }

    // One class atom: a set (returned true) or a code.
    bool classAtom(Set &set, char16_t &code)
    {
        const char16_t c = peek();
        if (c != u'\\') {
            ++m_pos;
            code = c;
            return false;
        }
        ++m_pos;
        if (atEnd())
            throw Unsupported{};
        const char16_t e = peek();
        if (escapeSet(e, set)) {
            ++m_pos;
            return true;
        }
        if (e == u'b') {
            ++m_pos;
            code = 8;
            return false;
        }
        if ((e >= u'1' && e <= u'9') || e == u'k' || e == u'p' || e == u'P')
            throw Unsupported{};
        code = escapedCode();
        return false;
    }

    Set characterClass()
    {
        ++m_pos;  // [
        bool negate = false;
        if (peek() == u'^' && !atEnd()) {
            negate = true;
            ++m_pos;
        }
        Set out;
        for (;;) {
            if (atEnd())
                throw Unsupported{};
            if (peek() == u']') {
                ++m_pos;
                break;
            }
            Set s1;
            char16_t c1 = 0;
            const bool isSet1 = classAtom(s1, c1);
            if (!atEnd() && peek() == u'-' && m_pos + 1 < m_p.size() && m_p[m_pos + 1] != u']') {
                ++m_pos;
                Set s2;
                char16_t c2 = 0;
                const bool isSet2 = classAtom(s2, c2);
                if (isSet1 || isSet2) {
                    if (isSet1)
                        out.addSet(s1);
                    else
                        out.add(c1);
                    out.add(u'-');
                    if (isSet2)
                        out.addSet(s2);
                    else
                        out.add(c2);
                } else {
                    if (c2 < c1)
                        throw Unsupported{};
                    out.addRange(c1, c2);
                }
            } else if (isSet1) {
                out.addSet(s1);
            } else {
                out.add(c1);
            }
        }
        if (m_ignoreCase) {
            if (out.highRange)
                throw Unsupported{};
            out.foldCase();
        }
        if (negate)
            out.invert();
        return out;
    }

    Term group()
    {
        ++m_pos;  // (
        enum class G { plain, capture, ahead, notAhead, behind, notBehind } g = G::capture;
        if (peek() == u'?' && !atEnd()) {
            if (lookingAt(u"?=")) {
                g = G::ahead;
                m_pos += 2;
            } else if (lookingAt(u"?!")) {
                g = G::notAhead;
                m_pos += 2;
            } else if (lookingAt(u"?<=")) {
                g = G::behind;
                m_pos += 3;
            } else if (lookingAt(u"?<!")) {
                g = G::notBehind;
                m_pos += 3;
            } else if (lookingAt(u"?:")) {
                g = G::plain;
                m_pos += 2;
            } else if (lookingAt(u"?<")) {
                m_pos += 2;
                while (!atEnd() && peek() != u'>')
                    ++m_pos;
                if (atEnd())
                    throw Unsupported{};
                ++m_pos;
            } else {
                throw Unsupported{};
            }
        }
        const bool lookaround = g != G::plain && g != G::capture;
        int number = 0;
        if (g == G::capture) {
            number = ++m_groups;
            if (m_needCaptures && m_depth > 0)
                throw Unsupported{};
        }
        if (lookaround)
            ++m_depth;
        Piece body = alternation();
        if (lookaround)
            --m_depth;
        if (atEnd() || peek() != u')')
            throw Unsupported{};
        ++m_pos;

        Term t;
        t.kind = lookaround ? Term::Kind::assertion : Term::Kind::piece;
        switch (g) {
        case G::plain:
            t.piece = std::move(body);
            return t;
        case G::capture: {
            if (!m_needCaptures) {
                t.piece = std::move(body);
                return t;
            }
            const std::size_t slot = std::size_t(number - 1) * 2;
            auto *start = make<CaptureNode>(Node::Type::captureStart, slot);
            auto *end = make<CaptureNode>(Node::Type::captureEnd, slot + 1);
            start->next = body.head ? body.head : end;
            link(body, end);
            t.piece = Piece{start, {end}, body.min, body.max};
            return t;
        }
        case G::ahead:
        case G::notAhead: {
            for (Node *tail : body.tails)
                tail->next = nullptr;
            Node *inner = body.head ? body.head : make<EmptyNode>();
            auto *node = make<LookaheadNode>(inner, g == G::notAhead);
            t.piece = Piece{node, {node}, 0, 0};
            return t;
        }
        case G::behind:
        case G::notBehind: {
            if (body.max < 0)
                throw Unsupported{};
            auto *endAt = make<EndAtNode>();
            link(body, endAt);
            Node *inner = body.head ? body.head : endAt;
            auto *node = make<LookbehindNode>(inner, body.min, body.max, g == G::notBehind);
            t.piece = Piece{node, {node}, 0, 0};
            return t;
        }
        }
        return t;
    }

    QStringView m_p;
    qsizetype m_pos = 0;
    bool m_ignoreCase;
    bool m_needCaptures;
    int m_groups = 0;
    int m_depth = 0;
    std::vector<std::unique_ptr<Node>> &m_nodes;
};

} // namespace

} // namespace fast_detail

using namespace fast_detail;

FastPattern::FastPattern() : m_run(std::make_unique<Run>()) {}
FastPattern::~FastPattern() = default;

std::unique_ptr<FastPattern> compileFastPattern(QStringView pattern, bool ignoreCase, bool needCaptures)
{
    std::unique_ptr<FastPattern> out(new FastPattern());
    try {
        Parser parser(pattern, ignoreCase, needCaptures, out->m_nodes);
        const Piece top = parser.parseAll();
        out->m_start = top.head;
        out->m_run->positions.assign(std::size_t(parser.groupCount()) * 2, -1);
    } catch (const Unsupported &) {
        return nullptr;
    } catch (const std::out_of_range &) {
        return nullptr;
    }
    return out;
}

qsizetype FastPattern::matchAt(const QString &text, qsizetype position) const
{
    return matchAt(reinterpret_cast<const char16_t *>(text.constData()), text.size(), position);
}

qsizetype FastPattern::matchAt(const char16_t *text, qsizetype length, qsizetype position) const
{
    Run &r = *m_run;
    r.text = text;
    r.length = length;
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
