#pragma once

// What a screen reader is given of a canvas: its name, and one node for
// every box that gives one (a paragraph with its text, a formula with its
// spoken label and the nodes of its parts), nested as the boxes are.  While
// the content is one accessibility container (text arriving) the canvas has
// its name only.

namespace runemark {

// Installs, once, the factory that gives every canvas its interface.
void installCanvasAccessibility();

} // namespace runemark
