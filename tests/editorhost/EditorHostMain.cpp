// Test main for the built module's editor hosted as a DAW hosts it: a GUI message loop on the main
// thread and the default action for SIGPIPE, as in a host that never ignores it.
#include "support/MessageLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>

int main (int argc, char** argv)
{
    // Whatever the test runner left behind: a write to a closed pipe must end this program.
    std::signal (SIGPIPE, SIG_DFL);
    sigset_t pipe;
    sigemptyset (&pipe);
    sigaddset (&pipe, SIGPIPE);
    pthread_sigmask (SIG_UNBLOCK, &pipe, nullptr);

    // Marked as an application, JUCE sets this program up as a DAW sets itself up: X threads
    // initialised and an X error handler installed (Xlib's default one ends the process).
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI juce;
    return testsupport::runTestsBesideMessageLoop (argc, argv);
}
