// Text of declarative content, laid out and drawn with Pango. Sizes are in
// points; metrics are not hinted, so a text measures the same at any scale.

#include "ViewGraph.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>


namespace ui::detail {

namespace {

PangoWeight pangoWeight(const Environment& env)
{
    // The environment's bold flag overrides whatever weight the font asks for.
    if (env.bold)
        return PANGO_WEIGHT_BOLD;
    switch (env.font.weight) {
    case Font::Weight::UltraLight:
        return PANGO_WEIGHT_ULTRALIGHT;
    case Font::Weight::Thin:
        return PANGO_WEIGHT_THIN;
    case Font::Weight::Light:
        return PANGO_WEIGHT_LIGHT;
    case Font::Weight::Regular:
        return PANGO_WEIGHT_NORMAL;
    case Font::Weight::Medium:
        return PANGO_WEIGHT_MEDIUM;
    case Font::Weight::Semibold:
        return PANGO_WEIGHT_SEMIBOLD;
    case Font::Weight::Bold:
        return PANGO_WEIGHT_BOLD;
    case Font::Weight::Heavy:
        return PANGO_WEIGHT_HEAVY;
    case Font::Weight::Black:
        return PANGO_WEIGHT_ULTRAHEAVY;
    }
    // This is reached only for a value outside the enumeration.
    return PANGO_WEIGHT_NORMAL;
}

const char* family(Font::Design design)
{
    switch (design) {
    case Font::Design::Serif:
        return "Serif";
    case Font::Design::Monospaced:
        return "Monospace";
    case Font::Design::Default:
    // Pango gets no rounded family here, so Rounded draws like Default.
    case Font::Design::Rounded:
        return "Sans";
    }
    return "Sans";
}

void configureContext(PangoContext* context)
{
    cairo_font_options_t* options = cairo_font_options_create();
    // Measuring and drawing contexts both pass through here, so a size measured earlier matches
    // what is drawn.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
}

PangoLayout* makeLayout(PangoContext* context, const std::string& text, const Environment& env, std::optional<double> width)
{
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, family(env.font.design));
    pango_font_description_set_weight(desc, pangoWeight(env));
    // Points are converted to Pango units: 17 points becomes 17 * PANGO_SCALE.
    pango_font_description_set_absolute_size(desc, env.font.size * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    // Pango wants valid UTF-8; invalid bytes are shown as replacement marks.
    gchar* valid = g_utf8_make_valid(text.data(), gssize(text.size()));
    pango_layout_set_text(layout, valid, -1);
    g_free(valid);
    // With no width, or an infinite one, the text gets no wrap width and lays out at its natural
    // width.
    if (width && std::isfinite(*width)) {
        // The width is raised to at least one point, so any finite width, including zero or a
        // negative one, still sets a wrap width.
        pango_layout_set_width(layout, int(std::max(1.0, *width) * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    return layout;
}

PangoContext* measuringContext()
{
    // The context is made once, on first use, and kept for the life of the process.
    static PangoContext* context = [] {
        PangoContext* c = pango_font_map_create_context(pango_cairo_font_map_get_default());
        configureContext(c);
        return c;
    }();
    return context;
}

}

Size measureText(const std::string& text, const Environment& env, std::optional<double> width)
{
    // Empty text measures zero without building a layout.
    if (text.empty())
        return {};
    PangoLayout* layout = makeLayout(measuringContext(), text, env, width);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    // Sizes are rounded up to whole points, so a logical width of 50.1 points reports 51.
    return { std::ceil(double(logical.width) / PANGO_SCALE), std::ceil(double(logical.height) / PANGO_SCALE) };
}

void drawText(cairo_t* cr, const std::string& text, const Environment& env, const Rect& rect)
{
    if (text.empty() || rect.isEmpty())
        return;
    // This context comes from cr, so the text follows cr's current transform.
    PangoContext* context = pango_cairo_create_context(cr);
    configureContext(context);
    PangoLayout* layout = makeLayout(context, text, env, rect.width());
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    double w = double(logical.width) / PANGO_SCALE, h = double(logical.height) / PANGO_SCALE;
    cairo_save(cr);
    setSourceColor(cr, env.foreground);
    // The text is centred in the rect; a 60-point-wide text in a 100-point rect starts 20 points
    // in. Subtracting logical.x offsets a logical box that does not start at zero.
    cairo_move_to(cr, rect.minX() + (rect.width() - w) / 2 - double(logical.x) / PANGO_SCALE, rect.minY() + (rect.height() - h) / 2);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
    g_object_unref(context);
}

}
