#pragma once

// How a scroll area shows to assistive technology: its viewport and its
// shown scroll bars (and corner widget) as its children.  Qt's own interface
// of a plain scroll area hands out a child by its index without checking it:
// a screen reader that asks for a child the area no longer has (a scroll bar
// hidden since it counted the children, as happens while a list changes)
// makes it read past its list and the program crashes.  This one checks.
// Installed once at the program's start, before any scroll area shows.

namespace orvane::app {

void installScrollAreaAccessibility();

} // namespace orvane::app
