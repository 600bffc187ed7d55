#include "ivra_highlight/src/engine/first_chars.h"

#include "ivra_highlight/src/engine/escapes.h"

#include <QString>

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

struct Info {
    FirstChars first;
    std::optional<FirstChars> pass;  // none: cannot match the empty text
};

FirstChars digitsGroup()
{
    FirstChars f;
    f.addRange(u'0', u'9');
    return f;
}

FirstChars wordGroup(bool ignoreCase)
{
    FirstChars f;
    f.addRange(u'0', u'9');
    f.addRange(u'A', u'Z');
    f.addRange(u'a', u'z');
    f.add(u'_');
    f.nonAscii = ignoreCase;
    return f;
}

FirstChars spaceGroup()
{
    FirstChars f;
    f.add(u' ');
    f.addRange(9, 13);
    f.nonAscii = true;
    return f;
}

FirstChars lineEndGroup()
{
    FirstChars f;
    f.add(10);
    f.add(13);
    f.nonAscii = true;
    f.atEnd = true;
    return f;
}

class Analyser {
public:
    Analyser(QStringView p, bool ignoreCase) : m_p(p), m_ignoreCase(ignoreCase) {}

    FirstChars run()
    {
        const Info top = alternation();
        if (m_pos < m_p.size())
            return FirstChars::any();
        FirstChars out = top.first.copy();
        if (top.pass)
            out.addAll(*top.pass);
        return out;
    }

private:
    bool atEnd() const { return m_pos >= m_p.size(); }
    char16_t peek(qsizetype ahead = 0) const
    {
        const qsizetype i = m_pos + ahead;
        return i < m_p.size() ? m_p[i].unicode() : 0;
    }

    Info alternation()
    {
        Info out = sequence();
        while (!atEnd() && peek() == u'|') {
            ++m_pos;
            const Info next = sequence();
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

    Info sequence()
    {
        Info out{FirstChars::none(), FirstChars::any()};
        while (!atEnd() && peek() != u'|' && peek() != u')') {
            const Info t = term();
            if (!out.pass)
                continue;
            out.first.addAll(t.first.intersect(*out.pass));
            if (!t.pass)
                out.pass.reset();
            else
                out.pass = out.pass->intersect(*t.pass);
        }
        return out;
    }

    Info term()
    {
        Info a = atom();
        if (atEnd())
            return a;
        int min = -1;
        const char16_t c = peek();
        if (c == u'*' || c == u'?') {
            min = 0;
            ++m_pos;
        } else if (c == u'+') {
            min = 1;
            ++m_pos;
        } else if (c == u'{') {
            qsizetype i = m_pos + 1;
            const qsizetype digitsStart = i;
            long long n = 0;
            while (i < m_p.size() && m_p[i] >= u'0' && m_p[i] <= u'9') {
                n = std::min<long long>(n * 10 + (m_p[i].unicode() - u'0'), 1LL << 40);
                ++i;
            }
            if (i > digitsStart) {
                if (i < m_p.size() && m_p[i] == u',') {
                    ++i;
                    while (i < m_p.size() && m_p[i] >= u'0' && m_p[i] <= u'9')
                        ++i;
                }
                if (i < m_p.size() && m_p[i] == u'}') {
                    m_pos = i + 1;
                    min = int(std::min<long long>(n, 1 << 30));
                }
            }
        }
        if (min < 0)
            return a;
        if (!atEnd() && peek() == u'?')
            ++m_pos;
        if (min == 0)
            return Info{a.first, FirstChars::any()};
        return a;
    }

    Info literal(char16_t c)
    {
        FirstChars f;
        f.add(c);
        if (m_ignoreCase) {
            f.nonAscii = true;
            if (c >= u'A' && c <= u'Z')
                f.add(char16_t(c + 32));
            else if (c >= u'a' && c <= u'z')
                f.add(char16_t(c - 32));
        }
        return Info{f, std::nullopt};
    }

    Info atom()
    {
        const char16_t c = peek();
        switch (c) {
        case u'$':
            ++m_pos;
            return Info{FirstChars::none(), lineEndGroup()};
        case u'^': {
            ++m_pos;
            FirstChars pass = FirstChars::any();
            pass.lineStartOnly = true;
            return Info{FirstChars::none(), pass};
        }
        case u'.': {
            ++m_pos;
            FirstChars f;
            f.addRange(0, 127);
            f.bits[0] &= ~((1u << 10) | (1u << 13));
            f.nonAscii = true;
            return Info{f, std::nullopt};
        }
        case u'[':
            return characterClass();
        case u'\\':
            return escape();
        case u'(':
            return group();
        default:
            ++m_pos;
            return literal(c);
        }
    }

    // The code of an escape whose character is at the position.
    char16_t escapedCode()
    {
        if (atEnd())
            throw Unreadable{};
        const char16_t c = peek();
        ++m_pos;
        switch (c) {
        case u'0':
            return 0;
        case u'c':
            if (!atEnd()) {
                const char16_t x = peek();
                ++m_pos;
                return char16_t(x % 32);
            }
            return u'c';
        case u'u':
            if (peek() == u'{') {
                const qsizetype close = m_p.indexOf(u'}', m_pos);
                if (close < 0)
                    throw Unreadable{};
                const uint v = m_p.mid(m_pos + 1, close - m_pos - 1).toString().toUInt(nullptr, 16);
                m_pos = close + 1;
                return v > 127 ? char16_t(0xFFFF) : char16_t(v);
            }
            [[fallthrough]];
        default: {
            const int code = simpleEscapeCode(c, m_p, m_pos);
            return code >= 0 ? char16_t(code) : c;
        }
        }
    }

    bool escapeGroup(char16_t c, FirstChars &out)
    {
        switch (c) {
        case u'd': out = digitsGroup(); return true;
        case u'D': out = digitsGroup().complementAscii(); return true;
        case u's': out = spaceGroup(); return true;
        case u'S': out = spaceGroup().complementAscii(); return true;
        case u'w': out = wordGroup(m_ignoreCase); return true;
        case u'W': out = wordGroup(m_ignoreCase).complementAscii(); return true;
        default: return false;
        }
    }

    Info escape()
    {
        ++m_pos;
        if (atEnd())
            throw Unreadable{};
        const char16_t c = peek();
        if (c >= u'1' && c <= u'9') {
            while (!atEnd() && peek() >= u'0' && peek() <= u'9')
                ++m_pos;
            return Info{FirstChars::any(), FirstChars::any()};
        }
        if (c == u'b' || c == u'B') {
            ++m_pos;
            return Info{FirstChars::none(), FirstChars::any()};
        }
        FirstChars g;
        if (escapeGroup(c, g)) {
            ++m_pos;
            return Info{g, std::nullopt};
        }
        if (c == u'p' || c == u'P' || c == u'k')
            throw Unreadable{};
        return literal(escapedCode());
    }

    // A class atom: a group (true) or a code.
    bool classAtom(FirstChars &group, char16_t &code)
    {
        const char16_t c = peek();
        ++m_pos;
        if (c != u'\\') {
            code = c;
            return false;
        }
        if (atEnd())
            throw Unreadable{};
        const char16_t e = peek();
        if (escapeGroup(e, group)) {
            ++m_pos;
            return true;
        }
        if (e == u'b') {
            ++m_pos;
            code = 8;
            return false;
        }
        if (e == u'p' || e == u'P')
            throw Unreadable{};
        code = escapedCode();
        return false;
    }

    void addCaseless(FirstChars &f, char16_t low, char16_t high)
    {
        for (int c = low; c <= std::min<int>(high, 127); ++c) {
            if (c >= 'A' && c <= 'Z')
                f.add(char16_t(c + 32));
            else if (c >= 'a' && c <= 'z')
                f.add(char16_t(c - 32));
        }
    }

    Info characterClass()
    {
        ++m_pos;
        bool negate = false;
        if (!atEnd() && peek() == u'^') {
            negate = true;
            ++m_pos;
        }
        FirstChars f;
        for (;;) {
            if (atEnd())
                throw Unreadable{};
            if (peek() == u']') {
                ++m_pos;
                break;
            }
            FirstChars g1;
            char16_t c1 = 0;
            const bool isGroup1 = classAtom(g1, c1);
            if (!atEnd() && peek() == u'-' && peek(1) != u']' && m_pos + 1 < m_p.size()) {
                ++m_pos;
                FirstChars g2;
                char16_t c2 = 0;
                const bool isGroup2 = classAtom(g2, c2);
                if (isGroup1 || isGroup2) {
                    if (isGroup1)
                        f.addAll(g1);
                    else
                        f.add(c1);
                    f.add(u'-');
                    if (isGroup2)
                        f.addAll(g2);
                    else
                        f.add(c2);
                    if (m_ignoreCase && !isGroup1)
                        addCaseless(f, c1, c1);
                } else if (c2 >= c1) {
                    f.addRange(c1, c2);
                    if (m_ignoreCase)
                        addCaseless(f, c1, c2);
                }
            } else if (isGroup1) {
                f.addAll(g1);
            } else {
                f.add(c1);
                if (m_ignoreCase)
                    addCaseless(f, c1, c1);
            }
        }
        if (m_ignoreCase)
            f.nonAscii = true;
        if (negate)
            f = f.complementAscii();
        return Info{f, std::nullopt};
    }

    Info group()
    {
        ++m_pos;
        enum class G { plain, ahead, other } kind = G::plain;
        if (!atEnd() && peek() == u'?') {
            const char16_t a = peek(1);
            const char16_t b = peek(2);
            if (a == u':') {
                m_pos += 2;
            } else if (a == u'=') {
                kind = G::ahead;
                m_pos += 2;
            } else if (a == u'!') {
                kind = G::other;
                m_pos += 2;
            } else if (a == u'<' && (b == u'=' || b == u'!')) {
                kind = G::other;
                m_pos += 3;
            } else if (a == u'<') {
                const qsizetype close = m_p.indexOf(u'>', m_pos);
                if (close < 0)
                    throw Unreadable{};
                m_pos = close + 1;
            } else {
                throw Unreadable{};
            }
        }
        const Info inner = alternation();
        if (atEnd() || peek() != u')')
            throw Unreadable{};
        ++m_pos;
        switch (kind) {
        case G::plain:
            return inner;
        case G::ahead: {
            FirstChars pass = inner.first.copy();
            if (inner.pass)
                pass.addAll(*inner.pass);
            return Info{FirstChars::none(), pass};
        }
        case G::other:
            return Info{FirstChars::none(), FirstChars::any()};
        }
        return inner;
    }

    QStringView m_p;
    bool m_ignoreCase;
    qsizetype m_pos = 0;
};

} // namespace

FirstChars firstCharsOf(QStringView pattern, bool ignoreCase)
{
    try {
        return Analyser(pattern, ignoreCase).run();
    } catch (...) {
        return FirstChars::any();
    }
}

} // namespace ivra::highlight
