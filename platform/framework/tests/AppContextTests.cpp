// The app context across a host start: modules made once, in list order,
// holding the context weakly; events dropped once it is gone.

#include "framework/AppContext.h"
#include "framework/ModuleList.h"

#include "host/Host.h"
#include "host/JSString.h"

#include "dispatch/RunLoop.h"
#include "dispatch/Semaphore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace framework;

namespace {

// A function-local static is shared by both module classes and survives across host starts; the
// test clears it between starts.
std::vector<std::string>& creations()
{
    static std::vector<std::string> list;
    return list;
}

// Holding strong references keeps the FirstModule instances alive after their hosts are reset, so
// their appContext can still be checked.
std::vector<std::shared_ptr<Module>>& firstInstances()
{
    static std::vector<std::shared_ptr<Module>> list;
    return list;
}

class FirstModule : public Module {
public:
    explicit FirstModule(std::weak_ptr<AppContext> context) : Module(std::move(context)) { creations().push_back("First"); }
    ModuleDefinition definition() override
    {
        // shared_from_this works here because modules are owned by shared_ptr when definition() is
        // called.
        firstInstances().push_back(shared_from_this());
        return ModuleDefinition().name("First").events({ "onPing" });
    }
};

class SecondModule : public Module {
public:
    explicit SecondModule(std::weak_ptr<AppContext> context) : Module(std::move(context)) { creations().push_back("Second"); }
    ModuleDefinition definition() override { return ModuleDefinition().name("Second").constant("answer", 42); }
};

}

TEST(AppContext, MakesModulesInListOrderOncePerStartAndLetsGoOfThemAfter)
{
    // Second is listed first, and the expected creation order matches the list, not the class
    // names.
    useModuleClasses({ ModuleClass::of<SecondModule>("SecondModule"), ModuleClass::of<FirstModule>("FirstModule") });
    auto script = std::filesystem::temp_directory_path() / ("app-context-" + std::to_string(::getpid()) + ".js");
    // The script records FrameworkModules' key order plus Second's constant, so the expected value
    // is "Second,First:42".
    std::ofstream(script) << "globalThis.seen = Object.keys(FrameworkModules).join(',') + ':' + requireNativeModule('Second').answer;\n";

    std::vector<std::string> errors;
    host::HostDescription description;
    description.bundleURL = foundation::URL::fileURL(script.string());
    description.onError = [&](const host::ScriptError& e) { errors.push_back(e.report()); };
    auto runningHost = host::Host::start(description);
    ASSERT_TRUE(dispatch::RunLoop::main().runUntil([&] { return runningHost->isRunning(); }, std::chrono::seconds(5)));
    // The streamed message is evaluated only when the assertion fails, which means errors.front()
    // is read only when errors is non-empty.
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(creations(), (std::vector<std::string> { "Second", "First" }));

    std::string seen;
    dispatch::Semaphore done(0);
    // The global is read on the runtime's own thread, and the semaphore blocks until that has
    // happened.
    runningHost->runtime()->post([&] {
        auto& runtime = *runningHost->runtime();
        seen = host::toUTF8(runtime.context(), runtime.property(runtime.global(), "seen"));
        done.signal();
    });
    done.wait();
    EXPECT_EQ(seen, "Second,First:42");

    // A second start makes a second set.
    creations().clear();
    auto secondHost = host::Host::start(description);
    ASSERT_TRUE(dispatch::RunLoop::main().runUntil([&] { return secondHost->isRunning(); }, std::chrono::seconds(5)));
    EXPECT_EQ(creations(), (std::vector<std::string> { "Second", "First" }));
    // Two starts should yield exactly two distinct FirstModule instances, one for each host.
    ASSERT_EQ(firstInstances().size(), 2u);
    EXPECT_NE(firstInstances()[0], firstInstances()[1]);

    // Modules hold their context weakly: it goes with its host, and their
    // events go nowhere after it.
    EXPECT_NE(firstInstances()[0]->appContext(), nullptr);
    // Resetting the first host drops its app context, so the module's weak reference now reads
    // null.
    runningHost.reset();
    EXPECT_EQ(firstInstances()[0]->appContext(), nullptr);
    // The event has no context to go to, and the test only requires that this call returns.
    firstInstances()[0]->sendEvent("onPing", { { "n", 1 } });
    // The second host's module still has a context, so only the context of the reset host was
    // released.
    EXPECT_NE(firstInstances()[1]->appContext(), nullptr);
    secondHost.reset();
    // The statics are cleared so that later tests in the same process start empty.
    firstInstances().clear();
    std::filesystem::remove(script);
}
