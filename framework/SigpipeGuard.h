#pragma once

#if ! defined(_WIN32)
 #include <signal.h>
#endif

namespace vell
{
// Holds SIGPIPE off the calling thread for one scope, so that a write to a pipe whose reader has
// gone fails with EPIPE instead of ending the host. On leaving, the SIGPIPE such a write raised is
// taken back and the thread's mask restored. The process's handling of SIGPIPE (a host's handler,
// or its choice to ignore it) is never touched, and other threads are not affected.
class ScopedSigpipeBlock
{
public:
    ScopedSigpipeBlock();
    ~ScopedSigpipeBlock();

    ScopedSigpipeBlock (const ScopedSigpipeBlock&) = delete;
    ScopedSigpipeBlock& operator= (const ScopedSigpipeBlock&) = delete;

    // True once a write in this scope has hit a pipe without a reader.
    bool pipeBroke();

private:
#if ! defined(_WIN32)
    sigset_t previousMask;
    bool pendingBefore = false;
#endif
    bool broke = false;
};
} // namespace vell
