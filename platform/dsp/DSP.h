#pragma once
// Vector routines for the block analysis (the vDSP subset), on FFTW single
// precision. A DFT set-up is planned once, on any thread (planning is
// serialised), and then executed from any thread.

#include <cstddef>
#include <memory>

namespace dsp {

enum class DFTDirection { Forward, Inverse };

class DFTSetup {
public:
    // A complex-to-complex DFT of `length` points; nullptr for length 0.
    // Throws foundation::LibraryLoadError when FFTW cannot be loaded.
    static std::shared_ptr<DFTSetup> create(size_t length, DFTDirection direction);
    ~DFTSetup();

    size_t length() const { return m_length; }
    DFTDirection direction() const { return m_direction; }

    // Split-complex in and out, `length` values each. No normalisation.
    // Inputs and outputs may not overlap. Any thread, concurrently.
    void execute(const float* inReal, const float* inImag, float* outReal, float* outImag) const;

private:
    DFTSetup(size_t length, DFTDirection direction, void* plan);
    size_t m_length;
    DFTDirection m_direction;
    void* m_plan;
};

// out[i] = sqrt(re[i]^2 + im[i]^2)
void complexMagnitudes(const float* re, const float* im, float* out, size_t n);
// out[i] = in[i] * scalar
void scalarMultiply(const float* in, float scalar, float* out, size_t n);
// sum(in[i]^2) / n; 0 for n = 0.
float meanSquare(const float* in, size_t n);
// sum(in[i]) / n; NaN for n = 0.
float mean(const float* in, size_t n);

}
