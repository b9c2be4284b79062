#include "ShaperModelStore.h"

#include "ShaperModelBuild.h"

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
    // A throw part-way destroys the models built so far with the set.
    auto set = std::make_unique<ShaperModelSet>();
    for (int style = 0; style < styleCount; ++style)
        buildShaperModel ((*set)[(std::size_t) style], style, style);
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

} // namespace brindlow
