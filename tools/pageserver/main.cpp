// The editor's resource provider on a pipe: one request path per line on stdin (query included,
// as the web view passes it), one answer per request on stdout:
//
//   200 <MIME type> <byte count>\n<bytes>      the file the plug-in serves for that path
//   404\n                                      no such file
//
// The page tests' HTTP server runs one of these, so pages in tests get exactly the plug-in's bytes.
#include "framework/WebEditor.h"

#include <iostream>
#include <string>

int main()
{
    std::ios::sync_with_stdio (false);
    std::string line;
    while (std::getline (std::cin, line))
    {
        const auto answer = vell::WebEditor::serveResource (juce::String::fromUTF8 (line.data(), (int) line.size()));
        if (answer)
        {
            std::cout << "200 " << answer->mimeType.toStdString() << ' ' << answer->data.size() << '\n';
            std::cout.write (reinterpret_cast<const char*> (answer->data.data()), (std::streamsize) answer->data.size());
        }
        else
        {
            std::cout << "404\n";
        }
        std::cout.flush();
    }
    return 0;
}
