// Reading back the screen under X11: the X types and JUCE's X11 entry points, which only this file
// needs.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "ScreenImage.h"

namespace testsupport
{
juce::Image screenImage (juce::Component& component)
{
    auto* peer = component.getPeer();
    auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowing != nullptr ? windowing->getDisplay() : nullptr;
    if (peer == nullptr || display == nullptr)
        return {};

    // Converts the component's bounds into the peer's coordinates, then scales them to physical
    // pixels, because the X server works in those. At a scale factor of 2, a 100×50 area becomes
    // 200×100 pixels.
    const auto area = peer->getComponent().getLocalArea (&component, component.getLocalBounds())
                      * peer->getPlatformScaleFactor();
    auto* x11 = juce::X11Symbols::getInstance();
    // The lock is held to the end of the function. xSync waits until the server has handled every
    // request already sent, so drawing that is still queued appears in the grab.
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    x11->xSync (display, False);
    auto* grabbed = x11->xGetImage (display, reinterpret_cast<::Window> (peer->getNativeHandle()), area.getX(), area.getY(),
                                    static_cast<unsigned int> (area.getWidth()), static_cast<unsigned int> (area.getHeight()),
                                    AllPlanes, ZPixmap);
    if (grabbed == nullptr)
        return {};

    // A true-colour visual: each channel sits where its mask says.
    const auto channel = [] (unsigned long pixel, unsigned long mask)
    {
        int shift = 0;
        // Shifts the mask down to its lowest set bit, then scales the channel to 0–255. With mask
        // 0xF800, the shift is 11 and the mask becomes 0x1F, so a value of 31 gives 255. A zero
        // mask gives 0.
        while (mask != 0 && (mask & 1) == 0)
        {
            mask >>= 1;
            ++shift;
        }
        return static_cast<juce::uint8> (((pixel >> shift) & mask) * 255 / (mask != 0 ? mask : 1));
    };
    // The image is not cleared, since the loop below writes every pixel.
    juce::Image image (juce::Image::RGB, grabbed->width, grabbed->height, false);
    for (int y = 0; y < grabbed->height; ++y)
        for (int x = 0; x < grabbed->width; ++x)
        {
            const auto pixel = XGetPixel (grabbed, x, y);
            image.setPixelAt (x, y, juce::Colour (channel (pixel, grabbed->red_mask), channel (pixel, grabbed->green_mask),
                                                  channel (pixel, grabbed->blue_mask)));
        }
    // Frees the XImage. The returned image holds its own pixels.
    XDestroyImage (grabbed);
    return image;
}
} // namespace testsupport
