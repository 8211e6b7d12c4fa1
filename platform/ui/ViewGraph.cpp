/*
 * Keeps a tree of Nodes built from declarative Elements and turns it into layout, cairo drawing,
 * button lookup and redraw areas. update reconciles a new Element tree with the nodes by position,
 * keeping a node and its state (animated values, subscriptions, hosted views, caches) when the
 * kind matches and tearing it down otherwise, then collects the onAppear and onDisappear actions
 * for the caller to run. layout measures nodes against size proposals and then places each into a
 * rectangle inside the safe area; drawing, hit testing and the ink queries read those rectangles
 * and the animated values at a given time. inkBounds and changedInk give the area drawing can
 * touch and the part of it that differs between two times.
 */
#include "ViewGraph.h"

#include "FrameClock.h"
#include "ShapePath.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace ui::detail {

using dispatch::Clock;

namespace {

// The gap between visible stack children when the stack gives no spacing.
constexpr double StandardSpacing = 8;
// The size a shape, colour or hosted view takes along an axis that has no proposal.
constexpr double ShapeIdealSize = 10;
constexpr double Infinity = std::numeric_limits<double>::infinity();

double secondsBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

template<typename T>
const T* payloadAs(const Element& e)
{
    return std::get_if<T>(&e.data().payload);
}

const Modifier* modifierOf(const Element& e)
{
    if (auto* m = payloadAs<ModifiedPayload>(e))
        return &m->modifier;
    return nullptr;
}

// Decides whether a node is kept: the same payload alternative, plus the same component or
// representable type, modifier alternative or stack axis. Other payloads such as text match by
// alternative alone, so new text updates the node in place.
bool sameKind(const Element& a, const Element& b)
{
    auto& pa = a.data().payload;
    auto& pb = b.data().payload;
    if (pa.index() != pb.index())
        return false;
    if (auto* ca = std::get_if<ComponentPayload>(&pa))
        return ca->type == std::get<ComponentPayload>(pb).type;
    if (auto* ra = std::get_if<RepresentablePayload>(&pa))
        return ra->type == std::get<RepresentablePayload>(pb).type;
    if (auto* ma = std::get_if<ModifiedPayload>(&pa))
        return ma->modifier.index() == std::get<ModifiedPayload>(pb).modifier.index();
    if (auto* sa = std::get_if<StackPayload>(&pa))
        return sa->vertical == std::get<StackPayload>(pb).vertical;
    return true;
}

bool isEmpty(const Element& e)
{
    return payloadAs<EmptyPayload>(e) != nullptr;
}

// Rendering pass state.
struct UpdateContext {
    View& host;
    std::optional<Animation> animation;
    Clock::time_point now;
    std::vector<std::function<void()>>& actions;
};

// Children go first, so deeper onDisappear actions come earlier in the list. An onDisappear fires
// only for a node that had appeared. The node object itself is left to the caller to replace or
// drop.
void teardown(Node& node, std::vector<std::function<void()>>& actions)
{
    for (auto& child : node.children)
        teardown(*child, actions);
    if (auto* m = modifierOf(node.element)) {
        if (auto* d = std::get_if<OnDisappearModifier>(m); d && node.appeared && d->action)
            actions.push_back(d->action);
    }
    node.appeared = false;
    node.receiveSubscription.cancel();
    if (node.hostedView) {
        node.hostedView->removeFromSuperview();
        node.hostedView.reset();
    }
    node.coordinator.reset();
}

void reconcile(std::unique_ptr<Node>& slot, const Element& element, UpdateContext& ctx);

void reconcileChildren(Node& node, const std::vector<Element>& elements, UpdateContext& ctx)
{
    // Surplus children are torn down before resize destroys them, so their actions are collected
    // and their hosted views leave the host. Children are matched by index, not identity.
    for (size_t i = elements.size(); i < node.children.size(); ++i)
        teardown(*node.children[i], ctx.actions);
    node.children.resize(elements.size());
    for (size_t i = 0; i < elements.size(); ++i)
        reconcile(node.children[i], elements[i], ctx);
}

void updateModifier(Node& node, const ModifiedPayload& m, bool created, UpdateContext& ctx)
{
    // Restored at the end, so an animation chosen by this modifier applies only to its own
    // subtree.
    std::optional<Animation> inherited = ctx.animation;
    std::vector<Element> content { m.content };
    std::visit(
        [&](auto& mod) {
            using M = std::decay_t<decltype(mod)>;
            if constexpr (std::is_same_v<M, AnimationModifier>) {
                // Animates only when the key differs from the last update; a new node just records
                // its key. Example: key 0 becoming 1 makes the subtree's changes use
                // mod.animation, while an unchanged key leaves the transaction's animation in
                // force.
                if (!created && node.animationKey && !(*node.animationKey == mod.key))
                    ctx.animation = mod.animation;
                node.animationKey = mod.key;
            } else if constexpr (std::is_same_v<M, OpacityModifier>) {
                // A new node starts at its value; a kept one moves to it, animated if the context
                // has an animation.
                if (created)
                    node.animated.reset(mod.opacity);
                else
                    node.animated.retarget(mod.opacity, ctx.animation, ctx.now);
            } else if constexpr (std::is_same_v<M, RotationModifier>) {
                if (created)
                    node.animated.reset(mod.angle.value);
                else
                    node.animated.retarget(mod.angle.value, ctx.animation, ctx.now);
            } else if constexpr (std::is_same_v<M, OnReceiveModifier>) {
                // A new subscription is made only for a new publisher or the first time; otherwise
                // the function inside the shared holder is swapped, so the existing subscription
                // calls the new action. The subscription holds it weakly, so output that arrives
                // after the node let go of the holder does nothing.
                if (!node.receiveAction || node.receivePublisher != mod.payload.publisher) {
                    node.receiveSubscription.cancel();
                    node.receiveAction = std::make_shared<std::function<void(const void*)>>(mod.payload.action);
                    node.receivePublisher = mod.payload.publisher;
                    std::weak_ptr<std::function<void(const void*)>> weakAction = node.receiveAction;
                    node.receiveSubscription = mod.payload.subscribe([weakAction](const void* output) {
                        if (auto action = weakAction.lock())
                            (*action)(output);
                    });
                } else {
                    *node.receiveAction = mod.payload.action;
                }
            } else if constexpr (std::is_same_v<M, BackgroundModifier> || std::is_same_v<M, OverlayModifier>) {
                // The modified content is always children[0] and a background or overlay
                // children[1]; layout and drawing read those indices.
                content.push_back(mod.content);
            }
        },
        m.modifier);
    reconcileChildren(node, content, ctx);
    ctx.animation = inherited;
}

void updateNode(Node& node, const Element& element, bool created, UpdateContext& ctx)
{
    // Measured text sizes depend on the string, so a new string drops them.
    if (!created && payloadAs<TextPayload>(element) && payloadAs<TextPayload>(node.element)->text != payloadAs<TextPayload>(element)->text)
        node.textCache.clear();
    node.element = element;
    std::visit(
        [&](auto& p) {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, StackPayload>) {
                reconcileChildren(node, p.content, ctx);
            } else if constexpr (std::is_same_v<P, ButtonPayload>) {
                reconcileChildren(node, { p.label }, ctx);
            } else if constexpr (std::is_same_v<P, ComponentPayload>) {
                // The body is rebuilt on every update and reconciled as the only child.
                reconcileChildren(node, { p.body() }, ctx);
            } else if constexpr (std::is_same_v<P, RepresentablePayload>) {
                // The coordinator and hosted view are made once per node and the view added to the
                // host; later updates only call updateView.
                if (created) {
                    node.coordinator = p.makeCoordinator();
                    node.hostedView = p.makeView(node.coordinator);
                    if (node.hostedView)
                        ctx.host.addSubview(node.hostedView);
                }
                if (node.hostedView)
                    p.updateView(*node.hostedView, node.coordinator);
            } else if constexpr (std::is_same_v<P, ModifiedPayload>) {
                updateModifier(node, p, created, ctx);
            }
        },
        element.data().payload);
}

void reconcile(std::unique_ptr<Node>& slot, const Element& element, UpdateContext& ctx)
{
    if (slot && sameKind(slot->element, element)) {
        updateNode(*slot, element, false, ctx);
        return;
    }
    // The old node is torn down before its replacement is built, so its onDisappear actions come
    // first.
    if (slot)
        teardown(*slot, ctx.actions);
    slot = std::make_unique<Node>();
    updateNode(*slot, element, true, ctx);
}

// Only nodes with an onAppear or onDisappear modifier track appearance; an action fires only on a
// change of state. Running after reconcile lets new nodes, which start as not appeared, fire
// onAppear when on screen.
void syncAppearance(Node& node, bool onScreen, std::vector<std::function<void()>>& actions)
{
    if (auto* m = modifierOf(node.element)) {
        if (auto* a = std::get_if<OnAppearModifier>(m)) {
            if (onScreen && !node.appeared && a->action)
                actions.push_back(a->action);
            node.appeared = onScreen;
        } else if (auto* d = std::get_if<OnDisappearModifier>(m)) {
            if (!onScreen && node.appeared && d->action)
                actions.push_back(d->action);
            node.appeared = onScreen;
        }
    }
    for (auto& child : node.children)
        syncAppearance(*child, onScreen, actions);
}

// ---- Layout ----

Environment environmentFor(const Node& node, const Environment& env)
{
    // Only foreground colour, font and bold change the environment; the copy goes to the subtree.
    auto* m = modifierOf(node.element);
    if (!m)
        return env;
    Environment e = env;
    if (auto* c = std::get_if<ForegroundColorModifier>(m))
        e.foreground = c->color;
    else if (auto* f = std::get_if<FontModifier>(m))
        e.font = f->font;
    else if (std::holds_alternative<BoldModifier>(*m))
        e.bold = true;
    return e;
}

double resolveFlexible(std::optional<double> v)
{
    return v ? *v : ShapeIdealSize;
}

// Takes padding out of a proposal, never below zero; an unspecified axis stays unspecified.
std::optional<double> shrink(std::optional<double> v, double by)
{
    if (!v)
        return v;
    return std::max(0.0, *v - by);
}

Size measure(Node& node, Proposal p, const Environment& env);

struct StackSizes {
    std::vector<Size> sizes;
    double spacing;
    Size total;
};

double mainOf(const Size& s, bool vertical)
{
    return vertical ? s.height : s.width;
}
double crossOf(const Size& s, bool vertical)
{
    return vertical ? s.width : s.height;
}
Proposal makeProposal(std::optional<double> main, std::optional<double> cross, bool vertical)
{
    return vertical ? Proposal { cross, main } : Proposal { main, cross };
}

// Children get the space in order of how little they can adapt to it:
// the least flexible first, each an equal share of what is left.
StackSizes measureStack(Node& node, const StackPayload& stack, Proposal p, const Environment& env)
{
    // Example: main 100, default spacing, a child framed 30 wide (flex 0) and a shape (flex
    // infinite). Remaining is 100 − 8 = 92; the framed child goes first with a share of 46 and
    // takes 30, leaving 62, all of which the shape takes. Total: 8 + 30 + 62 = 100.
    bool vertical = stack.vertical;
    std::optional<double> main = vertical ? p.height : p.width;
    std::optional<double> cross = vertical ? p.width : p.height;
    size_t n = node.children.size();
    size_t visible = 0;
    for (auto& c : node.children)
        visible += !isEmpty(c->element);
    StackSizes result;
    result.spacing = stack.spacing.value_or(StandardSpacing);
    result.sizes.assign(n, {});
    // Empty children get no spacing on either side.
    double spacingTotal = visible > 1 ? result.spacing * double(visible - 1) : 0;
    // No main-axis proposal: each child takes its own size.
    if (!main) {
        for (size_t i = 0; i < n; ++i)
            result.sizes[i] = measure(*node.children[i], makeProposal(std::nullopt, cross, vertical), env);
    } else {
        std::vector<std::pair<double, size_t>> order;
        for (size_t i = 0; i < n; ++i) {
            // Measuring at zero and at infinity gives the child's range; its width is the
            // flexibility.
            double lo = mainOf(measure(*node.children[i], makeProposal(0.0, cross, vertical), env), vertical);
            double hi = mainOf(measure(*node.children[i], makeProposal(Infinity, cross, vertical), env), vertical);
            order.emplace_back(hi - lo, i);
        }
        // Stable, so equally flexible children keep their order.
        std::stable_sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first < b.first; });
        double remaining = std::max(0.0, *main - spacingTotal);
        size_t left = n;
        for (auto& [flex, i] : order) {
            // A child that takes more than its share shrinks what later children get, but a share
            // never goes below zero.
            double share = left ? std::max(0.0, remaining / double(left)) : 0;
            result.sizes[i] = measure(*node.children[i], makeProposal(share, cross, vertical), env);
            remaining -= mainOf(result.sizes[i], vertical);
            --left;
        }
    }
    double mainTotal = spacingTotal, crossMax = 0;
    for (auto& s : result.sizes) {
        mainTotal += mainOf(s, vertical);
        crossMax = std::max(crossMax, crossOf(s, vertical));
    }
    result.total = vertical ? Size { crossMax, mainTotal } : Size { mainTotal, crossMax };
    return result;
}

Size measure(Node& node, Proposal p, const Environment& env)
{
    const auto& payload = node.element.data().payload;
    if (std::holds_alternative<EmptyPayload>(payload))
        return {};
    if (auto* t = std::get_if<TextPayload>(&payload)) {
        // An infinite or missing width both mean no wrapping limit, and the cache is keyed by that
        // width.
        std::optional<double> w = p.width && std::isfinite(*p.width) ? p.width : std::nullopt;
        for (auto& m : node.textCache)
            if (m.width == w)
                return m.size;
        Size s = measureText(t->text, env, w);
        // The cache holds at most nine sizes; the next miss after that empties it first.
        if (node.textCache.size() > 8)
            node.textCache.clear();
        node.textCache.push_back({ w, s });
        return s;
    }
    if (std::holds_alternative<ShapePayload>(payload) || std::holds_alternative<ColorPayload>(payload)
        || std::holds_alternative<RepresentablePayload>(payload))
        return { resolveFlexible(p.width), resolveFlexible(p.height) };
    if (auto* s = std::get_if<StackPayload>(&payload))
        return measureStack(node, *s, p, env).total;
    if (std::holds_alternative<ButtonPayload>(payload) || std::holds_alternative<ComponentPayload>(payload))
        return node.children.empty() ? Size {} : measure(*node.children[0], p, env);
    // Every other payload must be a modifier with content at children[0]; std::get throws on
    // anything else.
    auto& m = std::get<ModifiedPayload>(payload).modifier;
    Environment inner = environmentFor(node, env);
    Node& content = *node.children[0];
    if (auto* pad = std::get_if<PaddingModifier>(&m)) {
        auto& e = pad->insets;
        // Example: width 100 and left plus right 16: the content gets 84; content 50 wide makes
        // this 66.
        Size c = measure(content, { shrink(p.width, e.left + e.right), shrink(p.height, e.top + e.bottom) }, inner);
        return { c.width + e.left + e.right, c.height + e.top + e.bottom };
    }
    if (auto* f = std::get_if<FrameModifier>(&m)) {
        // Fixed axes are proposed to the content and reported whatever it takes; unset axes pass
        // the proposal through.
        Size c = measure(content, { f->width ? f->width : p.width, f->height ? f->height : p.height }, inner);
        return { f->width.value_or(c.width), f->height.value_or(c.height) };
    }
    return measure(content, p, inner);
}

Rect align(Size size, const Rect& in, Alignment a)
{
    double x = in.minX(), y = in.minY();
    // A size larger than the rectangle gets a negative offset, so it overflows equally on both
    // sides when centred.
    if (a.horizontal == Alignment::H::Center)
        x += (in.width() - size.width) / 2;
    else if (a.horizontal == Alignment::H::Trailing)
        x += in.width() - size.width;
    if (a.vertical == Alignment::V::Center)
        y += (in.height() - size.height) / 2;
    else if (a.vertical == Alignment::V::Bottom)
        y += in.height() - size.height;
    return { x, y, size.width, size.height };
}

struct SafeAreaFrame {
    Rect full;
    Rect safe;
};

Rect extendIntoUnsafeEdges(const Rect& r, Edges edges, const SafeAreaFrame& area)
{
    constexpr double Epsilon = 0.5;
    double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
    // An edge extends only if the rectangle reaches the safe edge within half a point. Example:
    // safe top at 47 and a rectangle from 47.3 extends up to the full top.
    if ((edges.bits & Edges::Top) && y0 <= area.safe.minY() + Epsilon)
        y0 = std::min(y0, area.full.minY());
    if ((edges.bits & Edges::Leading) && x0 <= area.safe.minX() + Epsilon)
        x0 = std::min(x0, area.full.minX());
    if ((edges.bits & Edges::Bottom) && y1 >= area.safe.maxY() - Epsilon)
        y1 = std::max(y1, area.full.maxY());
    if ((edges.bits & Edges::Trailing) && x1 >= area.safe.maxX() - Epsilon)
        x1 = std::max(x1, area.full.maxX());
    return { x0, y0, x1 - x0, y1 - y0 };
}

void place(Node& node, const Rect& rect, const Environment& env, const SafeAreaFrame& area)
{
    node.rect = rect;
    const auto& payload = node.element.data().payload;
    if (auto* s = std::get_if<StackPayload>(&payload)) {
        // Measured again with the rectangle's size, so the children get the sizes that measure
        // gave for it.
        auto sizes = measureStack(node, *s, { rect.width(), rect.height() }, env);
        double cursor = s->vertical ? rect.minY() : rect.minX();
        bool first = true;
        for (size_t i = 0; i < node.children.size(); ++i) {
            Size size = sizes.sizes[i];
            bool empty = isEmpty(node.children[i]->element);
            // Spacing goes only between visible children; empty ones still advance by their zero
            // size.
            if (!empty && !first)
                cursor += sizes.spacing;
            // Each slot spans the stack's full cross size, and the child is aligned in it.
            Rect slot = s->vertical ? Rect { rect.minX(), cursor, rect.width(), size.height } : Rect { cursor, rect.minY(), size.width, rect.height() };
            place(*node.children[i], align(size, slot, s->alignment), env, area);
            cursor += mainOf(size, s->vertical);
            if (!empty)
                first = false;
        }
        return;
    }
    if (std::holds_alternative<RepresentablePayload>(payload)) {
        if (node.hostedView)
            node.hostedView->setFrame(rect);
        return;
    }
    if (std::holds_alternative<ButtonPayload>(payload) || std::holds_alternative<ComponentPayload>(payload)) {
        if (!node.children.empty())
            place(*node.children[0], rect, env, area);
        return;
    }
    auto* modified = std::get_if<ModifiedPayload>(&payload);
    if (!modified)
        return;
    Environment inner = environmentFor(node, env);
    Node& content = *node.children[0];
    const Modifier& m = modified->modifier;
    if (auto* pad = std::get_if<PaddingModifier>(&m)) {
        place(content, rect.inset(pad->insets), inner, area);
    } else if (auto* f = std::get_if<FrameModifier>(&m)) {
        // The content is measured again to align it inside the frame, which may be larger or
        // smaller than the content.
        Size c = measure(content, { f->width ? f->width : rect.width(), f->height ? f->height : rect.height() }, inner);
        place(content, align(c, rect, f->alignment), inner, area);
    } else if (auto* b = std::get_if<BackgroundModifier>(&m)) {
        place(content, rect, inner, area);
        // The background is proposed the content's rectangle and aligned over it; it plays no part
        // in this node's size.
        Size s = measure(*node.children[1], { rect.width(), rect.height() }, inner);
        place(*node.children[1], align(s, rect, b->alignment), inner, area);
    } else if (auto* o = std::get_if<OverlayModifier>(&m)) {
        place(content, rect, inner, area);
        Size s = measure(*node.children[1], { rect.width(), rect.height() }, inner);
        place(*node.children[1], align(s, rect, o->alignment), inner, area);
    } else if (auto* ig = std::get_if<IgnoresSafeAreaModifier>(&m)) {
        Rect extended = extendIntoUnsafeEdges(rect, ig->edges, area);
        // The larger rectangle is kept on the node, so drawing and ink use it.
        node.rect = extended;
        place(content, extended, inner, area);
    } else {
        place(content, rect, inner, area);
    }
}

// ---- Drawing ----

Rect unite(const Rect& a, const Rect& b)
{
    // Empty rectangles are ignored, so an empty Rect starts an accumulation.
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    double x0 = std::min(a.minX(), b.minX()), y0 = std::min(a.minY(), b.minY());
    double x1 = std::max(a.maxX(), b.maxX()), y1 = std::max(a.maxY(), b.maxY());
    return { x0, y0, x1 - x0, y1 - y0 };
}

Rect outset(const Rect& r, double by)
{
    return { r.minX() - by, r.minY() - by, r.width() + 2 * by, r.height() + 2 * by };
}

// Text glyphs and antialiased edges may reach a little past their frames.
constexpr double InkMargin = 2;

// The part of user space that drawing can still reach.
Rect clipArea(cairo_t* cr)
{
    double x0, y0, x1, y1;
    cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
    return { x0, y0, x1 - x0, y1 - y0 };
}

// Whether the shape in `rect` is solid all over `area` (so clipping to it changes nothing there).
bool shapeCovers(const ShapeGeometry& shape, const Rect& rect, const Rect& area)
{
    // Trimmed outlines are never counted as solid, nor is a circle.
    if (shape.trimFrom > 0 || shape.trimTo < 1)
        return false;
    auto inside = [&](const Rect& solid) {
        return area.minX() >= solid.minX() && area.minY() >= solid.minY() && area.maxX() <= solid.maxX() && area.maxY() <= solid.maxY();
    };
    double corner = 0;
    switch (shape.kind) {
    case ShapeGeometry::Kind::Rectangle:
        return inside(rect);
    case ShapeGeometry::Kind::Circle:
        return false;
    case ShapeGeometry::Kind::Capsule:
        corner = std::min(rect.width(), rect.height()) / 2;
        break;
    case ShapeGeometry::Kind::RoundedRectangle:
        // Continuous corners begin up to about 1.53 radii from the corner.
        corner = std::min(shape.cornerRadius * (shape.cornerStyle == RoundedCornerStyle::Continuous ? 1.53 : 1), std::min(rect.width(), rect.height()) / 2);
        break;
    }
    // The shape is solid in two bands: the full rectangle inset by the corner along one axis or
    // along the other; the area must lie within one band.
    return inside(rect.inset({ 0, corner, 0, corner })) || inside(rect.inset({ corner, 0, corner, 0 }));
}

void drawNode(const Node& node, cairo_t* cr, const Environment& env, Clock::time_point now);

// A Gaussian-like blur of an alpha mask: three box blurs in each direction.
void blurAlpha(std::vector<float>& a, int w, int h, double sigma)
{
    if (sigma < 0.5)
        return;
    // Three box blurs approximate a Gaussian. Example: sigma 2 gives sqrt(17) / 2 ≈ 2.06, so r = 2
    // and boxes 5 wide.
    int r = std::max(1, int(std::lround(std::sqrt(12.0 * sigma * sigma / 3 + 1) / 2)));
    std::vector<float> tmp(a.size());
    auto pass = [&](bool horizontal) {
        int len = horizontal ? w : h, lines = horizontal ? h : w;
        for (int l = 0; l < lines; ++l) {
            auto at = [&](int i) -> float& { return horizontal ? a[size_t(l) * w + i] : a[size_t(i) * w + l]; };
            auto out = [&](int i) -> float& { return horizontal ? tmp[size_t(l) * w + i] : tmp[size_t(i) * w + l]; };
            // A running sum over a box of 2r + 1 pixels; pixels beyond the line count as zero, so
            // edges fade out.
            double sum = 0;
            for (int i = -r; i <= r; ++i)
                if (i >= 0 && i < len)
                    sum += at(i);
            for (int i = 0; i < len; ++i) {
                out(i) = float(sum / (2 * r + 1));
                int add = i + r + 1, drop = i - r;
                if (add < len)
                    sum += at(add);
                if (drop >= 0)
                    sum -= at(drop);
            }
        }
        // After each pass the result is back in `a` and `tmp` is reused as the next pass's output.
        a.swap(tmp);
    };
    for (int k = 0; k < 3; ++k) {
        pass(true);
        pass(false);
    }
}

// Whether the content's paint is exactly its clip shape: an opaque colour
// behind it that fills the clipped area. Its shadow is then the shape's.
std::optional<ShapeGeometry> paintCoversClipShape(const Node& node)
{
    // The pattern looked for: a clip shape over a background modifier whose fill, through any
    // number of ignoresSafeArea wrappers, is an opaque Color covering the clipped rectangle.
    auto* m = modifierOf(node.element);
    auto* clip = m ? std::get_if<ClipShapeModifier>(m) : nullptr;
    if (!clip || node.children.empty())
        return std::nullopt;
    const Node& inner = *node.children[0];
    auto* im = modifierOf(inner.element);
    if (!im || !std::holds_alternative<BackgroundModifier>(*im) || inner.children.size() < 2)
        return std::nullopt;
    const Node* fill = inner.children[1].get();
    while (auto* fm = modifierOf(fill->element)) {
        if (!std::holds_alternative<IgnoresSafeAreaModifier>(*fm) || fill->children.empty())
            return std::nullopt;
        fill = fill->children[0].get();
    }
    auto* color = payloadAs<ColorPayload>(fill->element);
    if (!color || color->color.alpha < 1)
        return std::nullopt;
    const Rect& r = fill->rect;
    if (r.minX() > node.rect.minX() || r.minY() > node.rect.minY() || r.maxX() < node.rect.maxX() || r.maxY() < node.rect.maxY())
        return std::nullopt;
    return clip->shape;
}

bool sameGeometry(const ShapeGeometry& a, const ShapeGeometry& b)
{
    return a.kind == b.kind && a.cornerRadius == b.cornerRadius && a.cornerStyle == b.cornerStyle && a.trimFrom == b.trimFrom && a.trimTo == b.trimTo;
}

void drawShadow(const Node& node, const ShadowModifier& shadow, cairo_t* cr, const Environment& env, Clock::time_point now)
{
    if (shadow.color.alpha <= 0)
        return;
    // The device-pixel area the blurred shadow can reach.
    double spread = shadow.radius * 2;
    Rect r = node.rect;
    // All four corners go through the transform, so the box bounds the shadow even when scaled or
    // turned.
    double xs[4] = { r.minX() - spread, r.maxX() + spread, r.minX() - spread, r.maxX() + spread };
    double ys[4] = { r.minY() - spread, r.minY() - spread, r.maxY() + spread, r.maxY() + spread };
    double x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    for (int i = 0; i < 4; ++i) {
        double x = xs[i], y = ys[i];
        cairo_user_to_device(cr, &x, &y);
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
    int ix0 = int(std::floor(x0)), iy0 = int(std::floor(y0));
    int w = int(std::ceil(x1)) - ix0, h = int(std::ceil(y1)) - iy0;
    constexpr int MaxSide = 8192;
    // An empty area or one larger than 8192 device pixels on a side draws no shadow.
    if (w <= 0 || h <= 0 || w > MaxSide || h > MaxSide)
        return;

    double unitX = 1, unitY = 0;
    cairo_user_to_device_distance(cr, &unitX, &unitY);
    // The length of a transformed unit step is the device scale; sigma is half the radius in
    // device pixels.
    double sigma = shadow.radius * std::hypot(unitX, unitY) / 2;
    // Wide blurs are made at a lower resolution and scaled up smoothly.
    int step = std::clamp(int(sigma / 4), 1, 8);
    // Example: sigma 20 gives step 5, and a 200-pixel-wide area a mask 40 wide.
    int sw = (w + step - 1) / step, sh = (h + step - 1) / step;

    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // Shifts drawing so the device box's corner is the origin of the offscreen surface.
    m.x0 -= ix0;
    m.y0 -= iy0;
    double matrix[6] = { m.xx, m.yx, m.xy, m.yy, m.x0, m.y0 };
    auto& cache = node.shadowCache;
    const Node& contentNode = *node.children[0];
    auto coveredShape = paintCoversClipShape(contentNode);
    bool sameFrame = cache.blurred && cache.width == sw && cache.height == sh && cache.step == step && cache.sigma == sigma;
    // With an unchanged covered shape, rectangle, size and transform, nothing is drawn or blurred
    // again.
    if (coveredShape && sameFrame && cache.shape && sameGeometry(*cache.shape, *coveredShape) && cache.shapeRect == contentNode.rect
        && std::equal(matrix, matrix + 6, cache.matrix)) {
        // The same shape in the same place: the same shadow, whatever turns inside.
    } else {
        cairo_surface_t* content = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* ccr = cairo_create(content);
        cairo_set_matrix(ccr, &m);
        // A covered shape's shadow depends only on its outline, so the outline is filled in opaque
        // black instead of drawing the content.
        if (coveredShape) {
            cairo_new_path(ccr);
            appendShapePath(ccr, *coveredShape, contentNode.rect);
            cairo_set_source_rgba(ccr, 0, 0, 0, 1);
            cairo_fill(ccr);
        } else {
            drawNode(contentNode, ccr, env, now);
        }
        cairo_destroy(ccr);
        cairo_surface_flush(content);

        std::vector<uint8_t> source(size_t(sw) * sh);
        {
            const uint8_t* data = cairo_image_surface_get_data(content);
            int stride = cairo_image_surface_get_stride(content);
            std::vector<uint32_t> sums(size_t(sw) * sh, 0), counts(size_t(sw) * sh, 0);
            for (int y = 0; y < h; ++y) {
                auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
                size_t base = size_t(y / step) * sw;
                for (int x = 0; x < w; ++x) {
                    // The top byte of each ARGB32 pixel is its alpha; each step-by-step block is
                    // averaged, and counts handle partial blocks at the edges.
                    sums[base + x / step] += row[x] >> 24;
                    counts[base + x / step] += 1;
                }
            }
            for (size_t i = 0; i < source.size(); ++i)
                source[i] = uint8_t((sums[i] + counts[i] / 2) / counts[i]);
        }
        cairo_surface_destroy(content);

        // Blurring is skipped when the reduced alpha matches the cached source.
        if (!(sameFrame && cache.source == source)) {
            std::vector<float> alpha(source.begin(), source.end());
            blurAlpha(alpha, sw, sh, sigma / step);
            cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, sw, sh);
            cairo_surface_flush(mask);
            uint8_t* mdata = cairo_image_surface_get_data(mask);
            int mstride = cairo_image_surface_get_stride(mask);
            for (int y = 0; y < sh; ++y)
                for (int x = 0; x < sw; ++x)
                    mdata[size_t(y) * mstride + x] = uint8_t(std::clamp(int(alpha[size_t(y) * sw + x] + 0.5f), 0, 255));
            cairo_surface_mark_dirty(mask);
            // The deleter destroys the cairo surface, so replacing the cache releases the old
            // mask.
            cache.blurred = std::shared_ptr<void>(mask, [](void* s) { cairo_surface_destroy(static_cast<cairo_surface_t*>(s)); });
            cache.source = std::move(source);
            cache.width = sw;
            cache.height = sh;
            cache.step = step;
            cache.sigma = sigma;
        }
        // Recorded even when the blur was reused, so the next fast-path check compares against
        // this frame.
        cache.shape = coveredShape;
        cache.shapeRect = contentNode.rect;
        std::copy(matrix, matrix + 6, cache.matrix);
    }

    double dx = shadow.x, dy = shadow.y;
    // The mask is drawn under the identity matrix, so the offset is turned into device pixels.
    cairo_user_to_device_distance(cr, &dx, &dy);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(static_cast<cairo_surface_t*>(cache.blurred.get()));
    cairo_matrix_t pm;
    cairo_matrix_init_scale(&pm, 1.0 / step, 1.0 / step);
    // Maps device space to mask pixels: subtract the shadow's origin and offset, then divide by
    // step.
    cairo_matrix_translate(&pm, -(ix0 + dx), -(iy0 + dy));
    cairo_pattern_set_matrix(pattern, &pm);
    // Smooths a mask made at lower resolution; at full resolution pixels map one to one.
    cairo_pattern_set_filter(pattern, step > 1 ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_NEAREST);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    setSourceColor(cr, shadow.color);
    cairo_mask(cr, pattern);
    cairo_restore(cr);
    cairo_pattern_destroy(pattern);
}

void drawModified(const Node& node, const ModifiedPayload& m, cairo_t* cr, const Environment& env, Clock::time_point now)
{
    Environment inner = environmentFor(node, env);
    const Node& content = *node.children[0];
    std::visit(
        [&](auto& mod) {
            using M = std::decay_t<decltype(mod)>;
            if constexpr (std::is_same_v<M, BackgroundModifier>) {
                drawNode(*node.children[1], cr, inner, now);
                drawNode(content, cr, inner, now);
            } else if constexpr (std::is_same_v<M, OverlayModifier>) {
                drawNode(content, cr, inner, now);
                drawNode(*node.children[1], cr, inner, now);
            } else if constexpr (std::is_same_v<M, ClipShapeModifier>) {
                Rect area = clipArea(cr);
                // A clip region that misses this node draws nothing of it.
                if (area.intersection(node.rect).isEmpty())
                    return;
                if (shapeCovers(mod.shape, node.rect, area)) {
                    // Drawing is already limited to where the shape is solid.
                    drawNode(content, cr, inner, now);
                    return;
                }
                cairo_save(cr);
                cairo_new_path(cr);
                appendShapePath(cr, mod.shape, node.rect);
                cairo_clip(cr);
                drawNode(content, cr, inner, now);
                cairo_restore(cr);
            } else if constexpr (std::is_same_v<M, ShadowModifier>) {
                // The shadow is skipped where it cannot reach the clip region; the content is
                // drawn after it, so on top.
                Rect reach = outset(node.rect.offsetBy(mod.x, mod.y), mod.radius * 2 + 1);
                if (!reach.intersection(clipArea(cr)).isEmpty())
                    drawShadow(node, mod, cr, inner, now);
                drawNode(content, cr, inner, now);
            } else if constexpr (std::is_same_v<M, OpacityModifier>) {
                double alpha = std::clamp(node.animated.valueAt(now), 0.0, 1.0);
                if (alpha <= 0)
                    return;
                // Fully opaque content is drawn directly; partial opacity goes through a group, so
                // overlapping parts inside fade as one.
                if (alpha >= 1) {
                    drawNode(content, cr, inner, now);
                    return;
                }
                cairo_push_group(cr);
                drawNode(content, cr, inner, now);
                cairo_pop_group_to_source(cr);
                cairo_paint_with_alpha(cr, alpha);
            } else if constexpr (std::is_same_v<M, RotationModifier>) {
                double angle = node.animated.valueAt(now);
                Point c = node.rect.center();
                cairo_save(cr);
                // Turns about the centre of the node's rectangle.
                cairo_translate(cr, c.x, c.y);
                cairo_rotate(cr, angle);
                cairo_translate(cr, -c.x, -c.y);
                drawNode(content, cr, inner, now);
                cairo_restore(cr);
            } else {
                drawNode(content, cr, inner, now);
            }
        },
        m.modifier);
}

void drawNode(const Node& node, cairo_t* cr, const Environment& env, Clock::time_point now)
{
    const auto& payload = node.element.data().payload;
    bool leaf = std::holds_alternative<TextPayload>(payload) || std::holds_alternative<ShapePayload>(payload) || std::holds_alternative<ColorPayload>(payload);
    if (leaf) {
        double stroke = 0;
        if (auto* shape = std::get_if<ShapePayload>(&payload); shape && shape->paint == ShapePayload::Paint::Stroke)
            stroke = shape->stroke.lineWidth * std::max(1.0, shape->stroke.miterLimit) / 2;
        // Leaves whose ink misses the clip region are not drawn.
        if (outset(node.rect, InkMargin + stroke).intersection(clipArea(cr)).isEmpty())
            return;
    }
    if (auto* t = std::get_if<TextPayload>(&payload)) {
        drawText(cr, t->text, env, node.rect);
    } else if (auto* s = std::get_if<ShapePayload>(&payload)) {
        cairo_save(cr);
        cairo_new_path(cr);
        appendShapePath(cr, s->shape, node.rect);
        setSourceColor(cr, s->color.value_or(env.foreground));
        if (s->paint == ShapePayload::Paint::Fill) {
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
            cairo_fill(cr);
        } else {
            applyStrokeStyle(cr, s->stroke);
            cairo_stroke(cr);
        }
        cairo_restore(cr);
    } else if (auto* c = std::get_if<ColorPayload>(&payload)) {
        cairo_save(cr);
        setSourceColor(cr, c->color);
        cairo_rectangle(cr, node.rect.minX(), node.rect.minY(), node.rect.width(), node.rect.height());
        cairo_fill(cr);
        cairo_restore(cr);
    } else if (auto* m = std::get_if<ModifiedPayload>(&payload)) {
        drawModified(node, *m, cr, env, now);
    } else {
        // Stacks, buttons and components draw their children in order, later ones on top.
        for (auto& child : node.children)
            drawNode(*child, cr, env, now);
    }
}

// Where a shape paints in its rectangle: a circle only in the centred square.
Rect shapeBounds(const ShapeGeometry& shape, const Rect& r)
{
    if (shape.kind != ShapeGeometry::Kind::Circle)
        return r;
    double side = std::min(r.width(), r.height());
    Point c = r.center();
    return { c.x - side / 2, c.y - side / 2, side, side };
}

Rect inkOf(const Node& node)
{
    const auto& payload = node.element.data().payload;
    Rect ink;
    if (auto* shape = std::get_if<ShapePayload>(&payload)) {
        // Half the line width times the square root of two bounds a square corner of the stroke.
        double stroke = shape->paint == ShapePayload::Paint::Stroke ? shape->stroke.lineWidth * std::sqrt(2.0) / 2 : 0;
        ink = outset(shapeBounds(shape->shape, node.rect), InkMargin + stroke);
    } else if (std::holds_alternative<TextPayload>(payload) || std::holds_alternative<ColorPayload>(payload)) {
        ink = outset(node.rect, InkMargin);
    }
    for (auto& child : node.children)
        ink = unite(ink, inkOf(*child));
    auto* m = modifierOf(node.element);
    if (!m || ink.isEmpty())
        return ink;
    if (auto* shadow = std::get_if<ShadowModifier>(m)) {
        // The shadow adds the content's ink moved by the offset and grown by twice the radius plus
        // one.
        ink = unite(ink, outset(ink.offsetBy(shadow->x, shadow->y), shadow->radius * 2 + 1));
    } else if (std::holds_alternative<RotationModifier>(*m)) {
        // Any turn about the centre stays within the circle through the far corners.
        Point c = node.rect.center();
        double r = 0;
        for (double x : { ink.minX(), ink.maxX() })
            for (double y : { ink.minY(), ink.maxY() })
                r = std::max(r, std::hypot(x - c.x, y - c.y));
        ink = unite(ink, Rect { c.x - r, c.y - r, 2 * r, 2 * r });
    }
    return ink;
}

Rect changedInkOf(const Node& node, Clock::time_point from, Clock::time_point to)
{
    // A value that differs between the two times can change all the node's ink.
    if (node.animated.valueAt(from) != node.animated.valueAt(to))
        return inkOf(node);
    Rect changed;
    for (auto& child : node.children)
        changed = unite(changed, changedInkOf(*child, from, to));
    // Nothing below changed, so nothing here did.
    if (changed.isEmpty())
        return changed;
    if (auto* m = modifierOf(node.element)) {
        // A turned part moves its content's changes with it; a shadow
        // follows its content's paint unless that is a fixed clip shape.
        if (std::holds_alternative<RotationModifier>(*m) && node.animated.valueAt(to) != 0)
            return inkOf(node);
        if (std::holds_alternative<ShadowModifier>(*m) && !paintCoversClipShape(*node.children[0]))
            return inkOf(node);
    }
    return changed;
}

bool nodeIsAnimating(const Node& node, Clock::time_point now)
{
    if (node.animated.isAnimating(now))
        return true;
    for (auto& c : node.children)
        if (nodeIsAnimating(*c, now))
            return true;
    return false;
}

const Node* buttonAt(const Node& node, Point p)
{
    // Children from last to first, as drawn from top to bottom, so the topmost, deepest button
    // wins over any enclosing one.
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it)
        if (auto* hit = buttonAt(**it, p))
            return hit;
    if (std::holds_alternative<ButtonPayload>(node.element.data().payload) && node.rect.contains(p))
        return &node;
    return nullptr;
}

}

void AnimatedValue::reset(double value)
{
    // The value jumps and any running animation stops.
    m_from = m_target = value;
    m_animation.reset();
}

void AnimatedValue::retarget(double target, const std::optional<Animation>& animation, Clock::time_point now)
{
    // Asking for the same target lets a running animation continue unchanged.
    if (target == m_target)
        return;
    if (animation && animation->duration() > 0) {
        // Starts from the current value, so a change mid-animation continues without a jump.
        // Example: halfway from 0 to 1 at 0.5, a new target 0 runs from 0.5.
        m_from = valueAt(now);
        m_start = now;
        m_animation = animation;
    } else {
        m_animation.reset();
        // Without an animation the value jumps to the target.
        m_from = target;
    }
    m_target = target;
}

double AnimatedValue::valueAt(Clock::time_point now) const
{
    if (!m_animation)
        return m_target;
    double elapsed = secondsBetween(m_start, now);
    if (m_animation->isFinished(elapsed))
        return m_target;
    return m_from + (m_target - m_from) * m_animation->progress(elapsed);
}

bool AnimatedValue::isAnimating(Clock::time_point now) const
{
    return m_animation && !m_animation->isFinished(secondsBetween(m_start, now));
}

ViewGraph::ViewGraph(View& host)
    : m_host(host)
{
}

ViewGraph::~ViewGraph()
{
    // No caller is left to run the disappear actions, so they run here.
    if (m_root) {
        std::vector<std::function<void()>> actions;
        teardown(*m_root, actions);
        for (auto& a : actions)
            a();
    }
}

std::vector<std::function<void()>> ViewGraph::update(const Element& root, const Transaction& transaction, bool onScreen)
{
    std::vector<std::function<void()>> actions;
    // The frame clock's time is when animations started in this update begin.
    UpdateContext ctx { m_host, transaction.animation, FrameClock::main().now(), actions };
    reconcile(m_root, root, ctx);
    // Appearance is synced after reconciling, so new nodes are included.
    syncAppearance(*m_root, onScreen, actions);
    return actions;
}

std::vector<std::function<void()>> ViewGraph::setOnScreen(bool onScreen)
{
    std::vector<std::function<void()>> actions;
    if (m_root)
        syncAppearance(*m_root, onScreen, actions);
    return actions;
}

void ViewGraph::layout(const Rect& bounds, const EdgeInsets& safeArea)
{
    if (!m_root)
        return;
    SafeAreaFrame area { bounds, bounds.inset(safeArea) };
    Environment env;
    // The root is proposed the safe area and placed in it; only ignoresSafeArea modifiers reach
    // the full bounds.
    Size size = measure(*m_root, { area.safe.width(), area.safe.height() }, env);
    place(*m_root, align(size, area.safe, {}), env, area);
}

void ViewGraph::draw(cairo_t* cr, Clock::time_point now) const
{
    if (m_root)
        drawNode(*m_root, cr, Environment {}, now);
}

std::function<void()> ViewGraph::buttonActionAt(Point point) const
{
    if (!m_root)
        return {};
    if (auto* node = buttonAt(*m_root, point))
        return std::get<ButtonPayload>(node->element.data().payload).action;
    return {};
}

bool ViewGraph::isAnimating(Clock::time_point now) const
{
    return m_root && nodeIsAnimating(*m_root, now);
}

Rect ViewGraph::inkBounds() const
{
    return m_root ? inkOf(*m_root) : Rect {};
}

Rect ViewGraph::changedInk(Clock::time_point from, Clock::time_point to) const
{
    return m_root ? changedInkOf(*m_root, from, to) : Rect {};
}

}
