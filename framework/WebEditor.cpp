// The editor window: web view, relays and attachments, navigation rule, window sizing, levels.
#include "WebEditor.h"

#include "EmbeddedWindows.h"
#include "SigpipeGuard.h"
#include "WebViewProcess.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vell
{
namespace
{
constexpr double defaultStageWidth = 1528.0, defaultStageHeight = 1101.0;
constexpr int defaultWindowWidth = 864, minWindowWidth = 648, maxWindowWidth = 1944;
constexpr int levelsIntervalMs = 33;

// The property of the processor's state that keeps the page's window (see rememberWindow).
const juce::Identifier windowStateId ("window");

// Tells the editor once the page has drawn a frame: two animation frames after the document's
// content is there, that content has been painted. Every page but the web view's first, blank one.
constexpr const char* pageDrawnEvent = "vellPageDrawn";
constexpr const char* pageDrawnScript = R"(
if (location.href !== "about:blank")
  addEventListener("DOMContentLoaded", () => requestAnimationFrame(() => requestAnimationFrame(() =>
    window.__JUCE__.backend.emitEvent("vellPageDrawn", {}))));
)";

// A stage at most this many times taller than wide: a huge height from the page then cannot push
// the window's height limits past what an int holds.
constexpr double minAspect = 1.0 / 16.0;

juce::WebBrowserComponent::Options webViewOptions()
{
    using Options = juce::WebBrowserComponent::Options;
    auto options = Options {};
#if JUCE_WINDOWS
    options = options.withBackend (Options::Backend::webview2)
                  .withWinWebView2Options (Options::WinWebView2 {}.withUserDataFolder (
                      juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (webViewDataFolderName)));
#endif
    return options.withNativeIntegrationEnabled()
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withResourceProvider (&WebEditor::serveResource)
        .withUserScript (pageDrawnScript);
}

// "scheme://authority": the authority runs to the first "/", "?" or "#" after the "://".
struct Address
{
    int authorityStart = -1, authorityEnd = -1;
};

Address parseAddress (const juce::String& url)
{
    const int schemeEnd = url.indexOf ("://");
    if (schemeEnd <= 0)
        return {};
    for (int i = 0; i < schemeEnd; ++i)
        if (! (juce::CharacterFunctions::isLetterOrDigit (url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.'))
            return {};
    const int start = schemeEnd + 3;
    int end = start;
    while (end < url.length() && url[end] != '/' && url[end] != '?' && url[end] != '#')
        ++end;
    return { start, end };
}

// What a closed editor leaves of its web view: the browser, and the relays it calls back when it
// is destroyed. Members go in reverse order, so the browser goes first.
struct WebViewRemains
{
    std::vector<std::unique_ptr<juce::WebSliderRelay>> sliderRelays;
    std::vector<std::unique_ptr<juce::WebToggleButtonRelay>> toggleRelays;
    std::vector<std::unique_ptr<juce::WebComboBoxRelay>> comboRelays;
    std::unique_ptr<WebEditor::Browser> browser;

    ~WebViewRemains()
    {
        // Destroying the browser tells its process to quit, which it may no longer be there to read.
        ScopedSigpipeBlock sigpipe;
        browser = nullptr;
    }
};

// Closed editors' web views, destroyed on a later message. On X11, JUCE answers each configure
// event of the embedded page window with an asynchronous call on the embedding object's own
// address; one queued before the editor closed must find that object still there. Messages run in
// the order they were posted, so the message posted when the editor closes comes after every such
// call (none can be queued after it: the page windows were let go). Remains still here when JUCE
// shuts down are destroyed before its windowing system (deleted at shutdown in reverse order of
// creation) rather than with the message queue, after it.
class RetiredWebViews : private juce::DeletedAtShutdown
{
public:
    static void keep (std::unique_ptr<WebViewRemains> remains)
    {
        auto* self = getInstance();
        const auto id = ++self->lastId;
        self->entries.emplace_back (id, std::move (remains));
        // When the post fails (JUCE is shutting down), the remains go at shutdown.
        juce::MessageManager::callAsync ([id]
        {
            if (auto* retired = getInstanceWithoutCreating())
                retired->destroy (id);
        });
    }

    ~RetiredWebViews() override
    {
        entries.clear();
        clearSingletonInstance();
    }

    JUCE_DECLARE_SINGLETON_INLINE (RetiredWebViews, false)

private:
    void destroy (std::uint64_t id)
    {
        // Taken out of the list first: destroying a web view runs JUCE code, which may come back here.
        auto it = std::find_if (entries.begin(), entries.end(), [id] (const auto& e) { return e.first == id; });
        if (it == entries.end())
            return;
        auto remains = std::move (it->second);
        entries.erase (it);
        remains = nullptr;
    }

    std::uint64_t lastId = 0;
    std::vector<std::pair<std::uint64_t, std::unique_ptr<WebViewRemains>>> entries;
};
} // namespace

bool WebEditor::isUnderAddress (const juce::String& url, const juce::String& base)
{
    if (! url.startsWith (base))
        return false;

    // A base without a host would admit every address of its scheme, except a local file base
    // (a page folder on this machine), which has no host to spoof.
    const auto b = parseAddress (base);
    const bool fileBase = base.startsWith ("file:///") && b.authorityEnd == b.authorityStart;
    if (b.authorityEnd <= b.authorityStart && ! fileBase)
        return false;

    // "http://127.0.0.1:5173" must not admit "http://127.0.0.1:5173.evil/" or "…:5173@evil/".
    const auto u = parseAddress (url);
    if (url.substring (u.authorityStart, u.authorityEnd) != base.substring (b.authorityStart, b.authorityEnd))
        return false;

    // Inside a path, "…/ui" admits "…/ui/x" but not "…/ui-other".
    if (url.length() == base.length() || base.endsWithChar ('/') || base.containsAnyOf ("?#")
        || b.authorityEnd == base.length())
        return true;
    const auto next = url[base.length()];
    return next == '/' || next == '?' || next == '#';
}

WebEditor::Browser::Browser (const Options& options, juce::String developmentUrl)
    : juce::WebBrowserComponent (options), devUrl (std::move (developmentUrl))
{
}

WebEditor::Browser::~Browser() = default;

bool WebEditor::Browser::pageAboutToLoad (const juce::String& url)
{
    if (isUnderAddress (url, juce::WebBrowserComponent::getResourceProviderRoot()))
        return true;
    return devUrl.isNotEmpty() && isUnderAddress (url, devUrl);
}

void WebEditor::Browser::paint (juce::Graphics& g)
{
    // JUCE's own fallback here is white.
    g.fillAll (juce::Colour (backdropColour));
}

void WebEditor::Browser::resized()
{
    juce::WebBrowserComponent::resized();
    placeWebView();
}

bool WebEditor::Browser::pageLoadHadNetworkError (const juce::String& errorInfo)
{
    revealPage();
    return juce::WebBrowserComponent::pageLoadHadNetworkError (errorInfo);
}

void WebEditor::Browser::revealPage()
{
    if (std::exchange (revealed, true))
        return;
    placeWebView();
}

void WebEditor::Browser::placeWebView()
{
    // The web view draws only while its window is mapped: moved far outside the editor, it goes on
    // drawing the page at its size, out of sight, where GTK's light window colour and the web
    // view's blank first page are never seen.
    const auto area = getLocalBounds();
    setEmbeddedWindowBounds (*this, revealed ? area : area.withX (-10000));
}

juce::File WebEditor::pageLogFile (const juce::String& pluginName)
{
    // Without a home folder the path would start at the file-system root; then there is no log.
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    if (home == juce::File() || home.isRoot())
        return {};
    return home.getChildFile ("Library/Logs/" + pluginName + "/ui.log");
}

WebEditor::WebEditor (FxProcessor& owner)
    : juce::AudioProcessorEditor (owner),
      fxProcessor (owner),
      devUrl (juce::SystemStats::getEnvironmentVariable ("VELL_UI_URL", {}))
{
    auto options = webViewOptions();
    for (auto& [name, function] : nativeFunctions())
        options = options.withNativeFunction (name, [this, alive = editorAlive, fn = std::move (function)] (
                                                        const juce::Array<juce::var>& args,
                                                        juce::WebBrowserComponent::NativeFunctionCompletion completion)
        {
            // A closed editor's web view lives on a little (see RetiredWebViews); its calls get no answer
            // of substance, and it shows nothing any more.
            if (! *alive)
            {
                completion ({});
                return;
            }
            ScopedSigpipeBlock sigpipe;
            fn (args, std::move (completion));
            if (sigpipe.pipeBroke())
                loseWebView();
        });

    for (auto* p : owner.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (parameter == nullptr)
            continue;
        const auto id = parameter->getParameterID();
        auto* undo = &owner.undoManager;

        if (dynamic_cast<juce::AudioParameterChoice*> (parameter) != nullptr)
        {
            auto& relay = *comboRelays.emplace_back (std::make_unique<juce::WebComboBoxRelay> (id));
            options = options.withOptionsFrom (relay);
            comboAttachments.push_back (std::make_unique<juce::WebComboBoxParameterAttachment> (*parameter, relay, undo));
        }
        else if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
        {
            auto& relay = *toggleRelays.emplace_back (std::make_unique<juce::WebToggleButtonRelay> (id));
            options = options.withOptionsFrom (relay);
            toggleAttachments.push_back (
                std::make_unique<juce::WebToggleButtonParameterAttachment> (*parameter, relay, undo));
        }
        else
        {
            auto& relay = *sliderRelays.emplace_back (std::make_unique<juce::WebSliderRelay> (id));
            options = options.withOptionsFrom (relay);
            sliderAttachments.push_back (std::make_unique<juce::WebSliderParameterAttachment> (*parameter, relay, undo));
        }
    }

    options = options.withEventListener (pageDrawnEvent, [this, alive = editorAlive] (const juce::var&)
    {
        if (*alive && browser != nullptr)
            browser->revealPage();
    });
    pendingOptions = std::make_unique<juce::WebBrowserComponent::Options> (std::move (options));

    setOpaque (true);
    setResizable (true, true);
    setStageSize (defaultStageWidth, defaultStageHeight);
    setWindowWidth (defaultWindowWidth);
    restoreWindow();
    startTimer (levelsIntervalMs);

    // JUCE starts the web view's process and waits for its window while it creates the web view:
    // the host's call that opens the editor returns first, and the window shows the backdrop meanwhile.
    juce::MessageManager::callAsync ([this, alive = editorAlive]
    {
        if (*alive)
            startWebViewWhenShown (0);
    });
}

void WebEditor::startWebViewWhenShown (int tries)
{
    // What is painted into a window that the display does not show yet is lost, and the host may
    // not have its own window up yet. An editor that stays out of sight starts its page anyway.
    constexpr int retryMs = 10, maxTries = 50;
    if (browser != nullptr)
        return;
    if (tries >= maxTries || isWindowViewable (*this))
    {
        startWebView();
        return;
    }
    juce::Timer::callAfterDelay (retryMs, [this, alive = editorAlive, tries]
    {
        if (*alive)
            startWebViewWhenShown (tries + 1);
    });
}

void WebEditor::startWebView()
{
    if (browser != nullptr || pendingOptions == nullptr)
        return;
    const auto options = std::move (pendingOptions);
    showPaintedWindow (*this);

    {
        // When the web view's process fails to start, JUCE still writes to the pipe it would have read.
        ScopedSigpipeBlock sigpipe;
        browser = std::make_unique<Browser> (*options, devUrl);
        addAndMakeVisible (*browser);
        resized();
        browser->goToURL (devUrl.isNotEmpty() ? devUrl : juce::WebBrowserComponent::getResourceProviderRoot());
        if (sigpipe.pipeBroke())
            loseWebView();
    }

    // Helpers of earlier opens, from before the web view had a folder of its own, left theirs behind
    // (and a host that crashed with an older module may leave more).
    removeStaleHelperFolders();
}

WebEditor::~WebEditor()
{
    stopTimer();
    *editorAlive = false;

    // The attachments leave their parameters and relays now, while the processor is certainly there.
    comboAttachments.clear();
    toggleAttachments.clear();
    sliderAttachments.clear();

    if (browser == nullptr)
        return;

    // The web view goes later, on the message thread (see RetiredWebViews), with the relays it
    // calls back when it is destroyed. Hidden, it sends the page nothing more.
    releaseEmbeddedWindows (*browser);
    removeChildComponent (browser.get());
    browser->setVisible (false);
    auto remains = std::make_unique<WebViewRemains>();
    remains->sliderRelays = std::move (sliderRelays);
    remains->toggleRelays = std::move (toggleRelays);
    remains->comboRelays = std::move (comboRelays);
    remains->browser = std::move (browser);
    RetiredWebViews::keep (std::move (remains));
}

void WebEditor::loseWebView()
{
    // Every event for the page goes through emitEventIfBrowserIsVisible: once hidden, the browser
    // writes nothing more to the process that is gone.
    if (webViewLost)
        return;
    webViewLost = true;
    if (browser != nullptr)
        browser->setVisible (false);
    repaint();
}

void WebEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (backdropColour));
    if (! webViewLost)
        return;
    g.setColour (juce::Colours::lightgrey);
    g.setFont (juce::FontOptions (16.0f));
    g.drawFittedText ("The editor could not be shown: its web view is not running.", getLocalBounds().reduced (24),
                      juce::Justification::centred, 3);
}

void WebEditor::resized()
{
    if (browser != nullptr)
        browser->setBounds (getLocalBounds());
}

void WebEditor::setStageSize (double width, double height)
{
    // The page never sends a stage that is not a positive, finite size; such a call changes nothing.
    const double ratio = width / std::max (height, 1.0);
    if (! (std::isfinite (ratio) && ratio > 0.0))
        return;

    // Setting the limits constrains the current bounds with the old aspect, which would shrink a
    // window at its largest width when the stage gets shorter; the window keeps the width it had.
    const int width0 = getWidth();
    aspect = std::max (ratio, minAspect);
    stageWidth = width;
    stageHeight = std::max (height, 1.0);
    setResizeLimits (minWindowWidth, juce::roundToInt (minWindowWidth / aspect), maxWindowWidth,
                     juce::roundToInt (maxWindowWidth / aspect));
    applyWidth (width0 > 0 ? width0 : defaultWindowWidth);
}

void WebEditor::setWindowWidth (int width)
{
    requestedWidth = width;
    applyWidth (width);
}

void WebEditor::applyWidth (int width)
{
    const int w = juce::jlimit (minWindowWidth, maxWindowWidth, width);
    const int h = juce::roundToInt (w / aspect);
    setSize (w, h);
    // A host checks the window's size against the constrainer's ratio (JUCE's plug-in side answers
    // it), and 1080 x 994 is not 1080 wide at the stage's 1.0860: at the window's own, rounded
    // ratio the size the page chose comes back unchanged instead of a pixel narrower.
    getConstrainer()->setFixedAspectRatio (static_cast<double> (w) / std::max (h, 1));
}

void WebEditor::rememberWindow()
{
    auto* window = new juce::DynamicObject();
    window->setProperty ("stage", juce::Array<juce::var> { stageWidth, stageHeight });
    window->setProperty ("width", requestedWidth);
    fxProcessor.setStateProperty (windowStateId, juce::JSON::toString (juce::var (window), true));
}

void WebEditor::restoreWindow()
{
    // What a state holds here goes through the same sizing as the page's own calls; anything else
    // (an older state has nothing) leaves the window as it is.
    const auto isNumber = [] (const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble(); };
    const auto window = juce::JSON::parse (fxProcessor.getStateProperty (windowStateId).toString());
    if (const auto* stage = window["stage"].getArray(); stage != nullptr && stage->size() == 2
                                                         && isNumber ((*stage)[0]) && isNumber ((*stage)[1]))
        setStageSize (static_cast<double> ((*stage)[0]), static_cast<double> ((*stage)[1]));
    if (const auto width = window["width"]; isNumber (width))
        setWindowWidth (static_cast<int> (juce::jlimit (-1.0e9, 1.0e9, static_cast<double> (width))));
}

juce::var WebEditor::takeLevels()
{
    auto* levels = new juce::DynamicObject();
    levels->setProperty ("in", static_cast<double> (fxProcessor.inputPeak.exchange (0.0f)));
    levels->setProperty ("out", static_cast<double> (fxProcessor.outputPeak.exchange (0.0f)));
    levels->setProperty ("canUndo", fxProcessor.canUndo());
    levels->setProperty ("canRedo", fxProcessor.canRedo());
    levels->setProperty ("preset", fxProcessor.presetSerial.load());
    fxProcessor.addLevelFields (*levels);
    return juce::var (levels);
}

void WebEditor::timerCallback()
{
    const auto levels = takeLevels();
    if (browser == nullptr)
        return;
    ScopedSigpipeBlock sigpipe;
    browser->emitEventIfBrowserIsVisible ("levels", levels);
    if (sigpipe.pipeBroke())
        loseWebView();
}
} // namespace vell
