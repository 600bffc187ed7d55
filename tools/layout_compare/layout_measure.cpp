// Reads formulas, one per line, from standard input; lays each out in text
// style (as TeX's \hbox{$...$} does) and prints "width height depth" in
// points at 10 pt to the em, one line per formula.  Text runs are measured
// by the metric shaper of the layout tests.  The package emulations are
// installed, so package commands (\ce, \pu, ...) measure too.

#include "ivra_latex/src/layout/engine.h"
#include "ivra_latex/src/macros/extensions/registry.h"
#include "ivra_latex/src/parser/parser.h"
#include "ivra_latex/tests/layout/metric_shaper.h"

#include <QString>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

using namespace ivra::latex;

int main()
{
    auto shaper = std::make_shared<test::MetricShaper>();
    std::string line;
    while (std::getline(std::cin, line)) {
        const ParseResult r = parseLatex(QString::fromStdString(line), extensions::withPackageEmulations(ParseOptions::display()));
        const Box b = prepareFormula(r, LayoutOptions(), shaper).layoutAt(std::nullopt)->box;
        std::printf("%.5f %.5f %.5f\n", b.width * 10, b.height * 10, b.depth * 10);
    }
    return 0;
}
