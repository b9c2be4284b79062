#include "ShaperModelStore.h"

#include "ShaperModelBuild.h"

#include <exception>
#include <thread>

namespace brindlow
{

const ShaperModel* ShaperModelStore::get (int style) noexcept
{
    int s = state.load (std::memory_order_acquire);
    if (s == emptyState)
    {
        prepareOnce();
        s = state.load (std::memory_order_acquire);
    }
    if (s != readyState)
        return nullptr;
    return &(*models)[(std::size_t) clampStyle (style)];
}

ShaperModelStore::~ShaperModelStore()
{
    std::lock_guard<std::mutex> lock (startMutex);
    if (background.joinable())
        background.join();
}

void ShaperModelStore::startBuild() noexcept
{
    std::lock_guard<std::mutex> lock (startMutex);
    if (backgroundStarted || state.load (std::memory_order_acquire) != emptyState)
        return;
    backgroundStarted = true;
    try
    {
        background = std::thread ([this] { prepareOnce(); });
    }
    catch (...)
    {
        // No thread: the first prepare builds on its own thread as before.
    }
}

bool ShaperModelStore::prepare() noexcept
{
    std::lock_guard<std::mutex> lock (buildMutex);
    return buildLocked();
}

void ShaperModelStore::prepareOnce() noexcept
{
    std::lock_guard<std::mutex> lock (buildMutex);
    if (state.load (std::memory_order_relaxed) == emptyState)
        buildLocked();
}

bool ShaperModelStore::buildLocked() noexcept
{
    if (state.load (std::memory_order_relaxed) == readyState)
        return true;
    try
    {
        std::unique_ptr<ShaperModelSet> built = builder();
        if (built == nullptr)
        {
            state.store (failedState, std::memory_order_release);
            return false;
        }
        models = std::move (built);
        builds.fetch_add (1, std::memory_order_relaxed);
        state.store (readyState, std::memory_order_release);
        return true;
    }
    catch (...)
    {
        state.store (failedState, std::memory_order_release);
        return false;
    }
}

std::unique_ptr<ShaperModelSet> buildStyleShaperModels()
{
    return buildStyleShaperModelsWith ([] (ShaperModel& model, int style) { buildShaperModel (model, style, style); });
}

std::unique_ptr<ShaperModelSet> buildStyleShaperModelsWith (StyleModelBuilder buildOne)
{
    // Each style's tables depend on that style alone, so the five are built side by side: the
    // first here, the others on threads of their own (a style whose thread cannot be started is
    // built here too). Every thread has ended before this returns or throws; the first failure
    // is rethrown, and a throw destroys the models built so far with the set.
    auto set = std::make_unique<ShaperModelSet>();
    std::array<std::exception_ptr, styleCount> failures {};
    auto build = [&set, &failures, buildOne] (int style) noexcept {
        try
        {
            buildOne ((*set)[(std::size_t) style], style);
        }
        catch (...)
        {
            failures[(std::size_t) style] = std::current_exception();
        }
    };

    std::array<std::thread, styleCount> workers;
    std::array<bool, styleCount> started {};
    for (int style = 1; style < styleCount; ++style)
    {
        try
        {
            workers[(std::size_t) style] = std::thread (build, style);
            started[(std::size_t) style] = true;
        }
        catch (...)
        {
        }
    }
    build (0);
    for (int style = 1; style < styleCount; ++style)
    {
        if (started[(std::size_t) style])
            workers[(std::size_t) style].join();
        else
            build (style);
    }

    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception (failure);
    return set;
}

ShaperModelStore& styleShaperTables() noexcept
{
    static ShaperModelStore store (&buildStyleShaperModels);
    return store;
}

const ShaperModel* getShaperModel (int style) noexcept
{
    return styleShaperTables().get (style);
}

bool prepareShaperModels() noexcept
{
    return styleShaperTables().prepare();
}

void startShaperModelBuild() noexcept
{
    styleShaperTables().startBuild();
}

} // namespace brindlow
