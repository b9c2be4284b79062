// The functions the page calls, the presets object they answer with, and the page log.
#include "RevealFolder.h"
#include "WebEditor.h"

#include <cmath>

namespace vell
{
namespace
{
using Arguments = juce::Array<juce::var>;
using NativeFunction = juce::WebBrowserComponent::NativeFunction;
using Completion = juce::WebBrowserComponent::NativeFunctionCompletion;

// Argument i, or an empty var when the page sent fewer.
juce::var argument (const Arguments& args, int i)
{
    return juce::isPositiveAndBelow (i, args.size()) ? args.getReference (i) : juce::var();
}

juce::String text (const Arguments& args, int i)
{
    const auto v = argument (args, i);
    return v.isVoid() || v.isUndefined() ? juce::String() : v.toString();
}

double number (const Arguments& args, int i)
{
    return static_cast<double> (argument (args, i));
}

// Every function answers exactly once, also when the framework call it makes throws: an exception
// must not leave the page's promise pending or unwind into the host's event loop.
template <typename Body>
NativeFunction answering (Body body)
{
    return [body] (const Arguments& args, Completion completion)
    {
        juce::var result;
        try
        {
            result = body (args);
        }
        catch (...)
        {
            result = juce::var();
        }
        completion (result);
    };
}

// The page's text as one line: local time with milliseconds and UTC offset, a space, the text.
// appendText writes every line feed as CR LF and leaves an existing CR LF as it is.
void appendLogLine (const juce::File& logFile, const juce::String& message)
{
    if (logFile == juce::File())
        return;
    logFile.getParentDirectory().createDirectory();
    logFile.appendText (juce::Time::getCurrentTime().toISO8601 (true) + " " + message + "\n", false, false, "\r\n");
}
} // namespace

juce::var WebEditor::presetList() const
{
    auto& fx = fxProcessor;
    juce::Array<juce::var> factory, user, keep;
    for (const auto& preset : fx.factoryPresets)
        factory.add (fx.presetToVar (preset));
    for (const auto& preset : fx.getUserPresets())
        user.add (fx.presetToVar (preset));
    for (const auto& id : fx.keepIds)
        keep.add (id);

    auto* current = new juce::DynamicObject();
    current->setProperty ("kind", fx.getPresetKind());
    current->setProperty ("name", fx.getPresetName());

    auto* list = new juce::DynamicObject();
    list->setProperty ("factory", factory);
    list->setProperty ("user", user);
    list->setProperty ("current", juce::var (current));
    list->setProperty ("keep", keep);
    list->setProperty ("version", JucePlugin_VersionString);
    return juce::var (list);
}

WebEditor::NativeFunctionList WebEditor::nativeFunctions() const
{
    // The editor outlives the web view that calls these, so they may hold a pointer to it.
    auto* editor = const_cast<WebEditor*> (this);
    const auto bound = [editor] (auto body)
    {
        return answering ([editor, body] (const Arguments& args) { return body (*editor, editor->fxProcessor, args); });
    };
    const juce::Identifier ui ("ui");
    const auto logFile = pageLogFile (fxProcessor.getName());

    NativeFunctionList functions;
    const auto add = [&] (const char* name, NativeFunction function) { functions.emplace_back (name, std::move (function)); };

    add ("defaults", bound ([] (WebEditor&, FxProcessor& fx, const Arguments&) {
             auto* defaults = new juce::DynamicObject();
             for (auto* p : fx.getParameters())
                 if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p))
                     defaults->setProperty (parameter->getParameterID(), static_cast<double> (parameter->getDefaultValue()));
             return juce::var (defaults);
         }));
    add ("undo", bound ([] (WebEditor&, FxProcessor& fx, const Arguments&) {
             fx.undoRedo (false);
             return juce::var();
         }));
    add ("redo", bound ([] (WebEditor&, FxProcessor& fx, const Arguments&) {
             fx.undoRedo (true);
             return juce::var();
         }));
    add ("getUiState", bound ([ui] (WebEditor&, FxProcessor& fx, const Arguments&) {
             return juce::var (fx.getStateProperty (ui).toString());
         }));
    add ("setUiState", bound ([ui] (WebEditor&, FxProcessor& fx, const Arguments& args) {
             fx.setStateProperty (ui, text (args, 0));
             return juce::var();
         }));
    add ("setStageSize", bound ([] (WebEditor& e, FxProcessor&, const Arguments& args) {
             e.setStageSize (number (args, 0), number (args, 1));
             e.rememberWindow();
             return juce::var();
         }));
    add ("setWindowWidth", bound ([] (WebEditor& e, FxProcessor&, const Arguments& args) {
             // Limited before the conversion: a huge or NaN width has no int value.
             const double width = number (args, 0);
             e.setWindowWidth (std::isnan (width) ? 0 : static_cast<int> (juce::jlimit (-1.0e9, 1.0e9, width)));
             e.rememberWindow();
             return juce::var();
         }));
    add ("presets", bound ([] (WebEditor& e, FxProcessor&, const Arguments&) { return e.presetList(); }));
    add ("loadPreset", bound ([] (WebEditor& e, FxProcessor& fx, const Arguments& args) {
             fx.loadPreset (text (args, 0), text (args, 1));
             return e.presetList();
         }));
    add ("savePreset", bound ([] (WebEditor& e, FxProcessor& fx, const Arguments& args) {
             const auto saved = fx.savePreset (text (args, 0));
             auto list = e.presetList();
             list.getDynamicObject()->setProperty ("saved", saved);
             return list;
         }));
    add ("deletePreset", bound ([] (WebEditor& e, FxProcessor& fx, const Arguments& args) {
             fx.deletePreset (text (args, 0));
             return e.presetList();
         }));
    add ("revealPresets", bound ([] (WebEditor&, FxProcessor& fx, const Arguments&) {
             // No music folder means no preset folder: nothing to create or show.
             const auto folder = fx.getUserPresetFolder();
             if (folder != juce::File())
             {
                 folder.createDirectory();
                 revealFolder (folder);
             }
             return juce::var();
         }));
    add ("applyValues", bound ([] (WebEditor&, FxProcessor& fx, const Arguments& args) {
             const auto values = argument (args, 0);
             if (auto* object = values.getDynamicObject())
                 fx.applyPageValues (object->getProperties());
             return juce::var();
         }));
    add ("vellLog", answering ([logFile] (const Arguments& args) {
             appendLogLine (logFile, text (args, 0));
             return juce::var();
         }));
    return functions;
}
} // namespace vell
