// STAND-IN, to be deleted: the mini chat window is its own module
// (widget.hpp / widget.cpp). Until it is part of this tree, the tray entry
// "widget" and the Ctrl+Shift+L hot key reach this function, which says
// plainly that there is no mini window. Once widget.hpp exists this file
// compiles to nothing.
#if !__has_include("widget.hpp")

#include "fw/app.hpp"
#include "fw/result.hpp"

namespace widget {

fw::Result<bool> toggle(fw::App&) { return fw::fail("the mini window is not available in this build"); }

}  // namespace widget

#endif
