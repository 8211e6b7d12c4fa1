// The shader helper process.
//
//   tessivane-gpu-helper exec MEMORY CPU DIR PROGRAM ARGS...
//       Runs a compiler tool with an address-space and CPU-time limit in DIR.
//   tessivane-gpu-helper serve THREADS MEMORY
//       Loads one compiled shader object, shuts itself into a seccomp
//       allow-list and draws frames on request into shared memory. The
//       control socket is fd 3, the arguments region fd 4. MEMORY bounds
//       the process's own memory (its data, the shader's and the stacks;
//       not the textures it shares with the app).
//
// It links nothing of the app and is built without sanitizers: shader code
// runs here, never in the app.

#include "gpu/ShaderABI.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace gpu::abi;

namespace {

// argv[2] is the address-space limit in bytes, argv[3] the CPU limit in seconds, argv[4] the
// directory and argv[5] the program. argv + 5 becomes the program's own argv, so its argv[0] is
// its path. Resource limits carry across execv, so they bind the tool and not just this process.
// Fewer than six arguments, a failed chdir and a failed exec all return 127.
int runLimited(int argc, char** argv)
{
    if (argc < 6)
        return 127;
    rlim_t memory = std::strtoull(argv[2], nullptr, 10);
    rlim_t cpu = std::strtoull(argv[3], nullptr, 10);
    rlimit as { memory, memory };
    // At the soft CPU limit the kernel sends SIGXCPU, and at the hard limit it kills the process.
    // For example, CPU 6 gives SIGXCPU at 6 s and the kill at 7 s.
    rlimit cpuLimit { cpu, cpu + 1 };
    rlimit core { 0, 0 };
    setrlimit(RLIMIT_AS, &as);
    setrlimit(RLIMIT_CPU, &cpuLimit);
    setrlimit(RLIMIT_CORE, &core);
    if (chdir(argv[4]) != 0) {
        std::perror("chdir");
        return 127;
    }
    // execv returns only when it fails, so the lines after it report that failure.
    execv(argv[5], argv + 5);
    std::fprintf(stderr, "cannot run %s: %s\n", argv[5], std::strerror(errno));
    return 127;
}

// The memory the object's segments take once loaded, from its program
// headers; 0 when it cannot be read (loading it then reports why).
uint64_t loadedSize(const char* path)
{
    // Sums p_memsz over the PT_LOAD program headers and ignores every other kind. For example, a 4
    // KiB text segment plus a 3 GiB zero-filled data segment gives about 3 GiB. A short read stops
    // the loop but keeps the partial total.
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    uint64_t total = 0;
    Elf64_Ehdr header;
    // The entry-size check makes each pread fill exactly one Elf64_Phdr, and the e_phnum bound
    // caps the loop.
    if (pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) && header.e_phentsize == sizeof(Elf64_Phdr) && header.e_phnum < 4096) {
        for (unsigned i = 0; i < header.e_phnum; ++i) {
            Elf64_Phdr segment;
            if (pread(fd, &segment, sizeof segment, static_cast<off_t>(header.e_phoff + i * sizeof segment)) != static_cast<ssize_t>(sizeof segment))
                break;
            if (segment.p_type == PT_LOAD)
                total += segment.p_memsz;
        }
    }
    close(fd);
    return total;
}

struct MappedTexture {
    // pixels maps size bytes; when it was mapped, serve checked that size covers width * height *
    // 4 bytes.
    uint32_t* pixels;
    size_t size;
    int width, height;
};

// Worker threads that shade rows; started before the sandbox closes.
class RowPool {
public:
    // Starts threads - 1 workers, because the thread that calls run also takes rows. With threads
    // 1 there are no workers and run stays serial.
    explicit RowPool(unsigned threads)
    {
        for (unsigned i = 1; i < threads; ++i)
            m_threads.emplace_back([this] { work(); });
        // Every thread finishes starting up (its own system calls) before the sandbox closes.
        std::unique_lock lock(m_mutex);
        // Each worker bumps m_started and notifies before it waits for jobs, so when the
        // constructor returns, no worker is still in its startup calls.
        m_finished.wait(lock, [&] { return m_started == m_threads.size(); });
    }

    // Runs job(row) for rows 0..rows-1 on every thread, this one included.
    void run(int rows, int chunk, const std::function<void(int)>& job)
    {
        // Serial path: with no workers, or rows that fit in one chunk, every row runs here in
        // order.
        if (m_threads.empty() || rows <= chunk) {
            for (int r = 0; r < rows; ++r)
                job(r);
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            // m_job holds the caller's job by address, so run must not return before every worker
            // has finished with it.
            m_job = &job;
            m_rows = rows;
            m_chunk = chunk;
            m_next.store(0);
            // m_busy counts only the workers; the calling thread's own share is over when take
            // returns.
            m_busy = static_cast<int>(m_threads.size());
            // A new generation is what wakes the workers; m_next is reset under the same lock, so
            // workers start from row 0.
            ++m_generation;
        }
        m_start.notify_all();
        take();
        std::unique_lock lock(m_mutex);
        // Waits until each worker has decremented m_busy for this generation, so a worker cannot
        // miss a generation or still be running the old job when run is called again.
        m_finished.wait(lock, [&] { return m_busy == 0; });
        m_job = nullptr;
    }

private:
    void take()
    {
        for (;;) {
            // Each fetch_add claims a chunk without locking. For example, with rows 100 and chunk
            // 8, the claims start at 0, 8, …, 96; the one at 96 runs rows 96 to 99, and the next,
            // 104, ends the loop.
            int first = m_next.fetch_add(m_chunk);
            if (first >= m_rows)
                return;
            int last = std::min(first + m_chunk, m_rows);
            for (int r = first; r < last; ++r)
                (*m_job)(r);
        }
    }
    void work()
    {
        uint64_t seen = 0;
        {
            std::lock_guard lock(m_mutex);
            ++m_started;
        }
        m_finished.notify_all();
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                // seen keeps a worker from rerunning a generation it has already served when it
                // wakes spuriously.
                m_start.wait(lock, [&] { return m_generation != seen; });
                seen = m_generation;
            }
            take();
            {
                std::lock_guard lock(m_mutex);
                --m_busy;
            }
            // Only run waits on m_finished at this point, so waking one waiter is enough.
            m_finished.notify_one();
        }
    }

    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_start, m_finished;
    const std::function<void(int)>* m_job = nullptr;
    int m_rows = 0, m_chunk = 1, m_busy = 0;
    size_t m_started = 0;
    uint64_t m_generation = 0;
    std::atomic<int> m_next { 0 };
};

// Edge and depth coefficients are in pixel coordinates with y growing downwards. firstRow and
// lastRow bound the rows worth testing and may cross (firstRow > lastRow) when no row of the
// target is touched.
struct Triangle {
    // Edge functions E(x, y) = a x + b y + c, inside where all are >= 0 (ties
    // only on edges that own them), and depth z = za x + zb y + zc.
    double a[3], b[3], c[3];
    bool ownsTies[3];
    double za, zb, zc;
    int firstRow, lastRow;
};

struct Vertex {
    double x, y, z;
};

// Treats the vertices as a strip: each run of three consecutive vertices is a triangle, so 4
// vertices give 2 triangles.
std::vector<Triangle> setUp(const std::vector<Vertex>& v, int width, int height)
{
    std::vector<Triangle> out;
    for (size_t i = 0; i + 2 < v.size(); ++i) {
        Vertex p[3] = { v[i], v[i + 1], v[i + 2] };
        // area is twice the signed area. The negated test on fabs rejects both zero and NaN, and
        // isfinite rejects infinities, so degenerate and broken triangles are skipped.
        double area = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[1].y - p[0].y) * (p[2].x - p[0].x);
        if (!(std::fabs(area) > 0) || !std::isfinite(area))
            continue;
        if (area < 0) {
            // Swapping two vertices makes every kept triangle wind the same way, so each edge
            // function is non-negative inside.
            std::swap(p[1], p[2]);
            area = -area;
        }
        Triangle t;
        for (int e = 0; e < 3; ++e) {
            const Vertex& s = p[e];
            const Vertex& d = p[(e + 1) % 3];
            // E(q) = (d - s) x (q - s)
            t.a[e] = -(d.y - s.y);
            t.b[e] = d.x - s.x;
            // c makes E zero at s; because E also vanishes at d, the edge's line is E = 0.
            t.c[e] = -(t.a[e] * s.x + t.b[e] * s.y);
            // Top-left rule in general form: a shared edge belongs to exactly one side.
            t.ownsTies[e] = t.a[e] > 0 || (t.a[e] == 0 && t.b[e] > 0);
        }
        // Depth plane through the three vertices.
        double det = area;
        // Cramer's rule with det equal to twice the area. For example, p0 = (0,0,0), p1 = (2,0,1)
        // and p2 = (0,2,0) give det 4, za = (1·2 - 0)/4 = 0.5, zb = 0 and zc = 0, so z at p1 is 1.
        t.za = ((p[1].z - p[0].z) * (p[2].y - p[0].y) - (p[2].z - p[0].z) * (p[1].y - p[0].y)) / det;
        t.zb = ((p[2].z - p[0].z) * (p[1].x - p[0].x) - (p[1].z - p[0].z) * (p[2].x - p[0].x)) / det;
        t.zc = p[0].z - t.za * p[0].x - t.zb * p[0].y;
        double minY = std::min({ p[0].y, p[1].y, p[2].y }), maxY = std::max({ p[0].y, p[1].y, p[2].y });
        // Row y is tested at its centre, y + 0.5, and this bound is conservative. For example,
        // minY 3.2 gives floor(2.7) = 2; row 2's centre is 2.5, which spanOf then rejects. Rows
        // are clamped to 0 at the top and to height - 1 at the bottom.
        t.firstRow = static_cast<int>(std::max(0.0, std::floor(minY - 0.5)));
        t.lastRow = static_cast<int>(std::min(double(height - 1), std::ceil(maxY - 0.5)));
        (void)width;
        out.push_back(t);
    }
    return out;
}

// The pixels of row `y` whose centres lie inside the triangle: [x0, x1).
bool spanOf(const Triangle& t, int y, int width, int& x0, int& x1)
{
    // lo and hi start at the texture's edges, so spans never leave the row.
    double yc = y + 0.5;
    double lo = 0, hi = width; // in pixel indexes, [lo, hi)
    for (int e = 0; e < 3; ++e) {
        double k = t.b[e] * yc + t.c[e]; // E = a * xc + k
        // A horizontal edge does not depend on x, so it keeps or rejects the whole row; the tie
        // rule still applies when the centre lies exactly on it.
        if (t.a[e] == 0) {
            if (k > 0 || (k == 0 && t.ownsTies[e]))
                continue;
            return false;
        }
        // With a > 0, xc ≥ bound means x ≥ bound - 0.5. For example, bound 4.5 gives lo = 4, and
        // pixel 4's centre lies on the edge, which is owned. With a < 0, x < bound - 0.5 as an
        // exclusive integer bound is ceil(bound - 0.5).
        double bound = -k / t.a[e]; // E == 0 at xc == bound
        // xc = x + 0.5
        if (t.a[e] > 0) {
            // xc >= bound (ties owned when a > 0)
            lo = std::max(lo, std::ceil(bound - 0.5));
        } else {
            // xc < bound (ties not owned when a < 0)
            hi = std::min(hi, std::ceil(bound - 0.5));
        }
    }
    // An empty or inverted range means no pixel centre of this row is inside.
    if (!(lo < hi))
        return false;
    x0 = static_cast<int>(lo);
    x1 = static_cast<int>(hi);
    return true;
}

class Server {
public:
    Server(unsigned threads, rlim_t memory) : m_threads(threads), m_memory(memory) { }

    int run()
    {
        // The kernel kills the helper when its parent dies. If the parent had already exited
        // before this took effect, getppid reports 1 and the helper stops at once.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() == 1)
            return 1;
        rlimit core { 0, 0 };
        setrlimit(RLIMIT_CORE, &core);
        // Private writable memory only: the textures are shared mappings
        // that the app made, and count against the app.
        // The helper's own needs come on top: its threads' stacks and a margin.
        if (m_memory > 0) {
            rlimit stack {};
            getrlimit(RLIMIT_STACK, &stack);
            // Assumes 8 MiB for each thread's stack unless the soft stack limit is finite and at
            // least 2 MiB. For example, 1 GiB, 8 threads and 8 MiB stacks give a data limit of
            // 1024 + 64 + 64 = 1152 MiB.
            rlim_t perThread = stack.rlim_cur == RLIM_INFINITY || stack.rlim_cur < (rlim_t(2) << 20) ? rlim_t(8) << 20 : stack.rlim_cur;
            rlim_t total = m_memory + rlim_t(m_threads) * perThread + (rlim_t(64) << 20);
            rlimit data { total, total };
            setrlimit(RLIMIT_DATA, &data);
        }
        prctl(PR_SET_DUMPABLE, 0);
        // Keeps fds 0 to 4 (the standard streams, the control socket on 3 and the arguments region
        // on 4) and closes every fd from 5 up.
        close_range(5, ~0U, 0);

        // Mapped read-only: draw hands the fragment slot i at offset i * maxBufferBytes in this
        // region.
        void* args = mmap(nullptr, argumentsRegionSize, PROT_READ, MAP_SHARED, argumentsFd, 0);
        if (args == MAP_FAILED)
            return 2;
        m_arguments = static_cast<const uint8_t*>(args);
        close(argumentsFd);
        // Unbound buffers read zeros; writes to them fault.
        void* zero = mmap(nullptr, maxBufferBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (zero == MAP_FAILED)
            return 2;
        m_zeroPage = zero;

        LoadMessage load;
        // Anything but exactly one LoadMessage of type Load ends the helper with 3.
        if (recv(controlFd, &load, sizeof load, 0) != static_cast<ssize_t>(sizeof load) || load.type != MessageType::Load)
            return 3;
        // The names are forced to end in NUL before they are used as C strings.
        load.objectPath[sizeof load.objectPath - 1] = 0;
        load.vertexSymbol[sizeof load.vertexSymbol - 1] = 0;
        load.fragmentSymbol[sizeof load.fragmentSymbol - 1] = 0;
        ReadyMessage ready {};
        ready.type = MessageType::Ready;
        // The object was inspected before it came here: loading it runs none of its code.
        // The loader maps a large zero-filled segment over room it reserved
        // first, which the data limit does not see: the size is checked here.
        if (m_memory > 0 && loadedSize(load.objectPath) > m_memory) {
            std::snprintf(ready.error, sizeof ready.error, "the shader object needs more memory than the limit");
            ready.outOfMemory = 1;
            send(controlFd, &ready, sizeof ready, MSG_NOSIGNAL);
            return 4;
        }
        // errno is cleared and read straight after dlopen so that ENOMEM can be told apart from
        // other load failures.
        errno = 0;
        void* object = dlopen(load.objectPath, RTLD_NOW | RTLD_LOCAL);
        int loadError = errno;
        if (object) {
            m_vertex = reinterpret_cast<VertexEntry>(dlsym(object, load.vertexSymbol));
            // The eight-pixel twin of the fragment function when it has one.
            std::string symbol = load.fragmentSymbol;
            std::string prefix = fragmentSymbolPrefix;
            // When the fragment name starts with fragmentSymbolPrefix, the same name under
            // lanesSymbolPrefix is tried first. The plain name is used when that is absent or when
            // the prefix does not match.
            if (symbol.compare(0, prefix.size(), prefix) == 0)
                m_fragment = reinterpret_cast<FragmentEntry>(dlsym(object, (lanesSymbolPrefix + symbol.substr(prefix.size())).c_str()));
            if (!m_fragment)
                m_fragment = reinterpret_cast<FragmentEntry>(dlsym(object, load.fragmentSymbol));
        }
        if (!object || !m_vertex || !m_fragment) {
            std::snprintf(ready.error, sizeof ready.error, "%s", object ? "entry point missing from the shader object" : dlerror());
            // Out of memory is reported only when dlopen itself failed with ENOMEM; a missing
            // entry point is not.
            ready.outOfMemory = !object && loadError == ENOMEM;
            send(controlFd, &ready, sizeof ready, MSG_NOSIGNAL);
            return 4;
        }
        try {
            // Threads are started before the sandbox, whose allow-list has no call to create them.
            // A thread that cannot start throws std::system_error, as it can under the data limit.
            m_pool = std::make_unique<RowPool>(m_threads);
        } catch (const std::system_error&) {
            std::snprintf(ready.error, sizeof ready.error, "cannot start the shading threads within the memory limit");
            ready.outOfMemory = 1;
            send(controlFd, &ready, sizeof ready, MSG_NOSIGNAL);
            return 5;
        }
        // A failed filter is reported without outOfMemory and ends with 5, like a failed pool.
        if (!enterSandbox()) {
            std::snprintf(ready.error, sizeof ready.error, "cannot enter the sandbox");
            send(controlFd, &ready, sizeof ready, MSG_NOSIGNAL);
            return 5;
        }
        // ok is set only after every earlier step has succeeded; if Ready cannot be sent whole,
        // the helper exits with 6.
        ready.ok = 1;
        if (send(controlFd, &ready, sizeof ready, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof ready))
            return 6;
        return serve();
    }

private:
    bool enterSandbox()
    {
        // Every system call not added below kills the whole process.
        scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
        if (!ctx)
            return false;
        bool ok = true;
        auto allow = [&](int sys) { ok &= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, sys, 0) == 0; };
        // Reads and writes are allowed only when the first argument is the control socket.
        auto allowOnControl = [&](int sys) { ok &= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, sys, 1, SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(controlFd))) == 0; };
        // mmap and mprotect are allowed only when the protection argument lacks PROT_EXEC, so no
        // new code can be mapped.
        auto allowWithoutExec = [&](int sys) { ok &= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, sys, 1, SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) == 0; };
        for (int sys : { SCMP_SYS(read), SCMP_SYS(write), SCMP_SYS(recvmsg), SCMP_SYS(sendmsg), SCMP_SYS(recvfrom), SCMP_SYS(sendto) })
            allowOnControl(sys);
        allowWithoutExec(SCMP_SYS(mmap));
        allowWithoutExec(SCMP_SYS(mprotect));
        for (int sys : { SCMP_SYS(munmap), SCMP_SYS(madvise), SCMP_SYS(brk), SCMP_SYS(mremap), SCMP_SYS(close), SCMP_SYS(futex),
                 SCMP_SYS(exit), SCMP_SYS(exit_group), SCMP_SYS(rt_sigreturn), SCMP_SYS(rt_sigprocmask), SCMP_SYS(sched_yield),
                 SCMP_SYS(nanosleep), SCMP_SYS(clock_nanosleep), SCMP_SYS(clock_gettime), SCMP_SYS(gettid), SCMP_SYS(getpid),
                 SCMP_SYS(restart_syscall), SCMP_SYS(getrandom), SCMP_SYS(rseq) })
            allow(sys);
        // TSYNC puts the filter on every thread, including the pool's workers that were started
        // earlier; the filter is loaded only if every rule and attribute was added.
        ok &= seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1) == 0;
        ok = ok && seccomp_load(ctx) == 0;
        seccomp_release(ctx);
        return ok;
    }

    int serve()
    {
        // Each message is received into this union. Its type is read through the shared first
        // field, and n must equal that message type's full size.
        union {
            TextureMessage texture;
            DrawMessage draw;
            MessageType type;
        } message;
        for (;;) {
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
            iovec iov { &message, sizeof message };
            msghdr h {};
            h.msg_iov = &iov;
            h.msg_iovlen = 1;
            h.msg_control = control;
            h.msg_controllen = sizeof control;
            ssize_t n = recvmsg(controlFd, &h, 0);
            // A receive cut short by a signal is retried. An error or a closed socket ends the
            // helper with 0.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return 0;
            int fd = -1;
            // Only an SCM_RIGHTS fd is taken; if several arrive, the last one wins.
            for (cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
                    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
            }
            if (message.type == MessageType::MapTexture && n == sizeof(TextureMessage) && fd >= 0) {
                auto& t = message.texture;
                void* p = mmap(nullptr, t.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
                close(fd);
                // A failed mapping, or one smaller than width * height * 4 bytes, ends the helper
                // with 7.
                if (p == MAP_FAILED || t.size < uint64_t(t.width) * uint64_t(t.height) * 4)
                    return 7;
                m_textures[t.textureId] = { static_cast<uint32_t*>(p), t.size, t.width, t.height };
                continue;
            }
            // An fd that came with any other message is closed unused.
            if (fd >= 0)
                close(fd);
            if (message.type == MessageType::UnmapTexture && n == sizeof(TextureMessage)) {
                auto it = m_textures.find(message.texture.textureId);
                // Unmapping an id that is not mapped does nothing.
                if (it != m_textures.end()) {
                    munmap(it->second.pixels, it->second.size);
                    m_textures.erase(it);
                }
                continue;
            }
            if (message.type == MessageType::Draw && n == sizeof(DrawMessage)) {
                // A draw that fails ends the helper with 8. The Done message carries the draw's
                // sequence so the app can match it; any other message ends the helper with 10.
                if (!draw(message.draw))
                    return 8;
                DoneMessage done {};
                done.type = MessageType::Done;
                done.sequence = message.draw.sequence;
                if (send(controlFd, &done, sizeof done, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof done))
                    return 9;
                continue;
            }
            return 10;
        }
    }

    bool draw(const DrawMessage& d)
    {
        auto it = m_textures.find(d.textureId);
        // An unknown texture or more than 65536 vertices fails the draw.
        if (it == m_textures.end() || d.vertexCount > 65536)
            return false;
        const MappedTexture& tex = it->second;
        const void* buffers[maxBuffers];
        const void* noBuffers[maxBuffers];
        for (int i = 0; i < maxBuffers; ++i) {
            // Bound buffers point into their slot of the arguments region, and unbound ones point
            // at the zero mapping. The vertex function always gets the zero mapping.
            buffers[i] = d.bufferLengths[i] ? m_arguments + size_t(i) * maxBufferBytes : m_zeroPage;
            noBuffers[i] = m_zeroPage;
        }
        std::vector<Vertex> vertices;
        vertices.reserve(d.vertexCount);
        bool usable = true;
        for (uint32_t i = 0; i < d.vertexCount; ++i) {
            float p[4] = { 0, 0, 0, 1 };
            m_vertex(d.vertexStart + i, noBuffers, p);
            // No clipping: primitives behind the eye are dropped whole.
            usable &= p[3] > 0 && std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) && std::isfinite(p[3]);
            // Maps clip space to pixels with y flipped. With width 16, x/w = -1 gives 0 and x/w =
            // 1 gives 16; y/w = 1 gives row 0.
            vertices.push_back({ (p[0] / p[3] + 1.0) * 0.5 * tex.width, (1.0 - p[1] / p[3]) * 0.5 * tex.height, p[2] / p[3] });
        }
        std::vector<Triangle> triangles;
        if (usable)
            triangles = setUp(vertices, tex.width, tex.height);
        const bool clear = d.clear != 0;
        const uint32_t clearPixel = d.clearPixel;
        auto row = [&](int y) {
            uint32_t* line = tex.pixels + size_t(y) * size_t(tex.width);
            std::pair<int, int> spans[64];
            int count = 0;
            for (auto& t : triangles) {
                // At most 64 spans per row are shaded; further triangles on a full row are
                // skipped.
                if (y < t.firstRow || y > t.lastRow || count == 64)
                    continue;
                int x0, x1;
                if (!spanOf(t, y, tex.width, x0, x1))
                    continue;
                // The depth passed is the plane at the first pixel's centre (x0 + 0.5, y + 0.5),
                // and za is its change for each pixel to the right.
                Span s { buffers, line + x0, y, x0, x1, float(t.za * (x0 + 0.5) + t.zb * (y + 0.5) + t.zc), float(t.za) };
                m_fragment(&s);
                spans[count++] = { x0, x1 };
            }
            if (!clear)
                return;
            // The gaps between sorted spans are filled with the clear pixel, so shaded pixels are
            // never overwritten. For example, with width 10 and spans [2,5) and [4,7), pixels 0–1
            // and 7–9 are cleared.
            std::sort(spans, spans + count);
            int x = 0;
            for (int i = 0; i < count; ++i) {
                std::fill(line + x, line + std::max(x, spans[i].first), clearPixel);
                x = std::max(x, spans[i].second);
            }
            std::fill(line + std::min(x, tex.width), line + tex.width, clearPixel);
        };
        int rows = tex.height;
        // About 16 chunks per thread. For example, 1080 rows and 8 threads give 1080 / 128 = 8
        // rows per chunk.
        int chunk = std::max(1, rows / int(m_threads * 16));
        // Under 16384 pixels (100 by 100, say), one chunk holds every row, so run shades them all
        // on this thread.
        if (size_t(tex.width) * size_t(tex.height) < 16384)
            chunk = rows;
        m_pool->run(rows, chunk, row);
        return true;
    }

    unsigned m_threads;
    rlim_t m_memory;
    const uint8_t* m_arguments = nullptr;
    const void* m_zeroPage = nullptr;
    VertexEntry m_vertex = nullptr;
    FragmentEntry m_fragment = nullptr;
    std::unique_ptr<RowPool> m_pool;
    // Keyed by the app's texture id; draw looks textures up here.
    std::map<uint64_t, MappedTexture> m_textures;
};

}

int main(int argc, char** argv)
{
    // runLimited checks its own argument count.
    if (argc >= 2 && std::strcmp(argv[1], "exec") == 0)
        return runLimited(argc, argv);
    if (argc >= 4 && std::strcmp(argv[1], "serve") == 0) {
        unsigned threads = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
        // 0, which also comes from an unparsable argument, or more than 256 falls back to the
        // hardware's thread count, with 1 as the minimum.
        if (threads == 0 || threads > 256)
            threads = std::max(1u, std::thread::hardware_concurrency());
        // MEMORY 0 sets no data limit and skips the object-size check.
        return Server(threads, std::strtoull(argv[3], nullptr, 10)).run();
    }
    std::fprintf(stderr, "usage: tessivane-gpu-helper exec MEMORY CPU DIR PROGRAM ARGS... | serve THREADS MEMORY\n");
    return 2;
}
