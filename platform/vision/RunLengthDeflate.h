#pragma once
// A fast DEFLATE encoder for filtered image rows: literals and runs of the
// byte before (distance 1) under dynamic Huffman codes, which is what a
// general deflater at its run-length setting finds in such data, at several
// times its speed. Pieces made separately join into one stream.

#include <cstdint>
#include <span>
#include <vector>

namespace vision {

// Any thread. Appends the raw DEFLATE data of `input` to `out`. The last
// piece of a stream ends it; any other ends on a byte boundary with an empty
// stored block, so that the next piece can follow it directly. No match
// reaches back before `input`.
void deflateRunLength(std::span<const uint8_t> input, bool last, std::vector<uint8_t>& out);

}
