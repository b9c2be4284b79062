#pragma once

// The header of a WAV (RIFF or RF64) or AIFF/AIFC file, read chunk by chunk within the file's
// size and checked before any sample is read or any memory is sized from it: a hostile header
// becomes a one-line reason, never an allocation, an endless loop or a read past the file.
#include <juce_core/juce_core.h>

#include <variant>

namespace brindlow::render
{
// How and where a file keeps its samples, as far as the file really holds them.
struct AudioFileLayout
{
    enum class Encoding { signedInt, unsignedInt, floatingPoint };

    Encoding encoding = Encoding::signedInt;
    int bitsPerSample = 16;        // 8, 16, 24 or 32 (integers); 32 or 64 (floating point)
    bool bigEndian = false;
    int numChannels = 0;           // 1 or 2
    double sampleRate = 0.0;       // whole hertz, inside the plug-in's range
    juce::int64 dataOffset = 0;    // file position of the first frame
    juce::int64 frames = 0;        // whole frames present in the file
    juce::int64 claimedFrames = 0; // frames the header announces: more than `frames` when cut short

    int bytesPerFrame() const { return numChannels * bitsPerSample / 8; }
};

// The sample rates the plug-in is prepared for; files outside them are refused.
constexpr int lowestSampleRate = 8000;
constexpr int highestSampleRate = 384000;

// Reads the header of the file in `in` from its start. Returns the layout, or the reason the
// file cannot be rendered (a phrase to follow "cannot read <file>: ").
std::variant<AudioFileLayout, juce::String> readAudioFileHeader (juce::InputStream& in);
} // namespace brindlow::render
