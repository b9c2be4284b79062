/*
 * Runs a program to completion under a time limit. posix_spawn starts it with stdin from /dev/null
 * and stdout and stderr on two pipes. The parent reads both pipes with poll until each closes, and
 * only then polls waitpid for the exit. Past the deadline the child gets SIGKILL and is reaped,
 * which leaves finished false. problem() turns the started and finished flags into a failure
 * message.
 */
#include "ChildRun.h"

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace brindlow::host
{
// started is checked first because a program that never started also has finished false.
juce::String ChildResult::problem (const juce::StringArray& commandLine) const
{
    const auto command = commandLine.joinIntoString (" ");
    if (! started)
        return "could not start " + command;
    if (! finished)
        return "killed at its time limit: " + command + "\n" + out + err;
    return {};
}

ChildResult runChild (const juce::StringArray& commandLine, int timeoutMs)
{
    ChildResult result;
    // An empty command line is reported as not started.
    if (commandLine.isEmpty())
        return result;

    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps the pipe ends out of the child; dup2 clears that flag on the copies made as
    // descriptors 1 and 2, so only those reach the program.
    if (pipe2 (outPipe, O_CLOEXEC) != 0)
        return result;
    if (pipe2 (errPipe, O_CLOEXEC) != 0)
    {
        close (outPipe[0]);
        close (outPipe[1]);
        return result;
    }

    // argv points into these strings, so they must stay alive until posix_spawn returns.
    std::vector<std::string> arguments;
    for (const auto& a : commandLine)
        arguments.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2 (&actions, errPipe[1], 2);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path.
    result.started = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy (&actions);
    // Without closing the parent's write ends, the reads would never see end-of-file, and every
    // run would last until the deadline.
    close (outPipe[1]);
    close (errPipe[1]);

    std::string out, err;
    int status = 0;
    if (result.started)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        pollfd fds[2] = { { outPipe[0], POLLIN, 0 }, { errPipe[0], POLLIN, 0 } };
        std::string* sinks[2] = { &out, &err };
        for (;;)
        {
            // Both pipes are drained while it runs, so that a child with much to say never
            // blocks on a full pipe; its exit is looked for once both have closed.
            const auto left = deadline - juce::Time::getMillisecondCounterHiRes();
            if (left <= 0)
            {
                kill (pid, SIGKILL);
                waitpid (pid, &status, 0);
                break;
            }
            if (fds[0].fd >= 0 || fds[1].fd >= 0)
            {
                // The wait is capped at 100 ms. The +1 keeps a deadline under a millisecond away
                // from giving a zero timeout, as 0.4 ms left gives 0 + 1 = 1 ms.
                if (poll (fds, 2, (int) std::min (left, 100.0) + 1) < 0)
                {
                    if (errno != EINTR) // no more reading: only its exit is waited for
                        fds[0].fd = fds[1].fd = -1;
                    continue;
                }
                for (int i = 0; i < 2; ++i)
                    if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                    {
                        char buffer[4096];
                        const auto n = read (fds[i].fd, buffer, sizeof buffer);
                        if (n > 0)
                            sinks[i]->append (buffer, (size_t) n);
                        else if (n == 0 || errno != EINTR)
                            fds[i].fd = -1; // closed: poll ignores negative descriptors
                    }
                continue;
            }
            if (waitpid (pid, &status, WNOHANG) == pid)
            {
                result.finished = true;
                break;
            }
            juce::Thread::sleep (5);
        }
        // A child killed at the deadline by SIGKILL reports 128 + 9 = 137.
        result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : WIFSIGNALED (status) ? 128 + WTERMSIG (status) : -1;
    }
    close (outPipe[0]);
    close (errPipe[0]);
    result.out = juce::String::fromUTF8 (out.data(), (int) out.size());
    result.err = juce::String::fromUTF8 (err.data(), (int) err.size());
    return result;
}
} // namespace brindlow::host
