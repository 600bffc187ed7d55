#pragma once

#include <QFont>
#include <QLabel>
#include <QString>
#include <QStringList>

class QHBoxLayout;

namespace orvane::app {

// The text wrapped at `width` and cut after `maxLines` lines, the last one
// ending in an ellipsis when the text is longer.
QString elideLines(const QString &text, const QFont &font, int width, int maxLines);

// A row that centres a wrapped label and lets it take the row's width up to
// its maximum width, so its height follows the width it gets.
QHBoxLayout *centredRow(QLabel *label);

// A font like `base` with the given pixel size and weight.
QFont sizedFont(const QFont &base, int pixelSize, QFont::Weight weight = QFont::Normal);

// The letters, digits and marks the program's names and titles are mostly
// made of, in pieces that each draw in a short turn: the Cyrillic and the
// Latin ones each with a bot's "🤖" (which the text faces lack: the first
// one in a font, for each script it stands in, has fontconfig look for a
// fallback face, milliseconds on the window's thread).
const QStringList &fontSpecimens();

// Loads `font` and draws `text` with it into a scratch image: the first
// screen drawn in that font then finds its engines loaded, the fallback
// faces of the text's characters found and their glyphs cached.
void warmUpFont(const QFont &font, const QString &text);

// `base` in the application's monospace face (identifiers, paths, addresses,
// commands, code): the JetBrains Mono the renderer bundles, else the system's
// monospace.
QFont monospaced(QFont base);
// The monospace face at a pixel size.
QFont monospaceFont(int pixelSize);

// A one-line label that ends in an ellipsis when it gets less width than its
// text needs. Its text stays whole (text(), tool tips, accessibility); only
// the painting is cut.
class EllipsisLabel : public QLabel {
public:
    explicit EllipsisLabel(const QString &text = {}, QWidget *parent = nullptr);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace orvane::app
