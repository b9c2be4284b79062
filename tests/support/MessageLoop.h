#pragma once

// For tests that need a live message loop, as a host's UI thread has one: the main thread runs
// JUCE's dispatch loop while the tests run on a thread of their own and reach the message thread
// through onMessageThread.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

namespace testsupport
{
// Runs fn on the message thread and returns its result. callSync moves the function it is given,
// so it gets a copy.
template <typename Fn>
auto onMessageThread (Fn fn)
{
    return *juce::MessageManager::callSync (std::move (fn));
}

// Waits until condition holds, looking every 20 ms for at most patience; says whether it held.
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

// Runs every test on a second thread while this thread dispatches messages; call from main with
// JUCE initialised.
inline int runTestsBesideMessageLoop (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    int result = 1;
    std::thread tests ([&result]
    {
        result = RUN_ALL_TESTS();
        juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    });
    juce::MessageManager::getInstance()->runDispatchLoop();
    tests.join();
    return result;
}
} // namespace testsupport
