# Tests that need JUCE: the framework and plug-in code in-process, and the built module loaded
# through JUCE's VST3 hosting classes.
add_library(juce_test_main STATIC ${CMAKE_CURRENT_LIST_DIR}/support/JuceTestMain.cpp)
target_link_libraries(juce_test_main PUBLIC brindlow_juce GTest::gtest GTest::gmock)

file(GLOB framework_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/framework/*.cpp)
add_executable(framework_tests ${framework_test_sources})
target_link_libraries(framework_tests PRIVATE Brindlow juce_test_main)
target_include_directories(framework_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(framework_tests PRIVATE
    BRINDLOW_RESGEN="$<TARGET_FILE:brindlow-resgen>"
    BRINDLOW_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
gtest_discover_tests(framework_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS framework)

file(GLOB host_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/host/*.cpp)
add_executable(host_tests ${host_test_sources})
target_link_libraries(host_tests PRIVATE brindlow_host juce_test_main ${CMAKE_DL_LIBS})
target_include_directories(host_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_include_directories(host_tests PRIVATE
    ${BRINDLOW_JUCE_DIR}/modules/juce_audio_processors_headless/format_types/VST3_SDK)
target_compile_definitions(host_tests PRIVATE
    BRINDLOW_BUNDLE="${CMAKE_BINARY_DIR}/Brindlow.vst3"
    BRINDLOW_RENDER="$<TARGET_FILE:brindlow-render>")
add_dependencies(host_tests Brindlow_VST3 brindlow-render)
gtest_discover_tests(host_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS host)

# A size-0 file and a one-byte file, compiled by the same generator as the page.
juce_add_binary_data(TestResources NAMESPACE TestData HEADER_NAME TestData.h SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/framework/data/empty.bin
    ${CMAKE_CURRENT_LIST_DIR}/framework/data/one.txt)
target_link_libraries(framework_tests PRIVATE TestResources)

# The editor in JUCE's real web view (WebKitGTK) under a virtual display. The framework is built
# once more around a compiled-in test page, since the module's page tables are fixed at link time.
juce_add_binary_data(WebViewTestPage NAMESPACE BinaryData HEADER_NAME BinaryData.h SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/webview/page/index.html
    ${CMAKE_CURRENT_LIST_DIR}/webview/page/road.js
    ${CMAKE_SOURCE_DIR}/ui/vell/vell.js
    ${CMAKE_SOURCE_DIR}/ui/juce/index.js
    ${CMAKE_SOURCE_DIR}/ui/presets.json)
add_executable(editor_webview_tests ${VELL_FRAMEWORK_SOURCES}
    ${CMAKE_CURRENT_LIST_DIR}/webview/WebViewMain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/webview/PageRoadTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/webview/ShutdownTest.cpp)
target_include_directories(editor_webview_tests PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(editor_webview_tests PRIVATE JucePlugin_VersionString="${PROJECT_VERSION}")
target_link_libraries(editor_webview_tests PRIVATE brindlow_juce WebViewTestPage GTest::gtest)
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
    add_test(NAME editor_webview COMMAND ${XVFB_RUN} -a $<TARGET_FILE:editor_webview_tests>)
    set_tests_properties(editor_webview PROPERTIES TIMEOUT 300 LABELS webview)
else()
    message(WARNING "xvfb-run not found (Debian packages xvfb and xauth): the web-view test is not registered")
endif()

# The built module's editor opened and closed quickly under a virtual display, hosted through
# JUCE's VST3 hosting classes with a live message loop. Its virtual display is looked for from
# another number than the web-view test's, so that the two can start side by side. A debug build
# also fails it on JUCE's leak report or a failed assertion.
add_executable(editor_host_tests
    ${CMAKE_CURRENT_LIST_DIR}/editorhost/EditorHostMain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/editorhost/EditorLifecycleTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/editorhost/ScreenImage.cpp)
target_link_libraries(editor_host_tests PRIVATE brindlow_host GTest::gtest)
target_include_directories(editor_host_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(editor_host_tests PRIVATE BRINDLOW_BUNDLE="${CMAKE_BINARY_DIR}/Brindlow.vst3")
add_dependencies(editor_host_tests Brindlow_VST3)
if(XVFB_RUN)
    add_test(NAME editor_lifecycle COMMAND ${XVFB_RUN} -a -n 140 $<TARGET_FILE:editor_host_tests>)
    # The program bounds its own waits (600 s in all) and fails with a message when one runs out.
    set_tests_properties(editor_lifecycle PROPERTIES TIMEOUT 720 LABELS webview
        FAIL_REGULAR_EXPRESSION "Leaked objects detected|JUCE Assertion failure")
endif()

# The host's program parameter while the built module's editor loads presets: the editor on a test
# page (through VELL_UI_URL) that calls the native functions as the top rail does, hosted through
# JUCE's VST3 hosting classes with a live message loop under a virtual display.
add_executable(host_program_tests
    ${CMAKE_CURRENT_LIST_DIR}/editorhost/EditorHostMain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hostprogram/ProgramPageTest.cpp)
target_link_libraries(host_program_tests PRIVATE brindlow_host GTest::gtest)
target_include_directories(host_program_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(host_program_tests PRIVATE
    BRINDLOW_BUNDLE="${CMAKE_BINARY_DIR}/Brindlow.vst3"
    BRINDLOW_TEST_PAGE="${CMAKE_CURRENT_LIST_DIR}/hostprogram/page/index.html")
add_dependencies(host_program_tests Brindlow_VST3)
if(XVFB_RUN)
    add_test(NAME host_program_page COMMAND ${XVFB_RUN} -a -n 160 $<TARGET_FILE:host_program_tests>)
    set_tests_properties(host_program_page PROPERTIES TIMEOUT 180 LABELS webview)
endif()

# The product page as the module ships it, on the real plug-in: the compiled-in page, the relays
# of all its parameters and its native functions, in the real web view under a virtual display
# (its own display number, so that it can start beside the other web-view tests).
add_executable(product_page_tests
    ${CMAKE_CURRENT_LIST_DIR}/webview/WebViewMain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/webview/ProductPageTest.cpp)
target_include_directories(product_page_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(product_page_tests PRIVATE Brindlow GTest::gtest)
if(XVFB_RUN)
    add_test(NAME product_page COMMAND ${XVFB_RUN} -a -n 180 $<TARGET_FILE:product_page_tests>)
    set_tests_properties(product_page PROPERTIES TIMEOUT 300 LABELS webview)
endif()
