#pragma once

#include "ChannelProcessor.h"
#include "DelayRing.h"
#include "EngineSettings.h"

#include <cstdint>
#include <vector>

namespace brindlow {

// What a new instance's 16 Hz output high-pass would hold had its chain been running over the
// input before the switch. The high-pass rings for tens of milliseconds after a loud hit, and an
// instance started from rest lacks that low state for the rest of its fade and beyond.
//
// A chain of its own, at 2x, with the shaper kernel taking fewer path pieces and follower steps,
// goes over the last 50 ms of input (every step-th sample above 72 kHz, at a rate of its own near
// 48 kHz): the high-pass only keeps what lies below some 50 Hz, which the lower quality and rate
// leave in place. Its work is spread evenly over the pre-roll's host blocks, and what it found is
// added to the new instance's high-pass at the end of the pre-roll, after going on over the
// pre-roll on no input: the high-pass is linear, so that gives the state it would have had from
// the start, and the pre-roll is not heard. The chain's
// output lags its input by the oversampler's delay, and so does the new instance's, which started
// from rest: the chain goes on over that delay on silence so that its high-pass sees the whole of
// what the input before the switch gave, and its state is carried on to the time in the new
// instance's output where the switch stands (the kick's 55 Hz body turns some 40 degrees in 100
// samples).
struct OutputHighPassWarmUp
{
    // Prepares the chain for the engine's rate; returns how many samples of input the dry rings
    // must hold back to begin a warm-up.
    int prepare(double engineRate);

    // Takes the input held before the switch from the rings (the last sample written is the one
    // before the switch) and configures the chain for the settings s.
    void begin(const EngineSettings& s, const DelayRing (&input)[2]);

    // At the end of a host block of `blockLength` samples with `preRollLeft` samples of the
    // pre-roll still to come: goes on over an even share of what is left among the blocks the
    // pre-roll still spans, this one included, taking the blocks to come to be as long.
    void advanceAfterBlock(int blockLength, int preRollLeft);

    // Finishes, and adds the high-pass state it arrived at to the target's output high-passes,
    // carried on to where the target's high-pass stands `elapsed` samples after the switch.
    void applyTo(ChannelProcessor& target, int elapsed);

    void cancel() { pending = false; }

    // Goes on up to this many samples of the chain's own.
    void advanceTo(int samples);

    bool pending = false;
    std::int32_t step = 1;   // engine samples per sample of the chain's own
    std::int32_t length = 0; // samples of the chain's own over 50 ms
    std::int32_t flush = 0;  // silent samples after them: the chain's delay before its high-pass
    std::int32_t done = 0;
    EngineSettings settings;
    std::vector<float> history[2]; // the input taken, then silence
    ChannelProcessor chain;
};

} // namespace brindlow
