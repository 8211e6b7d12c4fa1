/*
 * Maps elapsed time to eased progress for an animation that runs once or repeats, optionally back
 * and forth. It also keeps the animation of the innermost withAnimation call in a thread-local
 * slot, which currentTransaction reads.
 */
#include "Animation.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

// y of the cubic Bezier from (0,0) to (1,1) with control points
// (x1,y1), (x2,y2), at the x given (Newton steps, then bisection).
double cubicBezier(double x1, double y1, double x2, double y2, double x)
{
    // bez gives one coordinate of the curve at parameter t, and slope gives its derivative.
    auto bez = [](double a, double b, double t) {
        double u = 1 - t;
        return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
    };
    auto slope = [](double a, double b, double t) {
        double u = 1 - t;
        return 3 * u * u * a + 6 * u * t * (b - a) + 3 * t * t * (1 - b);
    };
    // Newton's method from t = x stops once the curve's x is within 1e-9 of the target. Eight
    // steps without converging, or a flat slope, fall through to bisection on [0, 1].
    double t = x;
    for (int i = 0; i < 8; ++i) {
        double err = bez(x1, x2, t) - x;
        if (std::abs(err) < 1e-9)
            return bez(y1, y2, t);
        double d = slope(x1, x2, t);
        if (std::abs(d) < 1e-9)
            break;
        t -= err / d;
    }
    double lo = 0, hi = 1;
    t = x;
    for (int i = 0; i < 60; ++i) {
        double v = bez(x1, x2, t);
        if (std::abs(v - x) < 1e-9)
            break;
        (v < x ? lo : hi) = t;
        t = (lo + hi) / 2;
    }
    return bez(y1, y2, t);
}

double ease(Animation::Curve curve, double x)
{
    switch (curve) {
    case Animation::Curve::Linear:
        return x;
    case Animation::Curve::EaseIn:
        return cubicBezier(0.42, 0, 1, 1, x);
    case Animation::Curve::EaseOut:
        return cubicBezier(0, 0, 0.58, 1, x);
    case Animation::Curve::EaseInOut:
        return cubicBezier(0.42, 0, 0.58, 1, x);
    }
    return x;
}

// Thread-local, so withAnimation on one thread never changes another thread's transaction.
thread_local std::optional<Animation> t_transactionAnimation;

}

// Negative or non-finite durations become 0, which makes progress 1 at once.
Animation::Animation(Curve curve, double duration)
    : m_curve(curve)
    , m_duration(std::isfinite(duration) ? std::max(0.0, duration) : 0)
{
}

Animation Animation::repeatForever(bool autoreverses) const
{
    Animation a = *this;
    a.m_repeatsForever = true;
    a.m_autoreverses = autoreverses;
    return a;
}

double Animation::progress(double elapsed) const
{
    if (m_duration <= 0)
        return 1;
    double runs = std::max(0.0, elapsed) / m_duration;
    if (!m_repeatsForever)
        return ease(m_curve, std::min(1.0, runs));
    // Example: duration 2 and elapsed 3 give runs 1.5, whole 1 and x 0.5. With autoreverses the
    // odd run plays backwards, so elapsed 2.5 gives x 0.75.
    double whole = std::floor(runs);
    double x = runs - whole;
    if (m_autoreverses && std::fmod(whole, 2.0) == 1.0)
        x = 1 - x;
    return ease(m_curve, x);
}

bool Animation::isFinished(double elapsed) const
{
    // A repeating animation never finishes; a zero duration finishes at once.
    return !m_repeatsForever && elapsed >= m_duration;
}

void withAnimation(const Animation& animation, const std::function<void()>& changes)
{
    auto previous = t_transactionAnimation;
    t_transactionAnimation = animation;
    // Restores the outer animation even when changes throws, so nested calls unwind in order.
    struct Restore {
        std::optional<Animation> previous;
        ~Restore() { t_transactionAnimation = previous; }
    } restore { previous };
    changes();
}

Transaction currentTransaction()
{
    return { t_transactionAnimation };
}

}
