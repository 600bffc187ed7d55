/*
 * Builds the light and the dark theme from one table and combines styles field by field.
 * themeScopeNames() and rows() are parallel lists joined by index in makeTheme(), so a scope added
 * to one needs a row at the same place in the other. A theme is made on first request and then
 * shared. Unset style fields stay distinct from set ones, which lets merge() lay one style over
 * another without erasing what the upper one leaves open.
 */
#include "ivra_highlight/src/theme/theme.h"

namespace ivra::highlight {

// Fields set in other win and unset ones fall back to this style. An explicit false counts as set:
// bold true merged with bold false gives false, while merged with an unset bold it stays true.
Style Style::merge(const std::optional<Style> &other) const
{
    if (!other || other->isEmpty())
        return *this;
    if (isEmpty())
        return *other;
    Style s;
    s.foreground = other->foreground ? other->foreground : foreground;
    s.background = other->background ? other->background : background;
    s.bold = other->bold ? other->bold : bold;
    s.italic = other->italic ? other->italic : italic;
    s.underline = other->underline ? other->underline : underline;
    return s;
}

std::size_t qHash(const Style &s, std::size_t seed)
{
    // Unset becomes 0, false 1 and true 2, so an unset field and one holding zero feed different
    // numbers to the hash. Widening before the addition keeps the largest 32-bit colour from
    // wrapping to 0 where size_t has 64 bits.
    auto part = [](const auto &o) -> std::size_t { return o ? std::size_t(*o) + 1 : 0; };
    return qHashMulti(seed, part(s.foreground), part(s.background), part(s.bold), part(s.italic), part(s.underline));
}

// Compares whole names, with no fallback from string.escape to string; a caller that wants one has
// to shorten the name itself. The pointer refers into this theme, so it must not outlive the theme
// or a change to its scopes.
const Style *IvraTheme::find(const QString &scope) const
{
    for (const auto &[name, style] : scopes) {
        if (name == scope)
            return &style;
    }
    return nullptr;
}

const QStringList &themeScopeNames()
{
    static const QStringList names = {
        QStringLiteral("comment"), QStringLiteral("comment.doc"), QStringLiteral("string"), QStringLiteral("string.escape"),
        QStringLiteral("interpolation"), QStringLiteral("number"), QStringLiteral("keyword"), QStringLiteral("literal"),
        QStringLiteral("type"), QStringLiteral("type.builtin"), QStringLiteral("function"), QStringLiteral("variable"),
        QStringLiteral("variable.language"), QStringLiteral("meta"), QStringLiteral("property"), QStringLiteral("punctuation"),
        QStringLiteral("operator"), QStringLiteral("tag"), QStringLiteral("attribute"), QStringLiteral("regexp"),
        QStringLiteral("heading"), QStringLiteral("emphasis"), QStringLiteral("strong"), QStringLiteral("link"),
        QStringLiteral("code"), QStringLiteral("quote"), QStringLiteral("addition"), QStringLiteral("deletion"),
        QStringLiteral("invalid"),
    };
    return names;
}

namespace {

// Colours come in a light and a dark version, while bold, italic and underline serve both themes.
struct Row {
    std::optional<std::uint32_t> light;
    std::optional<std::uint32_t> dark;
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> underline;
    std::optional<std::uint32_t> lightBackground;
    std::optional<std::uint32_t> darkBackground;
};

// Per scope of themeScopeNames(), in the same order.
const std::vector<Row> &rows()
{
    const std::optional<bool> on = true;
    // This is an unset value, not false, so a row using it leaves the flag of the style beneath
    // alone. Merging emphasis over heading therefore keeps the heading's colour and bold and adds
    // italics.
    const std::optional<bool> no;
    static const std::vector<Row> r = {
        {0xFF687080, 0xFF7F8792, no, on, no, {}, {}},                 // comment
        {0xFF55705F, 0xFF7E9A88, no, on, no, {}, {}},                 // comment.doc
        {0xFF1E7A3A, 0xFF8BD49C, no, no, no, {}, {}},                 // string
        {0xFF0E7C86, 0xFF6BD9E3, no, no, no, {}, {}},                 // string.escape
        {0xFF2B2F36, 0xFFD6DAE0, no, no, no, {}, {}},                 // interpolation
        {0xFF9A5B00, 0xFFF0B46A, no, no, no, {}, {}},                 // number
        {0xFFB0226E, 0xFFFF7AB6, no, no, no, {}, {}},                 // keyword
        {0xFF0B61B8, 0xFF79B8FF, no, no, no, {}, {}},                 // literal
        {0xFF6A3FB5, 0xFFC4A5FF, no, no, no, {}, {}},                 // type
        {0xFF0B61B8, 0xFF79B8FF, no, no, no, {}, {}},                 // type.builtin
        {0xFF8A4B08, 0xFFFFD580, no, no, no, {}, {}},                 // function
        {0xFF8A3FB5, 0xFFE0A5FF, no, no, no, {}, {}},                 // variable
        {0xFFB0226E, 0xFFFF7AB6, no, on, no, {}, {}},                 // variable.language
        {0xFF7A5CC0, 0xFFB392F0, no, no, no, {}, {}},                 // meta
        {0xFF0B61B8, 0xFF79B8FF, no, no, no, {}, {}},                 // property
        {0xFF5B616B, 0xFF9BA3AE, no, no, no, {}, {}},                 // punctuation
        {0xFF5B616B, 0xFF9BA3AE, no, no, no, {}, {}},                 // operator
        {0xFFB0226E, 0xFFFF7AB6, no, no, no, {}, {}},                 // tag
        {0xFF6A3FB5, 0xFFC4A5FF, no, no, no, {}, {}},                 // attribute
        {0xFF0E7C86, 0xFF6BD9E3, no, no, no, {}, {}},                 // regexp
        {0xFF0B61B8, 0xFF79B8FF, on, no, no, {}, {}},                 // heading
        {{}, {}, no, on, no, {}, {}},                                 // emphasis
        {{}, {}, on, no, no, {}, {}},                                 // strong
        {0xFF0B61B8, 0xFF79B8FF, no, no, on, {}, {}},                 // link
        {0xFF1E7A3A, 0xFF8BD49C, no, no, no, {}, {}},                 // code
        {0xFF687080, 0xFF7F8792, no, on, no, {}, {}},                 // quote
        {0xFF1E7A3A, 0xFF8BD49C, no, no, no, 0xFFE8F7EC, 0xFF1B3325}, // addition
        {0xFFB42318, 0xFFFF9492, no, no, no, 0xFFFDECEA, 0xFF3D1F20}, // deletion
        {0xFFB42318, 0xFFFF9492, no, no, on, {}, {}},                 // invalid
    };
    return r;
}

IvraTheme makeTheme(bool dark)
{
    IvraTheme t;
    t.name = dark ? QStringLiteral("dark") : QStringLiteral("light");
    t.dark = dark;
    t.base.foreground = dark ? 0xFFD6DAE0 : 0xFF2B2F36;
    t.base.background = dark ? 0xFF16181D : 0xFFFAFAFB;
    const QStringList &names = themeScopeNames();
    for (qsizetype i = 0; i < names.size(); ++i) {
        // The index is not bounds-checked, so rows() must be at least as long as the list of
        // names.
        const Row &r = rows()[std::size_t(i)];
        Style s;
        s.foreground = dark ? r.dark : r.light;
        // Apart from addition and deletion the rows have no background, so merging them keeps the
        // background of the style beneath.
        s.background = dark ? r.darkBackground : r.lightBackground;
        s.bold = r.bold;
        s.italic = r.italic;
        s.underline = r.underline;
        t.scopes.emplace_back(names[i], s);
    }
    return t;
}

} // namespace

const IvraTheme &IvraTheme::lightTheme()
{
    // Built once, on the first call, and the language makes concurrent first calls wait for it.
    // Callers share this one object, so the reference can be kept while the program runs.
    static const IvraTheme t = makeTheme(false);
    return t;
}

const IvraTheme &IvraTheme::darkTheme()
{
    static const IvraTheme t = makeTheme(true);
    return t;
}

} // namespace ivra::highlight
