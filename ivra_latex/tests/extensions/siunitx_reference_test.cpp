// The siunitx emulation against real siunitx: each case's options and
// input go through siunitx's own number and unit formatters in one
// pdflatex run, and the texts are compared with white space removed.
// Opt-in, since it needs a TeX installation with siunitx: set
// ORVANE_SIUNITX_REFERENCE=1.  Cases marked as differing are deliberate
// differences and must still differ (so a change in either side shows):
// braces around a \mathord operand, split or merged \mathrm runs that
// print alike, "\%" for siunitx's "%" of another catcode, doubled
// prefixes kept, negative rounding places, a rounded zero padded to the
// precision, the threshold exponent mode and round-direction (which the
// siunitx 3.2 of texlive does not have yet).

#include "ivra_latex/src/macros/extensions/siunitx_numbers.h"
#include "ivra_latex/src/macros/extensions/siunitx_units.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ivra::latex::extensions;

namespace {

// Every table entry is formatted twice, once by siunitx inside one generated LaTeX document and
// once by numToTex or unitToTex, with Kind choosing the formatter on both sides. An entry's
// position in cases() is its identity: it is written into the document, printed back in front of
// the result, and used again to find that result when the second loop compares. The TeX run must
// therefore have finished before any comparison starts, and the table must keep its order between
// the two loops.
enum class Kind { number, unit };

// The options and input strings reach both sides unchanged, so they must be valid siunitx syntax.
// Leaving differs out means that the two texts have to agree.
struct ReferenceCase {
    Kind kind;
    const char *options;
    const char *input;
    bool differs = false;  // a deliberate difference
};

// Built on the first call and returned by reference, so both loops of the test see the same
// entries under the same indices.
const std::vector<ReferenceCase> &cases()
{
    // There is no expected text here, because the installed siunitx supplies it. A new entry can
    // go anywhere, since the indices are assigned afresh in each run.
    static const std::vector<ReferenceCase> list{
        {Kind::number, "", "12345.67890"}, {Kind::number, "", "1234"}, {Kind::number, "group-minimum-digits=4", "1234"},
        {Kind::number, "group-digits=integer", "12345.67890"}, {Kind::number, "group-digits=decimal", "12345.67890"},
        {Kind::number, "group-digits=none", "1234567"}, {Kind::number, "", "1.5e5"}, {Kind::number, "", "1e5"},
        {Kind::number, "print-unity-mantissa=false", "1e5"}, {Kind::number, "print-unity-mantissa=false", "-1e5"},
        {Kind::number, "", "-5"}, {Kind::number, "bracket-negative-numbers", "-5"},
        {Kind::number, "bracket-negative-numbers", "-5e3"}, {Kind::number, "", "1.23(4)"},
        {Kind::number, "uncertainty-mode=separate", "1.23(4)"}, {Kind::number, "uncertainty-mode=full", "1.23(4)"},
        {Kind::number, "uncertainty-mode=compact-marker", "1.2(34)"},
        {Kind::number, "uncertainty-mode=compact-marker", "1.234(56)"},
        {Kind::number, "uncertainty-mode=separate", "1.23(4)e5"},
        {Kind::number, "uncertainty-mode=separate,bracket-ambiguous-numbers=false", "1.23(4)e5"},
        {Kind::number, "print-zero-integer=false", "0.5"}, {Kind::number, "zero-decimal-as-symbol", "1.000"},
        {Kind::number, "output-decimal-marker={,}", "1.5"}, {Kind::number, "group-separator={,}", "12345"},
        {Kind::number, "output-exponent-marker=e", "1.5e-5", true}, {Kind::number, "tight-spacing", "1.5e5"},
        {Kind::number, "print-exponent-implicit-plus", "1e5"}, {Kind::number, "print-implicit-plus", "5"},
        {Kind::number, "digit-group-first-size=2,digit-group-other-size=4", "1234567"},
        {Kind::number, "", "1e12345"}, {Kind::number, "", " 12 "}, {Kind::number, "", "1.23+-0.04"},
        {Kind::number, "", "12.3(12)"}, {Kind::number, "", "123(45)"}, {Kind::number, "", "1.2(0.35)"},
        {Kind::number, "", ".5"}, {Kind::number, "", "5."}, {Kind::number, "retain-explicit-decimal-marker", "5."},
        {Kind::number, "", "1,5"}, {Kind::number, "", "e5"}, {Kind::number, "", "+5"},
        {Kind::number, "retain-explicit-plus", "+5"}, {Kind::number, "", "-0.0"}, {Kind::number, "", "<-5"},
        {Kind::number, "", "1 234 567"}, {Kind::number, "", "007"}, {Kind::number, "", "1e007"},
        {Kind::number, "round-mode=places", "1.235"}, {Kind::number, "round-mode=places,round-half=even", "1.245"},
        {Kind::number, "round-mode=places,round-half=even", "1.255"},
        {Kind::number, "round-mode=places,round-half=even", "1.2451"}, {Kind::number, "round-mode=places", "9.999"},
        {Kind::number, "round-mode=places", "1.2"}, {Kind::number, "round-mode=places,round-pad=false", "1.2"},
        {Kind::number, "round-mode=places,round-precision=-2", "1250"},
        {Kind::number, "round-mode=places,round-precision=-1", "1234(56)", true},
        {Kind::number, "round-mode=figures", "0.001234"}, {Kind::number, "round-mode=figures", "9.99"},
        {Kind::number, "round-mode=figures,round-precision=3", "0", true}, {Kind::number, "round-mode=figures", "12345"},
        {Kind::number, "round-mode=uncertainty,round-precision=1", "1.2345(67)"},
        {Kind::number, "round-mode=places,round-precision=1,round-direction=up", "-1.21", true},
        {Kind::number, "round-mode=places,round-precision=1,round-direction=down", "1.29", true},
        {Kind::number, "round-mode=places,round-minimum=0.01", "0.001"},
        {Kind::number, "round-mode=places,round-minimum=0.01", "-0.001"},
        {Kind::number, "round-mode=places", "-0.001"}, {Kind::number, "exponent-mode=scientific", "12345"},
        {Kind::number, "exponent-mode=scientific", "0.00123"}, {Kind::number, "exponent-mode=scientific", "123e5"},
        {Kind::number, "exponent-mode=scientific", "0"}, {Kind::number, "exponent-mode=engineering", "12345"},
        {Kind::number, "exponent-mode=engineering", "0.000123"}, {Kind::number, "exponent-mode=threshold", "123"},
        {Kind::number, "exponent-mode=threshold", "1234"}, {Kind::number, "exponent-mode=threshold", "1.5e2", true},
        {Kind::number, "exponent-mode=fixed,fixed-exponent=2", "12345"}, {Kind::number, "drop-uncertainty", "1.2(3)"},
        {Kind::number, "drop-exponent", "1.2e3"}, {Kind::number, "drop-zero-decimal", "1.000"},
        {Kind::number, "minimum-integer-digits=3", "5"}, {Kind::number, "minimum-decimal-digits=3", "1.2(3)"},
        {Kind::number, "exponent-base=2", "3e4"}, {Kind::number, "exponent-product=\\cdot", "3e4"},
        {Kind::number, "", "\\pm 5"},
        {Kind::unit, "", "\\kilo\\metre\\per\\second"}, {Kind::unit, "per-mode=symbol", "\\kilo\\metre\\per\\second"},
        {Kind::unit, "per-mode=fraction", "\\kilo\\metre\\per\\second"},
        {Kind::unit, "per-mode=repeated-symbol", "\\metre\\per\\second\\per\\second"},
        {Kind::unit, "per-mode=power-positive-first", "\\per\\second\\metre"},
        {Kind::unit, "per-mode=symbol", "\\joule\\per\\mole\\per\\kelvin"},
        {Kind::unit, "per-mode=symbol", "\\per\\second"}, {Kind::unit, "", "\\kg\\metre\\per\\second\\squared"},
        {Kind::unit, "sticky-per", "\\metre\\per\\second\\kelvin"}, {Kind::unit, "", "\\metre\\per\\second\\kelvin"},
        {Kind::unit, "", "\\square\\metre"}, {Kind::unit, "", "\\metre\\squared"}, {Kind::unit, "", "\\cubic\\metre"},
        {Kind::unit, "", "\\metre\\tothe{2}"}, {Kind::unit, "", "\\raiseto{2}\\metre"},
        {Kind::unit, "", "\\metre\\tothe{0.5}"}, {Kind::unit, "", "\\kilo\\kilo\\gram", true},
        {Kind::unit, "", "\\metre\\of{max}"}, {Kind::unit, "qualifier-mode=bracket", "\\metre\\of{max}"},
        {Kind::unit, "qualifier-mode=combine", "\\metre\\of{max}", true}, {Kind::unit, "", "\\kWh", true},
        {Kind::unit, "", "\\percent", true}, {Kind::unit, "", "\\mL"}, {Kind::unit, "", "\\newton\\metre"},
        {Kind::unit, "", "\\kilo\\pascal"}, {Kind::unit, "", "\\milli\\ampere\\hour"}, {Kind::unit, "", "\\hertz"},
        {Kind::unit, "", "\\mega\\hertz"}, {Kind::unit, "", "\\giga\\electronvolt"}, {Kind::unit, "", "\\volt\\ampere"},
        {Kind::unit, "", "\\watt\\per\\square\\metre"}, {Kind::unit, "per-mode=symbol", "\\watt\\per\\square\\metre"},
        {Kind::unit, "", "\\joule\\per\\kilogram\\per\\kelvin"}, {Kind::unit, "", "\\mole\\per\\litre"},
        {Kind::unit, "", "\\tesla"}, {Kind::unit, "", "\\coulomb"}, {Kind::unit, "", "\\farad"},
        {Kind::unit, "", "\\henry"}, {Kind::unit, "", "\\siemens"}, {Kind::unit, "", "\\weber"},
        {Kind::unit, "", "\\lumen"}, {Kind::unit, "", "\\lux"}, {Kind::unit, "", "\\becquerel"},
        {Kind::unit, "", "\\gray"}, {Kind::unit, "", "\\sievert"}, {Kind::unit, "", "\\katal"},
        {Kind::unit, "", "\\radian"}, {Kind::unit, "", "\\steradian"}, {Kind::unit, "", "\\candela"},
        {Kind::unit, "", "\\tonne"}, {Kind::unit, "", "\\hectare"}, {Kind::unit, "", "\\decibel"},
        {Kind::unit, "", "\\neper"}, {Kind::unit, "", "\\bit\\per\\second"}, {Kind::unit, "", "\\kilo\\byte"},
        {Kind::unit, "", "\\gram\\per\\cubic\\centi\\metre"}, {Kind::unit, "inter-unit-product=\\cdot", "\\newton\\metre"},
        {Kind::unit, "bracket-unit-denominator=false,per-mode=symbol", "\\joule\\per\\mole\\per\\kelvin"},
    };
    return list;
}

// TeX puts a space after a control word when it turns tokens into text, so its "\times 10" has to
// equal "\times10" from the emulation. Both sides must pass through here, and a difference in
// white space alone does not count.
QString normalised(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text;
}

TEST(SiunitxReference, MatchesRealSiunitx)
{
    // Only the exact value "1" opts in; an unset variable reads as an empty string and skips. The
    // check comes before the search for pdflatex, so a machine without TeX never reaches the
    // assertion on it.
    if (qEnvironmentVariable("ORVANE_SIUNITX_REFERENCE") != QStringLiteral("1")) {
        GTEST_SKIP() << "set ORVANE_SIUNITX_REFERENCE=1 to compare with real siunitx";
    }
    const QString pdflatex = QStandardPaths::findExecutable(QStringLiteral("pdflatex"));
    ASSERT_FALSE(pdflatex.isEmpty());
    // Declared before the file and the process, so it is destroyed after them and the directory is
    // removed only once neither uses it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Each macro sets its options inside a group, so they cannot leak into the next case.
    // \tl_to_str:N turns the result into plain characters, which keeps the expanding write from
    // expanding its commands. The calls come after \ExplSyntaxOff because spaces are ignored
    // before it, and inputs such as "1 234 567" need theirs.
    QString document = QStringLiteral(
        "\\documentclass{article}\\usepackage{siunitx}\\ExplSyntaxOn\n"
        "\\cs_new_protected:Npn \\shownum #1#2#3 {\\group_begin: \\keys_set:nn{siunitx}{#2}"
        "\\siunitx_number_format:nN{#3}\\l_tmpa_tl \\iow_term:x{CASE#1=\\tl_to_str:N\\l_tmpa_tl}\\group_end:}\n"
        "\\cs_new_protected:Npn \\showunit #1#2#3 {\\group_begin: \\keys_set:nn{siunitx}{#2}"
        "\\siunitx_unit_format:nN{#3}\\l_tmpa_tl \\iow_term:x{CASE#1=\\tl_to_str:N\\l_tmpa_tl}\\group_end:}\n"
        "\\ExplSyntaxOff\\begin{document}\n");
    for (std::size_t i = 0; i < cases().size(); ++i) {
        const ReferenceCase &c = cases()[i];
        // The entry at index 2 becomes \shownum{2}{group-minimum-digits=4}{1234}. Options and
        // input are filled in by one two-argument call, so a place marker inside the options would
        // not be replaced by the input.
        document += QStringLiteral("%1{%2}{%3}{%4}\n")
                        .arg(c.kind == Kind::number ? QStringLiteral("\\shownum") : QStringLiteral("\\showunit"))
                        .arg(i)
                        .arg(QString::fromUtf8(c.options), QString::fromUtf8(c.input));
    }
    document += QStringLiteral("\\end{document}\n");
    QFile file(dir.filePath(QStringLiteral("cases.tex")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(document.toUtf8());
    // Closing flushes the text to disk before the other process opens the file.
    file.close();

    QProcess tex;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // TeX normally breaks terminal lines after 79 characters, and the pattern below reads a result
    // only up to the end of its line. The variable is added to a copy of the system environment
    // because the process gets this set in place of the inherited one.
    environment.insert(QStringLiteral("max_print_line"), QStringLiteral("100000"));
    tex.setProcessEnvironment(environment);
    // The relative name cases.tex is resolved here, and the auxiliary and log files land here too,
    // so they vanish with the directory.
    tex.setWorkingDirectory(dir.path());
    // nonstopmode keeps a TeX error from waiting for an answer at the terminal until the timeout.
    // draftmode leaves out the PDF, since only the terminal output is read.
    tex.start(pdflatex, {QStringLiteral("-interaction=nonstopmode"), QStringLiteral("-draftmode"),
                         QStringLiteral("cases.tex")});
    // The limit is in milliseconds, so two minutes for all cases together. The result is also
    // false when the process could not be started.
    ASSERT_TRUE(tex.waitForFinished(120000));
    const QString output = QString::fromUtf8(tex.readAllStandardOutput());
    QHash<int, QString> real;
    // The multiline option lets ^ and $ match at each line, which picks the results out of the
    // rest of TeX's messages. A line CASE2=1\,234 is stored as "1\,234" under key 2.
    static const QRegularExpression line(QStringLiteral("^CASE(\\d+)=(.*)$"), QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(output); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        real.insert(m.captured(1).toInt(), m.captured(2));
    }
    int compared = 0;
    for (std::size_t i = 0; i < cases().size(); ++i) {
        const ReferenceCase &c = cases()[i];
        // Starting from default options for each case matches the group around each case on the
        // TeX side.
        const SiOptions s = SiOptions().apply(QString::fromUtf8(c.options));
        const QString input = QString::fromUtf8(c.input);
        const QString ours = c.kind == Kind::number ? numToTex(input, s) : unitToTex(input, s);
        // Without this check a missing result would read as an empty string, and an entry marked
        // as differing would then pass without any comparison.
        ASSERT_TRUE(real.contains(int(i))) << "no output from siunitx for " << c.input;
        ++compared;
        const bool same = normalised(ours) == normalised(real.value(int(i)));
        // The two flags are compared rather than the texts, so one line serves both kinds of entry
        // and the message has to print the texts itself. A mismatch does not end the loop, so one
        // run lists them all.
        EXPECT_EQ(same, !c.differs) << "[" << c.options << "] " << c.input << "\n  ours: " << ours.toStdString()
                                    << "\n  real: " << real.value(int(i)).toStdString();
    }
    // The loop counts an entry before judging it and stops early only on a missing result, so this
    // is a lower bound on the size of the table.
    EXPECT_GE(compared, 120);
}

} // namespace
