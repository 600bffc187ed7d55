#pragma once

// What a screen reader is given of a canvas: its name, and one node for
// every box that gives one (a paragraph with its text, a formula with its
// spoken label and the nodes of its parts), nested as the boxes are.  While
// the content is one accessibility container (text arriving) the canvas has
// its name only.

class QObject;

namespace runemark {

// Installs, once, the factory that gives every canvas its interface.
void installCanvasAccessibility();

// Marks `object` as one whose accessible interface a factory of this
// program made (the factory calls it).
void noteAccessibleInterface(QObject *object);
// Drops the cached accessible interface of a marked object, and the
// interfaces it owns, while the object is still whole: its destructor
// calls this, so the accessibility cache never holds an entry for a freed
// object, whatever order the object's parts go in.
void forgetAccessibleInterface(QObject *object);

} // namespace runemark
