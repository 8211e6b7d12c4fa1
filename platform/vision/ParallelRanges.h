#pragma once
// OpenCV's parallel loop (its thread pool) over [begin, end), for a lambda
// taking (first, end) of each piece. Any thread; returns when every piece has
// run; an exception from a piece reaches the caller.
//
// OpenCV loads on first use, and a loop body class defined here would need
// OpenCV's type information at start; the one body class lives in
// ParallelRanges.cpp, built without type information.

#include <utility>

namespace vision {

void parallelRanges(int begin, int end, void (*body)(void* context, int first, int end), void* context);

template<typename Body>
void parallelRanges(int begin, int end, Body&& body)
{
    parallelRanges(begin, end, [](void* context, int first, int last) { (*static_cast<std::remove_reference_t<Body>*>(context))(first, last); }, &body);
}

}
