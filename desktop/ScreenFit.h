#pragma once
#include <QSize>

class QScrollArea;
class QWidget;

namespace quorvane {

// The windows are laid out at a fixed size. At a large scaling or on a small screen that size
// may not fit the screen's free area, and a fixed-size window that runs off the screen hides
// controls that nobody can reach. So the controls sit on a page inside a frameless scroll area:
// while the window fits, the page fills it exactly and nothing looks different; when it does
// not, the window shrinks to the free area, can be resized up to its full size, and scrolls.
//
// Returns the page to place the controls on. The window is refitted each time it is shown.
QWidget* FitToScreen(QWidget* window, QSize fullSize);

// The scroll area FitToScreen put into window, or null.
QScrollArea* ScreenFitArea(const QWidget* window);

} // namespace quorvane
