#include "ivra_latex/src/macros/tex.h"

namespace ivra::latex {

namespace {

int digitValue(const Token &t, int radix)
{
    if (t.kind != TokenKind::character || t.noexpand || t.text.size() != 1)
        return -1;
    const char16_t c = t.text.at(0).unicode();
    int v = -1;
    if (c >= u'0' && c <= u'9')
        v = c - u'0';
    else if (radix == 16 && c >= u'A' && c <= u'F')
        v = c - u'A' + 10;
    return v >= 0 && v < radix ? v : -1;
}

} // namespace

TexScanner::TexScanner(MacroExpander &expander, OnReport onReport)
    : m_expander(expander), m_onReport(std::move(onReport))
{
}

void TexScanner::reportOrHold(const QString &code, const QString &message, SourceSpan span)
{
    const Token next = m_expander.peekRaw();
    const qsizetype sourceEnd = m_expander.lexer().source().size();
    if (m_endedInKeyword || next.isEof() || (next.isControl() && next.span.end >= sourceEnd)) {
        m_incomplete = true;
        return;
    }
    if (m_onReport)
        m_onReport(code, message, span);
    else
        m_expander.report({code, message, span, Severity::error});
}

int TexScanner::scanSign()
{
    int sign = 1;
    m_expander.skipSpaces();
    for (;;) {
        const Token t = m_expander.peek();
        if (t.isChar(u'+')) {
            m_expander.pop();
        } else if (t.isChar(u'-')) {
            m_expander.pop();
            sign = -sign;
        } else {
            return sign;
        }
        m_expander.skipSpaces();
    }
}

std::optional<qint64> TexScanner::scanInt()
{
    const int sign = scanSign();
    const Token first = m_expander.peek();
    if (first.kind != TokenKind::character || first.noexpand) {
        // No internal quantities (registers, expressions) are known here.
        reportOrHold(QStringLiteral("missingNumber"), QStringLiteral("Missing number, treated as zero"), first.span);
        return std::nullopt;
    }
    if (first.isChar(u'`')) {
        m_expander.pop();
        const Token c = m_expander.popRaw();
        if (c.isEof())
            return std::nullopt;
        QString text = c.text;
        if (c.isControl())
            text = text.mid(1);
        if (m_expander.peek().kind == TokenKind::space)
            m_expander.pop();
        if (text.isEmpty())
            return sign * qint64(92);
        return sign * qint64(text.toUcs4().value(0));
    }
    int radix = 10;
    if (first.isChar(u'\'')) {
        radix = 8;
        m_expander.pop();
    } else if (first.isChar(u'"')) {
        radix = 16;
        m_expander.pop();
    }
    qint64 value = 0;
    int digits = 0;
    for (;;) {
        const int d = digitValue(m_expander.peek(), radix);
        if (d < 0)
            break;
        m_expander.pop();
        ++digits;
        // Capped as it grows, so that no digit string can overflow.
        value = std::min(kMaxInt, value * radix + d);
    }
    if (digits == 0) {
        reportOrHold(QStringLiteral("missingNumber"), QStringLiteral("Missing number, treated as zero"), first.span);
        return std::nullopt;
    }
    if (m_expander.peek().kind == TokenKind::space)
        m_expander.pop();
    return sign * value;
}

} // namespace ivra::latex
