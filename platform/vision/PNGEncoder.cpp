/*
 * Encodes a BGRA bitmap as an 8-bit RGBA PNG. encodePNG cuts the rows into strips; on OpenCV's
 * threads each strip is filtered, checksummed with Adler-32 and deflated by deflateRunLength. The
 * strips are then joined in order into one zlib stream whose checksum is combined from theirs. The
 * file is written straight into one vector: signature, IHDR, the stream spread over IDAT chunks by
 * IDATWriter, then IEND.
 */
#include "PNGEncoder.h"

#include <opencv2/core.hpp>

#include "RunLengthDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace vision {

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// Length, type, data, then a CRC over type and data only, which is why the CRC starts at typeAt.
void putChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t length)
{
    put32(out, uint32_t(length));
    size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    if (length)
        out.insert(out.end(), data, data + length);
    put32(out, uint32_t(crc32(0L, out.data() + typeAt, uInt(4 + length))));
}

// One filtered row in PNG order (filter byte, then R, G, B, A per pixel):
// the "Up" filter, which is cheap and deflates photos well.
void filterRow(const uint8_t* row, const uint8_t* above, int width, uint8_t* out)
{
    // Bytes are reordered from the bitmap's B, G, R, A to PNG's R, G, B, A while filtering.
    out[0] = 2;
    uint8_t* o = out + 1;
    // The image's first row has nothing above it, so it is stored with filter 0, none.
    if (!above) {
        out[0] = 0;
        for (int x = 0; x < width; ++x, row += 4, o += 4)
            o[0] = row[2], o[1] = row[1], o[2] = row[0], o[3] = row[3];
        return;
    }
    for (int x = 0; x < width; ++x, row += 4, above += 4, o += 4) {
        // The difference from the pixel above, wrapping modulo 256.
        o[0] = uint8_t(row[2] - above[2]);
        o[1] = uint8_t(row[1] - above[1]);
        o[2] = uint8_t(row[0] - above[0]);
        o[3] = uint8_t(row[3] - above[3]);
    }
}

// zlib takes lengths as uInt, so long runs are fed in 1 GiB pieces; the same bound caps each IDAT
// chunk's data.
constexpr size_t MaxChunk = size_t(1) << 30;

uLong crcOf(uLong crc, const uint8_t* p, size_t length)
{
    while (length) {
        uInt n = uInt(std::min(length, MaxChunk));
        crc = crc32(crc, p, n);
        p += n;
        length -= n;
    }
    return crc;
}

// Appends IDAT chunks to the file, starting a new one at MaxChunk bytes.
class IDATWriter {
public:
    explicit IDATWriter(std::vector<uint8_t>& out) : m_out(out) { }

    // Fills the open chunk and starts another as needed: with 10 bytes left in a chunk and 25 to
    // add, 10 fill and close it and 15 open the next.
    void append(const uint8_t* data, size_t length)
    {
        while (length) {
            if (!m_open)
                open();
            size_t n = std::min(length, MaxChunk - m_length);
            m_out.insert(m_out.end(), data, data + n);
            m_length += n, data += n, length -= n;
            if (m_length == MaxChunk)
                close();
        }
    }

    // Patches the deferred length in big-endian and appends the CRC over type and data; the final
    // chunk lacks both until this is called. Does nothing when no chunk is open.
    void close()
    {
        if (!m_open)
            return;
        for (int i = 0; i < 4; ++i)
            m_out[m_start + size_t(i)] = uint8_t(uint32_t(m_length) >> (24 - 8 * i));
        put32(m_out, uint32_t(crcOf(0, m_out.data() + m_start + 4, 4 + m_length)));
        m_open = false;
    }

private:
    // Starts a chunk with a zero length that close patches later.
    void open()
    {
        m_start = m_out.size();
        m_out.insert(m_out.end(), { 0, 0, 0, 0, 'I', 'D', 'A', 'T' });
        m_length = 0;
        m_open = true;
    }

    std::vector<uint8_t>& m_out;
    size_t m_start { 0 };
    size_t m_length { 0 };
    bool m_open { false };
};

// One strip's deflated bytes, the Adler-32 of its filtered bytes before deflating, and their
// count, which adler32_combine needs.
struct Strip {
    std::vector<uint8_t> deflated;
    uLong adler { 1 };
    size_t rawLength { 0 };
};

void deflateStrip(const Bitmap& bitmap, int firstRow, int endRow, bool last, Strip& strip)
{
    const size_t rowLength = 1 + size_t(bitmap.width) * 4;
    std::vector<uint8_t> filtered(rowLength * size_t(endRow - firstRow));
    // A strip's first row still filters against the row above from the previous strip, so the
    // strips' filtered bytes join into the same data a single pass would give.
    for (int y = firstRow; y < endRow; ++y)
        filterRow(bitmap.pixel(0, y), y ? bitmap.pixel(0, y - 1) : nullptr, bitmap.width, &filtered[rowLength * size_t(y - firstRow)]);
    strip.rawLength = filtered.size();
    // Adler-32 is fed in MaxChunk pieces because adler32 takes a uInt length.
    for (size_t at = 0; at < filtered.size(); at += MaxChunk)
        strip.adler = adler32(strip.adler, filtered.data() + at, uInt(std::min(MaxChunk, filtered.size() - at)));
    strip.deflated.reserve(filtered.size() / 2);
    // Only the last strip is told that it ends the stream.
    deflateRunLength(filtered, last, strip.deflated);
}

}

std::optional<std::vector<uint8_t>> encodePNG(const Bitmap& bitmap)
{
    // Nothing for a bitmap with no area or fewer pixel bytes than bytesPerRow times height.
    if (bitmap.width <= 0 || bitmap.height <= 0 || bitmap.pixels.size() < bitmap.bytesPerRow * size_t(bitmap.height))
        return std::nullopt;
    // Strips of at least 32 rows, several per core so that uneven ones even out.
    int strips = std::clamp(bitmap.height / 32, 1, std::max(1, cv::getNumberOfCPUs() * 4));
    std::vector<Strip> parts(static_cast<size_t>(strips));
    try {
        cv::parallel_for_(cv::Range(0, strips), [&](const cv::Range& range) {
            for (int s = range.start; s < range.end; ++s) {
                // Strip s covers rows from height × s / strips up to height × (s + 1) / strips,
                // computed in 64 bits so the product cannot overflow; the strips cover each row
                // once.
                int first = int(int64_t(bitmap.height) * s / strips);
                int end = int(int64_t(bitmap.height) * (s + 1) / strips);
                deflateStrip(bitmap, first, end, s + 1 == strips, parts[size_t(s)]);
            }
        });
    } catch (const std::exception&) {
        // A failure in any strip, allocation included, gives nothing for the whole encode.
        return std::nullopt;
    }

    // Straight into the file's bytes: one IDAT chunk per gigabyte of stream.
    std::vector<uint8_t> png;
    // Six bytes for the two-byte zlib header and the four-byte Adler-32 trailer.
    size_t streamSize = 6;
    for (auto& p : parts)
        streamSize += p.deflated.size();
    // 64 covers the signature, IHDR and IEND; each further IDAT chunk adds 12 bytes of length,
    // type and CRC.
    png.reserve(streamSize + 64 + streamSize / MaxChunk * 12);
    static const uint8_t signature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    png.insert(png.end(), signature, signature + 8);
    // Bytes 10 to 12 stay zero: the deflate compression method, the adaptive filter method and no
    // interlacing.
    uint8_t header[13] = {};
    for (int i = 0; i < 4; ++i) {
        header[i] = uint8_t(uint32_t(bitmap.width) >> (24 - 8 * i));
        header[4 + i] = uint8_t(uint32_t(bitmap.height) >> (24 - 8 * i));
    }
    header[8] = 8; // bits per channel
    header[9] = 6; // RGBA
    putChunk(png, "IHDR", header, sizeof header);

    IDATWriter idat(png);
    // The zlib header for deflate with a 32 KB window.
    const uint8_t zlibHeader[2] = { 0x78, 0x01 };
    idat.append(zlibHeader, 2);
    uLong adler = parts[0].adler;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            adler = adler32_combine(adler, parts[i].adler, z_off_t(parts[i].rawLength));
        idat.append(parts[i].deflated.data(), parts[i].deflated.size());
        // Frees each strip's buffer as soon as it is copied into the file.
        std::vector<uint8_t>().swap(parts[i].deflated);
    }
    // The Adler-32 trailer is big-endian, as zlib requires.
    const uint8_t trailer[4] = { uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler) };
    idat.append(trailer, 4);
    // Closing writes the last IDAT's length and CRC before IEND follows.
    idat.close();
    putChunk(png, "IEND", nullptr, 0);
    return png;
}

}
