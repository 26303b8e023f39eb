// The default exception box. Every event handler of the forms runs through
// Guarded: an exception that escapes the handler is shown in a modal box with
// the error icon and an OK button, captioned with the application's title,
// its text the exception's message as it stands,
// and the program goes on with its window usable. The dataset framework's
// EAbort, which ends an operation on purpose, shows nothing.
#pragma once

#include <exception>
#include <functional>

namespace cvui {

void ShowException(const std::exception& error);

void Guarded(const std::function<void()>& handler);

}  // namespace cvui
