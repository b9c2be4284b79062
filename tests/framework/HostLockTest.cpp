// A host that takes a lock of its own whenever the plug-in calls it (beginEdit, performEdit,
// endEdit) and holds that lock on another thread while it saves the plug-in's state: every bulk
// change made on the message thread, undo and redo among them, must finish, and the save with it.
#include "support/SavedValues.h"
#include "support/TempHome.h"
#include "support/TestProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace
{
using testsupport::savedValues;
using testsupport::TestProcessor;

// Long enough for a loaded two-core machine; a deadlock is reported when it runs out.
constexpr auto patience = std::chrono::seconds (20);

// Stands in for JUCE's VST3 client with its host: on the message thread a parameter change, a
// gesture or a program change is a synchronous call into the host, which takes the host's lock;
// on other threads the client only notes the change for later.
struct LockingHost : juce::AudioProcessorListener
{
    std::mutex lock;
    std::atomic<bool> called { false }, gaveUp { false };
    std::atomic<int> calls { 0 };

    void call()
    {
        // After one deadlock has been reported, the rest of the calls need not wait too.
        if (! juce::MessageManager::existsAndIsCurrentThread() || gaveUp)
            return;
        called = true;
        // Polled rather than a timed lock, which the thread sanitizer does not follow.
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (! lock.try_lock())
        {
            if (std::chrono::steady_clock::now() >= deadline)
            {
                gaveUp = true;
                return;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        ++calls;
        lock.unlock();
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { call(); }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { call(); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { call(); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.programChanged)
            call();
    }
};

bool waitFor (const std::atomic<bool>& flag)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (! flag && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    return flag;
}

struct Operation
{
    const char* what;
    std::function<void (TestProcessor&)> setUp, run;
};

void PrintTo (const Operation& operation, std::ostream* out) { *out << operation.what; }

class HostThatLocks : public testing::TestWithParam<Operation>
{
protected:
    testsupport::TempHome home;
    TestProcessor fx;
    LockingHost host;
};

TEST_P (HostThatLocks, OperationAndSaveBothFinish)
{
    const auto& operation = GetParam();
    if (operation.setUp)
        operation.setUp (fx);
    const auto before = savedValues (fx);
    fx.addListener (&host);

    // The host's saving thread takes its lock, and saves once the operation has called the host.
    std::atomic<bool> holding { false }, saved { false };
    juce::MemoryBlock state;
    std::thread saver ([&]
    {
        const std::lock_guard<std::mutex> held (host.lock);
        holding = true;
        waitFor (host.called);
        fx.getStateInformation (state);
        saved = true;
    });
    ASSERT_TRUE (waitFor (holding)) << "the saving thread did not start";
    operation.run (fx);
    saver.join();
    fx.removeListener (&host);

    EXPECT_FALSE (host.gaveUp) << operation.what << ": the host was called while the save waited for the plug-in";
    EXPECT_TRUE (saved);
    EXPECT_GT (host.calls.load(), 0) << operation.what << ": the host heard nothing";
    const auto after = savedValues (fx);
    EXPECT_NE (before, after) << operation.what << " changed nothing";
    const auto caught = savedValues (state);
    EXPECT_TRUE (caught == before || caught == after) << operation.what << ": the save caught half of it";
    EXPECT_EQ (fx.changeSequence.load() % 2, 0);
}

juce::NamedValueSet pageValues()
{
    juce::NamedValueSet values;
    values.set ("drive", 9.0);
    values.set ("style", "Triode");
    return values;
}

const Operation operations[] = {
    { "Undo", [] (TestProcessor& p) { p.loadPreset ("factory", "Grease Fire"); }, [] (TestProcessor& p) { p.undoRedo (false); } },
    { "Redo",
      [] (TestProcessor& p)
      {
          p.loadPreset ("factory", "Grease Fire");
          p.undoRedo (false);
      },
      [] (TestProcessor& p) { p.undoRedo (true); } },
    { "PresetLoad", {}, [] (TestProcessor& p) { p.loadPreset ("factory", "Deep Fried"); } },
    { "PageValues", {}, [] (TestProcessor& p) { p.applyPageValues (pageValues()); } },
    { "HostProgram", {}, [] (TestProcessor& p) { p.setCurrentProgram (21); } },
};

std::string operationName (const testing::TestParamInfo<Operation>& info) { return info.param.what; }

INSTANTIATE_TEST_SUITE_P (BulkChanges, HostThatLocks, testing::ValuesIn (operations), operationName);
} // namespace
