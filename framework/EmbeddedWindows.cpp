// Releasing the X11 windows embedded in a component before the embedding is destroyed.
// The X11 types and JUCE's X11 entry points, which this file alone needs (they are only declared
// on Linux and BSD).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "EmbeddedWindows.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <vector>

namespace vell
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
void collectEmbeddings (juce::Component& component, std::vector<juce::XEmbedComponent*>& found)
{
    for (auto* child : component.getChildren())
    {
        if (auto* embedded = dynamic_cast<juce::XEmbedComponent*> (child))
            found.push_back (embedded);
        collectEmbeddings (*child, found);
    }
}

std::vector<::Window> childWindows (::Display* display, ::Window window)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    std::vector<::Window> result;
    if (juce::X11Symbols::getInstance()->xQueryTree (display, window, &root, &parent, &children, &count) != 0
        && children != nullptr)
    {
        result.assign (children, children + count);
        juce::X11Symbols::getInstance()->xFree (children);
    }
    return result;
}

void discardQueued (::Display* display, ::Window window, int type)
{
    XEvent event;
    while (juce::X11Symbols::getInstance()->xCheckTypedWindowEvent (display, window, type, &event) == True)
    {
    }
}
} // namespace

void releaseEmbeddedWindows (juce::Component& component)
{
    std::vector<juce::XEmbedComponent*> embeddings;
    collectEmbeddings (component, embeddings);
    if (embeddings.empty())
        return;

    // JUCE's embedding answers a configure event of its client window with an asynchronous call
    // on its own address, and takes a window reparented into its host window as a new client. Once
    // the events already sent are discarded and the clients let go, neither can happen again.
    auto* peer = component.getPeer();
    auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowing != nullptr ? windowing->getDisplay() : nullptr;
    if (peer != nullptr && display != nullptr)
    {
        juce::X11Symbols::getInstance()->xSync (display, False);
        // The embeddings' host windows are children of the peer's window, each client inside its host.
        for (auto host : childWindows (display, reinterpret_cast<::Window> (peer->getNativeHandle())))
        {
            discardQueued (display, host, ReparentNotify);
            discardQueued (display, host, CreateNotify);
            for (auto client : childWindows (display, host))
                discardQueued (display, client, ConfigureNotify);
        }
    }

    for (auto* embedded : embeddings)
        embedded->removeClient();
}

void setEmbeddedWindowBounds (juce::Component& component, juce::Rectangle<int> bounds)
{
    for (auto* child : component.getChildren())
        if (auto* embedded = dynamic_cast<juce::XEmbedComponent*> (child))
            embedded->setBounds (bounds);
}

bool isWindowViewable (juce::Component& component)
{
    auto* peer = component.getPeer();
    auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowing != nullptr ? windowing->getDisplay() : nullptr;
    if (peer == nullptr || display == nullptr)
        return false;
    XWindowAttributes attributes;
    return juce::X11Symbols::getInstance()->xGetWindowAttributes (display, reinterpret_cast<::Window> (peer->getNativeHandle()), &attributes) != 0
           && attributes.map_state == IsViewable;
}

void showPaintedWindow (juce::Component& component)
{
    auto* peer = component.getPeer();
    auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowing != nullptr ? windowing->getDisplay() : nullptr;
    if (peer == nullptr || display == nullptr)
        return;
    peer->performAnyPendingRepaintsNow();
    juce::X11Symbols::getInstance()->xFlush (display);
}
#else
void releaseEmbeddedWindows (juce::Component&) {}
void setEmbeddedWindowBounds (juce::Component&, juce::Rectangle<int>) {}
bool isWindowViewable (juce::Component& component) { return component.getPeer() != nullptr; }
void showPaintedWindow (juce::Component& component)
{
    if (auto* peer = component.getPeer())
        peer->performAnyPendingRepaintsNow();
}
#endif
} // namespace vell
