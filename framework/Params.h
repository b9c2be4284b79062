#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vell::param
{
// An on/off parameter whose normalised value always reads back as exactly 0 or 1, so that hosts
// that send in-between values (or NaN) never leave the processor in an in-between state.
class BooleanParameter : public juce::AudioParameterBool
{
public:
    using juce::AudioParameterBool::AudioParameterBool;

    float getValue() const override;
};

std::unique_ptr<juce::AudioParameterFloat> lin (const char* id, const char* name, float min, float max,
                                                float defaultValue, const char* label, int decimals);

std::unique_ptr<juce::AudioParameterFloat> log (const char* id, const char* name, float min, float max,
                                                float defaultValue, const char* label, int decimals);

std::unique_ptr<juce::AudioParameterFloat> pct (const char* id, const char* name, float defaultValue);

std::unique_ptr<juce::AudioParameterChoice> choice (const char* id, const char* name, juce::StringArray choices,
                                                    int defaultIndex);

std::unique_ptr<BooleanParameter> toggle (const char* id, const char* name, bool defaultValue);
} // namespace vell::param
