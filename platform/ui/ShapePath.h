#pragma once
// Outlines of declarative shapes as Cairo paths. Internal; main thread.

#include "Element.h"

typedef struct _cairo cairo_t;

namespace ui::detail {

// Appends the shape's outline in `rect`, trimmed as the shape says.
void appendShapePath(cairo_t* cr, const ShapeGeometry& shape, const Rect& rect);
void applyStrokeStyle(cairo_t* cr, const StrokeStyle& style);

}
