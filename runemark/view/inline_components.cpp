/*
 * Defines the inline components of the markdown view, each pairing an expression that finds a
 * token with a span method that turns the token into a span. makeInlineComponents lists them in
 * order, and inlineComponent hands out one shared instance by name. Several span methods run their
 * own expression on the token again to get its captures, and styled text sends its inner part back
 * through generate, so marks can nest. Links written without square brackets go through the
 * autolink functions, which decide whether a match becomes a link and which end characters stay
 * outside it.
 */
#include "runemark/view/inline_components.h"

#include "runemark/view/builders.h"

namespace runemark {

using orvane::EcmaRegex;

namespace {

// The first match of the component's own expression on the trimmed text.
std::optional<orvane::RegexMatch> ownMatch(const MarkdownComponent &c, const QString &text)
{
    // The token is matched on its own, so a look-around at either end meets the edge of the text
    // and not the characters that stood next to it.
    return c.exp().exec(text.trimmed(), 0);
}

class SimpleComponent : public MarkdownComponent {
public:
    SimpleComponent(QString name, QString pattern, QString flags) : name_(std::move(name)), exp_(pattern, flags) {}
    const EcmaRegex &exp() const override { return exp_; }
    QString name() const override { return name_; }

private:
    QString name_;
    EcmaRegex exp_;
};

// The token is a number, a colon and base64 characters between two private-use characters. The
// payload is not decoded here: span puts the token out as it stands.
class InlineDirectiveMd final : public SimpleComponent {
public:
    InlineDirectiveMd()
        : SimpleComponent(QStringLiteral("InlineDirectiveMd"),
                          QChar(0xE010) + QStringLiteral("[0-9]+:[A-Za-z0-9+/=]*") + QChar(0xE011), QString())
    {
    }
    InlineSpanPtr span(const BuildContext &, const QString &text, const RunemarkConfig &config) const override
    {
        return textSpan(text, config.style);
    }
};

// Bold, italic, strike and underline: the inner text generated again in a
// changed style.
class StyledMd final : public SimpleComponent {
public:
    using Restyle = TextStyle (*)(const TextStyle &);
    StyledMd(QString name, QString pattern, QString flags, Restyle restyle)
        : SimpleComponent(std::move(name), std::move(pattern), std::move(flags)), restyle_(restyle)
    {
    }
    InlineSpanPtr span(const BuildContext &context, const QString &text, const RunemarkConfig &config) const override
    {
        const QString inner = capturedGroup(ownMatch(*this, text), 1);
        const TextStyle s = restyle_(config.style);
        // The changed style travels in a copy of the config, so inner tokens build on it: bold
        // inside italic ends up with both. The caller's config stays as it was.
        return textSpan(QString(), s, generate(context, inner, config.copyWith({.style = s}), false));
    }

private:
    Restyle restyle_;
};

TextStyle bold(const TextStyle &b)
{
    return b.withWeight(700);
}
TextStyle italic(const TextStyle &b)
{
    TextStyle s = b;
    s.fontStyle = FontStyle::Italic;
    return s;
}
TextStyle strike(const TextStyle &b)
{
    TextStyle s = b;
    s.decoration = int(TextDecoration::LineThrough);
    s.decorationColor = b.color;
    return s;
}
TextStyle underline(const TextStyle &b)
{
    TextStyle s = b;
    s.decoration = int(TextDecoration::Underline);
    s.decorationColor = b.color;
    return s;
}

// Needs a single backtick on each side, with no other backtick just inside them or after the
// closing one, so "``a``" gives no match. Without the "s" flag the code has to lie on one line.
class HighlightedText final : public SimpleComponent {
public:
    HighlightedText()
        : SimpleComponent(QStringLiteral("HighlightedText"), QStringLiteral(R"(`(?!`)(.+?)(?<!`)`(?!`))"), QString())
    {
    }
    InlineSpanPtr span(const BuildContext &context, const QString &text, const RunemarkConfig &config) const override
    {
        return inlineCodeSpan(context, capturedGroup(ownMatch(*this, text), 1), config);
    }
};

class LatexMath final : public SimpleComponent {
public:
    LatexMath() : SimpleComponent(QStringLiteral("LatexMath"), QStringLiteral(R"(\\\((.*?)\\\))"), QStringLiteral("s")) {}
    InlineSpanPtr span(const BuildContext &context, const QString &text, const RunemarkConfig &config) const override
    {
        return scaledWidgetSpan(latexWidget(context, config, true, capturedGroup(ownMatch(*this, text), 1)));
    }
};

// A display formula between "\[" and "\]", wherever it starts; also a
// member of the block-level list.
class LatexMathMultiLine final : public SimpleComponent {
public:
    LatexMathMultiLine()
        : SimpleComponent(QStringLiteral("LatexMathMultiLine"), QStringLiteral(R"(\ *\\\[((?:.)*?)\\\])"),
                          QStringLiteral("ms"))
    {
    }
    InlineSpanPtr span(const BuildContext &context, const QString &text, const RunemarkConfig &config) const override
    {
        // Looks at the untrimmed text, because the trimming in ownMatch would lose the indent. It
        // needs at least two leading spaces; with fewer, indent stays 0 and the formula is not
        // wrapped.
        static const EcmaRegex spaces(QStringLiteral(R"(^(?<spaces>\ \ +).*)"));
        qsizetype indent = 0;
        if (auto m = spaces.exec(text))
            indent = m->capturedLength(QStringView(u"spaces"));
        WidgetPtr component = latexWidget(context, config, false, capturedGroup(ownMatch(*this, text), 1));
        if (indent > 0)
            component = std::make_shared<UnorderedListView>(component, 4, std::min<qsizetype>(indent, 4), 12,
                                                            std::nullopt, false);
        return scaledWidgetSpan(std::make_shared<ShrinkRow>(component));
    }
};

// Takes a number in square brackets, with an optional part before it that opens with U+3010. The
// digit group is lazy but must reach the "]", so "[12]" yields "12" and not "1".
class SourceTag final : public SimpleComponent {
public:
    SourceTag() : SimpleComponent(QStringLiteral("SourceTag"), QString(QChar(0x3010)).prepend(QStringLiteral("(?:")) + QStringLiteral(R"(.*?)?\[(\d+?)\])"), QString()) {}
    InlineSpanPtr span(const BuildContext &context, const QString &text, const RunemarkConfig &config) const override
    {
        const auto m = ownMatch(*this, text);
        if (m && m->hasCaptured(1))
            return sourceTagSpan(context, m->captured(1), config);
        return textSpan(QString());
    }
};

// The closing bracket of the "[" at `open` (counting nesting), or -1.
qsizetype closingBracket(const QString &text, qsizetype open, QChar up, QChar down, int closeAt)
{
    // The callers pass the position just after the opening bracket and closeAt 0, so count holds
    // the brackets opened since. In "(a(b)c)" from 1, the ")" at 4 takes count from 1 to 0, and
    // the one at 6 is returned.
    int count = 0;
    for (qsizetype i = open; i < text.size(); ++i) {
        if (text[i] == up) {
            ++count;
        } else if (text[i] == down) {
            if (count == closeAt)
                return i;
            --count;
        }
    }
    return -1;
}

class ATagMd final : public SimpleComponent {
public:
    ATagMd() : SimpleComponent(QStringLiteral("ATagMd"), QStringLiteral(R"((?<!\!)\[.*?\]\([^\s]*\))"), QString()) {}
    InlineSpanPtr span(const BuildContext &context, const QString &text, const RunemarkConfig &config) const override
    {
        // The closing bracket is the "]" met while the count is 1.
        int count = 0;
        qsizetype close = -1;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == u'[') {
                ++count;
            } else if (text[i] == u']') {
                if (count == 1) {
                    close = i;
                    break;
                }
                --count;
            }
        }
        // A label may hold brackets itself: in "[a[b]](u)" the "]" at 4 takes count from 2 to 1,
        // the one at 5 closes, and the label is "a[b]". Unless "(" follows at once, the text stays
        // plain.
        if (close < 0 || close + 1 >= text.size() || text[close + 1] != u'(')
            return textSpan(text, config.style);
        const QString label = text.mid(1, close - 1);
        const qsizetype paren = closingBracket(text, close + 2, u'(', u')', 0);
        if (paren < 0 || paren == close + 2)
            return textSpan(text, config.style);
        const QString url = text.mid(close + 2, paren - close - 2).trimmed();
        // The expression runs to the last ")" before white space, so one match can hold more than
        // one link. For "[a](b)[c](d)" the first link ends at 5, and "[c](d)" is generated
        // separately.
        const QString rest = text.mid(paren + 1);
        InlineSpanList children{buildLinkSpan(context, config, label, url)};
        for (auto &s : generate(context, rest, config, false))
            children.push_back(std::move(s));
        return textSpan(QString(), std::nullopt, std::move(children));
    }
};

class ImageMd final : public SimpleComponent {
public:
    ImageMd() : SimpleComponent(QStringLiteral("ImageMd"), QStringLiteral(R"(\!\[[^\[\]]*\]\([^\s]*\))"), QString()) {}
    InlineSpanPtr span(const BuildContext &context, const QString &text, const RunemarkConfig &config) const override
    {
        static const EcmaRegex head(QStringLiteral(R"(\!\[([^\[\]]*)\]\()"));
        // Every part is optional, so this matches any text: "100x50" gives both numbers, "100"
        // just the width, "x50" just the height, and a word such as "photo" gives neither.
        static const EcmaRegex size(QStringLiteral("^([0-9]+)?x?([0-9]+)?"));
        const QString trimmed = text.trimmed();
        const auto m = head.exec(trimmed);
        if (!m)
            return textSpan(QString());
        const QString spec = capturedGroup(m, 1);
        const qsizetype paren = closingBracket(trimmed, m->end(), u'(', u')', 0);
        if (paren < 0 || paren == m->end())
            return textSpan(QString());
        const QString url = trimmed.mid(m->end(), paren - m->end()).trimmed();
        std::optional<double> width, height;
        if (!spec.isEmpty()) {
            const auto s = size.exec(spec.trimmed());
            auto number = [&](int g) -> std::optional<double> {
                bool ok = false;
                const double v = capturedGroup(s, g).trimmed().toDouble(&ok);
                return ok ? std::optional<double>(v) : std::nullopt;
            };
            width = number(1);
            height = number(2);
        }
        return imageSpan(context, config, height, url, width);
    }
};

QString autolinkSource()
{
    const QStringList alternatives{
        QStringLiteral(R"(<[A-Za-z][A-Za-z0-9+.\-]{1,31}:[^<>\x00-\x20]*>)"),
        QStringLiteral(R"(<[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*>)"),
        QStringLiteral(R"((?<![\w@.+/-])[A-Za-z][A-Za-z0-9+.\-]*://[^\s<]+)"),
        QStringLiteral(R"((?<![\w@.+/-])(?:mailto|xmpp):[^\s<]+)"),
        QStringLiteral(R"((?<![\w@.+/-])www\.[^\s<]+)"),
        QStringLiteral(R"((?<![\w@.+/-])[A-Za-z0-9._+-]+@[A-Za-z0-9][A-Za-z0-9._-]*\.[A-Za-z0-9-]+)"),
    };
    return alternatives.join(u'|');
}

class AutolinkMd final : public MarkdownComponent {
public:
    const EcmaRegex &exp() const override { return autolink::expression(); }
    QString name() const override { return QStringLiteral("AutolinkMd"); }
    InlineSpanPtr span(const BuildContext &context, const QString &text, const RunemarkConfig &config) const override
    {
        const auto link = text.startsWith(u'<') ? autolink::parseAngle(text) : autolink::parseBare(text);
        if (!link)
            return textSpan(text, config.style);
        InlineSpanList children{buildLinkSpan(context, config, link->label, link->url, {}, false)};
        if (!link->trailing.isEmpty())
            children.push_back(textSpan(link->trailing, config.style));
        return textSpan(QString(), std::nullopt, std::move(children));
    }
};

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}
bool isSchemeChar(QChar c)
{
    return isAsciiLetter(c) || isAsciiDigit(c) || c == u'+' || c == u'.' || c == u'-';
}

// The length of a leading scheme "[A-Za-z][A-Za-z0-9+.-]*" followed by ":"
// (without the colon), 0 when there is none.  maxRest bounds the characters
// after the first.
qsizetype schemeLength(const QString &text, qsizetype minRest, qsizetype maxRest)
{
    if (text.isEmpty() || !isAsciiLetter(text[0]))
        return 0;
    // i - 1 counts the characters after the first. For "http:" the loop stops at the colon, index
    // 4, and 4 is returned. With a scheme longer than maxRest allows, it stops short of the colon
    // and the result is 0.
    qsizetype i = 1;
    while (i < text.size() && isSchemeChar(text[i]) && i - 1 < maxRest)
        ++i;
    if (i - 1 < minRest || i >= text.size() || text[i] != u':')
        return 0;
    return i;
}

} // namespace

namespace autolink {

const EcmaRegex &expression()
{
    static const EcmaRegex e(autolinkSource(), QStringLiteral("i"));
    return e;
}

bool isValidDomain(QStringView text)
{
    // Only the part before a path, query or fragment is judged, so "b.c/x_y" is tested as "b.c".
    qsizetype end = text.size();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'/' || text[i] == u'?' || text[i] == u'#') {
            end = i;
            break;
        }
    }
    const QList<QStringView> labels = text.left(end).split(u'.');
    if (labels.size() < 2)
        return false;
    for (QStringView label : labels) {
        if (label.isEmpty())
            return false;
        for (QChar c : label)
            if (!(isAsciiLetter(c) || isAsciiDigit(c) || c == u'_' || c == u'-'))
                return false;
    }
    // Underscores are refused just in the last two labels: "x_y.b.c" passes, "a.x_y.c" does not.
    return !labels.last().contains(u'_') && !labels[labels.size() - 2].contains(u'_');
}

std::optional<Autolink> parseAngle(const QString &text)
{
    if (!text.endsWith(u'>') || text.size() < 3)
        return std::nullopt;
    const QString inner = text.mid(1, text.size() - 2);
    // The limits 1 and 31 are those of the scheme alternative in autolinkSource and must change
    // with it. Without a scheme the text is taken as e-mail, and "mailto:" goes into the URL but
    // not into the label.
    const bool scheme = schemeLength(inner, 1, 31) > 0;
    return Autolink{scheme ? inner : QStringLiteral("mailto:") + inner, inner, QString()};
}

std::optional<Autolink> parseBare(const QString &input)
{
    QString text = input;
    QString trailing;
    // Peels pieces off the end and puts each in front of trailing, which keeps their order.
    // "a.b)." loses the "." and then the ")", which has no "(" to match, so trailing becomes ").";
    // in "a.b/(c)" the brackets balance and stay.
    while (!text.isEmpty()) {
        const QChar c = text.back();
        if (QStringView(u"?!.,:*_~").contains(c)) {
            trailing.prepend(c);
            text.chop(1);
        } else if (c == u')' && text.count(u')') > text.count(u'(')) {
            trailing.prepend(c);
            text.chop(1);
        } else if (c == u';') {
            // "&[A-Za-z0-9]+;" at the end.
            qsizetype i = text.size() - 2;
            while (i >= 0 && (isAsciiLetter(text[i]) || isAsciiDigit(text[i])))
                --i;
            // An entity such as "&amp;" is cut off as a whole. A ";" without "&" and a name before
            // it ends the trimming and stays in the link.
            if (i < 0 || text[i] != u'&' || i == text.size() - 2)
                break;
            trailing.prepend(text.mid(i));
            text.truncate(i);
        } else {
            break;
        }
    }
    if (text.isEmpty())
        return std::nullopt;
    const qsizetype scheme = schemeLength(text, 0, text.size());
    if (scheme == 0) {
        const qsizetype at = text.lastIndexOf(u'@');
        if (at >= 0) {
            if (!isValidDomain(QStringView(text).mid(at + 1)))
                return std::nullopt;
            return Autolink{QStringLiteral("mailto:") + text, text, trailing};
        }
        if (!isValidDomain(text))
            return std::nullopt;
        return Autolink{QStringLiteral("http://") + text, text, trailing};
    }
    const QString name = text.left(scheme).toLower();
    if (name != QLatin1String("http") && name != QLatin1String("https") && name != QLatin1String("mailto")
        && name != QLatin1String("xmpp"))
        return std::nullopt;
    // rest serves the tests alone: scheme and slashes are cut from it, while the URL and label
    // returned below keep them.
    QString rest = text.mid(scheme + 1);
    const qsizetype slashes = rest.indexOf(QLatin1String("//"));
    if (slashes >= 0)
        rest.remove(slashes, 2);
    if (rest.isEmpty())
        return std::nullopt;
    const qsizetype at = rest.lastIndexOf(u'@');
    if (at >= 0) {
        if (!isValidDomain(QStringView(rest).mid(at + 1)))
            return std::nullopt;
    } else if ((name == QLatin1String("http") || name == QLatin1String("https")) && !isValidDomain(rest)) {
        return std::nullopt;
    }
    return Autolink{text, text, trailing};
}

} // namespace autolink

std::vector<MarkdownComponentPtr> makeInlineComponents(const MarkdownComponentPtr &table)
{
    std::vector<MarkdownComponentPtr> list{
        inlineComponent(QStringLiteral("InlineDirectiveMd")), inlineComponent(QStringLiteral("ATagMd")),
        inlineComponent(QStringLiteral("ImageMd")), inlineComponent(QStringLiteral("AutolinkMd"))};
    // The table component, if there is one, sits between the link and image components and the
    // style marks.
    if (table)
        list.push_back(table);
    // inlineComponent returns nullptr for an unknown name and the result is stored unchecked, so a
    // component renamed there has to be renamed here as well.
    for (const char *name : {"StrikeMd", "BoldMd", "ItalicMd", "UnderLineMd", "LatexMath", "LatexMathMultiLine",
                             "HighlightedText", "SourceTag"})
        list.push_back(inlineComponent(QLatin1String(name)));
    return list;
}

MarkdownComponentPtr inlineComponent(const QString &name)
{
    // Built on the first call and shared by later ones. For UnderLineMd the "m" flag lets "$"
    // match at a line end, so a "<u>" without its closing tag runs to the end of the line.
    static const std::vector<MarkdownComponentPtr> all{
        std::make_shared<InlineDirectiveMd>(),
        std::make_shared<ATagMd>(),
        std::make_shared<ImageMd>(),
        std::make_shared<AutolinkMd>(),
        std::make_shared<StyledMd>(QStringLiteral("StrikeMd"), QStringLiteral(R"((?<!\*)\~\~(?<!\s)(.+?)(?<!\s)\~\~(?!\*))"), QString(), strike),
        std::make_shared<StyledMd>(QStringLiteral("BoldMd"), QStringLiteral(R"((?<!\*)\*\*(?<!\s)(.+?)(?<!\s)\*\*(?!\*))"), QStringLiteral("s"), bold),
        std::make_shared<StyledMd>(QStringLiteral("ItalicMd"), QStringLiteral(R"((?:(?<!\*)\*(?<!\s)(.+?)(?<!\s)\*(?!\*)))"), QStringLiteral("s"), italic),
        std::make_shared<StyledMd>(QStringLiteral("UnderLineMd"), QStringLiteral(R"(<u>(.*?)(?:</u>|$))"), QStringLiteral("ms"), underline),
        std::make_shared<LatexMath>(),
        std::make_shared<LatexMathMultiLine>(),
        std::make_shared<HighlightedText>(),
        std::make_shared<SourceTag>(),
    };
    for (const auto &c : all)
        if (c->name() == name)
            return c;
    return nullptr;
}

} // namespace runemark
