#pragma once
// The binary interface between compiled shader objects, the shader helper
// process and the device: entry-point symbols, the span a fragment entry
// shades, and the messages on the helper's control socket. Shared by both
// processes; plain C++ with no dependencies.

#include <cstddef>
#include <cstdint>

namespace gpu::abi {

inline constexpr int maxBuffers = 31;
inline constexpr size_t maxBufferBytes = 4096;
inline constexpr const char* fragmentSymbolPrefix = "__tsv_fragment_";
inline constexpr const char* vertexSymbolPrefix = "__tsv_vertex_";
// The same fragment function shading eight pixels per step, when the
// compiler could write it; preferred over the one-pixel entry.
inline constexpr const char* lanesSymbolPrefix = "__tsv_lanes_";

// One horizontal run of pixels on row `y`, from `x0` to `x1` (exclusive);
// `out` points at the pixel of `x0`. Matches __tsv::Span in the header.
struct Span {
    const void* const* buffers;
    uint32_t* out;
    int32_t y, x0, x1;
    float z0, dzdx;
};

using FragmentEntry = void (*)(const Span*);
using VertexEntry = void (*)(uint32_t vertexId, const void* const* buffers, float* position);

// Control messages (SOCK_SEQPACKET, one message per packet).
enum class MessageType : uint32_t {
    Load = 1, // parent -> helper, before the sandbox: the object to run
    Ready, // helper -> parent
    MapTexture, // parent -> helper, with the texture's memory fd
    UnmapTexture, // parent -> helper
    Draw, // parent -> helper: buffers are in the arguments region
    Done, // helper -> parent
};

struct LoadMessage {
    MessageType type;
    char objectPath[4096];
    char vertexSymbol[256];
    char fragmentSymbol[256];
};

struct ReadyMessage {
    MessageType type;
    int32_t ok;
    int32_t outOfMemory; // the shader's memory does not fit the helper's limit
    char error[512];
};

struct TextureMessage {
    MessageType type;
    uint64_t textureId;
    uint64_t size;
    int32_t width, height;
};

struct DrawMessage {
    MessageType type;
    uint64_t sequence;
    uint64_t textureId;
    uint32_t vertexStart, vertexCount;
    uint32_t clear; // fill what the draw does not cover with clearPixel
    uint32_t clearPixel; // 0xAARRGGBB
    uint32_t bufferLengths[maxBuffers]; // 0 = unbound; bytes at index * maxBufferBytes
};

struct DoneMessage {
    MessageType type;
    uint64_t sequence;
};

// The arguments region shared with the helper: one slot per buffer index,
// then a zero page that unbound indexes point at.
inline constexpr size_t argumentsRegionSize = (maxBuffers + 1) * maxBufferBytes;

// File descriptors the helper inherits.
inline constexpr int controlFd = 3;
inline constexpr int argumentsFd = 4;

}
