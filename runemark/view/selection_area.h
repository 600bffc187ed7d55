#pragma once

// The selection of a page: one selection runs through the text and the
// formulas of every canvas on the page, in reading order (canvases from the
// top, then from the left; inside a canvas its paragraphs and formulas in
// order).  A drag moves its end from paragraph into formula and out again,
// Shift with a click extends it, a double click selects a word (a formula
// whole).  Text is selected by character, a formula atom by atom; copying
// gives the text with each formula's selected part as its LaTeX source.

#include <QObject>
#include <QPointF>
#include <QPointer>

#include <optional>
#include <vector>

class QWidget;

namespace runemark {

class RenderBox;
class RunemarkCanvas;

class SelectionArea final : public QObject {
    Q_OBJECT
public:
    // An area for the widgets inside `page`.
    explicit SelectionArea(QWidget *page);
    ~SelectionArea() override;
    // The area of the nearest ancestor that has one (the widget's own
    // included); a widget without one gets one made for its window.
    static SelectionArea *of(QWidget *widget);
    // A canvas shown takes part in the area's selection.
    void join(RunemarkCanvas *canvas);

    // Input from a canvas, in its coordinates.  A press starts a selection
    // at the position, or with `extend` moves its end there.
    void press(RunemarkCanvas *canvas, QPointF position, bool extend);
    // The end follows the pointer, in global coordinates: over any canvas
    // of the area.
    void drag(QPointF global);
    // The word at the position, or the formula there whole.
    void selectWordAt(RunemarkCanvas *canvas, QPointF position);
    void clear();

    bool hasSelection() const;
    QString selectedText();

private:
    struct Place {
        QPointer<RunemarkCanvas> canvas;
        quint64 box = 0;       // the paragraph, or the formula of its own
        qsizetype offset = 0;  // in the paragraph's text (a formula of its own: 0 before it, 1 after it)
        quint64 formula = 0;   // the formula the place is inside (standing at `offset`), or none
        QPointF local;         // the point in that formula
        qsizetype step = 0;    // its step there
    };
    struct Selectable;
    struct Range;

    std::vector<RunemarkCanvas *> canvases();
    std::vector<Selectable> selectables(RunemarkCanvas *canvas) const;
    std::optional<Place> placeAt(RunemarkCanvas *canvas, QPointF position) const;
    std::optional<Range> range();
    void apply();

    std::vector<QPointer<RunemarkCanvas>> joined_;
    std::optional<Place> anchor_, focus_;
};

} // namespace runemark
