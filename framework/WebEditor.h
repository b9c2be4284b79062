#pragma once

#include "FxProcessor.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vell
{
// The editor window: one web view filled with the compiled-in page (or the page at VELL_UI_URL),
// joined to every parameter through JUCE's web relays, with the page's native functions, a
// window whose aspect follows the page's stage, and a "levels" event every 33 ms.
//
// The window opens at the size the page last chose for this instance, painted in the page's
// backdrop colour. The web view starts on the message after construction, so the host's call that
// opens the editor returns at once, and stays out of sight until the page has drawn a frame.
class WebEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit WebEditor (FxProcessor& owner);
    ~WebEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    void setStageSize (double width, double height);
    void setWindowWidth (int width);
    juce::var presetList() const;

    // Keeps the stage and the window width the page chose in the processor's state, where the
    // next editor of this instance (or of a project saved with it) opens with them.
    void rememberWindow();

    // Creates the web view and loads the page, unless that was done; called on the message after
    // construction.
    void startWebView();

    // The body of one "levels" event: takes and clears both peaks.
    juce::var takeLevels();

    using NativeFunctionList = std::vector<std::pair<juce::Identifier, juce::WebBrowserComponent::NativeFunction>>;

    // The page's native functions in registration order, bound to this editor.
    NativeFunctionList nativeFunctions() const;

    static std::optional<juce::WebBrowserComponent::Resource> serveResource (const juce::String& path);

    // The page log, or no file when there is no home folder to put it in.
    static juce::File pageLogFile (const juce::String& pluginName);

    struct Browser : public juce::WebBrowserComponent
    {
        Browser (const Options& options, juce::String developmentUrl);
        ~Browser() override;

        // Navigation only to the resource provider's root or to VELL_UI_URL, and below them.
        bool pageAboutToLoad (const juce::String& url) override;

        // Where the web view's own window is not (yet) shown: the page's backdrop.
        void paint (juce::Graphics&) override;
        void resized() override;

        // A page that cannot load shows its error at once.
        bool pageLoadHadNetworkError (const juce::String& errorInfo) override;

        // Puts the web view's window in place; until then it draws outside the editor, unseen.
        void revealPage();
        bool isPageRevealed() const { return revealed; }

        juce::String devUrl;

    private:
        void placeWebView();

        bool revealed = false;
    };

    // The page's backdrop, which the window shows until the page has drawn.
    static constexpr juce::uint32 backdropColour = 0xff1b1b1d;

    // True when url is base or lies under it: the same text up to the end of base, on the same
    // scheme and host, and (when base ends inside a path segment) at a segment boundary.
    static bool isUnderAddress (const juce::String& url, const juce::String& base);

    Browser* getBrowser() const { return browser.get(); }
    double getAspect() const { return aspect; }

    // True once the web view's process is found gone (it did not start, or it ended): the browser
    // is then hidden, so that nothing more is written to it, and the editor shows a notice.
    bool isWebViewLost() const { return webViewLost; }

private:
    void loseWebView();
    void startWebViewWhenShown (int tries);
    void applyWidth (int width);
    void restoreWindow();

    FxProcessor& fxProcessor;
    std::vector<std::unique_ptr<juce::WebSliderRelay>> sliderRelays;
    std::vector<std::unique_ptr<juce::WebToggleButtonRelay>> toggleRelays;
    std::vector<std::unique_ptr<juce::WebComboBoxRelay>> comboRelays;
    std::vector<std::unique_ptr<juce::WebSliderParameterAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<juce::WebToggleButtonParameterAttachment>> toggleAttachments;
    std::vector<std::unique_ptr<juce::WebComboBoxParameterAttachment>> comboAttachments;
    std::unique_ptr<Browser> browser;
    juce::String devUrl;
    double aspect = 1.5;
    // The stage and width the page last asked for (rememberWindow keeps them).
    double stageWidth = 0.0, stageHeight = 0.0;
    int requestedWidth = 0;
    // The web view's options, kept from construction until startWebView creates the web view.
    std::unique_ptr<juce::WebBrowserComponent::Options> pendingOptions;
    bool webViewLost = false;
    // Cleared when the editor goes: the page's calls then no longer reach it.
    std::shared_ptr<bool> editorAlive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebEditor)
};

// The MIME type of a page file by its extension (any case); "application/octet-stream" for others.
juce::String getMimeType (const juce::String& extension);
} // namespace vell
