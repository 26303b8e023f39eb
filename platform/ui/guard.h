// The default exception box. Every event handler of the forms runs through
// Guarded: an exception that escapes the handler is shown in a modal box with
// the error icon and an OK button, captioned with the application's title,
// and the program goes on with its window usable.
#pragma once

#include <exception>
#include <functional>

namespace cvui {

void ShowException(const std::exception& error);

void Guarded(const std::function<void()>& handler);

}  // namespace cvui
