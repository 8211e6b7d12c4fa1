// The host's delegate base at launch, and links reaching JavaScript through
// the linking manager.

#include "host/AppDelegate.h"
#include "host/JSString.h"
#include "host/LinkingManager.h"

#include "dispatch/RunLoop.h"
#include "dispatch/Semaphore.h"
#include "ui/Screen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>

using namespace host;

namespace {

// Delegate whose script location each test sets directly and which collects the error reports of
// the host it configures.
class TestDelegate : public AppDelegate {
public:
    std::optional<foundation::URL> script;

    // Stays empty unless a test set a script, which the no-script test relies on.
    std::optional<foundation::URL> bundleURL() const override { return script; }
    // Reports arrive on the JS thread.
    std::vector<std::string> errors() const
    {
        // Returns a copy under the lock, so the caller can inspect it while reports may still be
        // appended.
        std::lock_guard lock(m_mutex);
        return m_errors;
    }

protected:
    void configureHost(HostDescription& description) override
    {
        // Captures this, so the delegate must outlive every report its host sends; each test keeps
        // it alive to its end.
        description.onError = [this](const ScriptError& error) {
            std::lock_guard lock(m_mutex);
            m_errors.push_back(error.report());
        };
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_errors;
};

// Evaluates `source` on the JS thread and gives back String(result).
std::string evaluate(Host& host, const std::string& source)
{
    std::string result;
    dispatch::Semaphore done(0);
    // The result and the semaphore live in this frame, which holds only because the wait below
    // blocks until the posted block has signalled.
    host.runtime()->post([&] {
        auto value = host.runtime()->evaluate(source, "probe.js");
        // "<failed>" marks an evaluation that gave no value, so a caller polling for expected text
        // just keeps waiting.
        result = value ? toUTF8(host.runtime()->context(), *value) : "<failed>";
        done.signal();
    });
    done.wait();
    return result;
}

std::filesystem::path writeScript(const std::string& name, const std::string& source)
{
    // The process id in the name keeps test binaries running at once from overwriting each other's
    // scripts, e.g. "launch-1234.js".
    auto path = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".js");
    // The temporary stream flushes and closes at the end of the statement, so the file is complete
    // before its path is returned.
    std::ofstream(path) << source;
    return path;
}

}

TEST(AppDelegate, LaunchShowsTheRootViewInAKeyWindowAndRunsTheApplication)
{
    // Registers a second app so the log proves only the one named by setModuleName runs; the main
    // app logs its props as JSON and adds the single url listener the wait below counts.
    auto script = writeScript("launch", R"(
        globalThis.log = [];
        AppRegistry.registerComponent('other', () => () => log.push('wrong app'));
        AppRegistry.registerComponent('main', () => (props) => {
            log.push('run ' + JSON.stringify(props));
            Linking.addEventListener('url', ({ url }) => log.push(url));
        });
    )");
    TestDelegate delegate;
    delegate.script = foundation::URL::fileURL(script.string());
    delegate.setModuleName("main");
    delegate.setInitialProperties({ { "answer", 42 } });
    auto& app = ui::Application::shared();
    ASSERT_TRUE(delegate.didFinishLaunching(app, {}));

    auto window = delegate.window();
    ASSERT_TRUE(window);
    EXPECT_EQ(ui::Screen::main().keyWindow(), window);
    EXPECT_FALSE(window->isHidden());
    EXPECT_EQ(window->frame(), ui::Screen::main().bounds());
    EXPECT_EQ(window->rootViewController()->view(), delegate.rootView());
    EXPECT_EQ(delegate.rootView()->moduleName(), "main");
    EXPECT_EQ(delegate.rootView()->host(), delegate.host());

    auto host = delegate.host();
    // JavaScript subscribes through the module's queue; links sent before that are not heard.
    ASSERT_TRUE(dispatch::RunLoop::main().runUntil([&] {
        // The cast yields null until the module exists as an event emitter, so the condition stays
        // false rather than failing.
        auto linking = std::dynamic_pointer_cast<EventEmitter>(host->module("LinkingManager"));
        return linking && linking->listenerCount() == 1;
    }, std::chrono::seconds(5)));
    EXPECT_TRUE(delegate.errors().empty());

    EXPECT_TRUE(LinkingManager::openURL(app, *foundation::URL::parse("tessivane://open?x=1"), {}));
    // Neither this activity of another type nor the next browsing activity without a URL shows up
    // in the expected log; only the custom-scheme link and the page URL reach the listener, in the
    // order sent.
    EXPECT_TRUE(LinkingManager::continueUserActivity(app, { "some-other-type", foundation::URL::parse("https://example.com/ignored") }, {}));
    EXPECT_TRUE(LinkingManager::continueUserActivity(app, { ui::UserActivity::BrowsingWebType, std::nullopt }, {}));
    EXPECT_TRUE(LinkingManager::continueUserActivity(app, { ui::UserActivity::BrowsingWebType, foundation::URL::parse("https://example.com/page") }, {}));
    std::string expected = R"(["run {\"answer\":42}","tessivane://open?x=1","https://example.com/page"])";
    std::string seen;
    // Polls because events reach JavaScript asynchronously; each try stores the log text so the
    // check below shows the last one on failure.
    dispatch::RunLoop::main().runUntil([&] { return (seen = evaluate(*host, "JSON.stringify(log)")) == expected; }, std::chrono::seconds(5));
    EXPECT_EQ(seen, expected);
    std::filesystem::remove(script);
}

TEST(AppDelegate, WithoutAScriptTheHostSaysSoAndTheLaunchStillSucceeds)
{
    TestDelegate delegate;
    ASSERT_TRUE(delegate.didFinishLaunching(ui::Application::shared(), {}));
    // Waits for the host to run before reading errors, so the single report is already in.
    ASSERT_TRUE(dispatch::RunLoop::main().runUntil([&] { return delegate.host()->isRunning(); }, std::chrono::seconds(5)));
    auto errors = delegate.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("no script to run"), std::string::npos) << errors[0];
}

TEST(AppDelegate, AnApplicationNotRegisteredUnderTheModuleNameIsAnError)
{
    auto script = writeScript("unregistered", "AppRegistry.registerComponent('other', () => () => {});\n");
    TestDelegate delegate;
    delegate.script = foundation::URL::fileURL(script.string());
    delegate.setModuleName("main");
    ASSERT_TRUE(delegate.didFinishLaunching(ui::Application::shared(), {}));
    // Waits until any report arrives, then checks the first one names the missing app.
    ASSERT_TRUE(dispatch::RunLoop::main().runUntil([&] { return !delegate.errors().empty(); }, std::chrono::seconds(5)));
    auto errors = delegate.errors();
    EXPECT_NE(errors[0].find("\"main\" has not been registered"), std::string::npos) << errors[0];
    std::filesystem::remove(script);
}
