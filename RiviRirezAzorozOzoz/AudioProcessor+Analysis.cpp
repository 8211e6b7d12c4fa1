// The per-block analysis: loudness, magnitude spectrum and the banding methods.
// Pure functions of their arguments, so the tap thread needs no lock for them.

#include "AudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

float AudioProcessor::blockLoudness(const float* samples, size_t frameCount)
{
    float meanSquare = dsp::meanSquare(samples, frameCount);
    float loudness = ((std::log10(meanSquare) * 10.0f + 160.0f) - 120.0f) / 133.33333f + 0.3f;
    // Silence gives log10(0) = -inf and so the floor; NaN passes unchanged.
    if (loudness > 0.6f)
        loudness = 0.6f;
    if (loudness < 0.3f)
        loudness = 0.3f;
    return loudness;
}

std::vector<float> AudioProcessor::computeFFT(const float* samples, size_t frameCount, const dsp::DFTSetup& setup)
{
    constexpr size_t n = BufferSize;
    // Scratch per thread: the tap thread reuses it for every block. The
    // imaginary input stays zero, the transform never writes its inputs.
    struct Scratch {
        float inReal[n];
        float inImag[n] {};
        float outReal[n];
        float outImag[n];
    };
    thread_local auto scratch = std::make_unique<Scratch>();
    float* inReal = scratch->inReal;
    float* inImag = scratch->inImag;
    float* outReal = scratch->outReal;
    float* outImag = scratch->outImag;
    size_t copied = std::min(frameCount, n);
    std::copy_n(samples, copied, inReal);
    std::fill(inReal + copied, inReal + n, 0.0f);

    setup.execute(inReal, inImag, outReal, outImag);

    std::vector<float> magnitudes(MagnitudeCount);
    dsp::complexMagnitudes(outReal, outImag, magnitudes.data(), MagnitudeCount);
    dsp::scalarMultiply(magnitudes.data(), 0.048828125f, magnitudes.data(), MagnitudeCount);
    return magnitudes;
}

namespace {

// Bin edges of geometric bands, which depend only on the band and bin counts.
// Kept per thread for the last counts: the tap thread asks for the same ones
// block after block, and the pow calls would cost as much as the summing.
const std::vector<int64_t>& logarithmicEdges(int64_t numBands, int64_t binCount)
{
    struct Edges {
        int64_t numBands { 0 };
        int64_t binCount { 0 };
        std::vector<int64_t> edges;
    };
    thread_local Edges cache;
    if (cache.numBands != numBands || cache.binCount != binCount) {
        // The bands assume 20 kHz over the magnitudes, whatever the sample rate.
        const double base = std::pow(1000.0, 1.0 / double(numBands));
        const double binWidth = 20000.0 / double(binCount);
        cache.edges.resize(size_t(numBands) + 1);
        for (int64_t i = 0; i <= numBands; ++i)
            cache.edges[size_t(i)] = int64_t(std::pow(base, double(i)) * 20.0 / binWidth);
        cache.numBands = numBands;
        cache.binCount = binCount;
    }
    return cache.edges;
}

}

std::vector<float> AudioProcessor::logarithmicBands(const std::vector<float>& magnitudes, int64_t numBands)
{
    if (numBands < 1 || numBands > MaxBandCount)
        return {};
    const int64_t count = int64_t(magnitudes.size());
    const auto& edges = logarithmicEdges(numBands, count);

    std::vector<float> bands(size_t(numBands), 0.0f);
    for (int64_t i = 0; i < numBands; ++i) {
        int64_t lo = edges[size_t(i)];
        int64_t hi = edges[size_t(i) + 1];
        if (lo >= count)
            continue;
        float sum = 0;
        for (int64_t k = lo; k <= std::min(hi, count - 1); ++k)
            sum += magnitudes[size_t(k)];
        bands[size_t(i)] = sum / float(std::max<int64_t>(hi - lo, 1));
    }
    return bands;
}

int64_t AudioProcessor::frequencyToBin(double frequency, size_t binCount, double nyquist)
{
    double bin = double(binCount) * frequency / nyquist;
    // Out-of-range values would make the integer conversion undefined.
    if (std::isnan(bin))
        return 0;
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (bin >= limit)
        return std::numeric_limits<int64_t>::max();
    if (bin < -limit)
        return std::numeric_limits<int64_t>::min();
    return int64_t(bin);
}

AudioProcessor::Bands AudioProcessor::linearBands(const std::vector<float>& magnitudes, double nyquist,
    int64_t numBands, double startFrequency, double endFrequency)
{
    double end = endFrequency < nyquist ? endFrequency : nyquist;
    if (numBands < 1 || numBands > MaxBandCount)
        return {};

    Bands bands { std::vector<float>(size_t(numBands), 0.0f), std::vector<float>(size_t(numBands), 0.0f) };
    const int64_t count = int64_t(magnitudes.size());
    int64_t lo = frequencyToBin(startFrequency, magnitudes.size(), nyquist);
    int64_t hi = frequencyToBin(end, magnitudes.size(), nyquist);
    float step = float(double(hi) - double(lo)) / float(numBands);
    double binWidth = nyquist / double(count);

    for (int64_t i = 0; i < numBands; ++i) {
        // Kept in doubles until checked, so odd frequencies cannot overflow.
        double s = double(lo) + double(std::floor(step * float(i)));
        double e = double(lo) + double(std::floor(step * float(i + 1)));
        // A range outside the magnitudes (only reachable with frequencies
        // beyond 0 ... Nyquist) leaves the band at 0.
        if (s == e) {
            if (s >= 0 && s < double(count))
                bands.magnitudes[size_t(i)] = magnitudes[size_t(s)];
        } else if (s >= 0 && s < e && e <= double(count)) {
            bands.magnitudes[size_t(i)] = dsp::mean(magnitudes.data() + size_t(s), size_t(e - s));
        }
        bands.frequencies[size_t(i)] = float((binWidth * s + binWidth * e) * 0.5);
    }
    return bands;
}

std::vector<float> AudioProcessor::chunkBands(const std::vector<float>& magnitudes, int64_t numBands, ChunkReduction reduction)
{
    // Zero bands leave no chunk size to derive: no bands.
    if (numBands == 0)
        return {};
    const int64_t count = int64_t(magnitudes.size());
    const int64_t chunk = std::max<int64_t>(1, std::min<int64_t>(count / numBands, count));

    std::vector<float> values;
    values.reserve(size_t((count + chunk - 1) / chunk));
    for (int64_t start = 0; start < count; start += chunk) {
        int64_t end = std::min(start + chunk, count);
        float value = magnitudes[size_t(start)];
        switch (reduction) {
        case ChunkReduction::Average:
            for (int64_t k = start + 1; k < end; ++k)
                value += magnitudes[size_t(k)];
            value /= float(chunk); // the short last chunk too
            break;
        case ChunkReduction::Minimum:
            for (int64_t k = start + 1; k < end; ++k)
                if (magnitudes[size_t(k)] < value)
                    value = magnitudes[size_t(k)];
            break;
        case ChunkReduction::Maximum:
            for (int64_t k = start + 1; k < end; ++k)
                if (magnitudes[size_t(k)] > value)
                    value = magnitudes[size_t(k)];
            break;
        }
        values.push_back(value);
    }
    return values;
}

AudioProcessor::Bands AudioProcessor::computeBands(const std::vector<float>& magnitudes, const std::string& bandingMethod,
    int64_t numBands, double nyquist)
{
    if (bandingMethod == "linear")
        return linearBands(magnitudes, nyquist, numBands, 0, nyquist);
    if (bandingMethod == "avg")
        return { chunkBands(magnitudes, numBands, ChunkReduction::Average), {} };
    if (bandingMethod == "min")
        return { chunkBands(magnitudes, numBands, ChunkReduction::Minimum), {} };
    if (bandingMethod == "max")
        return { chunkBands(magnitudes, numBands, ChunkReduction::Maximum), {} };
    return { logarithmicBands(magnitudes, numBands), {} };
}

double AudioProcessor::nyquistOf(const AudioMetadata* metadata)
{
    return metadata ? metadata->sampleRate / 2 : -1;
}
