// Reads formulas from standard input, one a line, and prints the spoken
// sentence of each on a line of its own (default parse options with the package emulations).

#include "ivra_latex/src/macros/extensions/registry.h"
#include "ivra_latex/src/output/speech.h"
#include "ivra_latex/src/parser/parser.h"

#include <QTextStream>

int main()
{
    QTextStream in(stdin);
    QTextStream out(stdout);
    in.setEncoding(QStringConverter::Utf8);
    out.setEncoding(QStringConverter::Utf8);
    QString line;
    while (in.readLineInto(&line))
        out << ivra::latex::toSpeech(ivra::latex::parseLatex(line, ivra::latex::extensions::withPackageEmulations({}))) << '\n';
    return 0;
}
