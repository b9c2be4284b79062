// The resource provider over the compiled-in page files, and the MIME table.
#include "framework/WebEditor.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

namespace
{
using vell::WebEditor;

// The page file with this original name, found by a linear scan of the compiled-in list; an empty
// block if none has it.
juce::MemoryBlock compiledIn (const char* fileName)
{
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        if (juce::String (BinaryData::originalFilenames[i]) == fileName)
        {
            int size = 0;
            const char* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
            return { data, (size_t) size };
        }
    return {};
}

// Checks by the same scan, so a test can tell a missing file from an empty one.
bool isCompiledIn (const char* fileName)
{
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        if (juce::String (BinaryData::originalFilenames[i]) == fileName)
            return true;
    return false;
}

// Copies the served bytes into a block so they compare with compiledIn's.
juce::MemoryBlock bytesOf (const juce::WebBrowserComponent::Resource& r) { return { r.data.data(), r.data.size() }; }

TEST (MimeTypes, NineExtensionsInAnyCaseAndOctetStreamForTheRest)
{
    // Only the nine listed extensions are known, in any case; the argument is the bare extension,
    // so a whole name, a leading dot, or jpeg and woff fall back to octet-stream.
    const std::pair<const char*, const char*> cases[] = {
        { "html", "text/html" },      { "js", "text/javascript" }, { "css", "text/css" },
        { "svg", "image/svg+xml" },   { "png", "image/png" },      { "webp", "image/webp" },
        { "jpg", "image/jpeg" },      { "json", "application/json" }, { "woff2", "font/woff2" },
        { "JS", "text/javascript" },  { "Html", "text/html" },     { "WEBP", "image/webp" },
        { "", "application/octet-stream" },     { "jpeg", "application/octet-stream" },
        { "woff", "application/octet-stream" }, { "txt", "application/octet-stream" },
        { "index.html", "application/octet-stream" }, { ".js", "application/octet-stream" },
    };
    for (auto [extension, type] : cases)
        EXPECT_EQ (vell::getMimeType (extension), type) << '"' << extension << '"';
}

TEST (PageFiles, EveryCompiledInFileIsServedByItsNameUnderAnyFolderAndQuery)
{
    ASSERT_GT (BinaryData::namedResourceListSize, 0);
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String name (BinaryData::originalFilenames[i]);
        const auto expected = compiledIn (BinaryData::originalFilenames[i]);
        // The expected type comes from the text after the last dot of the name.
        const auto type = vell::getMimeType (name.fromLastOccurrenceOf (".", false, false));
        // A leading slash, none, any folders, and everything from the first question mark are all
        // ignored.
        for (const auto& path : { "/" + name, name, "/a/b/c/" + name, "/" + name + "?align", "/x/" + name + "?a?b" })
        {
            const auto answer = WebEditor::serveResource (path);
            ASSERT_TRUE (answer.has_value()) << path;
            EXPECT_EQ (bytesOf (*answer), expected) << path;
            EXPECT_EQ (answer->mimeType, type) << path;
        }
        // Names are compared case-sensitively, and a trailing slash turns a file into a miss.
        EXPECT_FALSE (WebEditor::serveResource ("/" + name.toUpperCase()).has_value()) << name;
        EXPECT_FALSE (WebEditor::serveResource ("/" + name + "/").has_value()) << name;
    }
}

TEST (PageFiles, PathsFromThePage)
{
    struct Case { const char* path; const char* file; const char* type; };
    const Case cases[] = {
        { "/vell/vell.js", "vell.js", "text/javascript" },
        { "/juce/index.js", "index.js", "text/javascript" },
        { "/vell/vell-dev.js?still", "vell-dev.js", "text/javascript" },
        { "/vell/vell-align.js", "vell-align.js", "text/javascript" },
        { "/params.js", "params.js", "text/javascript" },
        { "/presets.json", "presets.json", "application/json" },
        { "/assets/knob-albedo.webp", "knob-albedo.webp", "image/webp" },
        { "/a/b/c/style.css", "style.css", "text/css" },
        { "/fonts/fredoka.woff2", "fredoka.woff2", "font/woff2" },
        { "/index.html?align", "index.html", "text/html" },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (isCompiledIn (c.file)) << c.file;
        const auto answer = WebEditor::serveResource (c.path);
        ASSERT_TRUE (answer.has_value()) << c.path;
        EXPECT_EQ (bytesOf (*answer), compiledIn (c.file)) << c.path;
        EXPECT_EQ (answer->mimeType, c.type) << c.path;
    }
}

TEST (PageFiles, TheRootServesTheIndexPage)
{
    const auto index = WebEditor::serveResource ("/index.html");
    // The root cases follow whether an index page is compiled in at all.
    EXPECT_EQ (index.has_value(), isCompiledIn ("index.html"));
    // The root, an empty path and a bare query all serve the index page.
    for (const char* path : { "/", "", "?align", "/?align" })
    {
        const auto answer = WebEditor::serveResource (path);
        ASSERT_EQ (answer.has_value(), index.has_value()) << '"' << path << '"';
        if (answer)
        {
            EXPECT_EQ (bytesOf (*answer), bytesOf (*index)) << path;
            EXPECT_EQ (answer->mimeType, "text/html") << path;
        }
    }
}

TEST (PageFiles, NamesThatNoFileHasGiveNoResource)
{
    // Percent escapes are not decoded, spaces and backslashes are not trimmed or turned into
    // slashes, underscores do not stand for dots, and dot segments and trailing slashes do not
    // resolve to a file.
    const char* misses[] = {
        "/assets/Chassis.webp", "/VELL.JS", "/vell/Vell.js", "/assets/", "/vell/", "//",
        "/main%2Ejs", "/vell%2Ejs", "/vell/vell.js%3Fx", "/vell.js ", "/ vell.js", "/vell.js/",
        "/vell_js", "/presets_json", "/no-such-file.js", "/../vell/../presets.json/..",
        "/vell\\vell.js",
    };
    for (const char* path : misses)
        EXPECT_FALSE (WebEditor::serveResource (path).has_value()) << path;
}
} // namespace
