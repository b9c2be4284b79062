#pragma once

// For tests that show an editor on the (virtual) desktop from the test thread while the main
// thread runs JUCE's message loop (MessageLoop.h): taking the window away again.
#include "MessageLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <thread>

namespace testsupport
{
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
