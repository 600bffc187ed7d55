// Prints every glyph of an OpenType font at a design position, one JSON
// object per line: first the normalised coordinates, then each glyph's path
// text and advance.  Used by tools/font_golden/compare_variable.py.
//
//   font_instance_dump FONT [TAG=VALUE ...]

#include "ivra_latex/src/font/opentype.h"
#include "support/error.h"
#include "support/json.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <iostream>

using namespace ivra::latex;

// Turns the arguments after the font path into a map from axis tag to value, asks the parsed font
// for its instance at that position and walks the glyphs of that instance in index order. Errors
// are held at two levels: one raised by a single glyph goes into that glyph's line and the walk
// goes on, while one from parsing or instancing ends the run with status 1. Wrong usage gives
// status 2.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: font_instance_dump FONT [TAG=VALUE ...]\n");
        return 2;
    }
    QFile file(args[0]);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "font_instance_dump: cannot read %s\n", qPrintable(args[0]));
        return 1;
    }
    QMap<QString, double> position;
    for (const QString &arg : args.mid(1)) {
        const qsizetype equals = arg.indexOf(u'=');
        bool ok = false;
        const double value = arg.mid(equals + 1).toDouble(&ok);
        // A tag has four characters, so the first '=' has to be at index 4: "wght=700" passes,
        // "wg=700" gives 2 and is refused. With no '=' at all indexOf returns -1 and fails the
        // same test.
        if (equals != 4 || !ok) {
            std::fprintf(stderr, "font_instance_dump: not TAG=VALUE: %s\n", qPrintable(arg));
            return 2;
        }
        // When a tag is given twice, insert replaces the earlier value, so the last one counts.
        position.insert(arg.left(4), value);
    }
    try {
        const QByteArray bytes = file.readAll();
        const auto root = OpenTypeFont::parse(bytes);
        const OpenTypeFont &font = root->instance(position);
        orvane::Json head = orvane::Json::object();
        head["coordinates"] = font.coordinates();
        std::cout << head.dump() << '\n';
        for (int g = 0; g < font.glyphCount(); ++g) {
            orvane::Json line = orvane::Json::object();
            line["glyph"] = g;
            try {
                // The path is stored before the advance is asked for, so a glyph whose advance
                // fails prints both "path" and "error".
                line["path"] = font.outline(g).toString().toStdString();
                line["advance"] = font.advance(g);
            } catch (const orvane::Error &error) {
                line["error"] = error.what();
            }
            std::cout << line.dump() << '\n';
        }
    } catch (const orvane::Error &error) {
        std::fprintf(stderr, "font_instance_dump: %s\n", error.what());
        return 1;
    }
    return 0;
}
