#pragma once
// The shader view's model: the record the renderer draws with, the record
// JavaScript last set, the shader source, the pause switch, the error hook
// and the spectrum the audio analysis last delivered. Changes of the
// published fields re-render the view's content. Main thread only.

#include "Renderer.h"
#include "Uniforms.h"

#include "ui/Observable.h"

#include <string>

class UniformsModel : public ui::ObservableObject {
public:
    // Empty: no hook.
    using ErrorHook = RendererErrorCallback;

    ui::Published<Uniforms> uniforms { *this, Uniforms::defaults() };
    Uniforms pendingUniforms = Uniforms::defaults();
    ui::Published<std::string> shader { *this, std::string(defaultFragmentSource) };
    ui::Published<bool> isPaused { *this, false };
    ui::Published<ErrorHook> onError { *this, ErrorHook {} };
    FixedArray64<float> spectrum { 0.0f };
};
