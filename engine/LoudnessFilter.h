#pragma once

#include "Biquad.h"

namespace brindlow {

// Loudness pre-filter of one channel: a +4 dB high shelf at 1680 Hz and a 38 Hz high-pass
// (the K-weighting shape), then a 20 kHz low-pass. Each section hands a float to the next.
// Until designed every section passes its input.
struct LoudnessFilter
{
    Biquad shelf;
    Biquad highPass;
    Biquad lowPass;

    float process(float x)
    {
        return lowPass.process(highPass.process(shelf.process(x)));
    }

    void clear()
    {
        shelf.clear();
        highPass.clear();
        lowPass.clear();
    }
};

// Designs the three sections and leaves their states alone; an unusable rate keeps the
// previous design.
void designLoudnessFilter(LoudnessFilter& filter, double sampleRate);

} // namespace brindlow
