#include "RiviRirezAzorozOzoz.h"

#include "dispatch/Queue.h"
#include "ui/Color.h"
#include "ui/TimerPublisher.h"

RiviRirezAzorozOzoz::RiviRirezAzorozOzoz(std::weak_ptr<framework::AppContext> appContext)
    : ModuleViewBase(std::move(appContext))
    , onError(std::make_shared<ViewEventDispatcher>())
    , uniformsModel(std::make_shared<UniformsModel>())
    , contentView(makeContent(uniformsModel))
{
    // The hook holds the dispatcher, not the view: the view owns the model,
    // and a hook holding the view would keep it alive forever.
    uniformsModel->onError = [dispatcher = onError](const foundation::Object& body) { (*dispatcher)(body); };
    addSubview(contentView->view());
}

std::shared_ptr<ui::HostingController> RiviRirezAzorozOzoz::makeContent(const std::shared_ptr<UniformsModel>& model)
{
    // 60 Hz on the main run loop, also while it tracks a touch; it runs
    // from the content's first subscription to its last.
    auto timer = ui::TimerPublisher::make({ 1.0 / 60.0, std::nullopt, true })->autoconnect();
    auto controller = ui::makeHostingController(ShaderView { ui::ObservedObject<UniformsModel>(model), timer });
    controller->view()->setBackgroundColor(ui::Color::clear());
    return controller;
}

void RiviRirezAzorozOzoz::layoutSubviews()
{
    contentView->view()->setFrame(bounds());
}

void RiviRirezAzorozOzoz::onMainQueue(std::function<void(RiviRirezAzorozOzoz&)> change)
{
    auto self = std::static_pointer_cast<RiviRirezAzorozOzoz>(shared_from_this());
    dispatch::mainQueue()->async([self = std::move(self), change = std::move(change)] { change(*self); });
}

void RiviRirezAzorozOzoz::setUniforms(Uniforms uniforms)
{
    onMainQueue([uniforms](RiviRirezAzorozOzoz& view) { view.uniformsModel->pendingUniforms = uniforms; });
}

void RiviRirezAzorozOzoz::setShader(std::string source)
{
    onMainQueue([source = std::move(source)](RiviRirezAzorozOzoz& view) { view.uniformsModel->shader = source; });
}

void RiviRirezAzorozOzoz::setPaused(bool paused)
{
    onMainQueue([paused](RiviRirezAzorozOzoz& view) { view.uniformsModel->isPaused = paused; });
}

void RiviRirezAzorozOzoz::setSpectrum(FixedArray64<float> spectrum)
{
    onMainQueue([spectrum](RiviRirezAzorozOzoz& view) { view.uniformsModel->spectrum = spectrum; });
}
