/*
 * Hands OpenCV's parallel loop one body class that forwards each piece to a plain function
 * together with its context.
 */
#include "ParallelRanges.h"

#include <opencv2/core/utility.hpp>

namespace vision {

namespace {

class RangeBody final : public cv::ParallelLoopBody {
public:
    RangeBody(void (*body)(void*, int, int), void* context)
        : m_body(body)
        , m_context(context)
    {
    }
    // Each piece becomes body(context, start, end).
    void operator()(const cv::Range& range) const override { m_body(m_context, range.start, range.end); }

private:
    void (*m_body)(void*, int, int);
    void* m_context;
};

}

void parallelRanges(int begin, int end, void (*body)(void* context, int first, int end), void* context)
{
    cv::parallel_for_(cv::Range(begin, end), RangeBody(body, context));
}

}
