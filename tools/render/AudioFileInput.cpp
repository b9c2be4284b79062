#include "AudioFileInput.h"

#include "AudioFileHeader.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <sys/stat.h>

namespace brindlow::render
{
namespace
{
// One stored sample as float, scaled as JUCE's own readers scale integers (full scale 2^(bits-1)).
float decodeSample (const juce::uint8* bytes, const AudioFileLayout& f)
{
    const int count = f.bitsPerSample / 8;
    juce::uint64 value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[f.bigEndian ? i : count - 1 - i];

    switch (f.encoding)
    {
        case AudioFileLayout::Encoding::floatingPoint:
            if (count == 4)
            {
                const auto word = static_cast<juce::uint32> (value);
                float x;
                std::memcpy (&x, &word, sizeof x);
                return x;
            }
            else
            {
                double x;
                std::memcpy (&x, &value, sizeof x);
                return static_cast<float> (x);
            }
        case AudioFileLayout::Encoding::unsignedInt:
            return static_cast<float> (static_cast<int> (value) - 128) * (1.0f / 128.0f);
        case AudioFileLayout::Encoding::signedInt:
            break;
    }
    const int unused = 64 - f.bitsPerSample;
    const auto signedValue = static_cast<juce::int64> (value << unused) >> unused;
    return static_cast<float> (signedValue) * std::ldexp (1.0f, 1 - f.bitsPerSample);
}

// Decodes the whole buffer's worth of frames from the file's data. A read that returns less than
// asked for (the file shrank, or the device failed) ends the read with a message: never a loop
// that waits for bytes, never silence in their place.
bool decode (juce::InputStream& in, const AudioFileLayout& f, juce::AudioBuffer<float>& audio)
{
    constexpr int framesPerRead = 4096;
    const int frameBytes = f.bytesPerFrame(), sampleBytes = f.bitsPerSample / 8;
    std::vector<juce::uint8> bytes (static_cast<size_t> (framesPerRead * frameBytes));
    if (! in.setPosition (f.dataOffset))
        return false;

    for (int done = 0; done < audio.getNumSamples();)
    {
        const int n = std::min (framesPerRead, audio.getNumSamples() - done);
        if (in.read (bytes.data(), n * frameBytes) != n * frameBytes)
            return false;
        for (int ch = 0; ch < f.numChannels; ++ch)
        {
            auto* out = audio.getWritePointer (ch, done);
            for (int i = 0; i < n; ++i)
                out[i] = decodeSample (bytes.data() + i * frameBytes + ch * sampleBytes, f);
        }
        done += n;
    }
    return true;
}
} // namespace

std::variant<InputAudio, juce::String> readAudioFile (const juce::File& file)
{
    const auto cannot = [&] (const juce::String& why) { return "cannot read " + file.getFullPathName() + ": " + why; };
    if (file.isDirectory())
        return cannot ("it is a folder, not a file");
    if (! file.existsAsFile())
        return cannot ("no such file");
    // A pipe or a device has no length to check a header against, and opening a pipe that
    // nothing writes to would wait for ever.
    struct stat info {};
    if (stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return cannot ("it is not a regular file");
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return cannot (in.getStatus().getErrorMessage());

    const auto header = readAudioFileHeader (in);
    if (const auto* why = std::get_if<juce::String> (&header))
        return cannot (*why);
    const auto& layout = std::get<AudioFileLayout> (header);

    // The rendered length adds the tail and the latency to this, all in int sample counts.
    if (layout.frames > std::numeric_limits<int>::max() / 2)
        return cannot ("the file is too long");
    if (layout.frames == 0)
        return cannot (layout.claimedFrames == 0 ? juce::String ("it holds no audio")
                                                 : "it ends before its first frame (its header announces "
                                                       + juce::String (layout.claimedFrames) + " frames)");

    InputAudio result;
    result.sampleRate = layout.sampleRate;
    result.missingFrames = layout.claimedFrames - layout.frames;
    result.audio.setSize (layout.numChannels, static_cast<int> (layout.frames));
    if (! decode (in, layout, result.audio))
        return cannot ("the file could not be read to its end");
    return result;
}
} // namespace brindlow::render
