/*
 * Checks the builders that turn pieces of markdown into spans and widgets, from links, images and
 * quotes to formulas and code blocks. Most tests call a builder with the shared test config and
 * compare its complete text dump, so a changed colour, size or nesting shows up as a string
 * difference. The data URL tests work on a cache that outlives a single call, so they clear it
 * before they start. The code block test replaces a global factory and has to put the empty one
 * back for the tests that follow.
 */
#include "runemark/view/builders.h"

#include "runemark/view/image_source.h"

#include "view_test_support.h"

using namespace runemark;

namespace {

// The dumped style of link text in the light test context. It is filled in for %1 in the expected
// strings, so a new link colour is changed here once.
const char *kLinkStyle = "{c=#FF2196F3 sz=14 dec=underline dc=#FF2196F3}";

TEST(LinkSpanTest, TapCallbackAndLabel)
{
    const BuildContext c = test::context();
    RunemarkConfig cfg = test::config();
    const auto noTap = buildLinkSpan(c, cfg, QStringLiteral("docs"), QStringLiteral("https://a.io/x"));
    // A single arg() fills both %1 markers, since Qt replaces each occurrence of the
    // lowest-numbered one. The link's own style and its label's style must therefore be identical.
    // Without an onLinkTap slot the span dumps as notap.
    EXPECT_EQ(dumpSpan(*noTap), QStringLiteral("(link \"https://a.io/x\" %1 notap hover{c=#FFF44336 dc=#FFF44336} "
                                               "<c=#FF2196F3 hover=#FFF44336 dec=1> (t \"docs\" %1))")
                                    .arg(kLinkStyle));

    QStringList calls;
    // URL and label go into one flat list, so the comparison below checks their order and the
    // number of taps as well.
    cfg.onLinkTap = LinkTapSlot::make([&](const QString &url, const QString &label) { calls << url << label; });
    const auto span = buildLinkSpan(c, cfg, QStringLiteral("**docs**"), QStringLiteral("https://a.io/x"));
    // The cast relies on the builder having returned a link span, which it does for an https URL;
    // a refused scheme gives another kind of span.
    const auto &link = static_cast<const LinkTextSpan &>(*span);
    ASSERT_TRUE(link.onTap);
    link.onTap();
    // The callback receives the label as written, asterisks included, although the displayed
    // children are parsed.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("https://a.io/x"), QStringLiteral("**docs**")}));
    // The label was parsed as markdown (bold) in the link-label scope.
    EXPECT_EQ(dumpSpans(link.children),
              "(t \"\" {c=#FF2196F3 sz=14 w=700 dec=underline dc=#FF2196F3} "
              "(t \"docs\" {c=#FF2196F3 sz=14 w=700 dec=underline dc=#FF2196F3}))");
    // With the last argument false the label isn't parsed, so the asterisks stay in a single span
    // and no bold weight appears.
    const auto plain = buildLinkSpan(c, cfg, QStringLiteral("**docs**"), QStringLiteral("https://a.io"), {}, false);
    EXPECT_EQ(dumpSpans(static_cast<const LinkTextSpan &>(*plain).children),
              QStringLiteral("(t \"**docs**\" %1)").arg(kLinkStyle));
}

TEST(LinkSpanTest, LinkBuilderDefaultSpanIsTheRenderersSpan)
{
    const BuildContext c = test::context();
    RunemarkConfig cfg = test::config();
    // Dumped before linkBuilder is set, this is the reference for the span that defaultSpan() has
    // to reproduce.
    const QString plain = dumpSpan(*buildLinkSpan(c, cfg, QStringLiteral("t"), QStringLiteral("mailto:a@b.io")));
    int calls = 0;
    cfg.linkBuilder = [&](const LinkBuildDetails &d) {
        ++calls;
        EXPECT_EQ(d.text, "t");
        EXPECT_EQ(d.hoverStyle().describe(), "{c=#FFF44336 dc=#FFF44336}");
        return d.defaultSpan();
    };
    EXPECT_EQ(dumpSpan(*buildLinkSpan(c, cfg, QStringLiteral("t"), QStringLiteral("mailto:a@b.io"))), plain);
    // Exactly one call also shows that defaultSpan() doesn't go back into linkBuilder, which would
    // recurse.
    EXPECT_EQ(calls, 1);
}

TEST(LinkSpanTest, OnlyKnownSchemesBecomeLinks)
{
    struct Case {
        const char *url;
        bool link;
    };
    // The scheme is compared without regard to case, so HTTP passes. A relative path and an empty
    // string have no scheme and are refused like the schemes that aren't on the list.
    const Case cases[] = {
        {"https://a.io", true}, {"HTTP://a.io", true},       {"mailto:x@y.io", true},
        {"xmpp:a@b.io", true},  {"orvane://task/12", true},   {"javascript:alert(1)", false},
        {"file:///etc/passwd", false}, {"ftp://a.io", false}, {"smb://host/share", false},
        {"/relative/path", false}, {"", false},              {"data:text/html,x", false},
    };
    const BuildContext c = test::context();
    RunemarkConfig cfg = test::config();
    int taps = 0;
    // A tap slot is set so that links are built in their tappable form; the count at the end shows
    // that building one doesn't fire it.
    cfg.onLinkTap = LinkTapSlot::make([&](const QString &, const QString &) { ++taps; });
    for (const Case &k : cases) {
        SCOPED_TRACE(k.url);
        EXPECT_EQ(isAllowedLinkTarget(QString::fromUtf8(k.url)), k.link);
        const auto span = buildLinkSpan(c, cfg, QStringLiteral("label"), QString::fromUtf8(k.url));
        EXPECT_EQ(span->kind() == SpanKind::Link, k.link);
        if (!k.link) {
            // A refused target keeps its label, in the base style and with no trace of the URL, so
            // the reader loses the link but not the text.
            EXPECT_EQ(dumpSpan(*span), "(t \"\" {c=#FF000000 sz=14} (t \"label\" {c=#FF000000 sz=14}))");
        }
    }
    EXPECT_EQ(taps, 0);
}

TEST(DataUrlTest, RecognitionAndDecoding)
{
    clearDataUrlCache();
    // The prefix matches in either case but has to stand at the very start, and at least one
    // character must follow it.
    EXPECT_TRUE(isDataUrl(QStringLiteral("DATA:x")));
    EXPECT_FALSE(isDataUrl(QStringLiteral("data:")));
    EXPECT_FALSE(isDataUrl(QStringLiteral("https://data:1")));
    struct Case {
        const char *name;
        const char *url;
        QByteArray bytes;
    };
    // Empty bytes stand for a refusal. Types other than images are refused even when they decode
    // well, and so is a URL that names no type. A malformed payload gives nothing at all, not the
    // part before the error.
    const Case cases[] = {
        {"base64 image", "data:image/png;base64,aGVsbG8=", "hello"},
        {"upper-case type", "data:IMAGE/GIF;BASE64,aGk=", "hi"},
        {"percent encoded", "data:image/svg+xml,%3Csvg%3E", "<svg>"},
        {"text/plain", "data:text/plain;base64,aGVsbG8=", ""},
        {"default type", "data:,hello", ""},
        {"bad base64", "data:image/png;base64,a$b", ""},
        {"bad escape", "data:image/png,%G1", ""},
        {"no comma", "data:image/png;base64", ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(dataUrlBytes(QString::fromUtf8(k.url)), k.bytes);
    }
}

TEST(DataUrlTest, CacheEvictsLeastRecentlyUsed)
{
    clearDataUrlCache();
    // Builds a distinct, decodable image URL for each number by encoding its decimal digits: 0
    // gives the payload MA==. The type has to be an image, since other types yield no bytes.
    auto url = [](int i) { return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(QByteArray::number(i).toBase64()); };
    for (int i = 0; i < 32; ++i)
        dataUrlBytes(url(i));
    dataUrlBytes(url(0));  // 0 is now the most recent
    // This is the 33rd distinct URL. The count stays at 32, and URL 1 goes because the repeated
    // lookup moved URL 0 ahead of it.
    dataUrlBytes(url(32));
    EXPECT_EQ(dataUrlCacheStats().entries, 32);
    EXPECT_TRUE(dataUrlCached(url(0)));
    EXPECT_FALSE(dataUrlCached(url(1)));

    // A single URL above 32 MiB stays cached alone.
    const QByteArray big(33 * 1024 * 1024, 'x');
    // Without ;base64 the payload is percent-encoded, and x needs no escape, so the decoded size
    // equals the 34603008 characters put in.
    const QString bigUrl = QStringLiteral("data:image/png,") + QString::fromLatin1(big);
    EXPECT_EQ(dataUrlBytes(bigUrl).size(), big.size());
    // The 32 small entries have been pushed out, although there was just one insertion.
    EXPECT_EQ(dataUrlCacheStats().entries, 1);
    EXPECT_TRUE(dataUrlCached(bigUrl));
    // Frees the 33 MiB entry and leaves an empty cache for later tests.
    clearDataUrlCache();
}

TEST(ImagePolicyTest, OnlyHttpsFromTheTrackersHosts)
{
    ImageFetchPolicy policy{{QStringLiteral("files.orvane.app"), QStringLiteral("orvane.app")}};
    struct Case {
        const char *url;
        bool allowed;
    };
    // Hosts match in either case but as a whole, so a listed name followed by another domain is
    // refused. An explicit port 443 is accepted and 8443 is not. User information in the URL
    // refuses it even on a listed host.
    const Case cases[] = {
        {"https://files.orvane.app/a.png", true},
        {"https://FILES.orvane.app/a.png", true},
        {"https://orvane.app:443/a.png", true},
        {"http://files.orvane.app/a.png", false},
        {"https://evil.example/a.png", false},
        {"https://files.orvane.app.evil.example/a.png", false},
        {"https://user:pw@files.orvane.app/a.png", false},
        {"https://files.orvane.app:8443/a.png", false},
        {"file:///home/u/a.png", false},
        {"https://127.0.0.1/a.png", false},
        {"https://[::1]/a.png", false},
        {"https://192.168.1.4/a.png", false},
        {"qrc:/a.png", false},
        {"", false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.url);
        EXPECT_EQ(policy.allows(QUrl(QString::fromUtf8(k.url))), k.allowed);
    }
    // An allow list that names a private address still refuses it.
    EXPECT_FALSE(ImageFetchPolicy{{QStringLiteral("10.0.0.1")}}.allows(QUrl(QStringLiteral("https://10.0.0.1/x"))));
}

TEST(ImageSpanTest, SpanForm)
{
    // The two numbers change places: 200 goes in before the URL and 300 after it, and the dump
    // reads 300 200.
    const auto span = imageSpan(test::context(), test::config(), 200, QStringLiteral("https://a.io/p.png"), 300);
    EXPECT_EQ(dumpSpan(*span), "(ph bottom - (noscale (image \"https://a.io/p.png\" 300 200)))");
}

TEST(QuoteSpanTest, QuoteAndAlerts)
{
    const BuildContext c = test::context();
    const RunemarkConfig cfg = test::config();
    // A fixed 5 by 5 box makes the body easy to find in the dumps. The return type is spelled out
    // because the lambda would otherwise return a pointer to SizedBox.
    auto body = [](const RunemarkConfig &) -> WidgetPtr { return std::make_shared<SizedBox>(5, 5); };
    EXPECT_EQ(dumpSpan(*blockQuoteSpan(c, cfg, body)),
              "(t \"\" (blockph bottom alphabetic (noscale (pad [0 2 0 2] (quotebar #FF49454F 3 "
              "(pad [8 0 0 0] (box 5 5)))))))");
    // The background is the bar's colour with alpha 0x14, which is 20 of 255. The title row and a
    // 4-high gap come before the body in the column.
    EXPECT_EQ(dumpSpan(*alertSpan(c, cfg, body, MarkdownAlertType::Warning)),
              "(t \"\" (blockph bottom alphabetic (noscale (pad [0 4 0 4] (decorated bg=#149A6700 r=6 "
              "(quotebar #FF9A6700 3 (pad [12 8 12 8] (column (noscale (rich-text scale=1 "
              "(t \"\" {c=#FF9A6700 sz=14 w=600} (ph middle - (pad [0 0 5.6 0] (icon warning_amber_rounded 16.1 #FF9A6700))) "
              "(t \"Warning\")))) (box 0 4) (box 5 5)))))))))");
}

TEST(QuoteSpanTest, AlertWithoutTitleOrIcon)
{
    // The details are filled by hand, with no icon set, to reach defaultAlert() without going
    // through alertSpan().
    AlertBuildDetails d;
    d.style = AlertStyle{}.resolve(MarkdownAlertType::Note, ColorScheme::light());
    // A 0 by 0 box counts as no title: the column below holds the body alone, without a title row
    // or the gap after it.
    d.title = std::make_shared<SizedBox>(0, 0);
    d.body = std::make_shared<SizedBox>(5, 5);
    EXPECT_EQ(d.defaultAlert()->describe(),
              "(pad [0 4 0 4] (decorated bg=#140969DA r=6 (quotebar #FF0969DA 3 (pad [12 8 12 8] (column (box 5 5))))))");
}

TEST(SourceTagSpanTest, Disc)
{
    EXPECT_EQ(dumpSpan(*sourceTagSpan(test::context(), QStringLiteral("12"), test::config())),
              "(ph middle - (noscale (pad [2 2 2 2] (tagdisc \"12\" #FFF5EFF7 20 circle))))");
}

TEST(InlineCodeSpanTest, CodeStyle)
{
    // The context is dark here. Background and border reuse the text colour at lower alpha: 0x24
    // is 36 of 255 and 0x57 is 87 of 255. The < in the text is dumped unescaped.
    EXPECT_EQ(dumpSpan(*inlineCodeSpan(test::context(true), QStringLiteral("a<b"), test::config())),
              "(code \"a<b\" {c=#FFE6E0E9 sz=13.16 font=\"packages/runemark/JetBrainsMono\"} "
              "<bg=#24E6E0E9 border=#57E6E0E9 bw=1 r=4 pad=[0 1 0 1]>)");
}

TEST(FormulaTest, StyleAndWrapper)
{
    BuildContext c = test::context();
    TextStyle base = test::config().style;
    struct Case {
        const char *name;
        std::optional<int> weight;
        double scale;
        const char *source;
        double size;
    };
    // Sizes are 14 times the text scale times 1.2, so scale 1 gives 16.8 and scale 2 gives 33.6.
    // An unset weight and 400 leave the source alone, while 600 and 700 wrap it in \boldsymbol.
    const Case cases[] = {
        {"normal text", std::nullopt, 1, "x^2", 16.8},
        {"weight 400", 400, 1, "x^2", 16.8},
        {"bold text", 700, 1, "\\boldsymbol{x^2}", 16.8},
        {"weight 600", 600, 1, "\\boldsymbol{x^2}", 16.8},
        {"scaled text", std::nullopt, 2, "x^2", 33.6},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Each case starts from a fresh copy of the base style, so a weight from the case before
        // can't leak in.
        TextStyle s = base;
        s.fontWeight = k.weight;
        c.textScale = k.scale;
        const MathRequest r = mathRequestFor(c, s, QStringLiteral("x^2"), true);
        EXPECT_EQ(r.source, QString::fromUtf8(k.source));
        EXPECT_DOUBLE_EQ(*r.style.fontSize, k.size);
        // A failed parse shows the source as written, in the base style.
        EXPECT_EQ(r.errorWidget()->describe(),
                  QStringLiteral("(text \"x^2\" %1)").arg(s.withSize(14 * k.scale).describe()));
    }
    // No colour in the style: the scheme's on-surface colour.
    EXPECT_EQ(*mathRequestFor(c, TextStyle{}, QStringLiteral("y"), true).style.color, c.colors().onSurface);
    // The factor 2 is the text scale left in c by the last case of the loop, so reordering the
    // cases changes this result. The 14 is the size used when the style sets none.
    EXPECT_EQ(*mathRequestFor(c, TextStyle{}, QStringLiteral("y"), true).style.fontSize, 14 * 2 * 1.2);
}

TEST(FormulaTest, WrappingByPlace)
{
    const BuildContext c = test::context();
    RunemarkConfig cfg = test::config();
    EXPECT_EQ(latexWidget(c, cfg, true, QStringLiteral("a"))->describe(), "(noscale (latex inline \"a\"))");
    EXPECT_EQ(latexWidget(c, cfg, false, QStringLiteral("a"))->describe(), "(noscale (latex display \"a\"))");
    // The flag drops the wrapper from display formulas; an inline formula keeps its own.
    cfg.blocksRenderDirectly = true;
    EXPECT_EQ(latexWidget(c, cfg, false, QStringLiteral("a"))->describe(), "(latex display \"a\")");
    EXPECT_EQ(latexWidget(c, cfg, true, QStringLiteral("a"))->describe(), "(noscale (latex inline \"a\"))");
    // Built in its own context, the stand-in shows the source.
    const auto lazy = std::dynamic_pointer_cast<const LazyBuilder>(latexWidget(c, cfg, false, QStringLiteral("\\frac12")));
    ASSERT_TRUE(lazy);
    // The source has one backslash. The dump escapes it to two, and the C++ literal doubles those
    // again.
    EXPECT_EQ(lazy->build(c)->describe(), "(noscale (math \"\\\\frac12\" {c=#FF000000 sz=16.8}))");
}

} // namespace

namespace {

TEST(CodeBlockHookTest, CallerBuilderThenCodeFieldThenStandIn)
{
    const BuildContext c = test::context();
    RunemarkConfig cfg = test::config();
    // With no builder and no factory set, the fallback puts the code into a column line by line.
    // Comparing the start is enough to tell it from the other two.
    EXPECT_TRUE(codeBlockComponent(c, cfg, QStringLiteral("a\nb"), QStringLiteral("cpp"), true)
                    ->describe()
                    .startsWith(QStringLiteral("(decorated bg=#FFF3EDF7 r=12 (pad [16 10 16 16] (column (text \"a\"")));
    setCodeFieldFactory([](const BuildContext &, const RunemarkConfig &, const QString &code, const QString &language, bool) {
        return std::make_shared<PlainText>(language + u':' + code, TextStyle{});
    });
    EXPECT_EQ(codeBlockComponent(c, cfg, QStringLiteral("x"), QStringLiteral("py"), false)->describe(), "(text \"py:x\" {})");
    // A builder that returns null declines the block, and the choice moves on to the factory.
    cfg.codeBuilder = [](const BuildContext &, const QString &, const QString &, bool) -> WidgetPtr { return nullptr; };
    EXPECT_EQ(codeBlockComponent(c, cfg, QStringLiteral("x"), QStringLiteral("py"), false)->describe(), "(text \"py:x\" {})");
    cfg.codeBuilder = [](const BuildContext &, const QString &, const QString &, bool) -> WidgetPtr {
        return std::make_shared<SizedBox>(1, 1);
    };
    EXPECT_EQ(codeBlockComponent(c, cfg, QStringLiteral("x"), QStringLiteral("py"), false)->describe(), "(box 1 1)");
    // An empty function removes the factory. It is global, so leaving it set would change the code
    // blocks of later tests.
    setCodeFieldFactory({});
}

TEST(MdWidgetTest, SpansThroughRichText)
{
    const RunemarkConfig cfg = test::config();
    MdWidget w(QStringLiteral("a `b`"), cfg, false);
    EXPECT_EQ(dumpSpans(w.spans(test::context())),
              "(t \"a \" {c=#FF000000 sz=14}) (code \"b\" {c=#FF1D1B20 sz=13.16 font=\"packages/runemark/JetBrainsMono\"} "
              "<bg=#1A1D1B20 border=#471D1B20 bw=1 r=4 pad=[0 1 0 1]>)");
    // Reuse compares the config by content, since a copy still qualifies; a different text
    // doesn't.
    EXPECT_TRUE(w.canReuse(MdWidget(QStringLiteral("a `b`"), cfg.copyWith(), false)));
    EXPECT_FALSE(w.canReuse(MdWidget(QStringLiteral("a"), cfg, false)));
    auto box = w.createBox(test::context());
    box->layout(BoxConstraints::loose(200));
    EXPECT_GT(box->size().width(), 0);
}

} // namespace
