/*
 * ViewRegistry keeps the native views that JavaScript creates, keyed by the numeric tag JavaScript
 * picks for each. install publishes the view types' metadata and four native functions. Each
 * function checks and converts its arguments on the JavaScript thread, tracks live tags in
 * m_known, and queues the view work on the main queue. On the main queue, mount creates the view,
 * connects its events, adds it to the root view and records it in m_mounted. Events go back
 * through sendEvent, which posts to the runtime and calls m_dispatchViewEvent. Every queued
 * closure holds the registry weakly, so queued work does nothing once the registry is gone.
 */
#include "ViewRegistry.h"

#include "Exception.h"

#include "host/AppDelegate.h"
#include "host/JSString.h"
#include "host/Promise.h"
#include "host/ValueConversion.h"

#include "dispatch/Queue.h"
#include "foundation/Console.h"
#include "foundation/IntegerConversion.h"
#include "ui/Application.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace framework {

namespace {

// Main thread: the view that shows the JavaScript application.
std::shared_ptr<ui::View> rootView()
{
    // The result is null when the application's delegate is not a host::AppDelegate; mount then
    // logs a diagnostic and skips the view.
    auto delegate = std::dynamic_pointer_cast<host::AppDelegate>(ui::Application::shared().delegate());
    return delegate ? delegate->rootView() : nullptr;
}

// Tags key the registry's maps: NaN never equals itself, and a fraction or
// an infinity is no tag JavaScript hands out, so only whole numbers are taken.
ViewRegistry::Tag tagArgument(JSContextRef context, std::span<const JSValueRef> args, size_t index)
{
    // JSValueIsNumber is false for strings, so "3" is refused even though JavaScript would coerce
    // it.
    if (args.size() <= index || !JSValueIsNumber(context, args[index]))
        throw host::JSError("TypeError", "a view tag must be a number");
    double number = JSValueToNumber(context, args[index], nullptr);
    // exactInteger gives nothing for NaN, infinities, fractions and values outside Tag's range.
    // For example, 7.0 becomes 7, while 2.5 fails with "got 2.5".
    auto tag = foundation::exactInteger<ViewRegistry::Tag>(number);
    if (!tag) {
        std::ostringstream text;
        text << "a view tag must be a whole number, got " << number;
        throw host::JSError("TypeError", text.str());
    }
    return *tag;
}

// A missing argument gives a default-constructed Value rather than an error. A failed conversion
// is rethrown as a TypeError so JavaScript can catch it by type.
foundation::Value argument(JSContextRef context, std::span<const JSValueRef> args, size_t index)
{
    if (args.size() <= index)
        return {};
    try {
        return host::fromJS(context, args[index]);
    } catch (const host::ConversionError& error) {
        throw host::JSError("TypeError", error.what());
    }
}

// Undefined or null means no frame, and mount then uses the root's bounds. Negative x or y is
// accepted, but { x: 0, y: 0, width: 10, height: -1 } throws.
std::optional<ui::Rect> frameFrom(const foundation::Value& value)
{
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isObject())
        throw ArgumentError("frame must be an object { x, y, width, height }, got " + value.describe());
    // The slots follow the order of keys, which is the order the Rect is built from below.
    double numbers[4];
    const char* keys[] = { "x", "y", "width", "height" };
    for (int i = 0; i < 4; ++i) {
        const foundation::Value* entry = value.asObject().find(keys[i]);
        if (!entry || !entry->isNumber() || !std::isfinite(entry->asNumber()))
            throw ArgumentError(std::string("frame.") + keys[i] + " must be a finite number");
        numbers[i] = entry->asNumber();
    }
    if (numbers[2] < 0 || numbers[3] < 0)
        throw ArgumentError("frame.width and frame.height must not be negative");
    return ui::Rect { numbers[0], numbers[1], numbers[2], numbers[3] };
}

}

ViewRegistry::ViewRegistry(std::weak_ptr<AppContext> context, std::weak_ptr<host::Runtime> runtime, std::map<std::string, Type> types)
    : m_context(std::move(context))
    , m_runtime(std::move(runtime))
    , m_types(std::move(types))
{
}

// The error lists the known names in the map's sorted order. For example, the types Map and Video
// give "the view types are: Map, Video", and an empty map gives "none".
const ViewRegistry::Type& ViewRegistry::typeNamed(const std::string& name) const
{
    auto it = m_types.find(name);
    if (it == m_types.end()) {
        std::string known;
        for (auto& [typeName, type] : m_types)
            known += (known.empty() ? "" : ", ") + typeName;
        throw ArgumentError("There is no native view type '" + name + "'; the view types are: " + (known.empty() ? "none" : known));
    }
    return it->second;
}

// Every property is checked and prepared before any setter runs, so one unknown name throws and
// nothing is queued. An empty object yields a closure that does nothing.
std::function<void(const std::shared_ptr<ui::View>&)> ViewRegistry::prepareProps(const Type& type, const foundation::Object& props) const
{
    std::vector<std::function<void(const std::shared_ptr<ui::View>&)>> setters;
    for (auto& [name, value] : props) {
        auto& declared = type.definition->props();
        auto it = std::find_if(declared.begin(), declared.end(), [&](auto& p) { return p.name == name; });
        if (it == declared.end())
            throw ArgumentError("The view type " + type.definition->name() + " has no property \"" + name + "\"");
        // The label names the property and type so that errors raised by prepare say where the bad
        // value came from.
        setters.push_back(it->prepare(value, "property \"" + name + "\" of " + type.definition->name()));
    }
    return [setters = std::move(setters)](const std::shared_ptr<ui::View>& view) {
        for (auto& set : setters)
            set(view);
    };
}

// This runs on the JavaScript thread. viewTypes is a snapshot of m_types taken at install time.
void ViewRegistry::install(host::Runtime& runtime, JSObjectRef native)
{
    JSContextRef context = runtime.context();
    foundation::Object types;
    for (auto& [name, type] : m_types) {
        foundation::Array props, functions, events;
        for (auto& p : type.definition->props())
            props.emplace_back(p.name);
        for (auto& f : type.definition->functions())
            functions.emplace_back(f.name);
        for (auto& e : type.definition->events())
            events.emplace_back(e.name);
        types.set(name, foundation::Object { { "module", type.moduleName }, { "props", props }, { "functions", functions }, { "events", events } });
    }
    runtime.setProperty(native, "viewTypes", host::toJS(context, foundation::Value(std::move(types))));

    // weak_from_this is only non-empty when a shared_ptr owns the registry. Otherwise every call
    // below reports that the context is gone.
    std::weak_ptr<ViewRegistry> weak = weak_from_this();
    // Only ArgumentError becomes a TypeError, and its code is kept. Any other exception passes
    // through unchanged.
    auto rethrow = [](auto&& body) -> JSValueRef {
        try {
            return body();
        } catch (const ArgumentError& error) {
            throw host::JSError("TypeError", error.what(), error.code());
        }
    };

    // createView(type, tag, frame, props)
    runtime.setProperty(native, "createView", runtime.makeFunction("createView", [weak, rethrow](JSContextRef context, JSObjectRef, std::span<const JSValueRef> args) -> JSValueRef {
        return rethrow([&]() -> JSValueRef {
            auto self = weak.lock();
            if (!self)
                throw host::JSError("Error", "The app context is gone");
            // A missing type name becomes "", which fails in typeNamed with the list of known
            // types.
            std::string typeName = args.empty() ? "" : host::toUTF8(context, args[0]);
            const Type& type = self->typeNamed(typeName);
            Tag tag = tagArgument(context, args, 1);
            // A tag can be used again only after removeView has erased it from m_known.
            if (self->m_known.count(tag))
                throw ArgumentError("A view with tag " + std::to_string(tag) + " already exists");
            auto frame = frameFrom(argument(context, args, 2));
            foundation::Value props = argument(context, args, 3);
            // A missing or non-object props argument counts as no properties.
            auto apply = self->prepareProps(type, props.isObject() ? props.asObject() : foundation::Object {});
            // The tag is recorded only after every check has passed, so a call that throws leaves
            // no trace. Recording it before the queued mount lets setViewProps and
            // callViewFunction accept the tag right away. Their work is queued behind the mount.
            self->m_known[tag] = &type;
            // type refers into m_types, which lives as long as self, and self is locked before it
            // is used.
            dispatch::mainQueue()->async([weak, tag, &type, frame, apply] {
                auto self = weak.lock();
                if (!self)
                    return;
                // If mount fails (no root, or create throws), m_mounted has no entry. The
                // properties are then skipped even though the tag stays in m_known.
                self->mount(tag, type, frame);
                if (auto view = self->view(tag))
                    apply(view);
            });
            return nullptr;
        });
    }));

    // setViewProps(tag, props)
    runtime.setProperty(native, "setViewProps", runtime.makeFunction("setViewProps", [weak, rethrow](JSContextRef context, JSObjectRef, std::span<const JSValueRef> args) -> JSValueRef {
        return rethrow([&]() -> JSValueRef {
            auto self = weak.lock();
            if (!self)
                throw host::JSError("Error", "The app context is gone");
            Tag tag = tagArgument(context, args, 0);
            auto known = self->m_known.find(tag);
            if (known == self->m_known.end())
                throw host::JSError("Error", "The view has been removed");
            // Unlike createView, this call demands an object.
            foundation::Value props = argument(context, args, 1);
            if (!props.isObject())
                throw ArgumentError("the properties must be an object, got " + props.describe());
            auto apply = self->prepareProps(*known->second, props.asObject());
            dispatch::mainQueue()->async([weak, tag, apply] {
                auto self = weak.lock();
                if (auto view = self ? self->view(tag) : nullptr)
                    apply(view);
            });
            return nullptr;
        });
    }));

    // callViewFunction(tag, name, arguments) -> promise
    runtime.setProperty(native, "callViewFunction", runtime.makeFunction("callViewFunction", [weak, rethrow, &runtime](JSContextRef context, JSObjectRef, std::span<const JSValueRef> args) -> JSValueRef {
        return rethrow([&]() -> JSValueRef {
            auto self = weak.lock();
            if (!self)
                throw host::JSError("Error", "The app context is gone");
            Tag tag = tagArgument(context, args, 0);
            auto known = self->m_known.find(tag);
            if (known == self->m_known.end())
                throw host::JSError("Error", "The view has been removed");
            std::string name = args.size() > 1 ? host::toUTF8(context, args[1]) : "";
            const Type& type = *known->second;
            auto& functions = type.definition->functions();
            auto it = std::find_if(functions.begin(), functions.end(), [&](auto& f) { return f.name == name; });
            if (it == functions.end())
                throw ArgumentError("The view type " + type.definition->name() + " has no function \"" + name + "\"");
            std::string where = type.definition->name() + "." + name;
            // The promise exists before the arguments are prepared so that errors from prepare can
            // settle it. Conversion errors from argument() on the line below still throw.
            auto [jsPromise, completion] = host::Promise::make(runtime);
            completion.setLabel(where);
            Promise promise(completion);
            foundation::Value arguments = argument(context, args, 2);
            std::function<void(const std::shared_ptr<ui::View>&, Promise)> job;
            try {
                job = it->prepare(arguments.isArray() ? arguments.asArray() : foundation::Array {}, where);
            } catch (...) {
                rejectWithCurrentException(promise);
                return jsPromise;
            }
            // The view may have been removed, or never mounted, by the time this runs; the promise
            // is then rejected instead of being left pending.
            dispatch::mainQueue()->async([weak, tag, job, promise] {
                auto self = weak.lock();
                auto view = self ? self->view(tag) : nullptr;
                if (!view) {
                    promise.reject(unexpectedErrorCode, "The view has been removed");
                    return;
                }
                // job is responsible for settling the promise.
                job(view, promise);
            });
            return jsPromise;
        });
    }));

    // removeView(tag)
    runtime.setProperty(native, "removeView", runtime.makeFunction("removeView", [weak](JSContextRef context, JSObjectRef, std::span<const JSValueRef> args) -> JSValueRef {
        // This call is not wrapped in rethrow. A gone registry or an unknown tag makes it a silent
        // no-op, so removing a tag twice does no harm. A non-numeric tag still throws.
        auto self = weak.lock();
        if (!self)
            return nullptr;
        Tag tag = tagArgument(context, args, 0);
        // The tag leaves m_known at once. Later calls on it then fail, and createView may reuse
        // it. If the same tag is created again, that mount is queued after this removal, so the
        // old entry is erased before the new one is inserted.
        if (!self->m_known.erase(tag))
            return nullptr;
        dispatch::mainQueue()->async([weak, tag] {
            auto self = weak.lock();
            if (!self)
                return;
            auto it = self->m_mounted.find(tag);
            if (it == self->m_mounted.end())
                return;
            // Erasing the entry releases the registry's shared_ptr to the view.
            it->second.view->removeFromSuperview();
            self->m_mounted.erase(it);
        });
        return nullptr;
    }));
}

// This runs on the main thread, queued by createView.
void ViewRegistry::mount(Tag tag, const Type& type, std::optional<ui::Rect> frame)
{
    auto root = rootView();
    if (!root) {
        foundation::printDiagnostic("framework: no root view to show the view " + type.definition->name() + " in");
        return;
    }
    std::shared_ptr<ui::View> view;
    try {
        // create gets the weak app context. If it throws, the diagnostic is logged and the view is
        // dropped.
        view = type.definition->create(m_context);
    } catch (...) {
        foundation::printDiagnostic("framework: the view " + type.definition->name() + " failed to start: " + describeCurrentException().second);
        return;
    }
    std::weak_ptr<ViewRegistry> weak = weak_from_this();
    // Each event callback captures the tag and a copy of the event name. It holds the registry
    // weakly, so a view outliving the registry sends nothing.
    for (auto& event : type.definition->events()) {
        event.connect(*view, [weak, tag, name = event.name](const foundation::Object& body) {
            if (auto self = weak.lock())
                self->sendEvent(tag, name, body);
        });
    }
    // Without a frame, the view fills the root's bounds at the time it is mounted.
    view->setFrame(frame.value_or(root->bounds()));
    root->addSubview(view);
    // The entry is stored last, so view(tag) finds a view only once it is wired and on screen.
    m_mounted[tag] = { view, &type };
}

// This returns null for tags that were never mounted, failed to mount, or were removed.
std::shared_ptr<ui::View> ViewRegistry::view(Tag tag) const
{
    auto it = m_mounted.find(tag);
    return it == m_mounted.end() ? nullptr : it->second.view;
}

// Dropping events for unmounted tags stops events from a removed view, which may still be alive
// elsewhere, from reaching JavaScript.
void ViewRegistry::sendEvent(Tag tag, const std::string& eventName, const foundation::Object& body)
{
    // Only a mounted view's events reach JavaScript.
    if (!m_mounted.count(tag))
        return;
    auto runtime = m_runtime.lock();
    if (!runtime)
        return;
    // The event name and body are captured by value, because the closure runs later on the
    // runtime's thread.
    runtime->post([weak = weak_from_this(), tag, eventName, body] {
        auto self = weak.lock();
        auto runtime = self ? self->m_runtime.lock() : nullptr;
        // If m_dispatchViewEvent tests false, the event is dropped.
        if (!runtime || !self->m_dispatchViewEvent)
            return;
        JSContextRef context = runtime->context();
        // The arguments are passed as (tag, eventName, body). The tag travels as a double, which
        // is exact only up to 2^53 in magnitude.
        JSValueRef args[] = {
            JSValueMakeNumber(context, static_cast<double>(tag)),
            JSValueMakeString(context, host::JSString(eventName)),
            host::toJS(context, foundation::Value(body)),
        };
        runtime->call(self->m_dispatchViewEvent.object(), nullptr, args);
    });
}

}
