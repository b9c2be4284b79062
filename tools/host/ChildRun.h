#pragma once

// Runs a program to its end with a bound on the wait: its output is collected, and a program that
// outlives the bound is killed. Used where one process drives another (the render tool's tests,
// the bundle benchmark's runs), so that a hang ends as a reported failure, never as a stuck caller.
#include <juce_core/juce_core.h>

namespace brindlow::host
{
struct ChildResult
{
    bool started = false;
    bool finished = false; // false: it was killed at the time limit (or never started)
    int exitCode = -1;     // its exit status, or 128 + the signal that ended it
    juce::String out, err; // what it wrote to stdout and stderr (UTF-8)

    // What went wrong, for a failure message; empty when it ran and exited on its own.
    juce::String problem (const juce::StringArray& commandLine) const;
};

// Runs commandLine[0] (a path) with the rest as its arguments, stdin empty, the environment
// inherited. Waits at most timeoutMs for it to exit, then kills it.
ChildResult runChild (const juce::StringArray& commandLine, int timeoutMs);
} // namespace brindlow::host
