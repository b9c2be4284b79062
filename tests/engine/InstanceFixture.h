#pragma once

// Test fixture base: an instance prepared for a rate, configured for a snapshot and through its
// first control step, as the engine leaves it before its first run.

#include "BandAnalyzer.h"
#include "ChannelProcessor.h"
#include "ShaperModelStore.h"

#include <gtest/gtest.h>

#include <memory>

namespace brindlow::test {

class InstanceFixture : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(prepareShaperModels()); }

    ChannelProcessor& configured(const EngineSettings& s, double fs = 48000.0)
    {
        processor = std::make_unique<ChannelProcessor>();
        processor->prepare(fs);
        bank.prepare(fs);
        processor->configure(s, channelKeyOf(s));
        processor->controlStep(s, bank);
        return *processor;
    }

    std::unique_ptr<ChannelProcessor> processor;
    BandAnalyzer bank; // the input spectrum's band centres, read by the control step
};

} // namespace brindlow::test
