// Frames per second of the reference GLSL shaders on Mesa's software
// rasterizer (llvmpipe), offscreen through EGL's surfaceless platform.
//
//   glsl_fps [--width W] [--height H] [--seconds S] [--threads N] [name ...]
//
// --threads: llvmpipe's rasterizer threads (LP_NUM_THREADS; 0, the default,
// leaves Mesa's choice, one per core).
//
// Prints one line per shader:  glsl <name> <fps> fps (<frames> frames, mean rgb r g b),
// the mean colour being that of the first frame, for comparison with our side.

#include "../gpu_fps/FrameInputs.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Reads the whole file into a string. If the file cannot be opened it throws a runtime_error
// naming the path, which main reports before returning 1.
std::string readFile(const std::string& path)
{
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot read " + path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Owns an EGL display, an OpenGL ES 3 context made current with no surface, and an RGBA8
// framebuffer backed by a renderbuffer, which receives all drawing. The bindings it makes stay in
// place for the object's lifetime, and the rest of main depends on them. Copying is deleted
// because two copies would release the same handles twice.
class OffscreenContext {
public:
    OffscreenContext(int width, int height)
    {
        // eglGetPlatformDisplayEXT is an extension entry point, so it is looked up at run time
        // rather than linked.
        auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getPlatformDisplay) throw std::runtime_error("EGL lacks eglGetPlatformDisplayEXT");
        // The surfaceless platform needs no window system, so the tool can run without a display.
        display_ = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, nullptr, nullptr))
            throw std::runtime_error("no surfaceless EGL display");

        // The pbuffer bit only restricts which configs qualify; no pbuffer is created, because
        // rendering goes to the framebuffer object below.
        const EGLint configAttributes[] = {
            EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT,
            EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
            EGL_NONE};
        EGLConfig config;
        EGLint count = 0;
        // Only the first matching config is taken. count == 0 means nothing matched even though
        // the call itself succeeded.
        if (!eglChooseConfig(display_, configAttributes, &config, 1, &count) || count == 0)
            throw std::runtime_error("no EGL config for OpenGL ES 3");
        // The ES API must be bound before eglCreateContext so that the new context is OpenGL ES
        // rather than desktop GL.
        eglBindAPI(EGL_OPENGL_ES_API);
        const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
        context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, contextAttributes);
        if (context_ == EGL_NO_CONTEXT) throw std::runtime_error("cannot create an OpenGL ES 3 context");
        // Binds no draw or read surface. The framebuffer object built next is the only render
        // target.
        if (!eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_))
            throw std::runtime_error("cannot make the surfaceless context current");

        glGenRenderbuffers(1, &colour_);
        glBindRenderbuffer(GL_RENDERBUFFER, colour_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        glGenFramebuffers(1, &framebuffer_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            throw std::runtime_error("framebuffer incomplete");
        glViewport(0, 0, width, height);
        // An empty vertex array stays bound for the whole run. The vertex stage needs no
        // attributes because it reads only gl_VertexID.
        glGenVertexArrays(1, &vertexArray_);
        glBindVertexArray(vertexArray_);
    }

    // The GL objects are deleted first, while the context is still current; only then is the
    // context unbound and destroyed and the display terminated.
    ~OffscreenContext()
    {
        glDeleteVertexArrays(1, &vertexArray_);
        glDeleteFramebuffers(1, &framebuffer_);
        glDeleteRenderbuffers(1, &colour_);
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display_, context_);
        eglTerminate(display_);
    }

    OffscreenContext(const OffscreenContext&) = delete;
    OffscreenContext& operator=(const OffscreenContext&) = delete;

private:
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    GLuint colour_ = 0, framebuffer_ = 0, vertexArray_ = 0;
};

// Returns a compiled shader object. On failure it throws with the info log, cut to fit the
// 4096-byte buffer.
GLuint compileStage(GLenum type, const std::string& source)
{
    GLuint shader = glCreateShader(type);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[4096];
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        throw std::runtime_error(std::string("GLSL compile failed: ") + log);
    }
    return shader;
}

// Full-screen strip from the vertex index, like the Metal side's vertex stage.
const char* kVertexSource = R"(#version 300 es
const vec2 corners[4] = vec2[4](vec2(-1, -1), vec2(1, -1), vec2(-1, 1), vec2(1, 1));
void main() { gl_Position = vec4(corners[gl_VertexID], 0.0, 1.0); }
)";

// Every program gets the same fixed vertex stage. Deleting the stages after linking only marks
// them, because they stay attached to the program until it is deleted.
GLuint linkProgram(const std::string& fragmentSource)
{
    GLuint vs = compileStage(GL_VERTEX_SHADER, kVertexSource);
    GLuint fs = compileStage(GL_FRAGMENT_SHADER, fragmentSource);
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[4096];
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        throw std::runtime_error(std::string("GLSL link failed: ") + log);
    }
    return program;
}

// Looks up every uniform by name on every frame. A name the shader does not declare, or that the
// linker removed, gives location -1, and glUniform ignores -1, so a shader may use any subset. The
// framebuffer size is sent twice: as floats in iResolution and as ints in drawableSize. spectrum
// takes all 64 floats.
void setInputs(GLuint program, const bench::FrameInputs& in, int width, int height)
{
    auto at = [&](const char* name) { return glGetUniformLocation(program, name); };
    glUniform1f(at("iTime"), in.iTime);
    glUniform2f(at("iResolution"), float(width), float(height));
    glUniform1f(at("varFloat1"), in.varFloat1);
    glUniform1f(at("varFloat2"), in.varFloat2);
    glUniform1f(at("varFloat3"), in.varFloat3);
    glUniform3fv(at("color1"), 1, in.color1.data());
    glUniform3fv(at("color2"), 1, in.color2.data());
    glUniform3fv(at("color3"), 1, in.color3.data());
    glUniform1f(at("intensity1"), in.intensity1);
    glUniform1f(at("intensity2"), in.intensity2);
    glUniform1f(at("intensity3"), in.intensity3);
    glUniform1f(at("bass"), in.bass);
    glUniform1f(at("cumulativeBass"), in.cumulativeBass);
    glUniform1f(at("moveToMusic"), in.moveToMusic);
    glUniform1fv(at("spectrum"), 64, in.spectrum.data());
    glUniform2i(at("drawableSize"), width, height);
}

struct Options {
    int width = 1024;
    int height = 768;
    double seconds = 3.0;
    unsigned threads = 0;
    std::vector<std::string> shaders;
};

// An option that takes a value consumes the next argument through value(), which throws if none is
// left; stoi and stod throw on non-numbers. Any other word starting with "--" throws, and bare
// words are shader names in the order given. After the loop, a zero or negative size or time is
// rejected, and an empty list falls back to three default shaders.
Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error("missing value after " + a);
            return argv[++i];
        };
        if (a == "--width") o.width = std::stoi(value());
        else if (a == "--height") o.height = std::stoi(value());
        else if (a == "--seconds") o.seconds = std::stod(value());
        else if (a == "--threads") o.threads = unsigned(std::stoul(value()));
        else if (a.rfind("--", 0) == 0) throw std::runtime_error("unknown option " + a);
        else o.shaders.push_back(a);
    }
    if (o.width <= 0 || o.height <= 0 || o.seconds <= 0) throw std::runtime_error("sizes and time must be positive");
    if (o.shaders.empty()) o.shaders = {"plasma", "spectrum_bars", "raymarch_shapes"};
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        Options options = parse(argc, argv);
        // Software rendering only: the comparison is against llvmpipe.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        // The final 0 keeps a value already present in the environment, so a caller can still
        // choose another driver. LP_NUM_THREADS is overwritten only when --threads is given. All
        // of these are set before OffscreenContext is built, because the driver is chosen while it
        // initialises.
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        if (options.threads) setenv("LP_NUM_THREADS", std::to_string(options.threads).c_str(), 1);

        OffscreenContext context(options.width, options.height);
        // Printing GL_RENDERER shows which driver was actually used.
        std::printf("renderer %s, %s threads\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                    std::getenv("LP_NUM_THREADS") ? std::getenv("LP_NUM_THREADS") : "default");

        const std::string common = readFile(std::string(TESSIVANE_GLSL_DIR) + "/common.glsl");
        for (const std::string& name : options.shaders) {
            GLuint program = linkProgram(common + "#line 1\n" + readFile(std::string(TESSIVANE_GLSL_DIR) + "/" + name + ".frag"));
            glUseProgram(program);

            // Each shader gets a fresh generator, so every shader sees the same input sequence
            // from frame 0.
            bench::FrameInputGenerator inputs;
            auto drawFrame = [&] {
                setInputs(program, inputs.next(), options.width, options.height);
                glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
                // glFinish waits until the frame is fully rasterised, so a timed frame includes
                // the whole render and not just queuing it.
                glFinish();
            };
            for (int i = 0; i < 3; ++i) drawFrame();   // shader variants and caches warm up

            using Clock = std::chrono::steady_clock;
            auto start = Clock::now();
            int frames = 0;
            double elapsed = 0;
            // Runs until both the time budget has passed and at least 5 frames are drawn. With
            // --seconds 3, a shader that needs 2 s per frame still draws 5 frames, about 10 s in
            // total.
            do {
                drawFrame();
                ++frames;
                elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            } while (elapsed < options.seconds || frames < 5);

            // The picture of one fixed frame, to compare with the other side.
            inputs = bench::FrameInputGenerator();
            // After the generator is reset, the frame-0 inputs (iTime 0) are drawn again, so both
            // sides compare the same picture however many frames were timed.
            drawFrame();
            // The product is computed in size_t so that large sizes do not overflow int; each
            // pixel takes 4 bytes, RGBA.
            std::vector<unsigned char> pixels(size_t(options.width) * size_t(options.height) * 4);
            glReadPixels(0, 0, options.width, options.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            double mean[3] = {0, 0, 0};
            // Adds up R, G and B and skips every fourth byte, the alpha. The bottom-up row order
            // of glReadPixels makes no difference to a mean.
            for (size_t p = 0; p < pixels.size(); p += 4)
                for (int c = 0; c < 3; ++c) mean[c] += pixels[p + size_t(c)];
            const double count = double(pixels.size() / 4);
            // The fps uses the timed loop only; the warm-up frames and the fixed frame are left
            // out.
            std::printf("glsl %s %.2f fps (%d frames, mean rgb %.1f %.1f %.1f)\n", name.c_str(), frames / elapsed,
                        frames, mean[0] / count, mean[1] / count, mean[2] / count);
            // Flushing makes each line appear as soon as its shader is done, even when stdout is a
            // pipe.
            std::fflush(stdout);
            glDeleteProgram(program);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "glsl_fps: %s\n", e.what());
        return 1;
    }
}
