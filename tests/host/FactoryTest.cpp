// The module's VST3 factory, read directly from Brindlow.so: what a host's scanner records.
#include <pluginterfaces/base/ipluginbase.h>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <dlfcn.h>

namespace
{
using namespace Steinberg;

std::string hex (const TUID id)
{
    char text[33] = {};
    for (int i = 0; i < 16; ++i)
        std::snprintf (text + 2 * i, 3, "%02X", static_cast<unsigned char> (id[i]));
    return text;
}

class Factory : public testing::Test
{
protected:
    void SetUp() override
    {
        const auto library = juce::File (BRINDLOW_BUNDLE).getChildFile ("Contents/x86_64-linux/Brindlow.so");
        handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (handle, nullptr) << dlerror();
        auto entry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry"));
        exitModule = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit"));
        auto getFactory = reinterpret_cast<IPluginFactory* (*)()> (dlsym (handle, "GetPluginFactory"));
        ASSERT_TRUE (entry != nullptr && exitModule != nullptr && getFactory != nullptr);
        ASSERT_TRUE (entry (handle));
        factory = getFactory();
        ASSERT_NE (factory, nullptr);
    }

    void TearDown() override
    {
        if (factory != nullptr)
            factory->release();
        if (exitModule != nullptr)
            exitModule();
        if (handle != nullptr)
            dlclose (handle);
    }

    void* handle = nullptr;
    bool (*exitModule)() = nullptr;
    IPluginFactory* factory = nullptr;
};

TEST_F (Factory, NamesTheMakerAndItsTwoClasses)
{
    PFactoryInfo info;
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Tarrowind");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, 16);

    ASSERT_EQ (factory->countClasses(), 2);
    struct Expected { const char* category; const char* cid; };
    const Expected expected[] = { { "Audio Module Class", "ABCDEF019182FAEB5472776442726" "46C" },
                                  { "Component Controller Class", "ABCDEF011234ABCD5472776442726" "46C" } };
    for (int i = 0; i < 2; ++i)
    {
        PClassInfo c;
        ASSERT_EQ (factory->getClassInfo (i, &c), kResultOk);
        EXPECT_STREQ (c.category, expected[i].category);
        EXPECT_STREQ (c.name, "Brindlow");
        EXPECT_EQ (c.cardinality, PClassInfo::kManyInstances);
        // The GUID's first three fields are stored little-endian, then "TrwdBrdl".
        EXPECT_EQ (hex (c.cid), expected[i].cid);
        EXPECT_EQ (std::string (c.cid + 8, c.cid + 16), "TrwdBrdl");
    }
}

TEST_F (Factory, ClassesCarryCategoryVendorAndVersions)
{
    IPluginFactory2* factory2 = nullptr;
    ASSERT_EQ (factory->queryInterface (IPluginFactory2::iid, reinterpret_cast<void**> (&factory2)), kResultOk);
    for (int i = 0; i < 2; ++i)
    {
        PClassInfo2 c;
        ASSERT_EQ (factory2->getClassInfo2 (i, &c), kResultOk);
        EXPECT_STREQ (c.subCategories, "Fx|Fx Distortion");
        EXPECT_STREQ (c.vendor, "Tarrowind");
        EXPECT_STREQ (c.version, "0.1.0");
        // The SDK version follows the bundled VST3 SDK sources (3.7.12).
        EXPECT_STREQ (c.sdkVersion, "VST 3.7.12");
        EXPECT_EQ (c.classFlags, 0u);
    }
    factory2->release();
}
} // namespace
