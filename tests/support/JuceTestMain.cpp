// Test main for programs that use JUCE: the message manager exists on the test thread, as the
// message thread does in a host.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <csignal>

int main (int argc, char** argv)
{
    // An editor's web view cannot start its process inside a test executable; JUCE then writes to
    // a closed pipe, which must fail the write rather than end the tests.
    std::signal (SIGPIPE, SIG_IGN);

    juce::ScopedJuceInitialiser_GUI juce;
    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
