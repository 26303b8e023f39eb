// The look every window of the program shares: the classic raised-and-sunken
// style its bevels and panels belong to, with its grey palette, and the
// design fonts' substitutes. Call once after the QApplication exists and
// before any form is built (the application object does; tests do too).
#pragma once

namespace cvui {

void InstallLook();

}  // namespace cvui
