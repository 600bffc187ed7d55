/*
 * Writes path commands as text and measures the box their outline covers. GlyphPath::toString
 * joins the commands' texts in list order, with numbers written by formatPathNumber.
 * GlyphPath::bounds walks the same list with a running current point, asks quadExtrema and
 * cubicExtrema where a curve turns on each axis, and feeds end points and turning points to a
 * BoxBuilder. Control points enter only the curve formulas, since a curve need not reach them.
 */
#include "ivra_latex/src/font/path.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace ivra::latex {

QString formatPathNumber(double value)
{
    // Plain decimal notation from 1e-6 up to 1e21 (the shortest digits that
    // read back), exponent notation only outside that range; left to itself
    // to_chars would write 100000 as "1e+05".
    char buffer[400];
    const double magnitude = std::abs(value);
    const bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21);
    auto result = plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                        : std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // A whole number in fixed notation has neither point nor exponent, so 5 becomes "5.0"; "1e+21"
    // keeps its form, and the finite test stops inf and nan from gaining a ".0".
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

QString MoveTo::toString() const
{
    return QLatin1Char('M') + formatPathNumber(x) + QLatin1Char(',') + formatPathNumber(y);
}

QString LineTo::toString() const
{
    return QLatin1Char('L') + formatPathNumber(x) + QLatin1Char(',') + formatPathNumber(y);
}

QString QuadTo::toString() const
{
    return QLatin1Char('Q') + formatPathNumber(x1) + QLatin1Char(',') + formatPathNumber(y1) + QLatin1Char(' ') +
           formatPathNumber(x) + QLatin1Char(',') + formatPathNumber(y);
}

QString CubicTo::toString() const
{
    return QLatin1Char('C') + formatPathNumber(x1) + QLatin1Char(',') + formatPathNumber(y1) + QLatin1Char(' ') +
           formatPathNumber(x2) + QLatin1Char(',') + formatPathNumber(y2) + QLatin1Char(' ') + formatPathNumber(x) +
           QLatin1Char(',') + formatPathNumber(y);
}

QString ClosePath::toString() const
{
    return QStringLiteral("Z");
}

QString toString(const PathCommand &command)
{
    // A new PathCommand alternative without toString() fails to compile here, while
    // GlyphPath::bounds would pass over it silently.
    return std::visit([](const auto &c) { return c.toString(); }, command);
}

QString GlyphBounds::toString() const
{
    return QStringLiteral("GlyphBounds(") + formatPathNumber(xMin) + QStringLiteral(", ") + formatPathNumber(yMin) +
           QStringLiteral(", ") + formatPathNumber(xMax) + QStringLiteral(", ") + formatPathNumber(yMax) +
           QLatin1Char(')');
}

QString GlyphPath::toString() const
{
    QString text;
    for (const PathCommand &command : commands_) {
        if (!text.isEmpty()) {
            text += QLatin1Char(' ');
        }
        // The qualified name is needed: inside this class, plain toString finds the member, which
        // takes no argument.
        text += ivra::latex::toString(command);
    }
    return text;
}

// Sets the derivative of one axis to zero, which gives t = (p0 - p1) / (p0 - 2 p1 + p2). For 0,
// 10, 0 that is -10 / -20 = 0.5, where the coordinate is 5. Returns the number of parameters
// written; at 0, out is untouched.
int quadExtrema(double p0, double p1, double p2, double out[1])
{
    const double d = p0 - 2 * p1 + p2;
    if (d == 0) {
        return 0;
    }
    const double t = (p0 - p1) / d;
    if (t > 0 && t < 1) {
        out[0] = t;
        return 1;
    }
    return 0;
}

// A third of the derivative is a t² + b t + c, and its roots inside (0, 1) go to out. For 0, 10,
// -10, 0 the terms are 60, -60 and 10, giving t of about 0.789 and 0.211. The roots need not
// ascend, and a double root is written twice.
int cubicExtrema(double p0, double p1, double p2, double p3, double out[2])
{
    const double a = -p0 + 3 * p1 - 3 * p2 + p3;
    const double b = 2 * (p0 - 2 * p1 + p2);
    const double c = p1 - p0;
    int n = 0;
    auto take = [&](double t) {
        if (t > 0 && t < 1) {
            out[n++] = t;
        }
    };
    // With almost no square term the equation is linear and dividing by 2a would blow up; 0, 10,
    // 10, 0 gives b = -20, c = 10 and t = 0.5.
    if (std::abs(a) < 1e-12) {
        if (std::abs(b) > 1e-12) {
            take(-c / b);
        }
        return n;
    }
    const double d = b * b - 4 * a * c;
    if (d < 0) {
        return 0;
    }
    const double root = std::sqrt(d);
    take((-b + root) / (2 * a));
    take((-b - root) / (2 * a));
    return n;
}

namespace {

struct BoxBuilder {
    // Starting at inverted infinities lets the first point set the four sides, and leaves xMin
    // infinite when no point came, which bounds() tests for.
    double xMin = std::numeric_limits<double>::infinity();
    double yMin = std::numeric_limits<double>::infinity();
    double xMax = -std::numeric_limits<double>::infinity();
    double yMax = -std::numeric_limits<double>::infinity();

    void include(double u, double v)
    {
        if (u < xMin) xMin = u;
        if (u > xMax) xMax = u;
        if (v < yMin) yMin = v;
        if (v > yMax) yMax = v;
    }
};

} // namespace

const GlyphBounds &GlyphPath::bounds() const
{
    if (bounds_) {
        return *bounds_;
    }
    BoxBuilder box;
    double px = 0, py = 0;
    // ClosePath matches no branch, as its closing line joins points already in the box.
    for (const PathCommand &command : commands_) {
        if (const auto *m = std::get_if<MoveTo>(&command)) {
            box.include(m->x, m->y);
            px = m->x;
            py = m->y;
        } else if (const auto *l = std::get_if<LineTo>(&command)) {
            box.include(l->x, l->y);
            px = l->x;
            py = l->y;
        } else if (const auto *q = std::get_if<QuadTo>(&command)) {
            box.include(q->x, q->y);
            auto at = [&](double t) {
                const double s = 1 - t;
                box.include(s * s * px + 2 * s * t * q->x1 + t * t * q->x,
                            s * s * py + 2 * s * t * q->y1 + t * t * q->y);
            };
            double t[1];
            // Both axes are solved from the curve's start, so px and py may move on only
            // afterwards.
            if (quadExtrema(px, q->x1, q->x, t)) at(t[0]);
            if (quadExtrema(py, q->y1, q->y, t)) at(t[0]);
            px = q->x;
            py = q->y;
        } else if (const auto *c = std::get_if<CubicTo>(&command)) {
            box.include(c->x, c->y);
            // Room for two parameters per axis; the y call writes behind the n that the x call
            // found.
            double ts[4];
            int n = cubicExtrema(px, c->x1, c->x2, c->x, ts);
            n += cubicExtrema(py, c->y1, c->y2, c->y, ts + n);
            for (int i = 0; i < n; ++i) {
                const double t = ts[i];
                const double s = 1 - t;
                box.include(s * s * s * px + 3 * s * s * t * c->x1 + 3 * s * t * t * c->x2 + t * t * t * c->x,
                            s * s * s * py + 3 * s * s * t * c->y1 + 3 * s * t * t * c->y2 + t * t * t * c->y);
            }
            px = c->x;
            py = c->y;
        }
    }
    if (box.xMin == std::numeric_limits<double>::infinity()) {
        bounds_ = GlyphBounds{};
    } else {
        bounds_ = GlyphBounds{box.xMin, box.yMin, box.xMax, box.yMax};
    }
    return *bounds_;
}

} // namespace ivra::latex
