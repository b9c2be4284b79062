// Compiled-in resources: names by the file-name rule, the hash lookup and the byte blocks.
#include <BinaryData.h>
#include <TestData.h>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace
{
// Searches the source ui folder recursively and returns the first match. When nothing matches it
// returns a default File, which then fails existsAsFile.
juce::File sourceFile (const juce::String& fileName)
{
    for (const auto& file : juce::File (BRINDLOW_SOURCE_DIR).getChildFile ("ui").findChildFiles (juce::File::findFiles, true, fileName))
        return file;
    return {};
}

// Each resource must equal its source file byte for byte and be followed by one zero byte at
// data[size].
TEST (Resources, EveryListedNameIsFoundWithItsFileBytesAndATrailingZero)
{
    ASSERT_GT (BinaryData::namedResourceListSize, 0);
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String name (BinaryData::namedResourceList[i]);
        const auto file = sourceFile (BinaryData::originalFilenames[i]);
        ASSERT_TRUE (file.existsAsFile()) << BinaryData::originalFilenames[i];

        // size starts at -1 so a lookup that never writes it shows up as a size mismatch.
        int size = -1;
        const char* data = BinaryData::getNamedResource (name.toRawUTF8(), size);
        ASSERT_NE (data, nullptr) << name;
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        ASSERT_EQ ((size_t) size, bytes.getSize()) << name;
        EXPECT_EQ (std::memcmp (data, bytes.getData(), bytes.getSize()), 0) << name;
        EXPECT_EQ (data[size], 0) << name;
    }
}

TEST (Resources, TheModuleCarriesThePageAndThePresetsInTableOrder)
{
    // The expected table order of every resource name, compared entry by entry after the count.
    const char* names[] = {
        "vellalign_js", "velldev_js", "velllit_js", "vellpresets_js", "velltopbar_js", "vell_js", "brandmark_svg",
        "brandwordmark_svg", "button_webp", "chassis_webp", "drawer_webp", "knobalbedo_webp", "knoblight_png",
        "plaquelg_webp", "plaquesm_webp", "plaquewide_webp", "plate_webp", "rail_webp", "slideframe_webp",
        "slidethumb_webp", "snoutoff_webp", "snouton_webp", "style0_webp", "style1_webp", "style2_webp",
        "style3_webp", "style4_webp", "togglebase_webp", "toggleleverdown_webp", "toggleleverup_webp", "well_webp",
        "fredoka_woff2", "index_html", "main_js", "params_js", "presets_json", "style_css", "topbar_js", "index_js" };
    ASSERT_EQ (BinaryData::namedResourceListSize, (int) std::size (names));
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        EXPECT_STREQ (BinaryData::namedResourceList[i], names[i]) << i;
}

// The examples show the rule: hyphens are dropped and the dot becomes an underscore. A file name
// absent from the list checks nothing.
TEST (Resources, NamesFollowTheFileNameRule)
{
    const std::pair<const char*, const char*> examples[] = {
        { "vell-presets.js", "vellpresets_js" }, { "style-0.webp", "style0_webp" },
        { "presets.json", "presets_json" },      { "index.js", "index_js" } };
    for (auto [fileName, name] : examples)
        for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
            if (juce::String (BinaryData::originalFilenames[i]) == fileName)
                EXPECT_STREQ (BinaryData::namedResourceList[i], name);
}

TEST (Resources, FactoryPresetsAreThere)
{
    int size = 0;
    const char* data = BinaryData::getNamedResource ("presets_json", size);
    ASSERT_NE (data, nullptr);
    EXPECT_EQ (size, (int) sourceFile ("presets.json").getSize());
    EXPECT_EQ (data[size], 0);
}

TEST (Resources, UnknownNamesGiveNothing)
{
    // The misses cover case, the original file name, an empty string, an unknown name and null.
    // Each must give nullptr and reset size from 123 to 0.
    const char* misses[] = { "PRESETS_JSON", "presets.json", "", "nope", nullptr };
    for (const char* name : misses)
    {
        int size = 123;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr) << (name ? name : "null");
        EXPECT_EQ (size, 0);
    }
}

TEST (Resources, EmptyFilesBecomeEmptyBlocks)
{
    int size = -1;
    // TestData is a separate generated module. An empty file still yields a non-null block whose
    // only byte is the terminating zero.
    const char* data = TestData::getNamedResource ("empty_bin", size);
    ASSERT_NE (data, nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_EQ (data[0], 0);
    ASSERT_NE (TestData::getNamedResource ("one_txt", size), nullptr);
    EXPECT_EQ (size, 1);
}

TEST (ResourceGenerator, RefusesNamesWhoseHashesCoincide)
{
    // "Aa" and "BB" have the same 31-multiplier hash, which the lookup alone would not tell apart.
    juce::TemporaryFile folder;
    const auto dir = folder.getFile();
    ASSERT_TRUE (dir.createDirectory());
    dir.getChildFile ("Aa").replaceWithText ("a");
    dir.getChildFile ("BB").replaceWithText ("b");
    const auto list = dir.getChildFile ("inputs");
    // The generator's input list names one file path per line.
    list.replaceWithText (dir.getChildFile ("Aa").getFullPathName() + "\n" + dir.getChildFile ("BB").getFullPathName() + "\n");

    // The generator must fail with a nonzero exit, print "same hash", and leave no Data.h in the
    // output folder.
    juce::ChildProcess generator;
    ASSERT_TRUE (generator.start (juce::StringArray { BRINDLOW_RESGEN, "binarydata", "Data", "Data.h",
                                                      dir.getChildFile ("out").getFullPathName(), list.getFullPathName() }));
    const auto output = generator.readAllProcessOutput();
    ASSERT_TRUE (generator.waitForProcessToFinish (30000));
    EXPECT_NE (generator.getExitCode(), 0u);
    EXPECT_TRUE (output.contains ("same hash")) << output;
    EXPECT_FALSE (dir.getChildFile ("out").getChildFile ("Data.h").exists());
    // Removes the temporary folder and everything written into it.
    dir.deleteRecursively();
}
} // namespace
