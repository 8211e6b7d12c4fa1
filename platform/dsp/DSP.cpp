/*
 * Wraps FFTW single-precision split-complex plans in DFTSetup and adds plain loops for magnitudes,
 * scaling, mean and mean square. create loads FFTW, plans on scratch arrays under the planner
 * mutex, and gives the plan to a DFTSetup whose destructor destroys it under the same mutex.
 * execute runs the plan on the caller's arrays without taking that lock. An inverse is planned and
 * executed with real and imaginary roles swapped.
 */
#include "DSP.h"

#include "foundation/LazyLibraries.h"

#include <cmath>
#include <fftw3.h>
#include <mutex>
#include <vector>

namespace dsp {

static std::mutex& plannerMutex()
{
    // One mutex shared by planning in create and destroying in the destructor, since FFTW's
    // planner is not thread-safe while its execute functions are.
    static std::mutex m;
    return m;
}

std::shared_ptr<DFTSetup> DFTSetup::create(size_t length, DFTDirection direction)
{
    // Returns before FFTW is loaded, so a zero length never throws.
    if (length == 0)
        return nullptr;
    foundation::loadLibraries("FFTW"); // loads on first use; a missing FFTW throws
    // A guru split-complex plan: executes on any split arrays of this length.
    std::vector<float> ri(length), ii(length), ro(length), io(length);
    // One transform of `length` points with input and output stride 1; the zero rank passed below
    // means no batching.
    fftwf_iodim dim { static_cast<int>(length), 1, 1 };
    fftwf_plan plan;
    {
        std::lock_guard lock(plannerMutex());
        // FFTW's inverse is the forward transform with real and imaginary swapped.
        if (direction == DFTDirection::Forward)
            plan = fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, ri.data(), ii.data(), ro.data(), io.data(), FFTW_ESTIMATE | FFTW_UNALIGNED);
        else
            plan = fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, ii.data(), ri.data(), io.data(), ro.data(), FFTW_ESTIMATE | FFTW_UNALIGNED);
    }
    // A planner failure yields nullptr, like length 0.
    if (!plan)
        return nullptr;
    // The constructor is private, so the shared_ptr is built from a plain new.
    return std::shared_ptr<DFTSetup>(new DFTSetup(length, direction, plan));
}

DFTSetup::DFTSetup(size_t length, DFTDirection direction, void* plan)
    : m_length(length)
    , m_direction(direction)
    , m_plan(plan)
{
}

DFTSetup::~DFTSetup()
{
    std::lock_guard lock(plannerMutex());
    // Destroying a plan touches planner state, hence the lock.
    fftwf_destroy_plan(static_cast<fftwf_plan>(m_plan));
}

void DFTSetup::execute(const float* inReal, const float* inImag, float* outReal, float* outImag) const
{
    auto plan = static_cast<fftwf_plan>(m_plan);
    // FFTW's new-array execute does not modify the inputs of an out-of-place plan.
    if (m_direction == DFTDirection::Forward)
        fftwf_execute_split_dft(plan, const_cast<float*>(inReal), const_cast<float*>(inImag), outReal, outImag);
    else
        fftwf_execute_split_dft(plan, const_cast<float*>(inImag), const_cast<float*>(inReal), outImag, outReal);
}

void complexMagnitudes(const float* re, const float* im, float* out, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        out[i] = std::sqrt(re[i] * re[i] + im[i] * im[i]);
}

void scalarMultiply(const float* in, float scalar, float* out, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        out[i] = in[i] * scalar;
}

float meanSquare(const float* in, size_t n)
{
    if (n == 0)
        return 0;
    float sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += in[i] * in[i];
    return sum / static_cast<float>(n);
}

float mean(const float* in, size_t n)
{
    // An empty input gives NaN here, unlike meanSquare's 0; for {1, -1, 1, -1} the sum is 0, so
    // the mean is 0.
    if (n == 0)
        return NAN;
    float sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += in[i];
    return sum / static_cast<float>(n);
}

}
