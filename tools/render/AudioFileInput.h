#pragma once

// The render tool's input file: its header checked (AudioFileHeader.h), then exactly the frames
// the file holds decoded to float, so that nothing is sized or looped over on a header's word.
#include <juce_audio_basics/juce_audio_basics.h>

#include <variant>

namespace brindlow::render
{
struct InputAudio
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    juce::int64 missingFrames = 0; // frames the header announces that the file does not hold
};

// The file's audio, or a one-line message saying why it cannot be read.
std::variant<InputAudio, juce::String> readAudioFile (const juce::File& file);
} // namespace brindlow::render
