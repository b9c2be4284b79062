#include "Params.h"

#include <cmath>

namespace vell::param
{
float BooleanParameter::getValue() const
{
    return get() ? 1.0f : 0.0f;
}

namespace
{
// Typed text never hands a non-finite number to the parameter: JUCE's parsing accepts "nan" and
// "inf", and its range clamping lets NaN through. Text that gives no finite number keeps the
// parameter where it is; finite text is limited to the range (the log mapping has no value for
// numbers at or below zero).
struct TextToValue
{
    float min, max, scale;
    std::shared_ptr<juce::AudioParameterFloat*> owner;

    float operator() (const juce::String& text) const
    {
        const auto v = static_cast<float> (text.getDoubleValue()) / scale;
        if (! std::isfinite (v))
            return *owner != nullptr ? (*owner)->get() : min;
        return juce::jlimit (min, max, v);
    }
};

std::unique_ptr<juce::AudioParameterFloat> makeFloat (const char* id, const char* name,
                                                      juce::NormalisableRange<float> range, float defaultValue,
                                                      juce::AudioParameterFloatAttributes attributes, float scale)
{
    auto owner = std::make_shared<juce::AudioParameterFloat*> (nullptr);
    attributes = attributes.withValueFromStringFunction (TextToValue { range.start, range.end, scale, owner });
    auto parameter = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, range,
                                                                  defaultValue, attributes);
    *owner = parameter.get();
    return parameter;
}

juce::AudioParameterFloatAttributes fixedText (const char* label, int decimals)
{
    return juce::AudioParameterFloatAttributes()
        .withLabel (label)
        .withStringFromValueFunction ([decimals] (float value, int) { return juce::String (value, decimals); });
}
} // namespace

std::unique_ptr<juce::AudioParameterFloat> lin (const char* id, const char* name, float min, float max,
                                                float defaultValue, const char* label, int decimals)
{
    return makeFloat (id, name, juce::NormalisableRange<float> (min, max), defaultValue, fixedText (label, decimals),
                      1.0f);
}

std::unique_ptr<juce::AudioParameterFloat> log (const char* id, const char* name, float min, float max,
                                                float defaultValue, const char* label, int decimals)
{
    // Out-of-range values (NaN included) are limited before the logarithm, which has no value at
    // or below zero; in-range values map exactly as ln(v / min) / ln(max / min).
    juce::NormalisableRange<float> range (
        min, max,
        [] (float start, float end, float t) { return start * std::pow (end / start, t); },
        [] (float start, float end, float v)
        {
            v = v >= start ? std::min (v, end) : start;
            return std::log (v / start) / std::log (end / start);
        });
    return makeFloat (id, name, range, defaultValue, fixedText (label, decimals), 1.0f);
}

std::unique_ptr<juce::AudioParameterFloat> pct (const char* id, const char* name, float defaultValue)
{
    auto attributes = juce::AudioParameterFloatAttributes()
                          .withLabel ("%")
                          .withStringFromValueFunction ([] (float value, int) { return juce::String (value * 100.0f, 1); });
    return makeFloat (id, name, juce::NormalisableRange<float> (0.0f, 1.0f), defaultValue, attributes, 100.0f);
}

std::unique_ptr<juce::AudioParameterChoice> choice (const char* id, const char* name, juce::StringArray choices,
                                                    int defaultIndex)
{
    return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices, defaultIndex);
}

std::unique_ptr<BooleanParameter> toggle (const char* id, const char* name, bool defaultValue)
{
    return std::make_unique<BooleanParameter> (juce::ParameterID { id, 1 }, name, defaultValue);
}
} // namespace vell::param
