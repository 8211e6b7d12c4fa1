#pragma once
// Hosts a Metal view in declarative content. The view draws only on
// request: every update hands the renderer the current source, record and
// error callback and asks for exactly one redraw. The coordinator owns the
// renderer for as long as the hosted view lives; the view holds it, as its
// delegate, weakly. Main thread.

#include "Renderer.h"

#include "ui/MetalView.h"
#include "ui/Representable.h"

#include <memory>
#include <string>

template<typename Record>
struct MSLViewWrapper {
    class Coordinator {
    public:
        explicit Coordinator(std::shared_ptr<Renderer<Record>> renderer) : renderer(std::move(renderer)) { }
        std::shared_ptr<Renderer<Record>> renderer;
    };
    using ViewType = ui::MetalView;

    MSLViewWrapper(std::string shader, Record uniforms, RendererErrorCallback onError)
        : shader(std::move(shader))
        , uniforms(uniforms)
        , onError(std::move(onError))
    {
    }

    // Once per hosted view, before makeUIView: a renderer on the default
    // device, holding a copy of the first record.
    std::shared_ptr<Coordinator> makeCoordinator() const;
    // The Metal view, drawing on request only, with the renderer as its
    // delegate and the first compile done. Null when there is no device.
    std::shared_ptr<ui::MetalView> makeUIView(ui::RepresentableContext<Coordinator>& context) const;
    // Callback, source (compiled only when changed), record, one redraw.
    void updateUIView(ui::MetalView& view, ui::RepresentableContext<Coordinator>& context) const;

    std::string shader;
    Record uniforms;
    RendererErrorCallback onError; // empty: none
};

extern template struct MSLViewWrapper<Uniforms>;
