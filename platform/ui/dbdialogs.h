// Connects the dataset framework's two doors to the user (platform/db's
// MessageDlg and ShowException hooks) to this layer's message box and default
// exception box. The application object installs them at start; tests that
// reach the framework install them too, and answer the boxes with a
// TScopedMessageDlgHook as usual.
#pragma once

namespace cvui {

void InstallDatabaseDialogs();

}  // namespace cvui
