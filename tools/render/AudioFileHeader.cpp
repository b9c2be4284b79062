#include "AudioFileHeader.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace brindlow::render
{
namespace
{
using Result = std::variant<AudioFileLayout, juce::String>;
using Encoding = AudioFileLayout::Encoding;

juce::uint64 readUnsigned (const juce::uint8* bytes, int count, bool bigEndian)
{
    juce::uint64 value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[bigEndian ? i : count - 1 - i];
    return value;
}

bool isId (const juce::uint8* bytes, const char* id) { return std::memcmp (bytes, id, 4) == 0; }

// A chunk id as the message shows it: its four characters, or hex when they are not printable.
juce::String idText (const juce::uint8* bytes)
{
    for (int i = 0; i < 4; ++i)
        if (bytes[i] < 0x20 || bytes[i] > 0x7e)
            return "0x" + juce::String::toHexString (bytes, 4, 0);
    return "'" + juce::String (reinterpret_cast<const char*> (bytes), 4) + "'";
}

// The stream's bytes [position, position + count), or false when the file ends first.
bool readAt (juce::InputStream& in, juce::int64 position, void* destination, int count)
{
    return position >= 0 && position + count <= in.getTotalLength() && in.setPosition (position)
           && in.read (destination, count) == count;
}

juce::String damaged (const juce::String& what) { return "the file is damaged: " + what; }

// What both formats must satisfy once their format chunk is read.
std::optional<juce::String> checkFormat (const AudioFileLayout& f, double rate, long channels)
{
    if (channels < 1)
        return juce::String ("the header declares no channels");
    if (channels > 2)
        return "only mono and stereo files are supported (this one has " + juce::String (channels) + " channels)";
    if (! (rate >= lowestSampleRate && rate <= highestSampleRate)) // also refuses NaN
    {
        const auto shown = std::isfinite (rate) && rate < 1.0e15 ? juce::String ((juce::int64) rate) : juce::String (rate);
        return "its sample rate of " + shown + " Hz is outside " + juce::String (lowestSampleRate) + " to "
               + juce::String (highestSampleRate) + " Hz";
    }
    if (f.encoding == Encoding::floatingPoint && f.bitsPerSample != 32 && f.bitsPerSample != 64)
        return juce::String (f.bitsPerSample) + "-bit floating point is not supported (32 or 64 bits are)";
    if (f.encoding != Encoding::floatingPoint && f.bitsPerSample != 8 && f.bitsPerSample != 16 && f.bitsPerSample != 24
        && f.bitsPerSample != 32)
        return juce::String (f.bitsPerSample) + "-bit PCM is not supported (8, 16, 24 or 32 bits are)";
    return std::nullopt;
}

// The samples' chunk once the walk is over: where its frames start, how many bytes it claims and
// how many of those the file holds.
struct DataChunk
{
    bool found = false;
    juce::int64 offset = 0, claimedBytes = 0, presentBytes = 0;
};

// The first chunk that runs past the end of the file, when the walk had to stop there.
struct Overrun
{
    juce::String id;
    juce::uint64 length = 0;
};

Result finish (AudioFileLayout f, const DataChunk& data, juce::int64 claimedFrames)
{
    const auto frameBytes = f.bytesPerFrame();
    f.dataOffset = data.offset;
    f.claimedFrames = claimedFrames;
    f.frames = std::min (claimedFrames, std::max<juce::int64> (0, data.presentBytes) / frameBytes);
    return f;
}

juce::String missing (const char* what, const Overrun& overrun)
{
    if (overrun.id.isNotEmpty())
        return damaged ("its " + overrun.id + " chunk claims " + juce::String ((juce::int64) overrun.length)
                        + " bytes, more than the file holds, before " + what + " was found");
    return juce::String ("it has no ") + what;
}

// What a chunk's visit decides: walk on, stop here, or refuse the file.
struct Visit
{
    bool stop = false;
    juce::String refusal;
};

Visit refuse (const juce::String& why) { return { true, why }; }

// Visits the chunks that follow the 12-byte form header, in file order, each with its id, the
// length it claims and the position of its body, until a visit stops, the file ends, or a chunk
// claims more than the file holds (that chunk is still visited, then recorded in `overrun`).
// Each step moves at least 8 bytes on, so the walk ends whatever the lengths say.
template <typename Visitor>
std::optional<juce::String> walkChunks (juce::InputStream& in, bool bigEndian, Overrun& overrun, Visitor&& visit)
{
    const auto size = in.getTotalLength();
    for (juce::int64 position = 12; position + 8 <= size;)
    {
        juce::uint8 head[8];
        if (! readAt (in, position, head, 8))
            break;
        const auto length = readUnsigned (head + 4, 4, bigEndian);
        const auto body = position + 8;
        if (const auto v = visit (head, length, body); v.stop)
            return v.refusal.isEmpty() ? std::nullopt : std::optional<juce::String> (v.refusal);
        if (body + (juce::int64) length > size)
        {
            overrun = { idText (head), length };
            break;
        }
        position = body + (juce::int64) (length + (length & 1));
    }
    return std::nullopt;
}

// RIFF (and RF64, whose sizes live in its "ds64" chunk): little-endian, "fmt " before "data".
Result readWav (juce::InputStream& in, bool rf64)
{
    const auto size = in.getTotalLength();
    AudioFileLayout f;
    bool haveFormat = false;
    juce::int64 ds64DataBytes = -1;
    DataChunk data;
    Overrun overrun;

    const auto refusal = walkChunks (in, false, overrun, [&] (const juce::uint8* id, juce::uint64 length, juce::int64 body) -> Visit
    {
        if (rf64 && body == 20 && isId (id, "ds64"))
        {
            juce::uint8 sizes[16];
            if (length < 28 || ! readAt (in, body, sizes, 16))
                return refuse (damaged ("its ds64 chunk is too short"));
            ds64DataBytes = (juce::int64) std::min<juce::uint64> (readUnsigned (sizes + 8, 8, false), 1ull << 62);
        }
        else if (isId (id, "fmt ") && ! haveFormat)
        {
            juce::uint8 fmt[40];
            if (length < 16 || ! readAt (in, body, fmt, 16))
                return refuse (damaged ("its format chunk is too short"));
            auto tag = (int) readUnsigned (fmt, 2, false);
            const auto channels = (long) readUnsigned (fmt + 2, 2, false);
            const auto rate = (double) readUnsigned (fmt + 4, 4, false);
            const auto blockAlign = (long) readUnsigned (fmt + 12, 2, false);
            f.bitsPerSample = (int) readUnsigned (fmt + 14, 2, false);

            if (tag == 0xfffe) // extensible: the real encoding is the sub-format's
            {
                // Every standard sub-format GUID ends in the same fourteen bytes after its tag.
                static const juce::uint8 guidTail[14] = { 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
                if (length < 40 || ! readAt (in, body + 16, fmt + 16, 24))
                    return refuse (damaged ("its extensible format chunk is too short"));
                tag = std::memcmp (fmt + 26, guidTail, 14) == 0 ? (int) readUnsigned (fmt + 24, 2, false) : -1;
            }
            if (tag != 1 && tag != 3)
                return refuse ("its WAV encoding "
                               + (tag < 0 ? juce::String ("(an unknown sub-format)") : "0x" + juce::String::toHexString (tag).paddedLeft ('0', 4))
                               + " is not supported (only PCM and floating point are)");
            f.encoding = tag == 3 ? Encoding::floatingPoint : f.bitsPerSample == 8 ? Encoding::unsignedInt : Encoding::signedInt;
            if (const auto problem = checkFormat (f, rate, channels))
                return refuse (*problem);
            f.numChannels = (int) channels;
            f.sampleRate = rate;
            if (blockAlign != f.bytesPerFrame())
                return refuse (damaged ("its frames of " + juce::String (blockAlign) + " bytes do not hold " + juce::String (channels)
                                        + " channels of " + juce::String (f.bitsPerSample) + " bits"));
            haveFormat = true;
        }
        else if (isId (id, "data"))
        {
            if (! haveFormat)
                return refuse (damaged ("its audio data comes before its format chunk"));
            auto claimed = (juce::int64) length;
            if (rf64 && length == 0xffffffffu)
            {
                if (ds64DataBytes < 0)
                    return refuse (damaged ("its RF64 header has no ds64 chunk"));
                claimed = ds64DataBytes;
            }
            data = { true, body, claimed, std::min (claimed, size - body) };
            return { true, {} }; // nothing after the samples is needed
        }
        return {};
    });

    if (refusal)
        return *refusal;
    if (! haveFormat)
        return missing ("a format chunk", overrun);
    if (! data.found)
        return missing ("audio data", overrun);
    return finish (f, data, data.claimedBytes / f.bytesPerFrame());
}

// The 80-bit extended float of an AIFF sample rate.
double extendedToDouble (const juce::uint8* bytes)
{
    const int exponent = ((bytes[0] & 0x7f) << 8) | bytes[1];
    const auto mantissa = readUnsigned (bytes + 2, 8, true);
    if (exponent == 0x7fff)
        return std::numeric_limits<double>::quiet_NaN();
    const double magnitude = std::ldexp ((double) mantissa, exponent - 16383 - 63);
    return (bytes[0] & 0x80) != 0 ? -magnitude : magnitude;
}

// FORM AIFF and AIFC: big-endian, chunks in any order.
Result readAiff (juce::InputStream& in, bool aifc)
{
    const auto size = in.getTotalLength();
    AudioFileLayout f;
    f.bigEndian = true;
    bool haveFormat = false;
    juce::int64 claimedFrames = 0;
    DataChunk data;
    Overrun overrun;

    const auto refusal = walkChunks (in, true, overrun, [&] (const juce::uint8* id, juce::uint64 length, juce::int64 body) -> Visit
    {
        if (isId (id, "COMM") && ! haveFormat)
        {
            juce::uint8 comm[22];
            const int needed = aifc ? 22 : 18;
            if (length < (juce::uint64) needed || ! readAt (in, body, comm, needed))
                return refuse (damaged ("its COMM chunk is too short"));
            const auto channels = (long) readUnsigned (comm, 2, true);
            claimedFrames = (juce::int64) readUnsigned (comm + 2, 4, true);
            f.bitsPerSample = (int) readUnsigned (comm + 6, 2, true);
            const auto rate = extendedToDouble (comm + 8);
            if (aifc)
            {
                const auto* type = comm + 18;
                if (isId (type, "sowt"))
                    f.bigEndian = false;
                else if (isId (type, "fl32") || isId (type, "FL32") || isId (type, "fl64") || isId (type, "FL64"))
                {
                    const int bits = type[2] == '3' ? 32 : 64;
                    if (f.bitsPerSample != bits)
                        return refuse (damaged ("its " + idText (type) + " samples are declared as " + juce::String (f.bitsPerSample) + " bits"));
                    f.encoding = Encoding::floatingPoint;
                }
                else if (! isId (type, "NONE") && ! isId (type, "twos"))
                    return refuse ("its AIFC compression " + idText (type) + " is not supported");
            }
            if (const auto problem = checkFormat (f, rate, channels))
                return refuse (*problem);
            f.numChannels = (int) channels;
            f.sampleRate = std::floor (rate);
            haveFormat = true;
        }
        else if (isId (id, "SSND") && ! data.found)
        {
            juce::uint8 offset[4];
            if (length < 8 || ! readAt (in, body, offset, 4))
                return refuse (damaged ("its SSND chunk is too short"));
            const auto skip = (juce::int64) readUnsigned (offset, 4, true);
            const auto start = body + 8 + skip;
            const auto claimed = (juce::int64) length - 8 - skip;
            if (claimed < 0)
                return refuse (damaged ("its SSND chunk's data offset lies beyond the chunk"));
            data = { true, start, claimed, std::min (claimed, size - start) };
        }
        return {};
    });

    if (refusal)
        return *refusal;
    if (! haveFormat)
        return missing ("a COMM chunk", overrun);
    if (! data.found)
        return missing ("an SSND chunk", overrun);
    // The COMM chunk announces the frames; a shorter SSND chunk or file leaves some missing.
    return finish (f, data, claimedFrames);
}
} // namespace

std::variant<AudioFileLayout, juce::String> readAudioFileHeader (juce::InputStream& in)
{
    juce::uint8 head[12];
    if (in.getTotalLength() < 12 || ! readAt (in, 0, head, 12))
        return juce::String ("not a WAV or AIFF file");
    if ((isId (head, "RIFF") || isId (head, "RF64")) && isId (head + 8, "WAVE"))
        return readWav (in, isId (head, "RF64"));
    if (isId (head, "RIFX"))
        return juce::String ("big-endian WAV (RIFX) is not supported");
    if (isId (head, "FORM") && (isId (head + 8, "AIFF") || isId (head + 8, "AIFC")))
        return readAiff (in, isId (head + 8, "AIFC"));
    return juce::String ("not a WAV or AIFF file");
}
} // namespace brindlow::render
