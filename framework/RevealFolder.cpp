#include "RevealFolder.h"

#if JUCE_LINUX || JUCE_BSD
 #include <spawn.h>
 #include <sys/wait.h>

extern char** environ;
#endif

namespace vell
{
void revealFolder (const juce::File& folder)
{
#if JUCE_LINUX || JUCE_BSD
    // JUCE's revealToUser pastes the path into a shell command line here (and falls back to web
    // browsers), so a folder name holding a double quote, "$" or a backquote would run as shell
    // code. The path reaches xdg-open as an argument of its own; the shell only puts xdg-open in
    // the background (a file browser it starts may stay open) and exits at once, so it is reaped here.
    const auto path = folder.getFullPathName().toStdString();
    const char* const argv[] = { "/bin/sh", "-c", "xdg-open \"$1\" </dev/null >/dev/null 2>&1 &", "sh", path.c_str(), nullptr };
    pid_t shell = 0;
    if (posix_spawn (&shell, "/bin/sh", nullptr, nullptr, const_cast<char* const*> (argv), environ) == 0)
        waitpid (shell, nullptr, 0);
#else
    folder.revealToUser();
#endif
}
} // namespace vell
