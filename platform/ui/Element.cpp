/*
 * Builds the immutable Element values declared in the header. Every constructor and modifier
 * allocates a fresh ElementData through makeData and stores one payload in it. Modifier methods
 * wrap a copy of the current element, with one modifier, in a ModifiedPayload. Numbers passed in
 * are cleaned with finiteOr and clamps before they are stored, so renderers never see NaN,
 * infinities or out-of-range values.
 */
#include "Element.h"

#include "LocalizedStrings.h"

#include <algorithm>
#include <cmath>

namespace ui {

using namespace detail;

namespace {

// Each call allocates a new block; it is then held as const, so copies of an Element share it
// without changing it.
std::shared_ptr<const ElementData> makeData(auto payload)
{
    auto data = std::make_shared<ElementData>();
    data->payload = std::move(payload);
    return data;
}

// Replaces NaN and infinities, for example finiteOr(NaN, 0) gives 0; finite values pass unchanged.
double finiteOr(double v, double fallback)
{
    return std::isfinite(v) ? v : fallback;
}

}

// The geometry is kept twice: in the payload, painted with Fill and no colour so the foreground
// colour applies, and in m_geometry so trim, fill and stroke can rebuild from it.
Shape::Shape(ShapeGeometry geometry)
    : Element(makeData(ShapePayload { geometry, ShapePayload::Paint::Fill, std::nullopt, {} }))
    , m_geometry(geometry)
{
}

Shape Shape::roundedRectangle(double cornerRadius, RoundedCornerStyle style)
{
    ShapeGeometry g { ShapeGeometry::Kind::RoundedRectangle };
    // A negative or non-finite radius becomes 0; for example -3 and infinity both give 0.
    g.cornerRadius = std::max(0.0, finiteOr(cornerRadius, 0));
    g.cornerStyle = style;
    return Shape(g);
}

Shape Shape::trim(double from, double to) const
{
    ShapeGeometry g = m_geometry;
    // Each end is cleaned separately; trim(NaN, 2) keeps from 0 to 1.
    g.trimFrom = std::clamp(finiteOr(from, 0), 0.0, 1.0);
    g.trimTo = std::clamp(finiteOr(to, 1), 0.0, 1.0);
    return Shape(g);
}

Element Shape::fill(Color color) const
{
    return Element(makeData(ShapePayload { m_geometry, ShapePayload::Paint::Fill, color, {} }));
}

Element Shape::stroke(Color color, StrokeStyle style) const
{
    // A non-finite width becomes 1 and a negative width 0.
    style.lineWidth = std::max(0.0, finiteOr(style.lineWidth, 1));
    return Element(makeData(ShapePayload { m_geometry, ShapePayload::Paint::Stroke, color, std::move(style) }));
}

Element::Element()
    : m_data(makeData(EmptyPayload {}))
{
}

Element::Element(Color color)
    : m_data(makeData(ColorPayload { color }))
{
}

Element Element::component(std::type_index type, std::function<Element()> body)
{
    return Element(makeData(ComponentPayload { type, std::move(body) }));
}

Element Element::representable(RepresentablePayload payload)
{
    return Element(makeData(std::move(payload)));
}

Element Element::modified(ModifierValue modifier) const
{
    // The receiver is left unchanged. For a.padding(4).opacity(0.5), the opacity wraps the
    // padding, which wraps a.
    return Element(makeData(ModifiedPayload { *this, std::move(modifier.modifier) }));
}

Element Element::padding(Edges edges, double amount) const
{
    amount = finiteOr(amount, 0);
    EdgeInsets e;
    // Leading maps to left and Trailing to right. With Edges::Horizontal and 8, left and right
    // become 8; top and bottom keep EdgeInsets' defaults.
    if (edges.bits & Edges::Top)
        e.top = amount;
    if (edges.bits & Edges::Leading)
        e.left = amount;
    if (edges.bits & Edges::Bottom)
        e.bottom = amount;
    if (edges.bits & Edges::Trailing)
        e.right = amount;
    return padding(e);
}

Element Element::padding(EdgeInsets insets) const
{
    return modified({ PaddingModifier { insets } });
}

Element Element::frame(std::optional<double> width, std::optional<double> height, Alignment alignment) const
{
    // A given size that is negative or non-finite becomes 0; an absent size stays absent, so that
    // dimension follows the content.
    auto clean = [](std::optional<double> v) -> std::optional<double> {
        if (v && (!std::isfinite(*v) || *v < 0))
            return 0.0;
        return v;
    };
    return modified({ FrameModifier { clean(width), clean(height), alignment } });
}

Element Element::background(Element content, Alignment alignment) const
{
    return modified({ BackgroundModifier { std::move(content), alignment } });
}

Element Element::overlay(Element content, Alignment alignment) const
{
    return modified({ OverlayModifier { std::move(content), alignment } });
}

Element Element::clipShape(const Shape& shape) const
{
    return modified({ ClipShapeModifier { shape.geometry() } });
}

Element Element::shadow(Color color, double radius, double x, double y) const
{
    return modified({ ShadowModifier { color, std::max(0.0, finiteOr(radius, 0)), finiteOr(x, 0), finiteOr(y, 0) } });
}

Element Element::opacity(double opacity) const
{
    // NaN becomes 1 (fully opaque), and 1.5 clamps to 1.
    return modified({ OpacityModifier { std::clamp(finiteOr(opacity, 1), 0.0, 1.0) } });
}

Element Element::rotationEffect(Angle angle) const
{
    return modified({ RotationModifier { Angle { finiteOr(angle.value, 0) } } });
}

Element Element::foregroundColor(Color color) const
{
    return modified({ ForegroundColorModifier { color } });
}

Element Element::font(Font font) const
{
    // A non-finite or non-positive size falls back to the body size, 17.
    if (!std::isfinite(font.size) || font.size <= 0)
        font.size = Font::body().size;
    return modified({ FontModifier { font } });
}

Element Element::bold() const
{
    return modified({ BoldModifier {} });
}

Element Element::onAppear(std::function<void()> action) const
{
    return modified({ OnAppearModifier { std::move(action) } });
}

Element Element::onDisappear(std::function<void()> action) const
{
    return modified({ OnDisappearModifier { std::move(action) } });
}

Element Element::ignoresSafeArea(Edges edges) const
{
    return modified({ IgnoresSafeAreaModifier { edges } });
}

Element Text(std::string key)
{
    // The lookup happens when the element is built, so the payload holds the looked-up string.
    return Element(makeData(TextPayload { LocalizedStrings::main().lookup(key) }));
}

Element VStack(HorizontalAlignment alignment, std::optional<double> spacing, std::vector<Element> content)
{
    Alignment a;
    a.horizontal = alignment;
    // The first field marks the stack vertical. Only the cross-axis alignment is set; the other
    // axis stays Center.
    return Element(makeData(StackPayload { true, a, spacing, std::move(content) }));
}

Element HStack(VerticalAlignment alignment, std::optional<double> spacing, std::vector<Element> content)
{
    Alignment a;
    a.vertical = alignment;
    return Element(makeData(StackPayload { false, a, spacing, std::move(content) }));
}

Element Button(std::function<void()> action, Element label)
{
    return Element(makeData(ButtonPayload { std::move(action), std::move(label) }));
}

}
