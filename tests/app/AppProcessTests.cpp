// The app from its process entry, as a person starts it: headless with the
// default bundle, with a bundle of its own, and in a real window under a
// virtual X server, driven through device controls and the mouse.

#include "ui/Image.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Both paths come from macros defined at build time.
const fs::path AppExecutable = TESSIVANE_APP_EXECUTABLE;
const fs::path ControlTool = TESSIVANE_CONTROL_TOOL;

// Polls every 50 ms until the condition holds or the timeout passes. It returns at once if the
// condition is already true.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    // One last check after the deadline, so a condition that became true during the final sleep
    // still counts.
    return condition();
}

// Reads the whole file as it stands at call time, so repeated calls see the child's output grow.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A child process with its output in files; ended with SIGTERM when dropped.
class Child {
public:
    // Forks and lets the parent return at once without waiting. In the child, stdout and stderr go
    // to "<output>.out" and "<output>.err", and the extra environment entries are added with
    // putenv. The args are run through execvp, which searches PATH, and 127 is the exit code if
    // that fails.
    Child(std::vector<std::string> args, const fs::path& output, std::vector<std::string> environment = {}, int passFd = -1)
        : m_stdout(output.string() + ".out")
        , m_stderr(output.string() + ".err")
    {
        m_pid = ::fork();
        // The child gets its own process group here, so stop can signal the child and anything it
        // starts.
        if (m_pid == 0) {
            ::setpgid(0, 0);
            int out = ::open(m_stdout.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = ::open(m_stderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(err, 2);
            // Descriptor 3 is where a program told "-displayfd 3" writes its display number.
            if (passFd >= 0 && passFd != 3) {
                ::dup2(passFd, 3);
            }
            for (auto& e : environment)
                ::putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Child() { stop(); }

    std::string output() const { return readFile(m_stdout); }
    std::string errors() const { return readFile(m_stderr); }
    bool printed(const std::string& text) const { return output().find(text) != std::string::npos; }

    // Signals the whole group through the negative pid, and also the pid itself, which still
    // reaches the child if it has not yet made its own group. It then reaps the child. Once the
    // child is reaped, it only returns the stored status.
    int stop()
    {
        if (m_pid <= 0)
            return m_status;
        ::kill(-m_pid, SIGTERM);
        ::kill(m_pid, SIGTERM);
        return wait();
    }
    int wait()
    {
        if (m_pid <= 0)
            return m_status;
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        // A normal exit gives its exit code; a signal gives 128 plus the signal number, so SIGTERM
        // (15) gives 143.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return m_status;
    }
    pid_t pid() const { return m_pid; }
    // Checks without blocking and stores the status when the child has ended, so later wait or
    // stop calls do not reap twice.
    bool exited()
    {
        if (m_pid <= 0)
            return true;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
            return false;
        m_pid = -1;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

private:
    pid_t m_pid = -1;
    int m_status = -1;
    std::string m_stdout, m_stderr;
};

// Runs a command to its end and gives its standard output.
std::string run(const std::string& command, int* status = nullptr)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    // Reads until EOF, which comes when the shell command ends or closes its output.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    int rc = ::pclose(pipe);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return output;
}

// What a window manager sends when a person clicks the window's close button.
bool askWindowToClose(const std::string& display, unsigned long window)
{
    // Uses a connection of its own, which is flushed and closed before returning, so nothing is
    // left queued.
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection)
        return false;
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // WM_PROTOCOLS with WM_DELETE_WINDOW in the first data word is the client message a window
    // manager sends for a close request.
    event.xclient.data.l[0] = long(XInternAtom(connection, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(connection, window, False, NoEventMask, &event);
    XFlush(connection);
    XCloseDisplay(connection);
    return true;
}

bool haveProgram(const std::string& name)
{
    int status = 0;
    // "command -v" exits with 0 only when the shell can find the program.
    run("command -v " + name + " >/dev/null 2>&1", &status);
    return status == 0;
}

class AppRun : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tessivane-app-test-XXXXXX";
        // mkdtemp fills in the X's in place, so every test gets its own folder and socket path.
        ASSERT_TRUE(::mkdtemp(pattern));
        dir = pattern;
        socket = (dir / "control.sock").string();
    }
    void TearDown() override
    {
        // The child is stopped first (SIGTERM from its destructor), so it is gone before its
        // output files and socket are deleted.
        app.reset();
        fs::remove_all(dir);
    }

    // A bundle folder of its own: the app's executable (linked, not copied) beside `script`.
    fs::path makeBundle(const std::string& script)
    {
        // The name carries the pid and a counter, so parallel runs and several bundles in one test
        // don't collide. Any leftover folder of that name is removed first.
        fs::path bundle = AppExecutable.parent_path().parent_path() / ("test-bundle-" + std::to_string(::getpid()) + "-" + std::to_string(bundles++) + ".app");
        fs::remove_all(bundle);
        fs::create_directories(bundle);
        std::error_code error;
        fs::create_hard_link(AppExecutable, bundle / "Tessivane", error);
        // If the hard link fails, for example across file systems, the executable is copied
        // instead.
        if (error)
            fs::copy_file(AppExecutable, bundle / "Tessivane");
        std::ofstream(bundle / "main.jsbundle") << script;
        made.push_back(bundle);
        return bundle / "Tessivane";
    }
    ~AppRun() override
    {
        // Bundles live outside dir, so they are removed here, after TearDown.
        for (auto& bundle : made)
            fs::remove_all(bundle);
    }

    // The default "DISPLAY=" sets DISPLAY to empty, so a headless run does not reach an X server
    // inherited from the test's environment.
    void start(const fs::path& executable, std::vector<std::string> options, std::vector<std::string> environment = { "DISPLAY=" })
    {
        std::vector<std::string> args { executable.string(), "--audio", "silent", "--timeout", "90", "--control-socket", socket };
        args.insert(args.end(), options.begin(), options.end());
        app = std::make_unique<Child>(args, dir / "app", environment);
        // Waits up to 30 s for the socket or for the app to exit. The second assert then reports
        // an early exit with the app's stderr.
        ASSERT_TRUE(waitFor([&] { return fs::exists(socket) || app->exited(); }, 30s)) << app->errors();
        ASSERT_TRUE(fs::exists(socket)) << app->errors();
    }

    std::string control(const std::string& arguments)
    {
        // Stderr is merged into stdout, so error replies come back in the text that tests compare.
        return run(ControlTool.string() + " --socket " + socket + " " + arguments + " 2>&1");
    }

    // A screenshot through device controls, as the user would take one.
    ui::Image screenshot()
    {
        auto path = dir / ("shot-" + std::to_string(shots++) + ".png");
        auto reply = control("screenshot " + path.string());
        // rfind at position 0 checks that the reply starts with "ok". Any other reply gives an
        // empty image, which looksLikeTheShader rejects, so callers in waitFor retry.
        if (reply.rfind("ok", 0) != 0)
            return {};
        return ui::Image::fromPNGFile(path.string());
    }

    fs::path dir;
    std::string socket;
    std::unique_ptr<Child> app;
    std::vector<fs::path> made;
    int shots = 0;
    int bundles = 0;
};

struct Region {
    int x0, y0, x1, y1; // pixels, half-open
};

// Pixels in the region that pass `test`.
int countPixels(const ui::Image& image, Region r, const std::function<bool(ui::Pixel)>& test)
{
    int count = 0;
    // Bounds are clamped to the image, so an overhanging region, or an empty image, only counts
    // the pixels that exist.
    for (int y = std::max(0, r.y0); y < std::min(image.height(), r.y1); ++y)
        for (int x = std::max(0, r.x0); x < std::min(image.width(), r.x1); ++x)
            count += test(image.pixel(x, y));
    return count;
}

// The shader: many different colours, nothing like a flat fill.
bool looksLikeTheShader(const ui::Image& image, Region r)
{
    if (image.isEmpty())
        return false;
    std::set<uint32_t> colours;
    // Samples every 7th pixel in both directions; a 780x780 region gives 112x112 = 12544 samples.
    // There is no clamping, so the region must lie inside the image.
    for (int y = r.y0; y < r.y1; y += 7)
        for (int x = r.x0; x < r.x1; x += 7) {
            auto p = image.pixel(x, y);
            // Keeps the top 5 bits of each channel as one 15-bit key, so small noise does not
            // count as a new colour.
            colours.insert(uint32_t(p.r >> 3) << 10 | uint32_t(p.g >> 3) << 5 | uint32_t(p.b >> 3));
        }
    // Needs more than 40 distinct keys; a flat fill gives one.
    return colours.size() > 40;
}

// The capsule's pure blue, which the music shader never makes.
bool capsuleBlue(ui::Pixel p) { return p.r < 30 && p.g < 30 && p.b > 225; }
// The Stop button's face.
bool stopButtonBlue(ui::Pixel p) { return p.r < 20 && p.g < 20 && p.b > 160 && p.b < 200; }

}

TEST_F(AppRun, HeadlessTheDefaultBundleShowsTheShaderAndOnTheExportLinkTheOverlay)
{
    start(AppExecutable, { "--headless", "--url", "tessivane://export" });
    ASSERT_TRUE(waitFor([&] { return app->printed("Export: started (launch link tessivane://export)"); }, 30s)) << app->output() << app->errors();

    // 390x844 points at scale 2: the overlay window begins at y = 397 points.
    ui::Image image;
    // 390x844 points at scale 2 make a 780x1688-pixel image. The 780x780 square at the top lies
    // wholly above the overlay.
    ASSERT_TRUE(waitFor([&] { return looksLikeTheShader(image = screenshot(), { 0, 0, 780, 780 }); }, 30s)) << app->errors();
    EXPECT_EQ(image.width(), 780);
    EXPECT_EQ(image.height(), 1688);

#ifdef TESSIVANE_HAS_OVERLAY
    // Fading in over a second: the capsule's blue shows below the overlay's top.
    ASSERT_TRUE(waitFor([&] { return countPixels(image = screenshot(), { 0, 794, 780, 1688 }, capsuleBlue) > 2000; }, 10s))
        << app->output();
    EXPECT_EQ(countPixels(image, { 0, 0, 780, 794 }, capsuleBlue), 0);
    EXPECT_GT(countPixels(image, { 0, 794, 780, 1688 }, stopButtonBlue), 500);
#else
    EXPECT_TRUE(app->printed("Export: NativeModules.HUDEventEmitter is missing")) << app->output();
#endif

    // Links and web pages that reach the running app go to JavaScript.
    EXPECT_EQ(control("open-url tessivane://elsewhere"), "ok handled\n");
    EXPECT_EQ(control("continue-activity https://example.com/page"), "ok handled\n");
    // Both links must appear on consecutive lines, in the order they were sent.
    EXPECT_TRUE(waitFor([&] { return app->printed("Link: tessivane://elsewhere\nLink: https://example.com/page\n"); }, 10s)) << app->output();
    EXPECT_EQ(control("remote-notification id=1"), "ok no-data\n");
    EXPECT_EQ(control("register-remote-notifications token 0a0b"), "ok\n");
    EXPECT_EQ(control("capture start"), "ok captured\n");
    // With the URL missing, the control tool answers with the usage error instead of acting.
    EXPECT_EQ(control("open-url"), "error: usage: open-url URL\n");

    // The export is real: five seconds of screen and sound recorded, the
    // recording's audio extracted, and both durations read back.
    ASSERT_TRUE(waitFor([&] { return app->printed("Export: finished"); }, 60s)) << app->output();
    std::smatch movie, audio;
    std::string printed = app->output();
    ASSERT_TRUE(std::regex_search(printed, movie, std::regex(R"(Export: recording file://(/\S+\.mov) \(([0-9.]+) s\))"))) << printed;
    ASSERT_TRUE(std::regex_search(printed, audio, std::regex(R"(Export: its audio file://(/\S+\.m4a) \(([0-9.]+) s\))"))) << printed;
    double movieSeconds = std::stod(movie[2]), audioSeconds = std::stod(audio[2]);
    EXPECT_NEAR(movieSeconds, 5, 1);
    // The extracted audio must match the recording to within 0.1 s.
    EXPECT_NEAR(audioSeconds, movieSeconds, 0.1);
    for (const auto& file : { movie[1].str(), audio[1].str() }) {
        EXPECT_GT(fs::file_size(file), 1000u) << file;
        // The files lie outside dir, so TearDown would not remove them.
        fs::remove(file);
    }
    // The app is still running, so stop ends it by SIGTERM, and that gives 128 + SIGTERM.
    EXPECT_EQ(app->stop(), 128 + SIGTERM);
    EXPECT_FALSE(fs::exists(socket) && app->errors().find("device controls are off") != std::string::npos);
}

TEST_F(AppRun, ABundleThatRegistersNoApplicationIsToldSo)
{
    // A script that runs but never registers a component.
    auto executable = makeBundle("console.log('plain script ran');\n");
    start(executable, { "--headless" });
    ASSERT_TRUE(waitFor([&] { return app->errors().find("registered no application") != std::string::npos; }, 20s)) << app->errors();
    EXPECT_NE(app->errors().find("expected one named \"main\""), std::string::npos) << app->errors();
    EXPECT_TRUE(app->printed("plain script ran"));
}

TEST_F(AppRun, BadCommandLinesAreRefusedWithTheUsage)
{
    // Each option string is invalid, and it reaches the app split by the shell. Each must give
    // exit code 2 and print the usage.
    for (const char* options : { "--frobnicate", "--screen 0x0", "--timeout -1", "extra" }) {
        int status = 0;
        auto output = run(AppExecutable.string() + " " + options + " 2>&1", &status);
        EXPECT_EQ(status, 2) << options;
        EXPECT_NE(output.find("usage: Tessivane [OPTIONS]"), std::string::npos) << options << ": " << output;
    }
}

// What a person sees: the app in a real window on a virtual display.
TEST_F(AppRun, InARealWindowTheDisplayShowsTheScreenAndClicksPassTheOverlay)
{
    // Skips the test when the virtual server, the input tool or the screen grabber is missing.
    for (const char* program : { "Xvfb", "xdotool", "import" })
        if (!haveProgram(program))
            GTEST_SKIP() << program << " is missing (scripts/setup installs it)";

    // A fixed picture (a gradient that depends on nothing) and touches printed.
    auto executable = makeBundle(R"(
const GRADIENT = `
using namespace metal;
fragment float4 mainImage(FragmentIn in [[stage_in]], constant Uniforms &u [[buffer(0)]], constant int2 &size [[buffer(1)]]) {
    float2 uv = in.position.xy / float2(size);
    return float4(uv.x, uv.y, 0.5, 1.0);
}`;
function App() {
  createNativeView('RiviRirezAzorozOzoz', { props: { shader: GRADIENT } });
  DeviceEventEmitter.addListener('touch', ({ phase, x, y }) => console.log(`Touch: ${phase} ${Math.round(x)} ${Math.round(y)}`));
  Linking.addEventListener('url', ({ url }) => {
    if (url === 'tessivane://show' && NativeModules.HUDEventEmitter) NativeModules.HUDEventEmitter.emitEvent('showStopButton', null);
    console.log(`Link: ${url}`);
  });
  console.log('ready');
}
AppRegistry.registerComponent('main', () => App);
)");

    // The X server picks a free display and names it on a pipe.
    int fds[2];
    // The write end becomes Xvfb's descriptor 3. The parent closes its own copy, so the read below
    // ends at EOF if Xvfb dies without writing.
    ASSERT_EQ(::pipe(fds), 0);
    Child xvfb({ "Xvfb", "-displayfd", "3", "-screen", "0", "800x1000x24", "-nolisten", "tcp" }, dir / "xvfb", {}, fds[1]);
    ::close(fds[1]);
    std::string number;
    char c;
    // The display number ends at the first newline.
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << xvfb.errors();
    // This one string is the app's environment and the prefix of each shell command below.
    std::string display = "DISPLAY=:" + number;

    // 300x400 points at scale 2 fit the display unscaled: 600x800 pixels.
    start(executable, { "--screen", "300x400@2" }, { display });
    ASSERT_TRUE(waitFor([&] { return app->printed("ready"); }, 30s)) << app->errors();
    std::string env = display + " ";
    // "--sync" waits for a visible window with exactly that title, and timeout caps the wait at 20
    // s. The first output line is the window id.
    auto window = run(env + "timeout 20 xdotool search --sync --onlyvisible --name '^Tessivane$' 2>/dev/null");
    ASSERT_FALSE(window.empty()) << app->errors();
    window = window.substr(0, window.find('\n'));
    auto geometry = run(env + "xdotool getwindowgeometry --shell " + window);
    int x = 0, y = 0, width = 0, height = 0;
    // Each sscanf matches only its own "KEY=" line and leaves the other values untouched.
    for (std::istringstream in(geometry); std::getline(in, geometry);) {
        std::sscanf(geometry.c_str(), "X=%d", &x);
        std::sscanf(geometry.c_str(), "Y=%d", &y);
        std::sscanf(geometry.c_str(), "WIDTH=%d", &width);
        std::sscanf(geometry.c_str(), "HEIGHT=%d", &height);
    }
    ASSERT_EQ(width, 600);
    ASSERT_EQ(height, 800);

    // What the display shows against the compositor's own screenshot.
    ui::Image shot;
    ASSERT_TRUE(waitFor([&] { return looksLikeTheShader(shot = screenshot(), { 0, 0, 600, 800 }); }, 30s)) << app->errors();
    // Grabs the window's area of the root window at the geometry read above. "+repage" drops the
    // crop offset, so the image starts at 0,0.
    auto shown = [&] {
        auto path = dir / "display.png";
        run(env + "import -window root -crop " + std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+"
            + std::to_string(y) + " +repage " + path.string());
        return ui::Image::fromPNGFile(path.string());
    };
    ui::Image seen;
    double difference = 255;
    // Mean absolute difference per channel, from 0 to 255. Mismatched sizes give 255, so they can
    // never pass the threshold of 2.
    auto meanDifference = [&](const ui::Image& a, const ui::Image& b) {
        if (a.width() != b.width() || a.height() != b.height())
            return 255.0;
        double sum = 0;
        for (int py = 0; py < a.height(); ++py)
            for (int px = 0; px < a.width(); ++px) {
                auto p = a.pixel(px, py), q = b.pixel(px, py);
                sum += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
            }
        return sum / (3.0 * a.width() * a.height());
    };
    // The window shows the next frame within a frame or two.
    EXPECT_TRUE(waitFor([&] { return (difference = meanDifference(seen = shown(), shot)) < 2; }, 10s)) << "mean difference " << difference;

    // A click on the overlay (its Stop button when the overlay is there) reaches the host's window.
    int clickX = 150 * 2, clickY = 300 * 2;
#ifdef TESSIVANE_HAS_OVERLAY
    EXPECT_EQ(control("open-url tessivane://show"), "ok handled\n");
    // Waits for over 300 Stop button pixels, so n below is never zero.
    ASSERT_TRUE(waitFor([&] { return countPixels(shot = screenshot(), { 0, 0, 600, 800 }, stopButtonBlue) > 300; }, 10s));
    long sx = 0, sy = 0, n = 0;
    for (int py = 0; py < shot.height(); ++py)
        for (int px = 0; px < shot.width(); ++px)
            if (stopButtonBlue(shot.pixel(px, py)))
                sx += px, sy += py, ++n;
    // The centroid of the button's pixels. Screenshot and window pixels line up because the window
    // is unscaled.
    clickX = int(sx / n), clickY = int(sy / n);
#endif
    // xdotool coordinates are in pixels, relative to the window.
    run(env + "xdotool mousemove --window " + window + " " + std::to_string(clickX) + " " + std::to_string(clickY) + " click 1");
    std::string expected = std::to_string(clickX / 2) + " " + std::to_string(clickY / 2);
    auto near = [&](const std::string& phase) {
        auto out = app->output();
        for (size_t at = out.find("Touch: " + phase + " "); at != std::string::npos; at = out.find("Touch: " + phase + " ", at + 1)) {
            int tx = 0, ty = 0;
            // "Touch: " is 7 characters, and one more covers the space after the phase. A click at
            // (300, 600) pixels expects "150 300", with 1 point of slack for rounding.
            if (std::sscanf(out.c_str() + at + 8 + phase.size(), "%d %d", &tx, &ty) == 2 && std::abs(tx - clickX / 2) <= 1 && std::abs(ty - clickY / 2) <= 1)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(waitFor([&] { return near("began") && near("ended"); }, 10s)) << "expected touches at " << expected << "\n" << app->output();

    // Closing the window ends the app.
    ASSERT_TRUE(askWindowToClose(":" + number, std::stoul(window)));
    EXPECT_TRUE(waitFor([&] { return app->exited(); }, 10s));
    // The app has already exited, so stop returns the stored status without signalling; closing
    // the window must give exit code 0.
    EXPECT_EQ(app->stop(), 0);
}
