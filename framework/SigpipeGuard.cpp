// A scoped, per-thread hold on SIGPIPE around writes to the web view's process.
#include "SigpipeGuard.h"

#if ! defined(_WIN32)
 #include <cerrno>
 #include <ctime>
 #include <pthread.h>
#endif

namespace vell
{
#if defined(_WIN32)
// Windows raises no signal for a closed pipe.
ScopedSigpipeBlock::ScopedSigpipeBlock() = default;
ScopedSigpipeBlock::~ScopedSigpipeBlock() = default;
bool ScopedSigpipeBlock::pipeBroke() { return broke; }
#else
namespace
{
sigset_t sigpipeOnly()
{
    sigset_t set;
    sigemptyset (&set);
    sigaddset (&set, SIGPIPE);
    return set;
}

bool sigpipePending()
{
    sigset_t pending;
    sigemptyset (&pending);
    return sigpending (&pending) == 0 && sigismember (&pending, SIGPIPE) == 1;
}
} // namespace

ScopedSigpipeBlock::ScopedSigpipeBlock()
{
    const auto set = sigpipeOnly();
    pthread_sigmask (SIG_BLOCK, &set, &previousMask);
    // A SIGPIPE that was already waiting is someone else's: it stays for them.
    pendingBefore = sigpipePending();
}

bool ScopedSigpipeBlock::pipeBroke()
{
    // A write to a closed pipe raises SIGPIPE on the writing thread; blocked, it waits here.
    if (! pendingBefore && sigpipePending())
    {
        const auto set = sigpipeOnly();
        const timespec noWait { 0, 0 };
        while (sigtimedwait (&set, nullptr, &noWait) < 0 && errno == EINTR)
        {
        }
        broke = true;
    }
    return broke;
}

ScopedSigpipeBlock::~ScopedSigpipeBlock()
{
    pipeBroke();
    pthread_sigmask (SIG_SETMASK, &previousMask, nullptr);
}
#endif
} // namespace vell
