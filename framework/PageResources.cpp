// The page files served from the compiled-in resources by file name, with their MIME types.
#include "WebEditor.h"

#include <BinaryData.h>

#include <cstring>
#include <map>

namespace vell
{
juce::String getMimeType (const juce::String& extension)
{
    static const std::map<juce::String, juce::String> mimeTypesByExtension {
        { "html", "text/html" },      { "js", "text/javascript" }, { "css", "text/css" },
        { "svg", "image/svg+xml" },   { "png", "image/png" },      { "webp", "image/webp" },
        { "jpg", "image/jpeg" },      { "json", "application/json" }, { "woff2", "font/woff2" },
    };
    const auto found = mimeTypesByExtension.find (extension.toLowerCase());
    return found != mimeTypesByExtension.end() ? found->second : juce::String ("application/octet-stream");
}

std::optional<juce::WebBrowserComponent::Resource> WebEditor::serveResource (const juce::String& path)
{
    auto file = path.upToFirstOccurrenceOf ("?", false, false);
    if (file.isEmpty() || file == "/")
        file = "/index.html";

    // Only the file name counts: the page's folders do not exist inside the module. Nothing is
    // percent-decoded, so "main%2Ejs" names no file.
    const auto name = file.fromLastOccurrenceOf ("/", false, false);
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        if (std::strcmp (BinaryData::originalFilenames[i], name.toRawUTF8()) != 0)
            continue;

        int size = 0;
        const auto* bytes = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        juce::WebBrowserComponent::Resource resource;
        if (bytes != nullptr && size > 0)
            resource.data.assign (reinterpret_cast<const std::byte*> (bytes), reinterpret_cast<const std::byte*> (bytes) + size);
        resource.mimeType = getMimeType (name.fromLastOccurrenceOf (".", false, false));
        return resource;
    }
    return std::nullopt;
}
} // namespace vell
