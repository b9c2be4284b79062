// The product page as the module ships it, in JUCE's real web view (WebKitGTK under a virtual
// display) on the real plug-in: the compiled-in page with the relays of all fourteen parameters.
// The test works the page's controls as a pointer or a key would (DOM events dispatched into the
// page) and reads the processor; it moves the processor as a host does and reads the page.
#include "framework/WebEditor.h"
#include "support/EditorOnDesktop.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
using testsupport::onMessageThread;

// Generous: a loaded two-core machine may take many seconds to start a web view.
bool eventually (const std::function<bool()>& condition)
{
    return testsupport::eventually (condition, std::chrono::seconds (90));
}

juce::String quoted (const juce::String& text) { return juce::JSON::toString (text); }

class ProductPage : public testing::Test
{
protected:
    void SetUp() override
    {
        onMessageThread ([this]
        {
            fx.reset (dynamic_cast<vell::FxProcessor*> (createPluginFilter()));
            editor.reset (dynamic_cast<vell::WebEditor*> (fx->createEditor()));
            editor->addToDesktop (0);
            editor->setVisible (true);
            return true;
        });
        // The page is up once it has faded in; the runtime module is then reached from here.
        ASSERT_TRUE (pageHolds ("document.body.classList.contains('loaded')")) << log();
        evaluate ("void import('./vell/vell.js').then((m) => { window.vellUnderTest = m; })");
        ASSERT_TRUE (pageHolds ("window.vellUnderTest !== undefined"));
    }

    void TearDown() override
    {
        testsupport::takeOffTheDesktop (*editor);
        onMessageThread ([this]
        {
            editor = nullptr;
            fx = nullptr;
            return true;
        });
    }

    // The value of a JavaScript expression (JUCE carries it back as JSON); void before the editor
    // has started its web view, and when the page answered with an error or did not answer in
    // time (the test has then failed).
    juce::var evaluate (const juce::String& expression)
    {
        // Written and read on the message thread only.
        auto answer = std::make_shared<std::optional<juce::var>>();
        onMessageThread ([this, answer, expression]
        {
            auto* browser = editor->getBrowser();
            if (browser == nullptr)
            {
                *answer = juce::var();
                return true;
            }
            browser->evaluateJavascript ("(() => " + expression + ")() ?? null",
                [answer, expression] (juce::WebBrowserComponent::EvaluationResult result)
                {
                    if (const auto* value = result.getResult())
                        *answer = *value;
                    else
                    {
                        ADD_FAILURE() << expression << ": " << result.getError()->message;
                        *answer = juce::var();
                    }
                });
            return true;
        });
        if (! eventually ([answer] { return onMessageThread ([answer] { return answer->has_value(); }); }))
        {
            ADD_FAILURE() << "the page did not answer " << expression;
            return {};
        }
        return onMessageThread ([answer] { return **answer; });
    }

    // Waits until the condition holds in the page; a condition that throws (the page not yet
    // built) counts as not holding.
    bool pageHolds (const juce::String& condition)
    {
        return eventually ([this, condition]
        {
            return static_cast<bool> (evaluate ("{ try { return !!(" + condition + "); } catch (e) { return false; } }"));
        });
    }

    bool processorHolds (const std::function<bool()>& condition)
    {
        return eventually ([&condition] { return onMessageThread (condition); });
    }

    // An element's attribute, or void when there is no such element.
    juce::var attribute (const juce::String& selector, const juce::String& name)
    {
        return evaluate ("document.querySelector(" + quoted (selector) + ")?.getAttribute(" + quoted (name) + ")");
    }

    // Dispatches DOM events at the element as a pointer or key would cause them.
    testing::AssertionResult dispatch (const juce::String& selector, const juce::String& events)
    {
        const auto done = evaluate ("{ const el = document.querySelector(" + quoted (selector) + "); if (!el) return false;"
                                    " const r = el.getBoundingClientRect(), x = r.left + r.width / 2, y = r.top + r.height / 2;"
                                    " const scale = window.vellUnderTest.stageScale();"
                                    " const pointer = (type, dx, dy, buttons) => el.dispatchEvent(new PointerEvent(type, { bubbles: true,"
                                    "   pointerId: 1, pointerType: 'mouse', isPrimary: true, button: 0, buttons,"
                                    "   clientX: x + dx * scale, clientY: y + dy * scale }));"
                                    " " + events + "; return true; }");
        if (static_cast<bool> (done))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "no element " << selector;
    }

    float real (const char* id)
    {
        return onMessageThread ([this, id]
        {
            auto* p = fx->valueTreeState.getParameter (id);
            return p->convertFrom0to1 (p->getValue());
        });
    }

    // The page log, which holds the page's own errors.
    juce::String log() const
    {
        return vell::WebEditor::pageLogFile ("Brindlow").loadFileAsString();
    }

    testsupport::TempHome home;
    std::unique_ptr<vell::FxProcessor> fx;
    std::unique_ptr<vell::WebEditor> editor;
};

TEST_F (ProductPage, EveryParameterHasItsRelayAndThePagesMirrorMatchesIt)
{
    // The page sees each parameter through the relay JUCE built for it, with the processor's
    // name, range or choices and value. The page's parameter mirror, which stands in for the
    // plug-in when the page runs in a plain browser, must describe the same parameters.
    ASSERT_TRUE (pageHolds ("[...__JUCE__.initialisationData.__juce__sliders, ...__JUCE__.initialisationData.__juce__toggles,"
                            " ...__JUCE__.initialisationData.__juce__comboBoxes].every((id) => window.vellUnderTest.param(id).known)"));
    const auto seen = evaluate ("{ const d = __JUCE__.initialisationData, m = window.VELL_PARAMS;"
                                " return [...d.__juce__sliders, ...d.__juce__toggles, ...d.__juce__comboBoxes].map((id) => {"
                                "   const p = window.vellUnderTest.param(id);"
                                "   const mirror = (p.kind === 'slider' ? m.sliders : p.kind === 'toggle' ? m.toggles : m.combos)[id] ?? null;"
                                "   return { id, kind: p.kind, props: p.props, value: p.value(), mirror }; }); }");
    ASSERT_TRUE (seen.isArray()) << juce::JSON::toString (seen);
    ASSERT_EQ (seen.size(), fx->getParameters().size()) << juce::JSON::toString (seen);

    for (auto* parameter : fx->getParameters())
    {
        auto& p = dynamic_cast<juce::RangedAudioParameter&> (*parameter);
        const auto id = p.getParameterID();
        SCOPED_TRACE (id);
        juce::var relay;
        for (const auto& entry : *seen.getArray())
            if (entry["id"].toString() == id)
                relay = entry;
        ASSERT_TRUE (relay.isObject()) << "no relay";

        const auto& props = relay["props"];
        const auto& mirror = relay["mirror"];
        ASSERT_TRUE (mirror.isObject()) << "the mirror lacks it (as a " << relay["kind"].toString() << ")";
        EXPECT_EQ (props["name"].toString(), p.getName (100));
        EXPECT_EQ (mirror["name"].toString(), p.getName (100));
        const float def = p.convertFrom0to1 (p.getDefaultValue());

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&p))
        {
            EXPECT_EQ (relay["kind"].toString(), "choice");
            juce::StringArray relayChoices, mirrorChoices;
            for (const auto& c : *props["choices"].getArray())
                relayChoices.add (c.toString());
            for (const auto& c : *mirror["choices"].getArray())
                mirrorChoices.add (c.toString());
            EXPECT_EQ (relayChoices, choice->choices);
            EXPECT_EQ (mirrorChoices, choice->choices);
            EXPECT_EQ (static_cast<int> (relay["value"]), choice->getIndex());
            EXPECT_EQ (static_cast<int> (mirror["def"]), juce::roundToInt (def));
        }
        else if (dynamic_cast<juce::AudioParameterBool*> (&p) != nullptr)
        {
            EXPECT_EQ (relay["kind"].toString(), "toggle");
            EXPECT_EQ (static_cast<bool> (relay["value"]), p.getValue() > 0.5f);
            EXPECT_EQ (static_cast<bool> (mirror["def"]), def > 0.5f);
        }
        else
        {
            EXPECT_EQ (relay["kind"].toString(), "slider");
            const auto& range = p.getNormalisableRange();
            EXPECT_EQ (static_cast<double> (props["start"]), range.start);
            EXPECT_EQ (static_cast<double> (props["end"]), range.end);
            EXPECT_EQ (static_cast<double> (mirror["start"]), range.start);
            EXPECT_EQ (static_cast<double> (mirror["end"]), range.end);
            EXPECT_EQ (props["label"].toString(), p.getLabel());
            EXPECT_EQ (mirror["label"].toString(), p.getLabel());
            EXPECT_EQ (static_cast<double> (mirror["skew"]), static_cast<double> (props["skew"]));
            EXPECT_NEAR (static_cast<double> (mirror["def"]), def, 1.0e-4 * std::max (1.0f, std::abs (def)));
            EXPECT_NEAR (static_cast<double> (relay["value"]), p.convertFrom0to1 (p.getValue()), 1.0e-4 * std::max (1.0f, std::abs (def)));
        }
    }
}

TEST_F (ProductPage, ThePagesControlsMoveTheProcessorsParameters)
{
    // Open the drawer, whose controls are worked below.
    ASSERT_TRUE (dispatch ("#more", "el.click()"));
    ASSERT_TRUE (pageHolds ("document.body.classList.contains('drawer-open')"));

    // A knob drag: 64 stage pixels right and 16 up is a quarter of the range (320 for the whole),
    // 3.0 to 5.5, as one gesture and so one undo step.
    ASSERT_FLOAT_EQ (real ("drive"), 3.0f);
    ASSERT_TRUE (dispatch ("[role=slider][aria-label=Drive]",
                           "pointer('pointerdown', 0, 0, 1); pointer('pointermove', 32, -8, 1);"
                           " pointer('pointermove', 64, -16, 1); pointer('pointerup', 64, -16, 0)"));
    EXPECT_TRUE (processorHolds ([this] { return std::abs (real ("drive") - 5.5f) < 0.051f; })) << real ("drive");
    // Undone in one step: every move of the drag went into the one gesture.
    onMessageThread ([this] { fx->undoRedo (false); return true; });
    EXPECT_FLOAT_EQ (real ("drive"), 3.0f);

    // A press on the style selector without moving steps to the next style.
    ASSERT_TRUE (dispatch (".style-hit", "pointer('pointerdown', 0, 0, 1); pointer('pointerup', 0, 0, 0)"));
    EXPECT_TRUE (processorHolds ([this] { return real ("style") == 1.0f; })) << real ("style");

    // A bat toggle, the power button (the framework's "bypass") and the quality slide's click,
    // which steps 4x to 8x.
    struct Case { const char* selector; const char* id; float from; float to; };
    const Case cases[] = {
        { "[role=switch][aria-label=Thump]", "thump", 0.0f, 1.0f },
        { "[role=switch][aria-label='Auto Gain']", "autogain", 1.0f, 0.0f },
        { "[role=switch][aria-label=Power]", "bypass", 0.0f, 1.0f },
        { "[role=slider][aria-label=Quality]", "quality", 1.0f, 2.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        EXPECT_EQ (real (c.id), c.from);
        ASSERT_TRUE (dispatch (c.selector, "el.click()"));
        EXPECT_TRUE (processorHolds ([this, &c] { return real (c.id) == c.to; })) << real (c.id);
    }
}

TEST_F (ProductPage, APresetChosenInTheTopRailLoadsIntoTheProcessorAndThePageFollows)
{
    ASSERT_TRUE (dispatch ("#topbar .display .name", "el.click()"));
    ASSERT_TRUE (pageHolds ("[...document.querySelectorAll('.preset-list .item')].some((b) => b.textContent === 'Warm Mic')"));
    ASSERT_TRUE (static_cast<bool> (evaluate ("{ const b = [...document.querySelectorAll('.preset-list .item')]"
                                              ".find((b) => b.textContent === 'Warm Mic'); b?.click(); return !!b; }")));

    EXPECT_TRUE (processorHolds ([this] { return fx->getPresetName() == "Warm Mic"; })) << fx->getPresetName();
    EXPECT_EQ (fx->getPresetKind(), "factory");
    EXPECT_EQ (fx->getCurrentProgram(), fx->indexOfFactoryPreset ("Warm Mic"));
    EXPECT_EQ (real ("style"), 1.0f);
    EXPECT_NEAR (real ("lowcut"), 80.0f, 0.01f);
    EXPECT_NEAR (real ("highcut"), 15000.0f, 0.5f);
    EXPECT_FLOAT_EQ (real ("tone"), -1.0f);

    // The page shows what the processor now holds: the rail's name, the selector's style.
    EXPECT_TRUE (pageHolds ("document.querySelector('#topbar .display .title').textContent === 'Warm Mic'"));
    EXPECT_TRUE (pageHolds ("document.querySelector('.style-hit').getAttribute('aria-valuetext') === 'Tube'"));
}

TEST_F (ProductPage, HostChangesMoveThePage)
{
    // From the test's thread, as a host's automation arrives on a thread of its own.
    struct Case { const char* id; float value; const char* selector; const char* attribute; const char* shown; };
    const Case cases[] = {
        { "drive", 7.0f, "[role=slider][aria-label=Drive]", "aria-valuetext", "7.0" },
        { "mix", 0.4f, "[role=slider][aria-label=Mix]", "aria-valuetext", "40%" },
        { "highcut", 8000.0f, "[role=slider][aria-label='High Cut']", "aria-valuetext", "8.00 kHz" },
        { "style", 4.0f, ".style-hit", "aria-valuetext", "Pentode" },
        { "quality", 0.0f, "[role=slider][aria-label=Quality]", "aria-valuetext", "2x" },
        { "steep", 1.0f, "[role=switch][aria-label=Steep]", "aria-checked", "true" },
        { "bypass", 1.0f, "[role=switch][aria-label=Power]", "aria-checked", "false" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* p = fx->valueTreeState.getParameter (c.id);
        p->setValueNotifyingHost (p->convertTo0to1 (c.value));
        EXPECT_TRUE (eventually ([&] { return attribute (c.selector, c.attribute).toString() == c.shown; }))
            << attribute (c.selector, c.attribute).toString();
    }
    EXPECT_TRUE (pageHolds ("document.body.classList.contains('bypassed')"));
}
} // namespace
