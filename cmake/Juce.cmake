# JUCE from the Debian sources that scripts/setup unpacks, compiled once into the static library
# brindlow_juce that the plug-in, the tools and the tests all link. The package's JUCEConfig.cmake
# is not used: it hardcodes /usr and imports prebuilt tools built for a newer C library.

set(BRINDLOW_JUCE_DIR "${CMAKE_SOURCE_DIR}/build/deps/juce" CACHE PATH "Unpacked JUCE (modules/ and cmake/)")
if(NOT EXISTS "${BRINDLOW_JUCE_DIR}/modules/juce_core/juce_core.h")
    message(FATAL_ERROR "JUCE not found in ${BRINDLOW_JUCE_DIR}: run scripts/setup")
endif()

# Our resource generator answers JUCE's `juceaide binarydata` calls (the embedded web-view helper).
add_subdirectory(${CMAKE_SOURCE_DIR}/tools/resgen ${CMAKE_BINARY_DIR}/tools/resgen)

# The codecs are switched off (WAV is all the tools need), so their libraries are not looked for.
foreach(codec IN ITEMS opus oggvorbis flac)
    add_library(pkgconfig_JUCE_DEBIAN_${codec}_DEPS INTERFACE)
    add_library(juce::pkgconfig_JUCE_DEBIAN_${codec}_DEPS ALIAS pkgconfig_JUCE_DEBIAN_${codec}_DEPS)
endforeach()

set(JUCE_MODULES_DIR "${BRINDLOW_JUCE_DIR}/modules" CACHE INTERNAL "The path to JUCE modules")
include("${BRINDLOW_JUCE_DIR}/cmake/JUCEModuleSupport.cmake")
include("${BRINDLOW_JUCE_DIR}/cmake/JUCEUtils.cmake")

foreach(module IN ITEMS juce_core juce_events juce_data_structures juce_graphics juce_gui_basics
                        juce_gui_extra juce_audio_basics juce_audio_processors_headless
                        juce_audio_processors juce_audio_formats juce_audio_plugin_client)
    juce_add_module("${JUCE_MODULES_DIR}/${module}" ALIAS_NAMESPACE juce)
endforeach()

add_library(brindlow_juce STATIC)
target_link_libraries(brindlow_juce
    PRIVATE
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_gui_extra
        juce::pkgconfig_JUCE_BROWSER_LINUX_DEPS
        juce::pkgconfig_JUCE_DEBIAN_graphics_DEPS
    PUBLIC
        juce::juce_recommended_config_flags)

target_compile_definitions(brindlow_juce PRIVATE
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_WEB_BROWSER=1
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_PLUGINHOST_VST3=1
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_OPUS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_USE_WINDOWS_MEDIA_FORMAT=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    # A debug build would print JUCE's version to stderr before main: the tools' stderr carries
    # their own messages only.
    JUCE_DISABLE_JUCE_VERSION_PRINTING=1)

target_compile_options(brindlow_juce PRIVATE -Wno-multichar)

# Everything that compiles against JUCE must see the same settings and module headers.
target_compile_definitions(brindlow_juce INTERFACE $<TARGET_PROPERTY:brindlow_juce,COMPILE_DEFINITIONS>)
target_include_directories(brindlow_juce INTERFACE $<TARGET_PROPERTY:brindlow_juce,INCLUDE_DIRECTORIES>)

# The web view runs in a helper process on Linux. juce_gui_extra (compiled here, not in the plug-in
# target) embeds that helper, so the embedding belongs to this library.
juce_link_with_embedded_linux_subprocess(brindlow_juce)

set_target_properties(brindlow_juce PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

# The plug-in client compiles its format wrappers itself; its module dependencies are already
# compiled into brindlow_juce, so it takes them from there instead of compiling them again.
set_property(TARGET juce_audio_plugin_client PROPERTY INTERFACE_LINK_LIBRARIES brindlow_juce)
