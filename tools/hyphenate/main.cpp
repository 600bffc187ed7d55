// Reads one word a line from standard input and prints the word followed by
// its hyphenation points, separated by commas ("hyphenation 2,6").

#include "ivra_latex/src/layout/hyphenation.h"

#include <QStringList>

#include <iostream>
#include <string>

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        const QString word = QString::fromStdString(line).trimmed();
        if (word.isEmpty())
            continue;
        QStringList points;
        for (int p : ivra::latex::hyphenationPoints(word))
            points << QString::number(p);
        std::cout << word.toStdString() << ' ' << points.join(u',').toStdString() << '\n';
    }
    return 0;
}
