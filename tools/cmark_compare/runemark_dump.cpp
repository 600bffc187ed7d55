// Reads a markdown text from standard input (UTF-8) and prints its tree.
//
//   runemark_dump            one document
//   runemark_dump --many     documents separated by NUL characters; one
//                            tree per output line

#include "runemark/plusparse/block_parser.h"
#include "runemark/plusparse/dump.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char **argv)
{
    const bool many = argc > 1 && std::strcmp(argv[1], "--many") == 0;
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    const QByteArray bytes = QByteArray::fromStdString(input);
    const QList<QByteArray> texts = many ? bytes.split('\0') : QList<QByteArray>{bytes};
    for (const QByteArray &text : texts) {
        const QString tree = runemark::dumpDocument(runemark::parseDocument(QString::fromUtf8(text)));
        const QByteArray out = tree.toUtf8();
        std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
        std::fputc('\n', stdout);
    }
    return 0;
}
