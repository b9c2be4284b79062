// The module's VST3 factory, read directly from Brindlow.so: what a host's scanner records.
#include <pluginterfaces/base/ipluginbase.h>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <set>
#include <string>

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

juce::File moduleLibrary()
{
    return juce::File (BRINDLOW_BUNDLE).getChildFile ("Contents/x86_64-linux/Brindlow.so");
}

// The names a 64-bit shared object defines for the dynamic linker: what a process that loads it
// can find in it, and what its own calls can be bound away to. Empty with a message on a file
// that does not read as one.
std::set<std::string> definedDynamicSymbols (const juce::File& file, std::string& problem)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes) || bytes.getSize() < sizeof (Elf64_Ehdr))
    {
        problem = "cannot read " + file.getFullPathName().toStdString();
        return {};
    }
    const auto* data = static_cast<const char*> (bytes.getData());
    const auto size = bytes.getSize();
    Elf64_Ehdr header;
    std::memcpy (&header, data, sizeof header);
    if (std::memcmp (header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64
        || header.e_shentsize != sizeof (Elf64_Shdr) || header.e_shoff + header.e_shnum * sizeof (Elf64_Shdr) > size)
    {
        problem = "not a 64-bit ELF file with section headers";
        return {};
    }
    const auto section = [&] (size_t i) {
        Elf64_Shdr s;
        std::memcpy (&s, data + header.e_shoff + i * sizeof (Elf64_Shdr), sizeof s);
        return s;
    };
    std::set<std::string> names;
    for (size_t i = 0; i < header.e_shnum; ++i)
    {
        const Elf64_Shdr symbols = section (i);
        if (symbols.sh_type != SHT_DYNSYM || symbols.sh_link >= header.e_shnum)
            continue;
        const Elf64_Shdr strings = section (symbols.sh_link);
        if (symbols.sh_offset + symbols.sh_size > size || strings.sh_offset + strings.sh_size > size)
        {
            problem = "symbol table runs past the file";
            return {};
        }
        for (size_t k = 0; k < symbols.sh_size / sizeof (Elf64_Sym); ++k)
        {
            Elf64_Sym sym;
            std::memcpy (&sym, data + symbols.sh_offset + k * sizeof (Elf64_Sym), sizeof sym);
            const auto binding = ELF64_ST_BIND (sym.st_info);
            if (sym.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK) || sym.st_name >= strings.sh_size)
                continue;
            const char* name = data + strings.sh_offset + sym.st_name;
            names.insert (std::string (name, strnlen (name, strings.sh_size - sym.st_name)));
        }
    }
    if (names.empty())
        problem = "no dynamic symbols defined";
    return names;
}

// A host process may already hold functions of the module's names: another build of this plug-in
// loaded globally, or a program that links the engine itself (the bundle benches do). The module
// then must not hand its own calls to them (an older build's engine called into a newer one's
// and crashed on its layout), so it defines nothing for the dynamic linker but the VST3 entry
// points and the web view helper's entry, which that helper process looks up by name.
TEST (ModuleLibrary, ShowsTheLoadingProcessOnlyItsEntryPoints)
{
    std::string problem;
    const auto names = definedDynamicSymbols (moduleLibrary(), problem);
    ASSERT_TRUE (problem.empty()) << problem;
    const std::set<std::string> expected { "GetPluginFactory", "ModuleEntry", "ModuleExit", "juce_gtkWebkitMain" };
    std::string extra;
    for (const auto& name : names)
        if (expected.count (name) == 0 && extra.size() < 2000)
            extra += "\n  " + name;
    EXPECT_TRUE (extra.empty()) << "the module also exports:" << extra;
    for (const auto& name : expected)
        EXPECT_EQ (names.count (name), 1u) << name << " is not exported";
}

class Factory : public testing::Test
{
protected:
    void SetUp() override
    {
        const auto library = moduleLibrary();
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
