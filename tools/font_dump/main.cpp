// Prints a math font's data as JSON, in the form of the reference files of
// tools/font_golden, so that the two compare with one diff:
//
//   font_dump latinModern | diff - ivra_latex/tests/font/golden/latin_modern_math.json
//
// The argument is "latinModern", "stixTwo" or the path of a font file.

#include "tools/font_dump/font_dump_json.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <iostream>

using namespace ivra::latex;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: font_dump latinModern|stixTwo|FONT_FILE [--no-outlines]\n");
        return 2;
    }
    const bool outlines = !args.contains(QStringLiteral("--no-outlines"));
    try {
        std::unique_ptr<MathFont> owned;
        const MathFont *font = nullptr;
        if (args[0] == QLatin1String("latinModern")) {
            font = &MathFont::latinModern();
        } else if (args[0] == QLatin1String("stixTwo")) {
            font = &MathFont::stixTwo();
        } else {
            QFile file(args[0]);
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "font_dump: cannot read %s\n", qPrintable(args[0]));
                return 1;
            }
            owned = MathFont::fromBytes(file.readAll());
            font = owned.get();
        }
        std::cout << fontdump::writeFontDataJson(fontdump::fontDataJson(*font, outlines));
    } catch (const orvane::Error &error) {
        std::fprintf(stderr, "font_dump: %s\n", error.what());
        return 1;
    }
    return 0;
}
