#include "RunLengthDeflate.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <queue>

namespace vision {

namespace {

constexpr int MaxCodeLength = 15;
constexpr int MaxCodeLengthCodeLength = 7;
constexpr size_t BlockInput = 1 << 17; // bytes per block: tables follow the data
constexpr int EndOfBlock = 256;
constexpr int LiteralLengthSymbols = 286;
constexpr int MinRun = 3;
constexpr int MaxRun = 258;

struct LengthCode {
    uint16_t symbol;
    uint8_t extraBits;
    uint16_t extraValue;
};

// Run length (3 to 258) -> its length symbol and extra bits.
const std::array<LengthCode, MaxRun + 1>& lengthCodes()
{
    static const auto table = [] {
        static const uint16_t base[29] = { 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258 };
        static const uint8_t extra[29] = { 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0 };
        std::array<LengthCode, MaxRun + 1> t {};
        for (int code = 0; code < 29; ++code) {
            int last = code == 28 ? 258 : std::min(258, base[code] + (1 << extra[code]) - 1);
            if (code == 27)
                last = 257;
            for (int length = base[code]; length <= last; ++length)
                t[size_t(length)] = { uint16_t(257 + code), extra[code], uint16_t(length - base[code]) };
        }
        return t;
    }();
    return table;
}

// Bits LSB first into `out`, four bytes at a time.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out)
        : m_out(out)
        , m_position(out.size())
    {
    }
    ~BitWriter() { m_out.resize(m_position); }

    // Room for `bytes` more bytes of output.
    void reserve(size_t bytes)
    {
        if (m_position + bytes + 8 > m_out.size())
            m_out.resize(std::max(m_out.size() * 2, m_position + bytes + 8));
    }
    // At most 32 bits at a time, after reserve().
    void put(uint32_t bits, int count)
    {
        m_buffer |= uint64_t(bits) << m_count;
        m_count += count;
        if (m_count >= 32) {
            uint32_t word = uint32_t(m_buffer);
            uint8_t* p = m_out.data() + m_position;
            p[0] = uint8_t(word), p[1] = uint8_t(word >> 8), p[2] = uint8_t(word >> 16), p[3] = uint8_t(word >> 24);
            m_position += 4;
            m_buffer >>= 32;
            m_count -= 32;
        }
    }
    // Pads to a byte boundary and writes out what is pending.
    void alignToByte()
    {
        reserve(8);
        if (m_count % 8)
            put(0, 8 - m_count % 8);
        while (m_count > 0) {
            m_out[m_position++] = uint8_t(m_buffer);
            m_buffer >>= 8;
            m_count -= 8;
        }
    }

private:
    std::vector<uint8_t>& m_out;
    size_t m_position;
    uint64_t m_buffer { 0 };
    int m_count { 0 };
};

// Code lengths for the frequencies, none longer than `limit`: Huffman's
// lengths, with overlong codes shortened and the code kept complete.
std::vector<uint8_t> codeLengths(const std::vector<uint32_t>& frequency, int limit)
{
    const int n = int(frequency.size());
    std::vector<uint8_t> lengths(size_t(n), 0);
    std::vector<int> used;
    for (int s = 0; s < n; ++s)
        if (frequency[size_t(s)])
            used.push_back(s);
    if (used.empty())
        return lengths;
    if (used.size() == 1) {
        // A complete code needs two: a decoder refuses a lone one-bit code in some alphabets.
        lengths[size_t(used[0])] = 1;
        lengths[used[0] == 0 ? 1 : 0] = 1;
        return lengths;
    }

    // Huffman's tree: leaves 0..m-1, inner nodes after them.
    const int m = int(used.size());
    std::vector<int> parent(size_t(2 * m - 1), -1);
    using Node = std::pair<uint64_t, int>;
    std::priority_queue<Node, std::vector<Node>, std::greater<Node>> heap;
    for (int i = 0; i < m; ++i)
        heap.push({ frequency[size_t(used[size_t(i)])], i });
    int next = m;
    while (heap.size() > 1) {
        auto a = heap.top();
        heap.pop();
        auto b = heap.top();
        heap.pop();
        parent[size_t(a.second)] = next;
        parent[size_t(b.second)] = next;
        heap.push({ a.first + b.first, next++ });
    }
    std::vector<int> depth(size_t(2 * m - 1), 0);
    for (int node = 2 * m - 3; node >= 0; --node)
        depth[size_t(node)] = depth[size_t(parent[size_t(node)])] + 1;

    // Count codes per length, folding the overlong ones into the limit.
    std::vector<int> count(size_t(std::max(limit, 1) + 1), 0);
    for (int i = 0; i < m; ++i)
        ++count[size_t(std::min(depth[size_t(i)], limit))];
    uint64_t kraft = 0;
    for (int len = 1; len <= limit; ++len)
        kraft += uint64_t(count[size_t(len)]) << (limit - len);
    while (kraft > (uint64_t(1) << limit)) {
        --count[size_t(limit)];
        for (int len = limit - 1; len > 0; --len) {
            if (count[size_t(len)]) {
                --count[size_t(len)];
                count[size_t(len + 1)] += 2;
                break;
            }
        }
        --kraft;
    }

    // Shortest codes to the most frequent symbols.
    std::sort(used.begin(), used.end(), [&](int a, int b) {
        return frequency[size_t(a)] != frequency[size_t(b)] ? frequency[size_t(a)] > frequency[size_t(b)] : a < b;
    });
    size_t at = 0;
    for (int len = 1; len <= limit; ++len)
        for (int k = 0; k < count[size_t(len)]; ++k)
            lengths[size_t(used[at++])] = uint8_t(len);
    return lengths;
}

// Canonical codes, bit-reversed for LSB-first writing.
std::vector<uint16_t> canonicalCodes(const std::vector<uint8_t>& lengths)
{
    int maxLength = 0;
    for (auto l : lengths)
        maxLength = std::max(maxLength, int(l));
    std::vector<int> count(size_t(maxLength + 1), 0), nextCode(size_t(maxLength + 2), 0);
    for (auto l : lengths)
        if (l)
            ++count[size_t(l)];
    int code = 0;
    for (int len = 1; len <= maxLength; ++len) {
        code = (code + count[size_t(len - 1)]) << 1;
        nextCode[size_t(len)] = code;
    }
    std::vector<uint16_t> codes(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); ++s) {
        int len = lengths[s];
        if (!len)
            continue;
        int c = nextCode[size_t(len)]++;
        int reversed = 0;
        for (int i = 0; i < len; ++i)
            reversed |= ((c >> i) & 1) << (len - 1 - i);
        codes[s] = uint16_t(reversed);
    }
    return codes;
}

// One dynamic-Huffman block of tokens: a literal byte (0-255), or 256 + a
// run length, which repeats the byte before (distance 1).
void writeBlock(BitWriter& bits, std::span<const uint16_t> tokens, bool final)
{
    const auto& lengthTable = lengthCodes();
    std::vector<uint32_t> literalFrequency(LiteralLengthSymbols, 0);
    bool anyRun = false;
    for (uint16_t t : tokens) {
        if (t < 256) {
            ++literalFrequency[t];
        } else {
            ++literalFrequency[lengthTable[t - 256].symbol];
            anyRun = true;
        }
    }
    literalFrequency[EndOfBlock] = 1;
    auto literalLengths = codeLengths(literalFrequency, MaxCodeLength);
    auto literalCodes = canonicalCodes(literalLengths);
    // One distance code, distance 1, of one bit (zero length when unused).
    std::vector<uint8_t> distanceLengths = { uint8_t(anyRun ? 1 : 0) };

    int hlit = LiteralLengthSymbols;
    while (hlit > 257 && literalLengths[size_t(hlit - 1)] == 0)
        --hlit;

    // The code lengths of both alphabets, run-length coded (16, 17, 18).
    std::vector<uint8_t> all(literalLengths.begin(), literalLengths.begin() + hlit);
    all.insert(all.end(), distanceLengths.begin(), distanceLengths.end());
    struct Item {
        uint8_t symbol, extra;
    };
    std::vector<Item> items;
    for (size_t i = 0; i < all.size();) {
        uint8_t v = all[i];
        size_t run = 1;
        while (i + run < all.size() && all[i + run] == v)
            ++run;
        if (v == 0 && run >= 3) {
            size_t left = run;
            while (left >= 3) {
                if (left >= 11) {
                    size_t n = std::min<size_t>(left, 138);
                    items.push_back({ 18, uint8_t(n - 11) });
                    left -= n;
                } else {
                    items.push_back({ 17, uint8_t(left - 3) });
                    left = 0;
                }
            }
            for (; left; --left)
                items.push_back({ 0, 0 });
        } else if (v != 0 && run >= 4) {
            items.push_back({ v, 0 });
            size_t left = run - 1;
            while (left >= 3) {
                size_t n = std::min<size_t>(left, 6);
                items.push_back({ 16, uint8_t(n - 3) });
                left -= n;
            }
            for (; left; --left)
                items.push_back({ v, 0 });
        } else {
            for (size_t k = 0; k < run; ++k)
                items.push_back({ v, 0 });
        }
        i += run;
    }
    std::vector<uint32_t> clFrequency(19, 0);
    for (auto& item : items)
        ++clFrequency[item.symbol];
    auto clLengths = codeLengths(clFrequency, MaxCodeLengthCodeLength);
    auto clCodes = canonicalCodes(clLengths);
    static const uint8_t order[19] = { 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15 };
    int hclen = 19;
    while (hclen > 4 && clLengths[order[hclen - 1]] == 0)
        --hclen;

    // Header, then at most 15 + 5 + 1 bits per token.
    bits.reserve(1024 + tokens.size() * 3);
    bits.put(final ? 1 : 0, 1);
    bits.put(2, 2); // dynamic Huffman codes
    bits.put(uint32_t(hlit - 257), 5);
    bits.put(0, 5); // one distance code
    bits.put(uint32_t(hclen - 4), 4);
    for (int i = 0; i < hclen; ++i)
        bits.put(clLengths[order[i]], 3);
    for (auto& item : items) {
        bits.put(clCodes[item.symbol], clLengths[item.symbol]);
        if (item.symbol == 16)
            bits.put(item.extra, 2);
        else if (item.symbol == 17)
            bits.put(item.extra, 3);
        else if (item.symbol == 18)
            bits.put(item.extra, 7);
    }

    for (uint16_t t : tokens) {
        if (t < 256) {
            bits.put(literalCodes[t], literalLengths[t]);
        } else {
            const LengthCode& lc = lengthTable[t - 256];
            bits.put(literalCodes[lc.symbol], literalLengths[lc.symbol]);
            if (lc.extraBits)
                bits.put(lc.extraValue, lc.extraBits);
            bits.put(0, 1); // distance 1: the one distance code
        }
    }
    bits.put(literalCodes[EndOfBlock], literalLengths[EndOfBlock]);
}

}

void deflateRunLength(std::span<const uint8_t> input, bool last, std::vector<uint8_t>& out)
{
    BitWriter bits(out);
    // Every token takes at least one byte of the block: never more than BlockInput.
    std::vector<uint16_t> tokens(std::min(input.size(), BlockInput) + 1);
    size_t count = 0;
    size_t blockStart = 0;
    size_t i = 0;
    const size_t n = input.size();
    while (i < n || blockStart == 0) {
        count = 0;
        size_t blockEnd = std::min(n, blockStart + BlockInput);
        while (i < blockEnd) {
            // A run repeats the byte before it; none reaches back before the input.
            if (i > 0 && input[i] == input[i - 1]) {
                const uint8_t previous = input[i - 1];
                const size_t limit = std::min(n, i + MaxRun);
                size_t j = i + 1;
                // Eight bytes at a time through long runs (transparent areas are all zeros).
                const uint64_t pattern = uint64_t(previous) * 0x0101010101010101ull;
                while (j + 8 <= limit) {
                    uint64_t word;
                    std::memcpy(&word, input.data() + j, 8);
                    if (word != pattern)
                        break;
                    j += 8;
                }
                while (j < limit && input[j] == previous)
                    ++j;
                if (j - i >= MinRun) {
                    tokens[count++] = uint16_t(256 + (j - i));
                    i = j;
                    continue;
                }
            }
            tokens[count++] = input[i++];
        }
        bool finalBlock = last && i >= n;
        writeBlock(bits, std::span<const uint16_t>(tokens.data(), count), finalBlock);
        blockStart = i;
        if (i >= n)
            break;
    }
    if (!last) {
        // An empty stored block: the stream goes on at the next byte.
        bits.reserve(16);
        bits.put(0, 1);
        bits.put(0, 2);
        bits.alignToByte();
        bits.put(0xFFFF0000u, 32); // LEN 0, NLEN
        bits.alignToByte();
    } else {
        bits.alignToByte();
    }
}

}
