#pragma once

// The math display component: one TeX formula shown as a box of the
// markdown renderer, parsed, prepared and laid out through the shared
// caches, and handed to RenderMath with the size and colour of the place
// it stands in.  A formula whose parse has errors (or whose source is
// beyond kMaxSourceLength) shows what its error builder makes instead.

#include "ivra_latex/src/macros/extensions/registry.h"
#include "ivra_latex/src/options.h"
#include "ivra_latex_view/math_theme.h"
#include "ivra_latex_view/render_math.h"
#include "ivra_latex_view/text_fonts.h"
#include "runemark/view/components.h"
#include "runemark/view/widget.h"

#include <functional>

namespace ivra::latex {

class Math final : public runemark::Widget {
public:
    // Longest source laid out, in UTF-16 code units (64 KiB).
    static constexpr qsizetype kMaxSourceLength = 64 * 1024;

    using ErrorBuilder = std::function<runemark::WidgetPtr(const runemark::BuildContext &, const ParseResult *)>;

    Math(QString source, runemark::TextStyle style, ErrorBuilder errorBuilder);

    QString describe() const override;
    runemark::RenderBoxPtr createBox(const runemark::BuildContext &context) const override;

    // Lay out in display style (the markdown renderer sets it for every
    // formula).
    bool displayMode = true;
    ParseOptions options = extensions::withPackageEmulations(ParseOptions::display());
    MathTextFonts textFonts = MathTextFonts::latinModern();
    MathThemeData theme;
    // The user's text when `source` wraps it (a bold formula), for copying.
    std::optional<MathSourceText> sourceText;
    // The size of `style` is taken as it is (the caller scaled it already).
    bool ambientTextScaling = true;

    const QString source;
    const runemark::TextStyle style;
    const ErrorBuilder errorBuilder;

    // The layout this component shows (through the caches), or none when
    // the parse has errors.  Its text runs take the context's ambient text
    // direction unless the theme sets one; without an ambient direction each
    // run takes its direction from its text.
    std::shared_ptr<const MathLayout> layout(const runemark::BuildContext &context = {}) const;
    std::shared_ptr<const ParseResult> parse() const;
};

// The component the markdown renderer makes for a formula.
runemark::WidgetPtr makeMathWidget(const runemark::MathRequest &request);
// Registers makeMathWidget as the markdown renderer's math component.
void installMathComponent();

} // namespace ivra::latex
