# The files compiled into the module, in resource-table order. The list is fixed: every file
# must exist, so a page file that goes missing stops the build instead of a blank editor.
set(BRINDLOW_RESOURCE_FILES
    ui/vell/vell-align.js
    ui/vell/vell-dev.js
    ui/vell/vell-lit.js
    ui/vell/vell-presets.js
    ui/vell/vell-topbar.js
    ui/vell/vell.js
    ui/assets/brand-mark.svg
    ui/assets/brand-wordmark.svg
    ui/assets/button.webp
    ui/assets/chassis.webp
    ui/assets/drawer.webp
    ui/assets/knob-albedo.webp
    ui/assets/knob-light.png
    ui/assets/plaque-lg.webp
    ui/assets/plaque-sm.webp
    ui/assets/plaque-wide.webp
    ui/assets/plate.webp
    ui/assets/rail.webp
    ui/assets/slide-frame.webp
    ui/assets/slide-thumb.webp
    ui/assets/snout-off.webp
    ui/assets/snout-on.webp
    ui/assets/style-0.webp
    ui/assets/style-1.webp
    ui/assets/style-2.webp
    ui/assets/style-3.webp
    ui/assets/style-4.webp
    ui/assets/toggle-base.webp
    ui/assets/toggle-lever-down.webp
    ui/assets/toggle-lever-up.webp
    ui/assets/well.webp
    ui/fonts/fredoka.woff2
    ui/index.html
    ui/main.js
    ui/params.js
    ui/presets.json
    ui/style.css
    ui/topbar.js
    ui/juce/index.js)

set(brindlow_resource_sources)
foreach(file IN LISTS BRINDLOW_RESOURCE_FILES)
    if(NOT EXISTS "${CMAKE_SOURCE_DIR}/${file}")
        message(FATAL_ERROR "Page file missing: ${file}")
    endif()
    list(APPEND brindlow_resource_sources "${CMAKE_SOURCE_DIR}/${file}")
endforeach()

juce_add_binary_data(BrindlowResources NAMESPACE BinaryData HEADER_NAME BinaryData.h
    SOURCES ${brindlow_resource_sources})
