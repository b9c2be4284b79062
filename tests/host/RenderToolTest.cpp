// brindlow-render end to end: it loads the built bundle, renders, and refuses bad input cleanly.
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdlib>

namespace
{
struct RenderResult
{
    int exitCode;
    juce::String output;
};

class RenderTool : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("brindlow-render");
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    RenderResult render (juce::StringArray arguments)
    {
        arguments.insert (0, BRINDLOW_RENDER);
        juce::ChildProcess process;
        if (! process.start (arguments))
            return { -1, "could not start" };
        auto text = process.readAllProcessOutput();
        if (! process.waitForProcessToFinish (60000))
            return { -1, "did not finish: " + text };
        return { (int) process.getExitCode(), text };
    }

    juce::File writeWav (const juce::String& name, const juce::AudioBuffer<float>& audio, double rate = 44100.0)
    {
        const auto file = folder.getChildFile (name);
        std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
        auto writer = juce::WavAudioFormat().createWriterFor (
            stream, juce::AudioFormatWriterOptions().withSampleRate (rate).withNumChannels (audio.getNumChannels()).withBitsPerSample (32)
                        .withSampleFormat (juce::AudioFormatWriterOptions::SampleFormat::floatingPoint));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        return file;
    }

    static juce::AudioBuffer<float> readWav (const juce::File& file, double* rate = nullptr)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        juce::AudioBuffer<float> audio;
        if (reader == nullptr)
            return audio;
        audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        if (rate != nullptr)
            *rate = reader->sampleRate;
        return audio;
    }

    testsupport::TempHome home; // user presets live under the user's music folder
    juce::File folder;
};

TEST_F (RenderTool, RendersTheBuiltInSignalWithoutAnInputFile)
{
    const auto out = folder.getChildFile ("test.wav");
    const auto run = render ({ "--set", "drive=6", "--set", "quality=8x", "--set", "autogain=off", "--output",
                               out.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains (out.getFullPathName())) << run.output;

    double rate = 0.0;
    const auto audio = readWav (out, &rate);
    EXPECT_EQ (rate, 48000.0);
    EXPECT_EQ (audio.getNumChannels(), 2);
    EXPECT_EQ (audio.getNumSamples(), 48000 * 5); // four seconds of signal and the one-second tail
    EXPECT_GT (audio.getMagnitude (0, 0, 48000), 0.1f);
}

TEST_F (RenderTool, OutputIsAlignedWithTheInputInHostSizedBlocks)
{
    for (int block : { 64, 512, 1000 })
    {
        juce::AudioBuffer<float> impulse (1, 4410);
        impulse.clear();
        impulse.setSample (0, 1000, 0.5f);
        const auto in = writeWav ("impulse.wav", impulse);
        const auto out = folder.getChildFile ("impulse-out.wav");

        const auto run = render ({ "--block", juce::String (block), "--set", "mix=0", "--quiet", in.getFullPathName(),
                                   out.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto audio = readWav (out);
        ASSERT_EQ (audio.getNumSamples(), 4410 + 44100) << block;
        for (int ch = 0; ch < 2; ++ch) // a mono input comes out on both channels
        {
            EXPECT_EQ (audio.getSample (ch, 1000), 0.5f) << "block " << block;
            EXPECT_EQ (audio.getMagnitude (ch, 0, 1000), 0.0f) << "block " << block;
        }
    }
}

TEST_F (RenderTool, StartsFromAFactoryOrUserPreset)
{
    juce::AudioBuffer<float> tone (2, 4410);
    tone.clear();
    const auto in = writeWav ("quiet.wav", tone);

    EXPECT_EQ (render ({ "--preset", "Smoky Kick", "--quiet", in.getFullPathName(), folder.getChildFile ("a.wav").getFullPathName() }).exitCode, 0);

    const auto presets = home.presets();
    ASSERT_TRUE (presets.createDirectory());
    presets.getChildFile ("Mine.json").replaceWithText (R"({"plugin":"Brindlow","version":1,"values":{"style":"Tube","drive":4.25,"thump":true,"mix":0.5,"lowcut":420}})");
    const auto run = render ({ "--preset", "Mine", "--quiet", in.getFullPathName(), folder.getChildFile ("b.wav").getFullPathName() });
    EXPECT_EQ (run.exitCode, 0) << run.output;

    const auto missing = render ({ "--preset", "Nothing Here", in.getFullPathName(), folder.getChildFile ("c.wav").getFullPathName() });
    EXPECT_EQ (missing.exitCode, 1);
    EXPECT_TRUE (missing.output.contains ("Nothing Here")) << missing.output;
}

TEST_F (RenderTool, RefusesBadInputWithOneLineAndNoOutputFile)
{
    juce::AudioBuffer<float> audio (2, 100);
    audio.clear();
    const auto good = writeWav ("good.wav", audio);
    const auto notAudio = folder.getChildFile ("text.wav");
    notAudio.replaceWithText ("not audio");
    const auto out = folder.getChildFile ("out.wav");
    const auto goodPath = good.getFullPathName();
    const auto outPath = out.getFullPathName();

    struct Case { juce::StringArray arguments; const char* mentions; };
    const Case cases[] = {
        { { folder.getChildFile ("missing.wav").getFullPathName(), outPath }, "no such file" },
        { { notAudio.getFullPathName(), outPath }, "not a WAV" },
        { { "--set", "loudness=3", goodPath, outPath }, "unknown parameter" },
        { { "--set", "drive=11", goodPath, outPath }, "out of range" },
        { { "--set", "drive=-0.5", goodPath, outPath }, "out of range" },
        { { "--set", "drive=abc", goodPath, outPath }, "not a number" },
        { { "--set", "drive=nan", goodPath, outPath }, "not a number" },
        { { "--set", "lowcut=5", goodPath, outPath }, "out of range" },
        { { "--set", "quality=16x", goodPath, outPath }, "not a value" },
        { { "--set", "autogain=maybe", goodPath, outPath }, "not a value" },
        { { "--set", "drive", goodPath, outPath }, "ID=VALUE" },
        { { "--block", "0", goodPath, outPath }, "--block" },
        { { "--block", "many", goodPath, outPath }, "--block" },
        { { "--bogus", goodPath, outPath }, "unknown option" },
        { { "--plugin", folder.getChildFile ("None.vst3").getFullPathName(), goodPath, outPath }, "no plug-in" },
        { { goodPath, folder.getChildFile ("no/such/folder/out.wav").getFullPathName() }, "cannot write" },
    };
    for (const auto& c : cases)
    {
        out.deleteFile();
        const auto run = render (c.arguments);
        EXPECT_EQ (run.exitCode, 1) << c.arguments.joinIntoString (" ");
        EXPECT_TRUE (run.output.contains (c.mentions)) << run.output;
        EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1) << run.output;
        EXPECT_FALSE (out.exists()) << c.arguments.joinIntoString (" ");
    }
}

TEST_F (RenderTool, AFailedRunLeavesAnExistingOutputAlone)
{
    juce::AudioBuffer<float> audio (2, 100);
    audio.clear();
    const auto good = writeWav ("good.wav", audio);
    const auto out = folder.getChildFile ("kept.wav");
    out.replaceWithText ("previous render");
    EXPECT_EQ (render ({ "--set", "drive=99", good.getFullPathName(), out.getFullPathName() }).exitCode, 1);
    EXPECT_EQ (out.loadFileAsString(), "previous render");
}

// What the engine does to a 1 kHz sine at -12 dBFS, rendered through the bundle: its level and the
// share of its power in the harmonics, over 100 whole periods of the steady part.
class RenderedTone : public RenderTool
{
protected:
    struct Measure
    {
        double levelDb = 0.0;
        double harmonicsDb = 0.0; // harmonics 2..10 against the fundamental
        bool finite = true;
    };

    Measure renderTone (juce::StringArray settings)
    {
        juce::AudioBuffer<float> tone (1, 12000);
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (0, i, 0.25f * std::sin (2.0f * juce::MathConstants<float>::pi * (float) (i % 48) / 48.0f));
        const auto in = writeWav ("tone.wav", tone, 48000.0);
        const auto out = folder.getChildFile ("tone-out.wav");
        settings.addArray ({ "--quiet", in.getFullPathName(), out.getFullPathName() });
        const auto run = render (settings);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        const auto audio = readWav (out);
        Measure m;
        if (audio.getNumSamples() < 12000)
        {
            m.finite = false;
            return m;
        }
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                m.finite = m.finite && std::isfinite (audio.getSample (ch, i));

        const int from = 4800, count = 4800;
        double power = 0.0, harmonics = 0.0, fundamental = 0.0;
        for (int i = from; i < from + count; ++i)
            power += juce::square ((double) audio.getSample (0, i));
        for (int h = 1; h <= 10; ++h)
        {
            double re = 0.0, im = 0.0;
            for (int i = from; i < from + count; ++i)
            {
                const double phase = 2.0 * juce::MathConstants<double>::pi * h * (i % 48) / 48.0;
                re += audio.getSample (0, i) * std::cos (phase);
                im += audio.getSample (0, i) * std::sin (phase);
            }
            (h == 1 ? fundamental : harmonics) += re * re + im * im;
        }
        m.levelDb = 10.0 * std::log10 (power / count / (0.25 * 0.25 / 2.0));
        m.harmonicsDb = 10.0 * std::log10 (harmonics / fundamental);
        return m;
    }
};

TEST_F (RenderedTone, EveryStyleAndQualityRendersFiniteAudio)
{
    for (const char* style : { "Tape", "Tube", "Transformer", "Triode", "Pentode" })
        for (const char* quality : { "2x", "4x", "8x" })
        {
            const auto m = renderTone ({ "--set", juce::String ("style=") + style, "--set", juce::String ("quality=") + quality,
                                         "--set", "drive=7" });
            EXPECT_TRUE (m.finite) << style << " " << quality;
            EXPECT_GT (m.levelDb, -20.0) << style << " " << quality;
        }
}

TEST_F (RenderedTone, MoreDriveGivesMoreHarmonics)
{
    for (const char* style : { "Tape", "Pentode" })
    {
        const auto gentle = renderTone ({ "--set", juce::String ("style=") + style, "--set", "drive=1", "--set", "autogain=off" });
        const auto hot = renderTone ({ "--set", juce::String ("style=") + style, "--set", "drive=9", "--set", "autogain=off" });
        EXPECT_GT (hot.harmonicsDb, gentle.harmonicsDb + 6.0) << style;
    }
}

TEST_F (RenderedTone, AutoGainKeepsTheLevelNearTheInput)
{
    for (const char* style : { "Tape", "Tube", "Transformer", "Triode", "Pentode" })
        for (const char* drive : { "2", "9" })
        {
            const auto m = renderTone ({ "--set", juce::String ("style=") + style, "--set", juce::String ("drive=") + drive });
            EXPECT_NEAR (m.levelDb, 0.0, 1.5) << style << " drive " << drive;
        }
}
} // namespace
