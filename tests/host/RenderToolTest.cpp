// brindlow-render end to end: it loads the built bundle, renders, and refuses bad input cleanly.
#include "support/TempHome.h"
#include "tools/host/ChildRun.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <sys/stat.h>

namespace
{
struct RenderResult
{
    // Stays -1 when the child did not finish, so any check of the exit code then fails.
    int exitCode = -1;
    juce::String out, err;
    juce::String output; // both streams, for messages
};

// Each test gets an empty folder of its own for inputs and renders: createTempFile picks an unused
// name, which is then made a directory, and TearDown removes it with everything in it.
class RenderTool : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("brindlow-render");
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    // Runs the tool to its end; one that does not end within the bound is killed and fails the test.
    RenderResult render (juce::StringArray arguments)
    {
        // The tool's path goes first, as the program to run.
        arguments.insert (0, BRINDLOW_RENDER);
        const auto run = brindlow::host::runChild (arguments, 180000);
        // A problem with the run itself is recorded as a failure, but the result is still
        // returned, so the caller's own checks also report.
        if (const auto problem = run.problem (arguments); problem.isNotEmpty())
            ADD_FAILURE() << problem;
        return { run.finished ? run.exitCode : -1, run.out, run.err, run.out + run.err };
    }

    // Writes 32-bit float, so every sample value a test sets reaches the tool unchanged; the
    // writer is destroyed when this returns, before any caller reads the file.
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

    // A missing or unreadable file gives an empty buffer and leaves *rate untouched, so a missing
    // render fails on its length instead of crashing.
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

    // A refusal: exit code 1, nothing on stdout, one line on stderr naming the tool and the reason.
    static void expectRefusal (const RenderResult& run, const char* mentions, const juce::String& what)
    {
        EXPECT_EQ (run.exitCode, 1) << what << "\n" << run.output;
        EXPECT_TRUE (run.out.isEmpty()) << what << "\n" << run.output;
        EXPECT_TRUE (run.err.startsWith ("brindlow-render: ")) << what << "\n" << run.output;
        EXPECT_TRUE (run.err.contains (mentions)) << what << ": expected \"" << mentions << "\" in\n" << run.output;
        // Trimmed first, so a final newline does not count; any newline left means more than one
        // line.
        EXPECT_EQ (run.err.trim().indexOfChar ('\n'), -1) << what << "\n" << run.output;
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
    // The built-in signal comes out at 48 kHz in stereo.
    EXPECT_EQ (rate, 48000.0);
    EXPECT_EQ (audio.getNumChannels(), 2);
    EXPECT_EQ (audio.getNumSamples(), 48000 * 5); // four seconds of signal and the one-second tail
    // The first second must be louder than 0.1, so the render is not silence.
    EXPECT_GT (audio.getMagnitude (0, 0, 48000), 0.1f);
}

TEST_F (RenderTool, OutputIsAlignedWithTheInputInHostSizedBlocks)
{
    // Block sizes split the input differently: its 4410 samples are 68 blocks of 64 and one of 58,
    // 8 of 512 and one of 314, or 4 of 1000 and one of 410; the alignment must hold for each.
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
        // The output runs at the input's 44.1 kHz: its 4410 frames plus a one-second tail of
        // 44100.
        ASSERT_EQ (audio.getNumSamples(), 4410 + 44100) << block;
        for (int ch = 0; ch < 2; ++ch) // a mono input comes out on both channels
        {
            // With mix at 0 the impulse must land on its own frame 1000 with silence before it, so
            // the latency is compensated in the file.
            EXPECT_EQ (audio.getSample (ch, 1000), 0.5f) << "block " << block;
            EXPECT_EQ (audio.getMagnitude (ch, 0, 1000), 0.0f) << "block " << block;
        }
    }
}

// A factory preset is found by name, a user preset by its file name in the temporary home's preset
// folder, and an unknown name fails with exit code 1 and a message naming it.
TEST_F (RenderTool, StartsFromAFactoryOrUserPreset)
{
    juce::AudioBuffer<float> tone (2, 4410);
    tone.clear();
    // The input is silent; these runs check the preset lookup and the exit codes, not the sound.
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
    const auto pipe = folder.getChildFile ("pipe.wav"); // nothing ever writes to it
    // Opening a FIFO for reading blocks until something writes to it, so the tool must refuse it
    // by its type; if the tool hangs, the run's time bound fails the test.
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto out = folder.getChildFile ("out.wav");
    const auto goodPath = good.getFullPathName();
    const auto outPath = out.getFullPathName();

    struct Case { juce::StringArray arguments; const char* mentions; };
    // Each case gives the text its one-line refusal must contain: drive refuses 11 and -0.5
    // outside 0 to 10, lowcut refuses 5 below its 20 Hz floor, and a bare "drive" lacks the
    // ID=VALUE form.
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
        { { folder.getFullPathName(), outPath }, "is a folder" },
        { { pipe.getFullPathName(), outPath }, "not a regular file" },
    };
    for (const auto& c : cases)
    {
        // Deleted before each run, so an output left by one case cannot hide another case that
        // wrongly writes it.
        out.deleteFile();
        const auto run = render (c.arguments);
        expectRefusal (run, c.mentions, c.arguments.joinIntoString (" "));
        EXPECT_FALSE (out.exists()) << c.arguments.joinIntoString (" ");
    }
}

// A refused run must neither truncate nor replace an output that already exists.
TEST_F (RenderTool, AFailedRunLeavesAnExistingOutputAlone)
{
    juce::AudioBuffer<float> audio (2, 100);
    audio.clear();
    const auto good = writeWav ("good.wav", audio);
    const auto out = folder.getChildFile ("kept.wav");
    out.replaceWithText ("previous render");
    EXPECT_EQ (render ({ "--set", "drive=99", good.getFullPathName(), out.getFullPathName() }).exitCode, 1);
    EXPECT_EQ (out.loadFileAsString(), "previous render");

    // An output that names a folder is refused, not replaced by the render.
    const auto outFolder = folder.getChildFile ("renders");
    ASSERT_TRUE (outFolder.createDirectory());
    expectRefusal (render ({ "--quiet", good.getFullPathName(), outFolder.getFullPathName() }), "is a folder", "folder output");
    EXPECT_TRUE (outFolder.isDirectory());
    // The folder must still be a directory and stay empty, so nothing was written inside it
    // either.
    EXPECT_EQ (outFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

// Input files built byte by byte: every encoding the tool reads, and headers that lie about the
// file's rate, size, channels or depth. The samples are k/128 for whole k, exact in every
// encoding, and differ from frame to frame and from channel to channel, so that a wrong byte
// order, sign, offset or channel order shows as a wrong sample.
class InputFile : public RenderTool
{
protected:
    // u8 stores zero as 128, s8 to s32 are signed integers of that many bits, and f32 and f64 are
    // IEEE floats.
    enum class Samples { u8, s8, s16, s24, s32, f32, f64 };

    // Codes run from -128 to 127; 37 is odd, so 256 consecutive frames of one channel take every
    // code once, and each channel is offset by 101. Frame 1 of channel 0 gives 37 - 128 = -91;
    // frame 0 of channel 1 gives 101 - 128 = -27.
    static int sampleCode (int frame, int channel) { return (frame * 37 + channel * 101) % 256 - 128; }
    // Dividing by 128 maps each code into [-1, 127/128], a value every encoding here holds
    // exactly.
    static float sampleValue (int frame, int channel) { return (float) sampleCode (frame, channel) / 128.0f; }

    // A byte writer in one byte order.
    struct Bytes
    {
        // Little-endian unless asked, as WAV wants; the AIFF builders pass true.
        explicit Bytes (bool big = false) : bigEndian (big) {}
        Bytes& id (const char* four) { stream.write (four, 4); return *this; }
        Bytes& u16 (juce::uint32 v) { bigEndian ? stream.writeShortBigEndian ((short) v) : stream.writeShort ((short) v); return *this; }
        Bytes& u32 (juce::uint32 v) { bigEndian ? stream.writeIntBigEndian ((int) v) : stream.writeInt ((int) v); return *this; }
        Bytes& u64 (juce::uint64 v) { bigEndian ? stream.writeInt64BigEndian ((juce::int64) v) : stream.writeInt64 ((juce::int64) v); return *this; }
        Bytes& raw (const juce::MemoryBlock& b) { stream.write (b.getData(), b.getSize()); return *this; }
        Bytes& raw (std::initializer_list<juce::uint8> b) { stream.write (b.begin(), b.size()); return *this; }
        // Writes the low `bytes` bytes of code, least significant first unless big-endian. For
        // s16, code -91 becomes -91 << 8 = -23296, whose two bytes are 0x00 then 0xA5 in
        // little-endian order.
        Bytes& sample (juce::int64 code, int bytes)
        {
            for (int i = 0; i < bytes; ++i)
                stream.writeByte ((char) (code >> (8 * (bigEndian ? bytes - 1 - i : i))));
            return *this;
        }
        juce::MemoryBlock block() const { return stream.getMemoryBlock(); }

        bool bigEndian;
        juce::MemoryOutputStream stream;
    };

    // Bits per sample, as written in the fmt and COMM chunks.
    static int bitsOf (Samples s)
    {
        switch (s)
        {
            case Samples::u8: case Samples::s8: return 8;
            case Samples::s16: return 16;
            case Samples::s24: return 24;
            case Samples::s32: case Samples::f32: return 32;
            case Samples::f64: return 64;
        }
        return 0;
    }

    // Frames are interleaved: frame 0 for every channel, then frame 1, and so on. The integer
    // cases shift the code into the top byte, so the value over full scale stays k/128.
    static juce::MemoryBlock samples (Samples s, int frames, int channels, bool bigEndian)
    {
        Bytes b (bigEndian);
        for (int i = 0; i < frames; ++i)
            for (int ch = 0; ch < channels; ++ch)
            {
                const auto k = sampleCode (i, ch);
                const float x = sampleValue (i, ch);
                juce::uint32 word;
                juce::uint64 wide;
                switch (s)
                {
                    // Offset by 128 because 8-bit WAV is unsigned; 8-bit AIFF sound uses s8.
                    case Samples::u8: b.sample (k + 128, 1); break;
                    case Samples::s8: b.sample (k, 1); break;
                    case Samples::s16: b.sample ((juce::int64) k << 8, 2); break;
                    case Samples::s24: b.sample ((juce::int64) k << 16, 3); break;
                    case Samples::s32: b.sample ((juce::int64) k << 24, 4); break;
                    // The float's bits are copied and written as an integer of the same width, so
                    // the chosen byte order applies to them like any other sample.
                    case Samples::f32: std::memcpy (&word, &x, 4); b.sample (word, 4); break;
                    // Widening a float to double is exact, so f64 holds the same k/128.
                    case Samples::f64: { const double d = x; std::memcpy (&wide, &d, 8); b.sample ((juce::int64) wide, 8); break; }
                }
            }
        return b.block();
    }

    // An IFF-style chunk: a four-character id, a 32-bit size, then the body. claimedSize lets the
    // size lie; an odd body gets one pad byte that the size does not count.
    static juce::MemoryBlock chunk (const char* id, const juce::MemoryBlock& body, bool bigEndian = false,
                                    std::optional<juce::uint32> claimedSize = {})
    {
        Bytes b (bigEndian);
        b.id (id).u32 (claimedSize.value_or ((juce::uint32) body.getSize())).raw (body);
        if (body.getSize() % 2 == 1)
            b.raw ({ 0 });
        return b.block();
    }

    // The form's size counts the chunks plus the four bytes of "WAVE"; RF64 stores 0xffffffff
    // there and leaves the real sizes to a ds64 chunk, and any other magic, such as "RIFX", gets
    // the same little-endian size.
    static juce::MemoryBlock wavForm (const std::vector<juce::MemoryBlock>& chunks, const char* magic = "RIFF")
    {
        Bytes body;
        for (const auto& c : chunks)
            body.raw (c);
        const auto all = body.block();
        return Bytes().id (magic).u32 (std::strcmp (magic, "RF64") == 0 ? 0xffffffffu : (juce::uint32) all.getSize() + 4).id ("WAVE").raw (all).block();
    }

    // blockAlign, when given, overrides channels × bits / 8, so a test can write a header whose
    // frame size disagrees with its channels and depth. The byte rate follows: stereo 16-bit at
    // 48000 Hz gives 4 × 48000 = 192000.
    static juce::MemoryBlock fmt (int tag, int channels, juce::uint32 rate, int bits, int blockAlign = -1)
    {
        const int align = blockAlign >= 0 ? blockAlign : channels * bits / 8;
        return chunk ("fmt ", Bytes().u16 ((juce::uint32) tag).u16 ((juce::uint32) channels).u32 (rate)
                                  .u32 (rate * (juce::uint32) align).u16 ((juce::uint32) align).u16 ((juce::uint32) bits).block());
    }

    // Tag 0xfffe: the 16 plain bytes, then an extension size of 22, the valid bits, a channel mask
    // of 0, and a subformat that starts with subFormatTag, 40 bytes in all.
    static juce::MemoryBlock fmtExtensible (int channels, juce::uint32 rate, int bits, int subFormatTag)
    {
        const int align = channels * bits / 8;
        return chunk ("fmt ", Bytes().u16 (0xfffe).u16 ((juce::uint32) channels).u32 (rate).u32 (rate * (juce::uint32) align)
                                  .u16 ((juce::uint32) align).u16 ((juce::uint32) bits).u16 (22).u16 ((juce::uint32) bits).u32 (0)
                                  .u16 ((juce::uint32) subFormatTag).raw ({ 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 })
                                  .block());
    }

    // A whole WAV of `frames` frames in one encoding.
    static juce::MemoryBlock wav (Samples s, int frames, int channels, juce::uint32 rate = 48000)
    {
        // Format tag 3 marks float and 1 integer PCM; the file carries 12 + 24 + 8 = 44 bytes of
        // header before its samples.
        return wavForm ({ fmt (s == Samples::f32 || s == Samples::f64 ? 3 : 1, channels, rate, bitsOf (s)),
                          chunk ("data", samples (s, frames, channels, false)) });
    }

    // The 80-bit extended float of an AIFF sample rate.
    static juce::MemoryBlock extended (double rate)
    {
        // frexp gives rate = mantissa × 2^exponent with the mantissa in [0.5, 1); the 80-bit
        // layout wants an explicit leading bit at the top of 64 bits, hence exponent - 1 and
        // mantissa × 2^64. 48000 = 0.732421875 × 2^16 stores exponent 16383 + 15 = 16398.
        int exponent = 0;
        const double mantissa = std::frexp (rate, &exponent);
        return Bytes (true).u16 ((juce::uint32) (16383 + exponent - 1)).u64 ((juce::uint64) std::ldexp (mantissa, 64)).block();
    }

    // The COMM body is channels, a frame count that may lie, bits and then the rate, 18 bytes; an
    // AIFC also gets a compression id. It is always big-endian.
    static juce::MemoryBlock comm (int channels, juce::uint32 frames, int bits, double rate, const char* compression = nullptr)
    {
        Bytes b (true);
        b.u16 ((juce::uint32) channels).u32 (frames).u16 ((juce::uint32) bits).raw (extended (rate));
        if (compression != nullptr)
            b.id (compression).raw ({ 0, 0 }); // and an empty name
        return chunk ("COMM", b.block(), true);
    }

    static juce::MemoryBlock ssnd (const juce::MemoryBlock& data)
    {
        // An offset and a block size of 0, then the sound bytes.
        return chunk ("SSND", Bytes (true).u32 (0).u32 (0).raw (data).block(), true);
    }

    // Its size counts the chunks plus the four bytes of the form type, AIFC or AIFF.
    static juce::MemoryBlock aiffForm (const std::vector<juce::MemoryBlock>& chunks, bool aifc)
    {
        Bytes body (true);
        for (const auto& c : chunks)
            body.raw (c);
        const auto all = body.block();
        return Bytes (true).id ("FORM").u32 ((juce::uint32) all.getSize() + 4).id (aifc ? "AIFC" : "AIFF").raw (all).block();
    }

    juce::File file (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        const auto f = folder.getChildFile (name);
        f.deleteFile();
        // An empty block still makes a file, one of no bytes, through create().
        EXPECT_TRUE (bytes.isEmpty() ? f.create().wasOk() : f.replaceWithData (bytes.getData(), bytes.getSize()));
        return f;
    }

    // Renders with the wet path mixed out, so that the output is the input sample for sample.
    RenderResult renderDry (const juce::File& in, const juce::File& out)
    {
        return render ({ "--quiet", "--set", "mix=0", "--set", "quality=2x", in.getFullPathName(), out.getFullPathName() });
    }

    // The render holds the file's frames (a mono file on both channels), then the one-second tail.
    static void expectSamples (const juce::File& out, int frames, int channels, double rate, const juce::String& what)
    {
        double written = 0.0;
        const auto audio = readWav (out, &written);
        // The length is the file's frames plus one second at its own rate, for example 2400 + 8000
        // in the 8000 Hz case, and the render keeps that rate.
        ASSERT_EQ (audio.getNumSamples(), frames + (int) rate) << what;
        EXPECT_EQ (written, rate) << what;
        int wrong = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i)
                if (audio.getSample (ch, i) != sampleValue (i, std::min (ch, channels - 1)) && wrong++ < 3)
                    ADD_FAILURE() << what << ": channel " << ch << " frame " << i << " is " << audio.getSample (ch, i)
                                  << ", the file holds " << sampleValue (i, std::min (ch, channels - 1));
        EXPECT_EQ (wrong, 0) << what;
    }
};

TEST_F (InputFile, ReadsEveryEncodingToItsOwnSamples)
{
    constexpr int n = 2400;
    // A label inside a LIST chunk that claims half the address space, and an empty chunk: neither
    // is audio, and neither may stop the file from being read.
    const auto hostileLabel = chunk ("LIST", Bytes().id ("adtl").id ("labl").u32 (0x80000000u).u32 (1).block());
    // Kept apart because the ds64 chunk must state the data's real byte size, while the data chunk
    // itself claims 0xffffffff.
    const auto rf64Data = samples (Samples::s16, n, 2, false);

    struct Case { const char* name; juce::MemoryBlock bytes; int channels; double rate; };
    // The rate column is the file's own; the 8000 and 384000 Hz cases sit on the bounds that the
    // next test refuses one hertz outside.
    const Case cases[] = {
        { "8-bit WAV", wav (Samples::u8, n, 1), 1, 48000 },
        { "16-bit WAV", wav (Samples::s16, n, 2), 2, 48000 },
        { "24-bit WAV", wav (Samples::s24, n, 1), 1, 48000 },
        { "32-bit WAV", wav (Samples::s32, n, 2), 2, 48000 },
        { "32-bit float WAV", wav (Samples::f32, n, 2), 2, 48000 },
        { "64-bit float WAV", wav (Samples::f64, n, 2), 2, 48000 },
        { "extensible 24-bit WAV", wavForm ({ fmtExtensible (2, 48000, 24, 1), chunk ("data", samples (Samples::s24, n, 2, false)) }), 2, 48000 },
        { "extensible float WAV", wavForm ({ fmtExtensible (1, 48000, 32, 3), chunk ("data", samples (Samples::f32, n, 1, false)) }), 1, 48000 },
        { "RF64 WAV", wavForm ({ chunk ("ds64", Bytes().u64 (0).u64 (rf64Data.getSize()).u64 (n).u32 (0).block()), fmt (1, 2, 48000, 16),
                                 chunk ("data", rf64Data, false, 0xffffffffu) }, "RF64"), 2, 48000 },
        { "WAV with a hostile cue label", wavForm ({ hostileLabel, fmt (1, 2, 44100, 16), chunk ("JUNK", {}), chunk ("data", samples (Samples::s16, n, 2, false)) }), 2, 44100 },
        { "WAV at 8000 Hz", wav (Samples::s16, n, 1, 8000), 1, 8000 },
        { "WAV at 384000 Hz", wav (Samples::s16, n, 1, 384000), 1, 384000 },
        { "8-bit AIFF", aiffForm ({ comm (1, n, 8, 48000), ssnd (samples (Samples::s8, n, 1, true)) }, false), 1, 48000 },
        { "16-bit AIFF, sound before its COMM chunk", aiffForm ({ ssnd (samples (Samples::s16, n, 2, true)), comm (2, n, 16, 48000) }, false), 2, 48000 },
        { "24-bit AIFC", aiffForm ({ comm (2, n, 24, 96000, "NONE"), ssnd (samples (Samples::s24, n, 2, true)) }, true), 2, 96000 },
        { "little-endian AIFC", aiffForm ({ comm (2, n, 16, 48000, "sowt"), ssnd (samples (Samples::s16, n, 2, false)) }, true), 2, 48000 },
        { "32-bit float AIFC", aiffForm ({ comm (1, n, 32, 44100, "fl32"), ssnd (samples (Samples::f32, n, 1, true)) }, true), 1, 44100 },
        { "64-bit float AIFC", aiffForm ({ comm (2, n, 64, 48000, "fl64"), ssnd (samples (Samples::f64, n, 2, true)) }, true), 2, 48000 },
    };
    for (const auto& c : cases)
    {
        const auto in = file ("in.bin", c.bytes); // the extension is no guide: the bytes are
        const auto out = folder.getChildFile ("out.wav");
        out.deleteFile();
        const auto run = renderDry (in, out);
        ASSERT_EQ (run.exitCode, 0) << c.name << "\n" << run.output;
        // A complete file must render with nothing on stderr, not even a warning.
        EXPECT_TRUE (run.err.isEmpty()) << c.name << "\n" << run.output;
        expectSamples (out, n, c.channels, c.rate, c.name);
    }
}

TEST_F (InputFile, RefusesAHeaderItCannotTrustWithOneLineAndNoOutputFile)
{
    // 1000 stereo 16-bit frames, 4000 bytes, reused under headers that differ.
    const auto pcm = samples (Samples::s16, 1000, 2, false);
    const auto stereoAt = [&] (juce::uint32 rate) { return wavForm ({ fmt (1, 2, rate, 16), chunk ("data", pcm) }); };
    const auto formatOnly = wavForm ({ fmt (1, 2, 48000, 16) });

    struct Case { const char* name; juce::MemoryBlock bytes; const char* mentions; };
    // The rate bounds are 8000 to 384000 Hz inclusive; "no channels" passes a block align of 2
    // because zero channels would give 0, and the 12-bit case passes 4; "frames wider" claims
    // 8-byte frames where 2 channels of 24 bits take 6; the cut file keeps 30 bytes, 12 of form
    // header and 8 of chunk header, leaving 10 of the 16-byte format body; 0xbb00 is 47872.
    const Case cases[] = {
        { "rate 4294967295 Hz", stereoAt (4294967295u), "sample rate of 4294967295 Hz is outside 8000 to 384000 Hz" },
        { "rate 2147483647 Hz", stereoAt (2147483647u), "2147483647 Hz is outside" },
        { "1000 frames at 100 MHz", stereoAt (100000000u), "100000000 Hz is outside" },
        { "rate 1 Hz", stereoAt (1), "of 1 Hz is outside" },
        { "rate 7999 Hz", stereoAt (7999), "7999 Hz is outside" },
        { "rate 384001 Hz", stereoAt (384001), "384001 Hz is outside" },
        { "AIFF at 1 GHz", aiffForm ({ comm (2, 1000, 16, 1.0e9), ssnd (pcm) }, false), "1000000000 Hz is outside" },
        { "A-law WAV", wavForm ({ fmt (6, 1, 8000, 8), chunk ("data", juce::MemoryBlock (100, true)) }), "encoding 0x0006 is not supported" },
        { "6 channels", wavForm ({ fmt (1, 6, 48000, 16), chunk ("data", juce::MemoryBlock (1200, true)) }), "(this one has 6 channels)" },
        { "extensible, 130 channels", wavForm ({ fmtExtensible (130, 48000, 16, 1), chunk ("data", juce::MemoryBlock (2600, true)) }), "has 130 channels" },
        { "no channels", wavForm ({ fmt (1, 0, 48000, 16, 2), chunk ("data", pcm) }), "no channels" },
        { "12-bit PCM", wavForm ({ fmt (1, 2, 48000, 12, 4), chunk ("data", pcm) }), "12-bit PCM is not supported" },
        { "16-bit float", wavForm ({ fmt (3, 2, 48000, 16), chunk ("data", pcm) }), "16-bit floating point is not supported" },
        // After its sound, so that a reader which sizes frames at the COMM chunk reads 16 of them,
        // each wider than its buffer: zero frames a pass, for ever.
        { "AIFC with bit depth 0xbb00", aiffForm ({ ssnd (juce::MemoryBlock (121, true)), comm (1, 16, 0xbb00, 48000, "NONE") }, true),
          "47872-bit PCM is not supported" },
        { "frames wider than their samples", wavForm ({ fmt (1, 2, 48000, 24, 8), chunk ("data", pcm) }), "frames of 8 bytes do not hold 2 channels of 24 bits" },
        { "AIFC in mu-law", aiffForm ({ comm (1, 1000, 16, 48000, "ulaw"), ssnd (pcm) }, true), "compression 'ulaw' is not supported" },
        { "big-endian WAV", wavForm ({ fmt (1, 2, 48000, 16), chunk ("data", pcm) }, "RIFX"), "(RIFX) is not supported" },
        { "data before format", wavForm ({ chunk ("data", pcm), fmt (1, 2, 48000, 16) }), "before its format chunk" },
        { "a chunk past the end before the format", wavForm ({ chunk ("LIST", {}, false, 0x80000000u), fmt (1, 2, 48000, 16) }), "'LIST' chunk claims 2147483648 bytes" },
        { "no audio data", formatOnly, "no audio data" },
        { "cut inside the format chunk", juce::MemoryBlock (formatOnly.getData(), 30), "format chunk is too short" },
        { "cut before the first frame", wavForm ({ fmt (1, 2, 48000, 16), chunk ("data", {}, false, 4000) }), "ends before its first frame" },
        { "empty file", {}, "not a WAV or AIFF file" },
    };
    const auto out = folder.getChildFile ("out.wav");
    for (const auto& c : cases)
    {
        // A file starting with F, as a FORM does, is named .aif and every other .wav, the empty
        // one included.
        const auto in = file (c.bytes.getSize() > 0 && c.bytes[0] == 'F' ? "damaged.aif" : "damaged.wav", c.bytes);
        const auto run = renderDry (in, out);
        expectRefusal (run, c.mentions, c.name);
        EXPECT_FALSE (out.exists()) << c.name;
        // Cleaned after the run as well; the check before it has already failed if the refused run
        // wrote anything.
        out.deleteFile();
    }
}

TEST_F (InputFile, ACutShortFileRendersTheAudioItHoldsAndSaysWhatIsMissing)
{
    // Keeps the first share of the bytes, truncating toward zero: 0.9 of 192044 keeps 172839.
    const auto cut = [] (const juce::MemoryBlock& whole, double share)
    { return juce::MemoryBlock (whole.getData(), (size_t) ((double) whole.getSize() * share)); };
    const auto second = samples (Samples::s16, 48000, 2, false);
    const auto thousand = samples (Samples::s16, 1000, 1, true);

    struct Case { const char* name; juce::MemoryBlock bytes; int frames, channels; juce::int64 announced; };
    // 16-bit stereo and float mono both take 4 bytes a frame, so 48000 frames fill 192000 bytes
    // and the file is 192044; the cut leaves (172839 - 44) / 4 = 43198 whole frames. Lying sizes
    // announce bytes over 4, rounded down: 0x7fffffff / 4 = 536870911. The cut AIFF is 12 + 26 +
    // 2016 = 2054 bytes with 54 before its sound, so half of it leaves (1027 - 54) / 2 = 486
    // frames.
    const Case cases[] = {
        // 44 header bytes, then whole frames up to the cut
        { "16-bit WAV cut at 90 %", cut (wav (Samples::s16, 48000, 2), 0.9), (int) ((192044 * 9 / 10 - 44) / 4), 2, 48000 },
        { "float WAV cut at 90 %", cut (wav (Samples::f32, 48000, 1), 0.9), (int) ((192044 * 9 / 10 - 44) / 4), 1, 48000 },
        { "data chunk claiming 0xFFFFFFF0 bytes", wavForm ({ fmt (1, 2, 48000, 16), chunk ("data", second, false, 0xfffffff0u) }), 48000, 2, 0xfffffff0 / 4 },
        { "data chunk claiming 0x7FFFFFFF bytes", wavForm ({ fmt (1, 2, 48000, 16), chunk ("data", second, false, 0x7fffffffu) }), 48000, 2, 0x7fffffff / 4 },
        { "AIFC claiming 2^31 frames", aiffForm ({ comm (1, 0x80000000u, 16, 48000, "NONE"), ssnd (thousand) }, true), 1000, 1, 0x80000000ll },
        { "AIFF cut inside its sound", cut (aiffForm ({ comm (1, 1000, 16, 48000), ssnd (thousand) }, false), 0.5), (int) ((2054 / 2 - 54) / 2), 1, 1000 },
    };
    for (const auto& c : cases)
    {
        const auto in = file ("short.wav", c.bytes);
        const auto out = folder.getChildFile ("out.wav");
        out.deleteFile();
        const auto run = renderDry (in, out);
        ASSERT_EQ (run.exitCode, 0) << c.name << "\n" << run.output;
        // The render still counts as a success and reports its output on stdout, while the warning
        // goes to stderr.
        EXPECT_TRUE (run.out.startsWith ("wrote ")) << c.name << "\n" << run.output;
        EXPECT_TRUE (run.err.startsWith ("brindlow-render: warning: ")) << c.name << "\n" << run.output;
        // The warning gives the announced frames, the held frames and their difference, for
        // example 48000, 43198 and 4802 in the first case.
        EXPECT_TRUE (run.err.contains ("announces " + juce::String (c.announced) + " frames, it holds " + juce::String (c.frames)
                                       + "; the missing " + juce::String (c.announced - c.frames) + " frames"))
            << c.name << "\n" << run.output;
        EXPECT_EQ (run.err.trim().indexOfChar ('\n'), -1) << c.name << "\n" << run.output;
        // The rate is 48000 in every case, and only the frames held are expected, not those
        // announced.
        expectSamples (out, c.frames, c.channels, 48000, c.name);
    }
}

// What the engine does to a 1 kHz sine at -12 dBFS, rendered through the bundle: its level and the
// share of its power in the harmonics, over 100 whole periods of the steady part.
class RenderedTone : public RenderTool
{
protected:
    struct Measure
    {
        // Mean power of channel 0 against that of the input sine, in dB: 0 means the same level.
        double levelDb = 0.0;
        double harmonicsDb = 0.0; // harmonics 2..10 against the fundamental
        bool finite = true;
    };

    Measure renderTone (juce::StringArray settings)
    {
        // Taking i % 48 keeps each period's phase exact, so the 12000 samples repeat exactly every
        // 48 samples, 1 kHz at 48 kHz; amplitude 0.25 is about -12 dBFS.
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
        // A short or unreadable render is reported as not finite and measures nothing.
        if (audio.getNumSamples() < 12000)
        {
            m.finite = false;
            return m;
        }
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                m.finite = m.finite && std::isfinite (audio.getSample (ch, i));

        // Starts at sample 4800, 0.1 s in, past the start of the render, and takes 4800 samples,
        // exactly 100 periods of 48.
        const int from = 4800, count = 4800;
        double power = 0.0, harmonics = 0.0, fundamental = 0.0;
        for (int i = from; i < from + count; ++i)
            power += juce::square ((double) audio.getSample (0, i));
        // A single-bin DFT at h kHz for h = 1 to 10, using the same i % 48 phase; over whole
        // periods the harmonics do not leak into one another, so h = 1 gives the fundamental's
        // power and h = 2 to 10 add up into harmonics.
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
        // The reference is the input sine's mean power, 0.25² / 2 = 0.03125, so equal levels read
        // 0 dB.
        m.levelDb = 10.0 * std::log10 (power / count / (0.25 * 0.25 / 2.0));
        // Harmonic power over fundamental power, in dB; a higher value means more of the power
        // lies in the harmonics.
        m.harmonicsDb = 10.0 * std::log10 (harmonics / fundamental);
        return m;
    }
};

TEST_F (RenderedTone, EveryStyleAndQualityRendersFiniteAudio)
{
    // Five styles by three qualities make fifteen renders, each of which must be finite and no
    // quieter than -20 dB against the input.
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
        // Auto gain is off in both renders, so the level follows the drive; the hot render must
        // carry more than 6 dB more harmonic power than the gentle one.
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
            // Auto gain is left at its default, On in parameterTable; the level must stay within
            // 1.5 dB of the input at both light and heavy drive for every style.
            const auto m = renderTone ({ "--set", juce::String ("style=") + style, "--set", juce::String ("drive=") + drive });
            EXPECT_NEAR (m.levelDb, 0.0, 1.5) << style << " drive " << drive;
        }
}
} // namespace
