#pragma once
// The shader view's declarative content: the hosted Metal view, fed from the
// model, and the 60 Hz frame update that keeps the model's record moving.
// Copies share the model and the timer. Main thread.

#include "MSLViewWrapper.h"
#include "UniformsModel.h"

#include "ui/Element.h"
#include "ui/Observable.h"
#include "ui/TimerPublisher.h"

#include <memory>

struct ShaderView {
    ui::ObservedObject<UniformsModel> model;
    std::shared_ptr<ui::Publisher<ui::Date>> timer;

    // The Metal view with the model's shader, record and error hook; runs
    // tick on every timer output; extends under the safe area.
    ui::Element body() const;

    // One frame of the record, unless paused: time, the values JavaScript
    // set, the cumulative increments, the spectrum eased 30 % towards its
    // smoothed target, and the bass. One published change per call.
    static void tick(UniformsModel& model);
    void tick() const { tick(*model.model()); }

    // A Gaussian of 2 * radius + 1 normalised taps; taps outside the array
    // are dropped, not renormalised. Radius below 1: the input unchanged.
    static FixedArray64<float> gaussianSmooth(const FixedArray64<float>& input, int radius, double sigma);
};
