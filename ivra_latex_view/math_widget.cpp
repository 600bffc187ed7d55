/*
 * Turns LaTeX source into a render box. createBox parses first and shows an error widget or plain
 * text when that fails; otherwise it resolves size and colour from the context and hands
 * RenderMath the layout, which layout() gets through MathCache. makeMathWidget builds such a
 * widget from a Runemark request, and installMathComponent registers it as the factory.
 */
#include "ivra_latex_view/math_widget.h"

#include "ivra_latex/src/output/speech.h"

#include "ivra_latex_view/math_cache.h"

namespace ivra::latex {

Math::Math(QString source, runemark::TextStyle style, ErrorBuilder errorBuilder)
    : source(std::move(source)), style(std::move(style)), errorBuilder(std::move(errorBuilder))
{
}

QString Math::describe() const
{
    QString shown = source;
    shown.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    // The two-argument arg() substitutes in one pass, so a "%2" inside the LaTeX source stays as
    // written.
    return QStringLiteral("(latex \"%1\" %2)").arg(shown, style.describe());
}

std::shared_ptr<const ParseResult> Math::parse() const
{
    // Null for an overlong source, before the cache is reached; callers treat it like a parse with
    // errors.
    if (source.size() > kMaxSourceLength)
        return nullptr;
    return MathCache::parse(source, options);
}

std::shared_ptr<const MathLayout> Math::layout(const runemark::BuildContext &context) const
{
    const auto result = parse();
    if (!result || result->hasErrors())
        return nullptr;
    LayoutOptions layoutOptions = theme.apply().withDisplayMode(displayMode);
    // The context's direction only fills in for an automatic one; a direction already set in the
    // options stays.
    if (layoutOptions.textDirection == TextRunDirection::autoDirection && context.textDirection) {
        layoutOptions = layoutOptions.withTextDirection(*context.textDirection == Qt::RightToLeft
                                                            ? TextRunDirection::rtl
                                                            : TextRunDirection::ltr);
    }
    // Font size and colour are not in the key; they reach RenderMath through its settings instead.
    const PreparedKey key{result, layoutOptions, textFonts, theme.fallbackFontsHash()};
    const auto shaper = MathCache::shaperFor(textFonts);
    const auto prepared = MathCache::prepared(key, [&] { return prepareFormula(*result, layoutOptions, shaper); });
    return prepared->layoutAt(std::nullopt);
}

runemark::RenderBoxPtr Math::createBox(const runemark::BuildContext &context) const
{
    const auto result = parse();
    if (!result || result->hasErrors()) {
        // The builder gets a null result when the source was too long, and may itself return null,
        // which leads to the plain text below.
        const runemark::WidgetPtr error = errorBuilder ? errorBuilder(context, result.get()) : nullptr;
        if (error)
            return error->createBox(context);
        return runemark::PlainText(sourceText ? sourceText->userText : source, style).createBox(context);
    }
    const runemark::TextStyle effective = context.defaultTextStyle.merge(style);
    double size = effective.fontSize.value_or(14);
    if (ambientTextScaling)
        size = context.scaledFontSize(size);
    QColor color = effective.color.value_or(QColor(Qt::black));
    if (context.highContrast)
        color.setAlphaF(1.0);

    RenderMath::Settings s;
    s.layout = layout(context);
    s.result = result;
    s.fontSize = size;
    s.color = color;
    s.painter = MathCache::painterFor(textFonts);
    s.classStyles = theme.resolvedClassStyles();
    s.bold = context.boldText;
    // fromRgba keeps the alpha byte; QColor's QRgb constructor would ignore it and make the
    // selection opaque.
    s.selectionColor = context.selectionColor.value_or(QColor::fromRgba(0x6633B5E5));
    s.sourceText = sourceText;
    auto box = std::make_unique<RenderMath>(std::move(s));
    // Formulas and their parts are spoken as English sentences.
    box->setSpeaker([](const ParseResult &parsed) { return toSpeech(parsed); });
    return box;
}

runemark::WidgetPtr makeMathWidget(const runemark::MathRequest &request)
{
    // Captured by value, since the error builder may run after the caller's request is gone.
    const runemark::MathRequest copy = request;
    auto math = std::make_shared<Math>(request.source, request.style,
                                       [copy](const runemark::BuildContext &, const ParseResult *) {
                                           return copy.errorWidget();
                                       });
    math->ambientTextScaling = false;
    if (request.source != request.tex) {
        // Offset of the first match of tex within source: "a+b" in "{a+b}" gives 1. No match gives
        // -1, stored as 0.
        const qsizetype at = request.source.indexOf(request.tex);
        math->sourceText = MathSourceText{request.tex, at < 0 ? 0 : at};
    }
    return math;
}

void installMathComponent()
{
    runemark::setMathComponentFactory(makeMathWidget);
}

} // namespace ivra::latex
