#pragma once
// The mouse wheel over a value control (a slider, a spin box or time editor, a combo box) changes its value
// only while the control has the keyboard focus, which comes from a click or the Tab key. Without the focus
// the wheel goes on to what holds the control, so a scrolled panel scrolls instead of a setting changing
// under a pointer that only passed over it. One filter on the application covers every window and dialog.
namespace qv::ui_kit {

// Installs the guard on the running QApplication; a second call does nothing. Call it before the first
// window is shown: a control takes its focus rule when it is first polished.
void install_wheel_guard();

}  // namespace qv::ui_kit
