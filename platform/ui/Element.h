#pragma once
// Declarative view values. An Element describes what a piece of content
// shows (text, shapes, colours, stacks, buttons, hosted views, or a
// DeclarativeView with a `body`) with the modifiers applied to it, each
// modifier wrapping everything before it. Elements are immutable values;
// a hosting controller renders them (see HostingController.h) and keeps
// what must survive between renders (animations, hosted views, state).
// Building elements: any thread; rendering: main thread.

#include "Animation.h"
#include "Color.h"
#include "Geometry.h"
#include "Publisher.h"
#include "Representable.h"

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <variant>
#include <vector>

namespace ui {

class Element;
struct ModifierValue;

// A content type of one's own: a value with `Element body() const`.
template<typename V>
concept DeclarativeView = requires(const V& v) {
    { v.body() } -> std::convertible_to<Element>;
};

struct Edges {
    enum : uint8_t { Top = 1, Leading = 2, Bottom = 4, Trailing = 8, Horizontal = Leading | Trailing, Vertical = Top | Bottom, All = 15 };
    uint8_t bits = All;
};

struct Alignment {
    enum class H { Leading, Center, Trailing };
    enum class V { Top, Center, Bottom };
    H horizontal = H::Center;
    V vertical = V::Center;
    static Alignment center() { return {}; }
};
using HorizontalAlignment = Alignment::H;
using VerticalAlignment = Alignment::V;

struct Angle {
    double value = 0; // radians; positive turns clockwise on screen
    static Angle radians(double r) { return { r }; }
    static Angle degrees(double d) { return { d * 3.14159265358979323846 / 180 }; }
    bool operator==(const Angle&) const = default;
};

struct Font {
    enum class Weight { UltraLight, Thin, Light, Regular, Medium, Semibold, Bold, Heavy, Black };
    enum class Design { Default, Serif, Rounded, Monospaced };
    double size = 17;
    Weight weight = Weight::Regular;
    Design design = Design::Default;

    static Font system(double size, Weight weight = Weight::Regular, Design design = Design::Default) { return { size, weight, design }; }
    // The default text style.
    static Font body() { return {}; }
    bool operator==(const Font&) const = default;
};

enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };

struct StrokeStyle {
    double lineWidth = 1;
    LineCap lineCap = LineCap::Butt;
    LineJoin lineJoin = LineJoin::Miter;
    double miterLimit = 10;
    std::vector<double> dash;
    double dashPhase = 0;
};

enum class RoundedCornerStyle { Circular, Continuous };

// The outline of a shape in the rectangle it is laid out in; `trimFrom`
// and `trimTo` keep part of it, as fractions of its length.
struct ShapeGeometry {
    enum class Kind { Rectangle, Circle, RoundedRectangle, Capsule };
    Kind kind = Kind::Rectangle;
    double cornerRadius = 0;
    RoundedCornerStyle cornerStyle = RoundedCornerStyle::Circular;
    double trimFrom = 0;
    double trimTo = 1;
};

namespace detail {

struct ElementData;

// Remembers a value so that a later render can tell whether it changed.
struct AnimationKey {
    std::shared_ptr<const void> value;
    bool (*equal)(const void*, const void*) = nullptr;
    std::type_index type = typeid(void);
    bool operator==(const AnimationKey& o) const { return type == o.type && equal(value.get(), o.value.get()); }
};

struct OnReceivePayload {
    const void* publisher = nullptr; // identity
    std::function<Cancellable(std::function<void(const void*)>)> subscribe;
    std::function<void(const void*)> action;
};

}

class Element {
public:
    // Shows nothing and takes no space.
    Element();
    explicit Element(Color color);
    template<DeclarativeView V>
        requires(!ViewRepresentable<V>)
    Element(V view);
    template<ViewRepresentable R>
    Element(R representable);

    Element padding(double all) const { return padding(Edges {}, all); }
    Element padding(Edges edges, double amount) const;
    Element padding(EdgeInsets insets) const;
    // A fixed width and/or height; the other stays the content's.
    Element frame(std::optional<double> width, std::optional<double> height = std::nullopt, Alignment alignment = {}) const;
    Element background(Element content, Alignment alignment = {}) const;
    Element overlay(Element content, Alignment alignment = {}) const;
    Element clipShape(const class Shape& shape) const;
    Element shadow(Color color, double radius, double x = 0, double y = 0) const;
    Element opacity(double opacity) const;
    Element rotationEffect(Angle angle) const;
    Element foregroundColor(Color color) const;
    Element font(Font font) const;
    Element bold() const;
    // Animates the changes inside whenever `value` differs from the last render's.
    template<std::equality_comparable T>
    Element animation(Animation animation, const T& value) const;
    Element onAppear(std::function<void()> action) const;
    Element onDisappear(std::function<void()> action) const;
    // Runs `action` with every output of `publisher` for as long as this
    // content is rendered.
    template<typename Output>
    Element onReceive(std::shared_ptr<Publisher<Output>> publisher, std::type_identity_t<std::function<void(const Output&)>> action) const;
    // Extends the content over the screen's unsafe edges where it reaches them.
    Element ignoresSafeArea(Edges edges = {}) const;

    const detail::ElementData& data() const { return *m_data; }

private:
    explicit Element(std::shared_ptr<const detail::ElementData> data) : m_data(std::move(data)) { }
    Element modified(ModifierValue modifier) const;
    static Element component(std::type_index type, std::function<Element()> body);
    static Element representable(detail::RepresentablePayload payload);
    friend Element Text(std::string);
    friend Element VStack(HorizontalAlignment, std::optional<double>, std::vector<Element>);
    friend Element HStack(VerticalAlignment, std::optional<double>, std::vector<Element>);
    friend Element Button(std::function<void()>, Element);
    friend class Shape;

    std::shared_ptr<const detail::ElementData> m_data;
};

// A shape fills the rectangle it is laid out in with the foreground colour.
class Shape : public Element {
public:
    static Shape rectangle() { return Shape({ ShapeGeometry::Kind::Rectangle }); }
    static Shape circle() { return Shape({ ShapeGeometry::Kind::Circle }); }
    // A corner radius beyond half the shorter side is limited to that half.
    static Shape roundedRectangle(double cornerRadius, RoundedCornerStyle style = RoundedCornerStyle::Circular);
    static Shape capsule() { return Shape({ ShapeGeometry::Kind::Capsule }); }

    // Keeps the part of the outline from one fraction of its length to another.
    Shape trim(double from, double to) const;
    // Painted with the given colour instead of the foreground colour.
    Element fill(Color color) const;
    Element stroke(Color color, StrokeStyle style = {}) const;

    const ShapeGeometry& geometry() const { return m_geometry; }

private:
    explicit Shape(ShapeGeometry geometry);
    ShapeGeometry m_geometry;
};

// Text, in the default font and the foreground colour: what the app's
// default string table gives for `key`, or `key` itself when it has none.
Element Text(std::string key);
// Stacks; no spacing given means the standard spacing.
Element VStack(HorizontalAlignment alignment, std::optional<double> spacing, std::vector<Element> content);
inline Element VStack(std::vector<Element> content) { return VStack(HorizontalAlignment::Center, std::nullopt, std::move(content)); }
Element HStack(VerticalAlignment alignment, std::optional<double> spacing, std::vector<Element> content);
inline Element HStack(std::vector<Element> content) { return HStack(VerticalAlignment::Center, std::nullopt, std::move(content)); }
// Runs `action` when tapped; shows `label`.
Element Button(std::function<void()> action, Element label);

namespace detail {

struct PaddingModifier {
    EdgeInsets insets;
};
struct FrameModifier {
    std::optional<double> width, height;
    Alignment alignment;
};
struct BackgroundModifier {
    Element content;
    Alignment alignment;
};
struct OverlayModifier {
    Element content;
    Alignment alignment;
};
struct ClipShapeModifier {
    ShapeGeometry shape;
};
struct ShadowModifier {
    Color color;
    double radius, x, y;
};
struct OpacityModifier {
    double opacity;
};
struct RotationModifier {
    Angle angle;
};
struct ForegroundColorModifier {
    Color color;
};
struct FontModifier {
    Font font;
};
struct BoldModifier { };
struct AnimationModifier {
    Animation animation;
    AnimationKey key;
};
struct OnAppearModifier {
    std::function<void()> action;
};
struct OnDisappearModifier {
    std::function<void()> action;
};
struct OnReceiveModifier {
    OnReceivePayload payload;
};
struct IgnoresSafeAreaModifier {
    Edges edges;
};

using Modifier = std::variant<PaddingModifier, FrameModifier, BackgroundModifier, OverlayModifier, ClipShapeModifier, ShadowModifier,
    OpacityModifier, RotationModifier, ForegroundColorModifier, FontModifier, BoldModifier, AnimationModifier, OnAppearModifier,
    OnDisappearModifier, OnReceiveModifier, IgnoresSafeAreaModifier>;

struct EmptyPayload { };
struct TextPayload {
    std::string text;
};
struct ShapePayload {
    ShapeGeometry shape;
    enum class Paint { Fill, Stroke } paint = Paint::Fill;
    std::optional<Color> color; // none: the foreground colour
    StrokeStyle stroke;
};
struct ColorPayload {
    Color color;
};
struct StackPayload {
    bool vertical;
    Alignment alignment;
    std::optional<double> spacing;
    std::vector<Element> content;
};
struct ButtonPayload {
    std::function<void()> action;
    Element label;
};
struct ComponentPayload {
    std::type_index type;
    std::function<Element()> body;
};
struct ModifiedPayload {
    Element content;
    Modifier modifier;
};

struct ElementData {
    std::variant<EmptyPayload, TextPayload, ShapePayload, ColorPayload, StackPayload, ButtonPayload, ComponentPayload, RepresentablePayload,
        ModifiedPayload>
        payload;
};

}

struct ModifierValue {
    detail::Modifier modifier;
};

template<DeclarativeView V>
    requires(!ViewRepresentable<V>)
Element::Element(V view)
{
    auto shared = std::make_shared<const V>(std::move(view));
    *this = component(typeid(V), [shared] { return Element(shared->body()); });
}

template<ViewRepresentable R>
Element::Element(R representable)
{
    *this = Element::representable(detail::makeRepresentablePayload(std::move(representable)));
}

template<std::equality_comparable T>
Element Element::animation(Animation animation, const T& value) const
{
    detail::AnimationKey key;
    key.value = std::make_shared<const T>(value);
    key.equal = [](const void* a, const void* b) { return *static_cast<const T*>(a) == *static_cast<const T*>(b); };
    key.type = typeid(T);
    return modified({ detail::AnimationModifier { animation, std::move(key) } });
}

template<typename Output>
Element Element::onReceive(std::shared_ptr<Publisher<Output>> publisher, std::type_identity_t<std::function<void(const Output&)>> action) const
{
    detail::OnReceivePayload p;
    p.publisher = publisher.get();
    p.subscribe = [publisher](std::function<void(const void*)> receive) {
        return publisher->subscribe([receive = std::move(receive)](const Output& output) { receive(&output); });
    };
    p.action = [action = std::move(action)](const void* output) { action(*static_cast<const Output*>(output)); };
    return modified({ detail::OnReceiveModifier { std::move(p) } });
}

}
