#pragma once

#include "ShaperModel.h"
#include "StyleTable.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace brindlow
{

using ShaperModelSet = std::array<ShaperModel, styleCount>;

// Owns the five style models, built once and then shared read-only. A build that fails (it can
// only run out of memory) is caught: the store reports failure and get() never retries, so the
// audio thread neither sees an exception nor starts a 46 MB build; only prepare() tries again.
class ShaperModelStore
{
public:
    // Returns a complete set; may throw.
    using Builder = std::unique_ptr<ShaperModelSet> (*)();

    explicit ShaperModelStore (Builder builder) noexcept : builder (builder) {}
    // Waits for a build started in the background.
    ~ShaperModelStore();

    ShaperModelStore (const ShaperModelStore&) = delete;
    ShaperModelStore& operator= (const ShaperModelStore&) = delete;

    // The style's model (style clamped). Builds on the very first call; null after a failed build.
    const ShaperModel* get (int style) noexcept;

    // For the host thread: builds the models, or tries again after a failure. True when they exist.
    // Waits for a build that is already running (also one started by startBuild).
    bool prepare() noexcept;

    // For the thread that creates a plug-in (never the audio thread): starts the first build on a
    // thread of its own, so that the first prepare finds the models ready or under way. Does
    // nothing once a build has been started or tried; a failure there is left for prepare.
    void startBuild() noexcept;

    bool failed() const noexcept { return state.load (std::memory_order_acquire) == failedState; }
    int buildCount() const noexcept { return builds.load (std::memory_order_acquire); }

private:
    static constexpr int emptyState = 0;
    static constexpr int readyState = 1;
    static constexpr int failedState = 2;

    void prepareOnce() noexcept;
    bool buildLocked() noexcept;

    Builder builder;
    std::mutex buildMutex;
    std::atomic<int> state { emptyState };
    std::atomic<int> builds { 0 };
    std::unique_ptr<ShaperModelSet> models;
    std::mutex startMutex; // guards background and backgroundStarted
    std::thread background;
    bool backgroundStarted = false;
};

// Builds the five models side by side, one thread per style; throws std::bad_alloc when memory
// runs out (only after every style's build has ended).
std::unique_ptr<ShaperModelSet> buildStyleShaperModels();

// The same with `buildOne` (model, style) for each style: the first exception any of them throws
// is rethrown once all have ended. Threads that cannot be started leave their styles to the
// calling thread.
using StyleModelBuilder = void (*) (ShaperModel& model, int style);
std::unique_ptr<ShaperModelSet> buildStyleShaperModelsWith (StyleModelBuilder buildOne);

// The process-wide store of the five style models.
ShaperModelStore& styleShaperTables() noexcept;

// The style's model from the process-wide store, built on the first call (the engine's prepare
// makes it); null when the build failed. Never throws.
const ShaperModel* getShaperModel (int style) noexcept;

// Called by the engine's prepare on the host thread; false when the models could not be built,
// in which case the engine passes its aligned dry signal.
bool prepareShaperModels() noexcept;

// Called where a plug-in is created: the process-wide store's first build starts in the
// background (see ShaperModelStore::startBuild).
void startShaperModelBuild() noexcept;

} // namespace brindlow
