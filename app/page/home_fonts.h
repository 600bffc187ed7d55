#pragma once

class QObject;

namespace orvane::app {

// Loads the fonts the home's first screens draw with (the projects list's
// rows and a board's table) and draws the usual letters in each, one piece
// of one font to a turn of `context`'s thread (a few milliseconds at most),
// once in the program's life: for a wait of the window's thread that comes
// before those screens, such as a sign-in's first sync, so that their first
// build and paint load no font and look for no fallback face.
void warmUpHomeFonts(QObject *context);

} // namespace orvane::app
