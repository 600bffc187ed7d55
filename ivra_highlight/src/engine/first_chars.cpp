/*
 * Works out which characters a match of an expression can begin with, as a bitmap for ASCII plus
 * flags for anything beyond, for the end of the text and for matches bound to a line start. The
 * analyser walks the syntax tree and gives for each node the characters it can begin with and, if
 * it can match empty, what may then come next; sequences and alternations combine these. The
 * result errs towards too many characters: what cannot be read or parsed counts as able to start
 * anywhere.
 */
#include "ivra_highlight/src/engine/first_chars.h"

#include "support/regex/ecma_regex.h"
#include "support/regex/ecma_syntax.h"

#include <bit>
#include <optional>

namespace ivra::highlight {

FirstChars FirstChars::any()
{
    FirstChars f;
    f.bits = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    f.nonAscii = true;
    f.atEnd = true;
    return f;
}

// Counts ASCII characters alone; nonAscii and atEnd do not enter into it.
int FirstChars::bitCount() const
{
    int n = 0;
    for (auto w : bits)
        n += std::popcount(w);
    return n;
}

void FirstChars::add(char16_t c)
{
    if (c > 127)
        nonAscii = true;
    else
        bits[c >> 5] |= 1u << (c & 31);
}

void FirstChars::addRange(char16_t low, char16_t high)
{
    for (int c = low; c <= std::min<int>(high, 127); ++c)
        bits[c >> 5] |= 1u << (c & 31);
    if (high > 127)
        nonAscii = true;
}

// Union. lineStartOnly survives only if both sides have it: ^a joined with b may start anywhere in
// a line. An empty side has no say, so that starting from an empty set does not lose the flag.
void FirstChars::addAll(const FirstChars &other)
{
    if (isEmpty())
        lineStartOnly = other.lineStartOnly;
    else if (!other.isEmpty())
        lineStartOnly = lineStartOnly && other.lineStartOnly;
    for (int i = 0; i < 4; ++i)
        bits[i] |= other.bits[i];
    nonAscii = nonAscii || other.nonAscii;
    atEnd = atEnd || other.atEnd;
}

// Both conditions have to hold at the same position, so a line-start demand from either side
// carries over to the result.
FirstChars FirstChars::intersect(const FirstChars &other) const
{
    FirstChars f;
    for (int i = 0; i < 4; ++i)
        f.bits[i] = bits[i] & other.bits[i];
    f.nonAscii = nonAscii && other.nonAscii;
    f.atEnd = atEnd && other.atEnd;
    f.lineStartOnly = lineStartOnly || other.lineStartOnly;
    return f;
}

FirstChars FirstChars::complementAscii() const
{
    FirstChars f;
    for (int i = 0; i < 4; ++i)
        f.bits[i] = ~bits[i];
    // Beyond ASCII nothing is known but that some character was possible, so the complement has to
    // allow it too.
    f.nonAscii = true;
    return f;
}

FirstChars FirstChars::copy() const
{
    FirstChars f;
    f.addAll(*this);
    return f;
}

namespace {

struct Unreadable {};

// `first` holds the characters a node can consume first. `pass` holds what may follow at the same
// position when the node matches empty.
struct Info {
    FirstChars first;
    std::optional<FirstChars> pass;  // none: cannot match the empty text
};

// What can follow $ in multi-line mode: a line feed, a carriage return, the end of the text, or
// one of the line separators beyond ASCII, which the coarse flag covers.
FirstChars lineEndGroup()
{
    FirstChars f;
    f.add(10);
    f.add(13);
    f.nonAscii = true;
    f.atEnd = true;
    return f;
}

// Reads the syntax tree.  Throws Unreadable for what the analysis does not
// read; the whole pattern then counts as able to start anywhere.
class Analyser {
public:
    explicit Analyser(bool ignoreCase) : m_ignoreCase(ignoreCase) {}

    FirstChars run(const orvane::ecma::Node &root) const
    {
        const Info top = info(root);
        FirstChars out = top.first.copy();
        // An expression that can match empty succeeds wherever its pass condition holds, so those
        // positions count as starts too.
        if (top.pass)
            out.addAll(*top.pass);
        return out;
    }

private:
    using Node = orvane::ecma::Node;

    Info info(const Node &n) const
    {
        switch (n.kind) {
        case Node::Empty:
        case Node::WordBoundary:
        case Node::NotWordBoundary:
            return Info{FirstChars::none(), FirstChars::any()};
        case Node::LineEnd:
            return Info{FirstChars::none(), lineEndGroup()};
        case Node::LineStart: {
            // ^ consumes nothing and allows any character, but ties what follows to a line start.
            // In ^a the sequence intersects {a} with this and gets {a} with lineStartOnly set.
            FirstChars pass = FirstChars::any();
            pass.lineStartOnly = true;
            return Info{FirstChars::none(), pass};
        }
        case Node::Dot: {
            FirstChars f;
            f.addRange(0, 127);
            f.bits[0] &= ~((1u << 10) | (1u << 13));
            f.nonAscii = true;
            return Info{f, std::nullopt};
        }
        case Node::Char:
            if (n.spelling & orvane::ecma::kLetterEscape)
                throw Unreadable{};
            return literal(n.cp);
        case Node::Set:
            return set(n);
        case Node::BackRef:
            // The text of a back reference is not known here, and it may be empty.
            return Info{FirstChars::any(), FirstChars::any()};
        case Node::Group:
            return info(*n.kids.front());
        case Node::Look: {
            // The body is read in any case: what the analysis cannot read
            // makes the whole pattern unreadable.
            const Info inner = info(*n.kids.front());
            if (n.behind || n.negative)
                return Info{FirstChars::none(), FirstChars::any()};
            // A positive look-ahead narrows what comes next without consuming it: (?=a)\w leaves
            // just a. The negative and backward kinds above give no limit that is used.
            FirstChars pass = inner.first.copy();
            if (inner.pass)
                pass.addAll(*inner.pass);
            return Info{FirstChars::none(), pass};
        }
        case Node::Repeat: {
            Info a = info(*n.kids.front());
            // Zero iterations are possible, so anything may follow. With a minimum of one or more,
            // the first iteration decides and the body's own answer stands.
            if (n.min == 0)
                return Info{a.first, FirstChars::any()};
            return a;
        }
        case Node::Seq:
            return sequence(n);
        case Node::Alt:
            return alternation(n);
        }
        throw Unreadable{};
    }

    Info alternation(const Node &n) const
    {
        Info out = info(*n.kids.front());
        for (std::size_t i = 1; i < n.kids.size(); ++i) {
            const Info next = info(*n.kids[i]);
            out.first.addAll(next.first);
            if (next.pass) {
                if (out.pass)
                    out.pass->addAll(*next.pass);
                else
                    out.pass = next.pass->copy();
            }
        }
        return out;
    }

    Info sequence(const Node &n) const
    {
        Info out{FirstChars::none(), FirstChars::any()};
        for (const orvane::ecma::NodePtr &kid : n.kids) {
            const Info t = info(*kid);
            // The item has been read by now even though it can no longer matter: an unreadable one
            // late in the sequence still makes the whole expression unreadable.
            if (!out.pass)
                continue;
            // An item can supply the first character just where all items before it matched empty.
            // For a?b the first item gives {a} and passes anything, then b adds itself and closes
            // the way: {a, b}.
            out.first.addAll(t.first.intersect(*out.pass));
            if (!t.pass)
                out.pass.reset();
            else
                out.pass = out.pass->intersect(*t.pass);
        }
        return out;
    }

    Info literal(char32_t c) const
    {
        FirstChars f;
        f.add(c > 0xFFFF ? char16_t(0xFFFF) : char16_t(c));
        if (m_ignoreCase) {
            f.nonAscii = true;
            if (c >= u'A' && c <= u'Z')
                f.add(char16_t(c + 32));
            else if (c >= u'a' && c <= u'z')
                f.add(char16_t(c - 32));
        }
        return Info{f, std::nullopt};
    }

    // A class, or one of \d \s \w and their capitals.  Under the case flag a
    // class or a set with letters may also match beyond ASCII.
    Info set(const Node &n) const
    {
        if ((n.spelling & orvane::ecma::kLetterEscape) || !n.set.raw.isEmpty())
            throw Unreadable{};
        FirstChars f;
        bool letters = false;
        for (const auto &[low, high] : n.set.ranges) {
            f.addRange(char16_t(std::min<char32_t>(low, 0xFFFF)), char16_t(std::min<char32_t>(high, 0xFFFF)));
            // The call stands on the left of || so that it runs for every range; the other way
            // round it would be skipped once a letter had been found.
            if (m_ignoreCase)
                letters = addCaseless(f, low, high) || letters;
        }
        if (m_ignoreCase && (letters || (n.spelling & orvane::ecma::kClass)))
            f.nonAscii = true;
        // Complemented after the other cases are added, so [^a] under the case flag leaves out
        // both a and A.
        if (n.negated)
            f = f.complementAscii();
        return Info{f, std::nullopt};
    }

    // Adds the other case of the ASCII letters in low..high; whether there
    // were any.
    static bool addCaseless(FirstChars &f, char32_t low, char32_t high)
    {
        bool any = false;
        for (char32_t c = low; c <= std::min<char32_t>(high, 127); ++c) {
            if (c >= 'A' && c <= 'Z') {
                f.add(char16_t(c + 32));
                any = true;
            } else if (c >= 'a' && c <= 'z') {
                f.add(char16_t(c - 32));
                any = true;
            }
        }
        return any;
    }

    bool m_ignoreCase;
};

} // namespace

FirstChars firstCharsOf(const orvane::ecma::Syntax &syntax, bool ignoreCase)
{
    try {
        return Analyser(ignoreCase).run(*syntax.root);
    } catch (const Unreadable &) {
        // any() excludes no start, so giving up on an expression cannot lose a match.
        return FirstChars::any();
    }
}

FirstChars firstCharsOf(QStringView pattern, bool ignoreCase)
{
    orvane::EcmaFlags flags;
    flags.ignoreCase = ignoreCase;
    // ^ and $ are analysed line by line, so the expression is read in multi-line mode. One that
    // does not parse gets any() as well.
    flags.multiline = true;
    try {
        return firstCharsOf(orvane::ecma::parse(pattern.toString(), flags), ignoreCase);
    } catch (const orvane::RegexError &) {
        return FirstChars::any();
    }
}

} // namespace ivra::highlight
