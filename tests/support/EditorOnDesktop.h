#pragma once

// For tests that show an editor on the (virtual) desktop from the test thread while the main
// thread runs JUCE's message loop (MessageLoop.h): waiting for what the web view does, and taking
// the window away again.
#include "MessageLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport
{
// Polls until the condition holds or the patience runs out; no fixed sleep decides anything.
inline bool eventually (const std::function<bool()>& condition, std::chrono::milliseconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    return false;
}

// Takes a window off the desktop and lets the messages that closing it causes run, after which it
// may be destroyed: JUCE's X11 embedding answers a window's configure event with an asynchronous
// call on its own address.
inline void takeOffTheDesktop (juce::Component& window)
{
    onMessageThread ([&window] { window.removeFromDesktop(); return true; });
    for (int i = 0; i < 3; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        onMessageThread ([] { return true; });
    }
}
} // namespace testsupport
