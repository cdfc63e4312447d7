// The guard around every event handler: an exception that escapes a handler
// is shown the way the default exception display shows it, and the program
// goes on running. Exceptions never cross Qt's event loop.
#pragma once

#include <exception>
#include <stdexcept>
#include <utility>

namespace formdig {

// A critical box with the message, a full stop appended when its last
// character sorts above ".", the application title as caption and OK.
void ShowException(const std::exception& error);

template <class Handler>
void Guarded(Handler&& handler) noexcept {
  try {
    std::forward<Handler>(handler)();
  } catch (const std::exception& error) {
    ShowException(error);
  } catch (...) {
    ShowException(std::runtime_error("Unknown exception"));
  }
}

}  // namespace formdig
