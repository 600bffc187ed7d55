#pragma once

// How the layout measures text: the caller's TextShaper measures one run in
// one face as a single line, in em at font size 1.  The math display
// component implements it over its own fonts; the layout never makes one.

#include "ivra_latex/src/layout/context.h"

#include <QString>

namespace ivra::latex {

struct ShapedText {
    double width = 0;
    double ascent = 0;
    double descent = 0;
};

class TextShaper {
public:
    virtual ~TextShaper() = default;
    // Never wraps; the same text and face always give the same answer, so
    // an implementation keeps a cache keyed by both.  Any text may come:
    // a single space, right-to-left scripts, characters no font has.
    virtual ShapedText shape(const QString &text, const TextFont &font) = 0;
};

// The paragraph direction given to every text item: automatic (null: the
// painter decides from the first strong character), left to right, right
// to left.
enum class TextRunDirection { autoDirection, ltr, rtl };

// "TextRunDirection.auto"
QString toString(TextRunDirection direction);

// The first strongly directional character belongs to a right-to-left
// script.
bool isRtlText(const QString &text);

} // namespace ivra::latex
