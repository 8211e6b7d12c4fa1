// The runner as a user meets it: exit codes, console output and the reports
// of failing scripts.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Exit status and captured output of one run of the runner binary.
struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

std::string readAll(const std::filesystem::path& path)
{
    // Binary mode returns the PNG's bytes unchanged.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Runner : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id separates the directories of test processes running at once; TearDown
        // removes the whole directory with its scripts and outputs.
        m_dir = std::filesystem::temp_directory_path() / ("runner-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string script(const std::string& name, const std::string& source)
    {
        auto path = m_dir / name;
        std::ofstream(path) << source;
        return path.string();
    }

    // `feed` is a shell command whose output is piped into the runner.
    Outcome run(const std::string& arguments, const std::string& feed = {})
    {
        auto out = m_dir / "stdout";
        auto err = m_dir / "stderr";
        // Builds a shell line such as "cat a.js | BINARY --timeout 10 /dev/stdin >DIR/stdout
        // 2>DIR/stderr"; arguments are pasted unquoted, so paths with spaces would split.
        std::string command = (feed.empty() ? "" : feed + " | ") + std::string(TESSIVANE_HOST_BINARY) + " " + arguments + " >" + out.string() + " 2>" + err.string();
        int status = std::system(command.c_str());
        // -1 when the shell did not exit normally, for instance when it was killed by a signal.
        return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, readAll(out), readAll(err) };
    }

    std::filesystem::path m_dir;
};

TEST_F(Runner, ExitsWithTheCodeTheScriptPassesAndPrintsConsoleLines)
{
    // The exit comes from a timer, so the process must stay alive after the script's first run.
    auto path = script("ok.js", "console.log('one', 2, [3], {a: 'x'});\nconsole.error('to stderr');\nconsole.log('emoji 👋');\nsetTimeout(() => __exit(7), 5);\n");
    auto outcome = run(path);
    EXPECT_EQ(outcome.exitCode, 7);
    // console.log joins its arguments with spaces and prints arrays and objects in this form;
    // console.error output goes only to stderr.
    EXPECT_EQ(outcome.out, "one 2 [ 3 ] { a: \"x\" }\nemoji 👋\n");
    EXPECT_EQ(outcome.err, "to stderr\n");
}

TEST_F(Runner, ReportsFailingScriptsWithFileAndLine)
{
    struct Case {
        const char* name;
        const char* source;
        const char* expected[2];
    };
    const Case cases[] = {
        { "syntax.js", "let a = 1;\n\nlet b = ;\n", { "SyntaxError", "syntax.js:3" } },
        { "throws.js", "function f() {\n  throw new Error('boom');\n}\nsetTimeout(f, 1);\n", { "Uncaught exception: Error: boom", "throws.js:2" } },
        { "top.js", "null.x;\n", { "Uncaught exception: TypeError", "top.js:1" } },
        { "rejects.js", "async function g() {\n  await null;\n  throw new TypeError('bad');\n}\ng();\n", { "Unhandled promise rejection: TypeError: bad", "rejects.js:3" } },
        { "micro.js", "queueMicrotask(() => {\n  throw new RangeError('r');\n});\n", { "Uncaught exception: RangeError: r", "micro.js:2" } },
    };
    for (auto& c : cases) {
        // The ten-second limit ends any case that never fails instead of hanging the test.
        auto outcome = run("--timeout 10 " + script(c.name, c.source));
        EXPECT_EQ(outcome.exitCode, 1) << c.name;
        for (auto* text : c.expected)
            EXPECT_NE(outcome.err.find(text), std::string::npos) << c.name << " lacks \"" << text << "\" in:\n" << outcome.err;
    }
}

TEST_F(Runner, TimeoutEndsAStuckScript)
{
    auto outcome = run("--timeout 0.3 " + script("stuck.js", "while (true) {}\n"));
    EXPECT_EQ(outcome.exitCode, 124);
    // The message repeats the seconds as given on the command line.
    EXPECT_NE(outcome.err.find("did not finish within 0.3 s"), std::string::npos) << outcome.err;
}

TEST_F(Runner, RefusesBadArguments)
{
    auto path = script("x.js", "__exit(0);\n");
    const char* bad[] = {
        "--bogus x.js", "--timeout", "--timeout abc ", "--timeout -1 ", "", "a.js b.js",
        "--screen 390 ", "--screen 0x844 ", "--screen 390x844@x ", "--screenshot 1 ", "--screenshot x:/tmp/a.png ", "--help=yes ",
    };
    for (auto* arguments : bad) {
        std::string line = arguments;
        if (line.back() == ' ')
            line += path;
        auto outcome = run(line);
        EXPECT_EQ(outcome.exitCode, 2) << line;
        EXPECT_FALSE(outcome.err.empty()) << line;
    }
    // The inline form of an option with a value is accepted.
    EXPECT_EQ(run("--timeout=5 " + path).exitCode, 0);
}

TEST_F(Runner, RunsScriptsFromPipesAndRefusesWhatIsNoFileOrPipe)
{
    // A pipe gives its text only once: the script must be read once.
    auto piped = run("--timeout 10 /dev/stdin", "cat " + script("piped.js", "console.log('piped'); __exit(5);\n"));
    EXPECT_EQ(piped.exitCode, 5) << piped.err;
    EXPECT_EQ(piped.out, "piped\n");
    auto fifo = m_dir / "fifo.js";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The background writer blocks in opening the fifo until the runner opens it for reading, then
    // sends one line.
    std::system(("(echo '__exit(6)' >" + fifo.string() + ") &").c_str());
    EXPECT_EQ(run("--timeout 10 " + fifo.string()).exitCode, 6);

    struct Case {
        std::string arguments;
        const char* reason;
    };
    // These pass argument parsing, so they exit 1 as failed scripts rather than 2; an include that
    // is a directory fails the same way.
    const Case refused[] = {
        { m_dir.string(), "is a directory" },
        { "/dev/null", "is a device" },
        { "/nonexistent/script.js", "No such file" },
        { "--include " + m_dir.string() + " " + script("x.js", "__exit(0);\n"), "is a directory" },
    };
    for (auto& c : refused) {
        auto outcome = run("--timeout 10 " + c.arguments);
        EXPECT_EQ(outcome.exitCode, 1) << c.arguments;
        EXPECT_NE(outcome.err.find(c.reason), std::string::npos) << c.arguments << ": " << outcome.err;
    }
}

TEST_F(Runner, SavesScreenshotsOfTheConfiguredScreen)
{
    auto png = m_dir / "shot.png";
    auto path = script("wait.js", "setTimeout(() => __exit(0), 500);\n");
    // A 200x100 screen at scale 1.5 gives a 300x150 image; the shot is due after 0.05 s, well
    // before the script exits at 500 ms.
    auto outcome = run("--screen 200x100@1.5 --screenshot 0.05:" + png.string() + " " + path);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    std::string bytes = readAll(png);
    ASSERT_GT(bytes.size(), 24u);
    // A PNG starts with one byte and then "PNG", so bytes 1 to 3 are checked.
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    // Reads four bytes as a big-endian number; width and height of the image header sit at offsets
    // 16 and 20.
    auto bigEndian = [&](size_t at) {
        return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) | (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint8_t(bytes[at + 3]);
    };
    EXPECT_EQ(bigEndian(16), 300u); // width in pixels
    EXPECT_EQ(bigEndian(20), 150u);
}

TEST_F(Runner, IncludesRunBeforeTheScriptInTheSameScope)
{
    auto include = script("lib.js", "var shared = 41;\n");
    auto main = script("main.js", "__exit(shared + 1);\n");
    // The include defines shared as 41 in the script's scope, so the exit code is 42.
    EXPECT_EQ(run("--include " + include + " " + main).exitCode, 42);
}

}
