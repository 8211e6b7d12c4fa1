#pragma once
// The native view behind the JavaScript view type "RiviRirezAzorozOzoz": a
// view hosting the declarative ShaderView, with the model that the four
// setters change. The setters only queue their change on the main queue,
// from any thread, so each takes effect in a later turn, in call order.
// Construction, layout and every change of the model: main thread.

#include "ShaderView.h"
#include "UniformsModel.h"
#include "Uniforms.h"

#include "foundation/Value.h"
#include "ui/HostingController.h"
#include "ui/View.h"

#include <functional>
#include <memory>
#include <string>

namespace framework {
class AppContext;
}

// Sends one view event to JavaScript. The framework points it at the
// mounted view's listeners; until then events go nowhere. Main thread.
class ViewEventDispatcher {
public:
    using Send = std::function<void(const foundation::Object& body)>;
    void connect(Send send) { m_send = std::move(send); }
    void operator()(const foundation::Object& body) const
    {
        if (m_send)
            m_send(body);
    }

private:
    Send m_send;
};

// A view made by the native-module framework with its app context, which
// it keeps weakly.
class ModuleViewBase : public ui::View {
public:
    explicit ModuleViewBase(std::weak_ptr<framework::AppContext> appContext) : m_appContext(std::move(appContext)) { }
    const std::weak_ptr<framework::AppContext>& appContext() const { return m_appContext; }

private:
    std::weak_ptr<framework::AppContext> m_appContext;
};

class RiviRirezAzorozOzoz : public ModuleViewBase {
public:
    // Main thread. Make it with std::make_shared: the setters hold the view.
    explicit RiviRirezAzorozOzoz(std::weak_ptr<framework::AppContext> appContext);

    // The content fills the view.
    void layoutSubviews() override;

    // Any thread; applied on the main queue.
    // The record JavaScript set; nothing is published.
    void setUniforms(Uniforms uniforms);
    void setShader(std::string source);
    void setPaused(bool paused);
    // The spectrum the audio analysis delivered; nothing is published.
    void setSpectrum(FixedArray64<float> spectrum);

    // The view event "onError".
    const std::shared_ptr<ViewEventDispatcher> onError;
    const std::shared_ptr<UniformsModel> uniformsModel;
    const std::shared_ptr<ui::HostingController> contentView;

private:
    static std::shared_ptr<ui::HostingController> makeContent(const std::shared_ptr<UniformsModel>& model);
    // Runs `change` on the main queue, holding this view until it has run.
    void onMainQueue(std::function<void(RiviRirezAzorozOzoz&)> change);
};
