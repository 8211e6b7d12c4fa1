/*
 * Finds the EXIF orientation in JPEG, PNG, WebP and TIFF bytes by walking each container's
 * segments or chunks to its EXIF block and reading tag 0x0112 from the first TIFF directory.
 * storedOrientation picks the walker from the leading bytes. Each walker checks offsets and
 * lengths against the buffer before reading, and gives Up for anything it cannot follow.
 */
#include "ImageOrientation.h"

#include <cstring>

namespace vision {

namespace {

constexpr uint16_t OrientationTag = 0x0112;

// Reads 16- and 32-bit values in the TIFF's byte order; u16 and u32 do no bounds checks, so
// callers check with has first.
struct Reader {
    std::span<const uint8_t> bytes;
    bool littleEndian { false };

    // Written as a subtraction so a huge offset or count cannot overflow: offset 10 with count 12
    // on 20 bytes fails because 12 > 10.
    bool has(size_t offset, size_t count) const { return offset <= bytes.size() && count <= bytes.size() - offset; }
    uint16_t u16(size_t at) const
    {
        return littleEndian ? uint16_t(bytes[at] | bytes[at + 1] << 8) : uint16_t(bytes[at] << 8 | bytes[at + 1]);
    }
    uint32_t u32(size_t at) const
    {
        return littleEndian ? uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 | uint32_t(bytes[at + 3]) << 24
                            : uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | uint32_t(bytes[at + 3]);
    }
};

uint32_t bigEndian32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t littleEndian32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A TIFF structure (the body of every EXIF block): the orientation in IFD0.
ImageOrientation orientationInTIFF(std::span<const uint8_t> tiff)
{
    Reader r { tiff };
    if (!r.has(0, 8))
        return ImageOrientation::Up;
    // Byte order first: "II" is little-endian, "MM" big-endian, anything else is not TIFF.
    if (tiff[0] == 'I' && tiff[1] == 'I')
        r.littleEndian = true;
    else if (!(tiff[0] == 'M' && tiff[1] == 'M'))
        return ImageOrientation::Up;
    // Then the fixed 42, and at offset 4 the offset of the first directory, counted from the start
    // of the TIFF body.
    if (r.u16(2) != 42)
        return ImageOrientation::Up;
    size_t ifd = r.u32(4);
    if (!r.has(ifd, 2))
        return ImageOrientation::Up;
    size_t count = r.u16(ifd);
    // Each entry is 12 bytes after the 2-byte count (tag, type, value count, then the value or its
    // offset), so entry 3 of a directory at 8 starts at 8 + 2 + 36 = 46. A directory cut short
    // ends the search.
    for (size_t i = 0; i < count; ++i) {
        size_t entry = ifd + 2 + 12 * i;
        if (!r.has(entry, 12))
            break;
        if (r.u16(entry) != OrientationTag)
            continue;
        // SHORT, one value, stored in the first half of the value field.
        if (r.u16(entry + 2) != 3 || r.u32(entry + 4) < 1)
            return ImageOrientation::Up;
        // Values 1 to 8 equal the enum's numbers, so the cast maps them directly; any other value
        // gives Up.
        uint16_t value = r.u16(entry + 8);
        return value >= 1 && value <= 8 ? ImageOrientation(value) : ImageOrientation::Up;
    }
    return ImageOrientation::Up;
}

// An EXIF payload, with or without its "Exif\0\0" prefix.
ImageOrientation orientationInExif(std::span<const uint8_t> exif)
{
    // The prefix is removed so that TIFF offsets count from the TIFF header.
    if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0)
        exif = exif.subspan(6);
    return orientationInTIFF(exif);
}

ImageOrientation fromJPEG(std::span<const uint8_t> b)
{
    // Segments start after the two-byte start-of-image marker, and each begins with 0xFF and a
    // marker byte.
    size_t at = 2;
    while (at + 4 <= b.size()) {
        if (b[at] != 0xFF)
            return ImageOrientation::Up;
        uint8_t marker = b[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        // These markers have no length field, so they are skipped two bytes at a time.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) // image data or end: no metadata after this point
            return ImageOrientation::Up;
        // The big-endian length counts its own two bytes but not the marker: a segment of length
        // 16 at offset 2 moves the walk to 2 + 2 + 16 = 20.
        size_t length = size_t(b[at + 2]) << 8 | b[at + 3];
        if (length < 2 || at + 2 + length > b.size())
            return ImageOrientation::Up;
        auto body = b.subspan(at + 4, length - 2);
        // Only an APP1 starting with the Exif prefix is read; other APP1 segments fall through to
        // the next one.
        if (marker == 0xE1 && body.size() >= 6 && std::memcmp(body.data(), "Exif\0\0", 6) == 0)
            return orientationInExif(body);
        at += 2 + length;
    }
    return ImageOrientation::Up;
}

ImageOrientation fromPNG(std::span<const uint8_t> b)
{
    // Chunks follow the 8-byte signature as length, type, data and CRC, so each takes 12 bytes
    // beyond its data.
    size_t at = 8;
    while (at + 12 <= b.size()) {
        uint32_t length = bigEndian32(&b[at]);
        // at + 12 <= size holds here, so the subtraction cannot wrap; a length running past the
        // end stops the search.
        if (length > b.size() - at - 12)
            return ImageOrientation::Up;
        if (std::memcmp(&b[at + 4], "eXIf", 4) == 0)
            return orientationInExif(b.subspan(at + 8, length));
        if (std::memcmp(&b[at + 4], "IEND", 4) == 0)
            break;
        at += 12 + size_t(length);
    }
    return ImageOrientation::Up;
}

ImageOrientation fromWebP(std::span<const uint8_t> b)
{
    // After the 12-byte RIFF header come chunks of a four-byte type and a little-endian length.
    size_t at = 12;
    while (at + 8 <= b.size()) {
        uint32_t length = littleEndian32(&b[at + 4]);
        if (length > b.size() - at - 8)
            return ImageOrientation::Up;
        if (std::memcmp(&b[at], "EXIF", 4) == 0)
            return orientationInExif(b.subspan(at + 8, length));
        // An odd length is followed by a pad byte: a length of 5 advances 8 + 5 + 1 = 14 bytes.
        at += 8 + size_t(length) + (length & 1);
    }
    return ImageOrientation::Up;
}

}

ImageOrientation storedOrientation(std::span<const uint8_t> b)
{
    // Each check needs enough bytes for the signature it compares; anything else has no
    // orientation to read.
    if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8)
        return fromJPEG(b);
    if (b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
        return fromPNG(b);
    if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0)
        return fromWebP(b);
    if (b.size() >= 8 && (std::memcmp(b.data(), "II*\0", 4) == 0 || std::memcmp(b.data(), "MM\0*", 4) == 0))
        return orientationInTIFF(b);
    return ImageOrientation::Up;
}

}
