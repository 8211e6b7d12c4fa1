#pragma once
// The native views that JavaScript made of the modules' view types, by the
// tag JavaScript gave each. JavaScript's calls convert their values on the
// JavaScript thread and queue the rest on the main queue, in call order, so
// a view exists before its first property arrives and is gone after remove.

#include "ViewDefinition.h"

#include "host/Runtime.h"

#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <string>

namespace framework {

class AppContext;
class Module;

class ViewRegistry : public std::enable_shared_from_this<ViewRegistry> {
public:
    // A view's tag: a whole number JavaScript gave it.
    using Tag = int64_t;

    struct Type {
        std::string moduleName;
        const ViewDefinition* definition; // owned by the app context, which outlives the registry's use of it
        std::shared_ptr<Module> module;   // kept alive while its views are
    };

    ViewRegistry(std::weak_ptr<AppContext> context, std::weak_ptr<host::Runtime> runtime, std::map<std::string, Type> types);

    // JS thread: adds `viewTypes`, `createView`, `setViewProps`,
    // `callViewFunction` and `removeView` to the framework's native object.
    void install(host::Runtime& runtime, JSObjectRef native);
    // JS thread: where view events go (the framework script's entry point).
    void setDispatchViewEvent(host::Protected function) { m_dispatchViewEvent = std::move(function); }
    void abandon() { m_dispatchViewEvent.abandon(); }

    // Main thread: the view JavaScript knows by `tag`, while it is mounted.
    std::shared_ptr<ui::View> view(Tag tag) const;

private:
    struct Mounted {
        std::shared_ptr<ui::View> view;
        const Type* type;
    };
    const Type& typeNamed(const std::string& name) const;
    std::function<void(const std::shared_ptr<ui::View>&)> prepareProps(const Type& type, const foundation::Object& props) const;
    void mount(Tag tag, const Type& type, std::optional<ui::Rect> frame);
    void sendEvent(Tag tag, const std::string& eventName, const foundation::Object& body);

    std::weak_ptr<AppContext> m_context;
    std::weak_ptr<host::Runtime> m_runtime;
    std::map<std::string, Type> m_types;
    std::map<Tag, Mounted> m_mounted; // main thread
    std::map<Tag, const Type*> m_known; // JS thread: tags JavaScript created and has not removed
    host::Protected m_dispatchViewEvent; // JS thread
};

}
