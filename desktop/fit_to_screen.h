#pragma once
// A window laid out for a larger screen than it got (a scale factor on a small screen) keeps its
// arrangement: its controls scroll inside a window that fits and can be resized. A window that
// fits is left as it is.

class QDialog;

// Call once the window has its size, before it is shown.
void FitToScreen(QDialog* window);
