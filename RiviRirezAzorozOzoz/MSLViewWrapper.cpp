#include "MSLViewWrapper.h"

#include "gpu/Device.h"
#include "ui/Color.h"

template<typename Record>
auto MSLViewWrapper<Record>::makeCoordinator() const -> std::shared_ptr<Coordinator>
{
    auto device = gpu::createSystemDefaultDevice();
    return std::make_shared<Coordinator>(std::make_shared<Renderer<Record>>(device, uniforms));
}

template<typename Record>
std::shared_ptr<ui::MetalView> MSLViewWrapper<Record>::makeUIView(ui::RepresentableContext<Coordinator>& context) const
{
    auto device = gpu::createSystemDefaultDevice();
    // Without a device there is nothing to draw into; the content shows
    // what lies below it.
    if (!device)
        return nullptr;
    // Only the initial frame: layout gives the view the space of its content.
    auto view = std::make_shared<ui::MetalView>(ui::Rect { 0, 0, 1024, 768 }, device);
    view->setEnableSetNeedsDisplay(true);
    view->setPaused(true);
    auto& renderer = context.coordinator->renderer;
    view->setDelegate(renderer);
    view->setBackgroundColor(ui::Color::clear());
    // The callback comes first so that the first compile already reports to it.
    renderer->onError = onError;
    renderer->setShader(shader);
    return view;
}

template<typename Record>
void MSLViewWrapper<Record>::updateUIView(ui::MetalView& view, ui::RepresentableContext<Coordinator>& context) const
{
    auto& renderer = context.coordinator->renderer;
    renderer->onError = onError;
    renderer->setShader(shader);
    renderer->uniforms = uniforms;
    view.setNeedsDisplay();
}

template struct MSLViewWrapper<Uniforms>;
