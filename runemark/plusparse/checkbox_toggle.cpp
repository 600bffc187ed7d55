#include "runemark/plusparse/checkbox_toggle.h"

#include "runemark/plusparse/scanner.h"

namespace runemark {

std::optional<QString> toggleCheckbox(const QString &text, qsizetype offset)
{
    if (offset < 0 || offset + 3 > text.size())
        return std::nullopt;
    // A box is "[", a mark, "]" and a space, as the parser reads it.
    const auto box = checkboxMarker(QStringView(text).sliced(offset));
    if (!box)
        return std::nullopt;
    QString out = text;
    out[offset + 1] = box->checked ? u' ' : u'x';
    return out;
}

} // namespace runemark
