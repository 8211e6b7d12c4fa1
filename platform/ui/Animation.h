#pragma once
// How a change of an animatable value (opacity, rotation) is spread over
// time: a timing curve, a duration, and optionally repetition. Changes made
// inside `withAnimation` carry its animation; an `animation(_, value)`
// modifier animates the changes inside it whenever its value changed.
// Plain values; `withAnimation` and `currentTransaction` on the main thread.

#include <functional>
#include <optional>

namespace ui {

class Animation {
public:
    enum class Curve { Linear, EaseIn, EaseOut, EaseInOut };

    static Animation linear(double duration) { return { Curve::Linear, duration }; }
    static Animation easeIn(double duration) { return { Curve::EaseIn, duration }; }
    static Animation easeOut(double duration) { return { Curve::EaseOut, duration }; }
    static Animation easeInOut(double duration) { return { Curve::EaseInOut, duration }; }
    // What a plain `withAnimation` uses.
    static Animation defaultAnimation() { return easeInOut(0.35); }

    // Repeats without end; with `autoreverses` every other run goes backwards.
    Animation repeatForever(bool autoreverses = true) const;

    Curve curve() const { return m_curve; }
    double duration() const { return m_duration; }
    bool repeatsForever() const { return m_repeatsForever; }
    bool autoreverses() const { return m_autoreverses; }

    // The part of the change done after `elapsed` seconds, from 0 to 1.
    double progress(double elapsed) const;
    bool isFinished(double elapsed) const;

    bool operator==(const Animation&) const = default;

private:
    Animation(Curve curve, double duration);
    Curve m_curve;
    double m_duration;
    bool m_repeatsForever = false;
    bool m_autoreverses = false;
};

// The context of a change of state.
struct Transaction {
    std::optional<Animation> animation;
};

// Runs `changes` so that the state changes it makes are animated.
void withAnimation(const Animation& animation, const std::function<void()>& changes);
inline void withAnimation(const std::function<void()>& changes) { withAnimation(Animation::defaultAnimation(), changes); }
Transaction currentTransaction();

}
