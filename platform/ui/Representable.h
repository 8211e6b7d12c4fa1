#pragma once
// Hosting a view of one's own inside declarative content. A representable
// is a value with
//   using ViewType = ...;     // a ui::View subclass
//   using Coordinator = ...;  // any class
//   std::shared_ptr<Coordinator> makeCoordinator() const;
//   std::shared_ptr<ViewType> makeUIView(RepresentableContext<Coordinator>&) const;
//   void updateUIView(ViewType&, RepresentableContext<Coordinator>&) const;
// For each place in the content where it appears, the framework makes one
// coordinator, then the view, and calls `updateUIView` with every render
// (the first included); the view and coordinator go when that place goes.
// Main thread.

#include "View.h"

#include <concepts>
#include <functional>
#include <memory>
#include <typeindex>

namespace ui {

template<typename Coordinator>
struct RepresentableContext {
    std::shared_ptr<Coordinator> coordinator;
};

template<typename R>
concept ViewRepresentable = requires(const R& r, RepresentableContext<typename R::Coordinator>& context, typename R::ViewType& view) {
    requires std::derived_from<typename R::ViewType, View>;
    { r.makeCoordinator() } -> std::convertible_to<std::shared_ptr<typename R::Coordinator>>;
    { r.makeUIView(context) } -> std::convertible_to<std::shared_ptr<typename R::ViewType>>;
    r.updateUIView(view, context);
};

namespace detail {

struct RepresentablePayload {
    std::type_index type = typeid(void);
    std::function<std::shared_ptr<void>()> makeCoordinator;
    std::function<std::shared_ptr<View>(const std::shared_ptr<void>& coordinator)> makeView;
    std::function<void(View& view, const std::shared_ptr<void>& coordinator)> updateView;
};

template<ViewRepresentable R>
RepresentablePayload makeRepresentablePayload(R representable)
{
    using C = typename R::Coordinator;
    using V = typename R::ViewType;
    auto value = std::make_shared<const R>(std::move(representable));
    RepresentablePayload p;
    p.type = typeid(R);
    p.makeCoordinator = [value]() -> std::shared_ptr<void> { return value->makeCoordinator(); };
    p.makeView = [value](const std::shared_ptr<void>& coordinator) -> std::shared_ptr<View> {
        RepresentableContext<C> context { std::static_pointer_cast<C>(coordinator) };
        return value->makeUIView(context);
    };
    p.updateView = [value](View& view, const std::shared_ptr<void>& coordinator) {
        RepresentableContext<C> context { std::static_pointer_cast<C>(coordinator) };
        value->updateUIView(static_cast<V&>(view), context);
    };
    return p;
}

}

}
