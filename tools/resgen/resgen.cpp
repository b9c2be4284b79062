// Resource generator: turns files into constant byte blocks with a name lookup, compiled into the
// module. It answers JUCE's own build calls too (it stands in as juce::juceaide), with the same
// command line and the same header and source layout:
//
//   brindlow-resgen binarydata <namespace> <header name> <output folder> <input list file>
//
// The input list names one file per line. The header declares each block and its size, the
// parallel arrays namedResourceList and originalFilenames, and getNamedResource. Source i
// (BinaryData<i>.cpp, i from 1) holds the bytes of input i; the first also holds the lookup.
// Generation fails when two names, or two name hashes, coincide, since the lookup matches on the
// hash alone.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
struct Resource
{
    std::string name;
    std::string fileName;
    std::string bytes;
};

// "vell-presets.js" -> "vellpresets_js": "." and blanks become "_", then everything that is not an
// ASCII letter, digit or "_" is dropped.
std::string resourceName (const std::string& fileName)
{
    std::string name;
    for (char c : fileName)
    {
        if (c == '.' || c == ' ')
            c = '_';
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (keep)
            name += c;
    }
    return name;
}

// h = 31 h + c over the name's bytes, c as a signed 8-bit value, modulo 2^32; the lookup in the
// generated code computes the same.
uint32_t nameHash (const std::string& name)
{
    uint32_t h = 0;
    for (char c : name)
        h = 31u * h + static_cast<uint32_t> (static_cast<int32_t> (static_cast<signed char> (c)));
    return h;
}

bool readFile (const fs::path& path, std::string& out)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return ! in.bad();
}

// Writes only when the content changed, so that unchanged outputs do not trigger rebuilds.
bool writeFile (const fs::path& path, const std::string& content)
{
    std::string existing;
    if (fs::exists (path) && readFile (path, existing) && existing == content)
        return true;
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool> (out);
}

std::string byteArray (const std::string& bytes, size_t index)
{
    std::string s;
    s.reserve (bytes.size() * 4 + 128);
    s += "static const unsigned char resourceData" + std::to_string (index) + "[] =\n{\n";
    size_t column = 0;
    for (unsigned char b : bytes)
    {
        s += std::to_string (static_cast<int> (b));
        s += ',';
        if (++column == 40)
        {
            s += '\n';
            column = 0;
        }
    }
    s += "0\n};\n\n"; // the zero byte after the data, not counted in the size
    return s;
}

int fail (const std::string& message)
{
    std::cerr << "brindlow-resgen: " << message << '\n';
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 6 || std::string (argv[1]) != "binarydata")
        return fail ("usage: brindlow-resgen binarydata <namespace> <header name> <output folder> <input list file>");

    const std::string ns = argv[2];
    const fs::path outDir = argv[4];
    const fs::path headerPath = fs::path (argv[3]).is_absolute() ? fs::path (argv[3]) : outDir / argv[3];

    std::string list;
    if (! readFile (argv[5], list))
        return fail ("cannot read the input list " + std::string (argv[5]));

    std::vector<Resource> resources;
    std::map<std::string, std::string> names;
    std::map<uint32_t, std::string> hashes;
    std::istringstream lines (list);
    for (std::string line; std::getline (lines, line);)
    {
        if (! line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;

        Resource r;
        r.fileName = fs::path (line).filename().string();
        r.name = resourceName (r.fileName);
        if (r.name.empty() || (r.name[0] >= '0' && r.name[0] <= '9'))
            return fail ("\"" + r.fileName + "\" gives no usable resource name");
        if (! readFile (line, r.bytes))
            return fail ("cannot read " + line);
        if (auto [it, fresh] = names.emplace (r.name, r.fileName); ! fresh)
            return fail ("\"" + r.fileName + "\" and \"" + it->second + "\" both give the name " + r.name);
        if (auto [it, fresh] = hashes.emplace (nameHash (r.name), r.name); ! fresh)
            return fail ("the names " + r.name + " and " + it->second + " have the same hash");
        resources.push_back (std::move (r));
    }
    if (resources.empty())
        return fail ("no input files");

    std::error_code ec;
    fs::create_directories (outDir, ec);

    std::string header = "// Generated by brindlow-resgen: do not edit.\n\n#pragma once\n\nnamespace " + ns + "\n{\n";
    for (const auto& r : resources)
        header += "    extern const char* " + r.name + ";\n    const int " + r.name + "Size = "
                  + std::to_string (r.bytes.size()) + ";\n\n";
    header += "    // Number of entries of namedResourceList and originalFilenames.\n"
              "    const int namedResourceListSize = " + std::to_string (resources.size()) + ";\n\n"
              "    // The resource names, in generation order.\n"
              "    extern const char* namedResourceList[];\n\n"
              "    // The file each resource was made from, without folders; entry i belongs to resource i.\n"
              "    extern const char* originalFilenames[];\n\n"
              "    // The bytes of the named resource and their count; null and 0 when there is none.\n"
              "    const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes);\n"
              "}\n";
    if (! writeFile (headerPath, header))
        return fail ("cannot write " + headerPath.string());

    const std::string include = "#include \"" + headerPath.filename().string() + "\"\n\n";
    for (size_t i = 0; i < resources.size(); ++i)
    {
        const auto& r = resources[i];
        std::string source = "// Generated by brindlow-resgen: do not edit.\n\n" + include;
        source += "namespace " + ns + "\n{\n\n" + byteArray (r.bytes, i);
        source += "const char* " + r.name + " = (const char*) resourceData" + std::to_string (i) + ";\n\n";

        if (i == 0)
        {
            source += "const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes)\n{\n"
                      "    unsigned int hash = 0;\n\n"
                      "    if (resourceNameUTF8 != nullptr)\n"
                      "        while (*resourceNameUTF8 != 0)\n"
                      "            hash = 31u * hash + (unsigned int) (int) (signed char) *resourceNameUTF8++;\n\n"
                      "    switch (hash)\n    {\n";
            for (const auto& other : resources)
            {
                char hex[16];
                std::snprintf (hex, sizeof hex, "0x%08xu", nameHash (other.name));
                source += std::string ("        case ") + hex + ": dataSizeInBytes = " + other.name + "Size; return "
                          + other.name + ";\n";
            }
            source += "        default: break;\n    }\n\n    dataSizeInBytes = 0;\n    return nullptr;\n}\n\n";

            source += "const char* namedResourceList[] =\n{\n";
            for (const auto& other : resources)
                source += "    \"" + other.name + "\",\n";
            source += "};\n\nconst char* originalFilenames[] =\n{\n";
            for (const auto& other : resources)
            {
                std::string escaped;
                for (char c : other.fileName)
                {
                    if (c == '"' || c == '\\')
                        escaped += '\\';
                    escaped += c;
                }
                source += "    \"" + escaped + "\",\n";
            }
            source += "};\n\n";
        }

        source += "} // namespace " + ns + "\n";
        const fs::path sourcePath = outDir / ("BinaryData" + std::to_string (i + 1) + ".cpp");
        if (! writeFile (sourcePath, source))
            return fail ("cannot write " + sourcePath.string());
    }
    return 0;
}
