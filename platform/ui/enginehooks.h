// The engine's two doors to the window: its message pump, which it turns
// while it waits for a lock another program holds, and its error box, where
// its default error handler shows a report nobody else took.
//
// The application object installs both at start and removes them when it
// goes. The pump lets Qt deliver what is pending except user input, so the
// windows repaint and timers run, but no click starts a second database
// operation inside the one that waits. The error box is a modal message box
// with the error icon and OK, captioned with the application's title (a test
// answers it through the MessageDlg hook).
#pragma once

namespace cvui {

void InstallEngineHooks();
void RemoveEngineHooks();

// The hooks themselves.
bool PumpEngineEvents();
void ShowEngineError(const char* message);

}  // namespace cvui
