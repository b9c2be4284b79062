#pragma once

// Run with this flag, the web-view test program closes an editor while JUCE shuts down and exits
// with webViewOutlivedJuce when the web view's process is left behind, 0 when it is not.
constexpr const char* closeEditorAtShutdownFlag = "--close-editor-at-shutdown";
constexpr int webViewOutlivedJuce = 3;
