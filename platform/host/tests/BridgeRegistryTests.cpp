// The bridge registry: signature texts, the records C++ methods make, and
// what the host reads from a module class.

#include "host/EventEmitter.h"
#include "host/MethodSignature.h"

#include <gtest/gtest.h>

using namespace host;

TEST(MethodSignature, NamesAndParameterKinds)
{
    using K = ArgumentKind;
    // One signature text with its expected JavaScript name, the kind of each parameter and whether
    // it returns a promise.
    struct Case {
        const char* text;
        const char* name;
        std::vector<K> kinds;
        bool promise;
    };
    // The cases show that spaces around names, colons and types are tolerated, NSURL maps to URL,
    // NSNumber to NumberObject, and id, NSArray and NSDictionary all to Value.
    const Case cases[] = {
        { "supportedEvents", "supportedEvents", {}, false },
        { "emitEvent:(NSString *)name data:(nullable NSString *)data", "emitEvent", { K::String, K::String }, false },
        { "removeBackground:(NSString *)imageURI resolve:(RCTPromiseResolveBlock)resolve reject:(RCTPromiseRejectBlock)reject", "removeBackground", { K::String, K::Resolve, K::Reject }, true },
        { "getVideoDuration: (NSURL *) param resolver:(RCTPromiseResolveBlock) resolve rejecter:(RCTPromiseRejectBlock)reject", "getVideoDuration", { K::URL, K::Resolve, K::Reject }, true },
        { "  spaced  :(double)x flag:(BOOL)b n:(NSNumber *)n any:(id)v list:(NSArray *)a map:(NSDictionary *)d", "spaced", { K::Number, K::Boolean, K::NumberObject, K::Value, K::Value, K::Value }, false },
        { "noArgs:(RCTPromiseResolveBlock)resolve reject:(RCTPromiseRejectBlock)reject", "noArgs", { K::Resolve, K::Reject }, true },
    };
    for (auto& c : cases) {
        auto signature = parseMethodSignature(c.text);
        ASSERT_TRUE(signature) << c.text;
        EXPECT_EQ(signature->jsName, c.name) << c.text;
        EXPECT_EQ(signature->arguments, c.kinds) << c.text;
        EXPECT_EQ(signature->returnsPromise(), c.promise) << c.text;
        // Resolve and reject count as parameters but not as JavaScript arguments: three kinds with
        // a promise give one.
        EXPECT_EQ(signature->jsArgumentCount(), c.kinds.size() - (c.promise ? 2 : 0)) << c.text;
    }
}

TEST(MethodSignature, RefusesWhatItCannotCall)
{
    // The texts cover an empty signature, a missing method name, a callback block, another
    // parameter between resolve and reject, reject before resolve, and an unclosed parenthesis.
    const char* bad[] = {
        "",
        ":(NSString *)x",
        "f:(RCTResponseSenderBlock)callback",
        "f:(RCTPromiseResolveBlock)resolve x:(NSString *)x reject:(RCTPromiseRejectBlock)reject",
        "f:(RCTPromiseRejectBlock)reject resolve:(RCTPromiseResolveBlock)resolve",
        "f:(NSString *x",
    };
    for (auto* text : bad) {
        std::string error;
        EXPECT_FALSE(parseMethodSignature(text, &error)) << text;
        // A refusal must also fill the error text, not just return nothing.
        EXPECT_FALSE(error.empty()) << text;
    }
}

namespace {

// Module with one promise method taking one parameter of each kind; it resolves with an object of
// what arrived.
class Plain : public BridgeModule {
public:
    static std::vector<MethodRecord> exportedMethods()
    {
        return { exportMethod("take:(NSString *)s url:(NSURL *)u d:(double)d n:(NSNumber *)n b:(BOOL)b v:(id)v resolve:(RCTPromiseResolveBlock)r reject:(RCTPromiseRejectBlock)j", &Plain::take) };
    }
    // The nullable kinds (NSString, NSURL, NSNumber) arrive as optionals, while double and BOOL
    // arrive as plain values.
    void take(std::optional<std::string> s, std::optional<foundation::URL> u, double d, std::optional<double> n, bool b, foundation::Value v, PromiseResolveBlock r, PromiseRejectBlock)
    {
        foundation::Object seen;
        // An empty optional is stored as null, so a missing argument shows as null in the resolved
        // object.
        seen.set("s", s ? foundation::Value(*s) : foundation::Value(nullptr));
        seen.set("u", u ? foundation::Value(u->absoluteString()) : foundation::Value(nullptr));
        seen.set("d", d);
        seen.set("n", n);
        seen.set("b", b);
        seen.set("v", v);
        r(seen);
    }
};

// Overrides the exported name and the main-queue setup; as the test below expects, its base adds
// addListener and removeListeners after the class's own methods.
class Named : public EventEmitter {
public:
    static std::string moduleName() { return "Renamed"; }
    static bool requiresMainQueueSetup() { return true; }
    static std::vector<MethodRecord> exportedMethods() { return { exportMethod("supportedEvents", &Named::supportedEvents) }; }
    std::vector<std::string> supportedEvents() override { return { "onX" }; }
};

class WithInit : public BridgeModule {
public:
    // An empty moduleName lets exportedName fall back to the name passed to of, "WithInit" in the
    // test below.
    static std::string moduleName() { return ""; }
    static std::vector<MethodRecord> exportedMethods() { return {}; }
    // Overriding init is what overridesInit reports.
    void init() override { initialized = true; }
    bool initialized { false };
};

}

TEST(BridgeModuleClass, ReadsNamesSetupAndMethodsFromTheClass)
{
    auto plain = BridgeModuleClass::of<Plain>("Plain");
    EXPECT_EQ(plain.exportedName(), "Plain");
    EXPECT_FALSE(plain.requiresMainQueueSetup);
    EXPECT_FALSE(plain.overridesInit);
    auto records = plain.methods();
    ASSERT_EQ(records.size(), 1u);
    // A record's parameter kinds equal the parse of its own signature text.
    EXPECT_EQ(records[0].parameterKinds, parseMethodSignature(records[0].signature)->arguments);

    auto named = BridgeModuleClass::of<Named>("Named");
    EXPECT_EQ(named.exportedName(), "Renamed");
    EXPECT_TRUE(named.requiresMainQueueSetup);
    EXPECT_FALSE(named.overridesInit);
    std::vector<std::string> names;
    for (auto& record : named.methods())
        names.push_back(parseMethodSignature(record.signature)->jsName);
    EXPECT_EQ(names, (std::vector<std::string> { "supportedEvents", "addListener", "removeListeners" }));

    auto withInit = BridgeModuleClass::of<WithInit>("WithInit");
    EXPECT_EQ(withInit.exportedName(), "WithInit");
    EXPECT_TRUE(withInit.overridesInit);
}

TEST(BridgeModuleClass, RecordsPassConvertedArgumentsToTheMethod)
{
    auto cls = BridgeModuleClass::of<Plain>("Plain");
    auto module = cls.create();
    auto record = cls.methods()[0];
    foundation::Value seen;
    // Arguments are given already converted, one per parameter in signature order; std::monostate
    // stands for a missing nullable value and arrives as an empty optional, so "s" and "n" come
    // back null.
    std::vector<BridgeArgument> arguments {
        std::monostate {}, *foundation::URL::parse("file:///a.mp4"), 2.5, std::monostate {}, true, foundation::Value(foundation::Array { 1, "x" }),
        PromiseResolveBlock([&](foundation::Value v) { seen = v; }), PromiseRejectBlock([](auto&, auto&, auto&) {}),
    };
    record.invoke(*module, arguments);
    // Compares describe() texts of the two objects.
    EXPECT_EQ(seen.describe(), foundation::Value(foundation::Object {
                                   { "s", nullptr }, { "u", "file:///a.mp4" }, { "d", 2.5 }, { "n", nullptr }, { "b", true }, { "v", foundation::Array { 1, "x" } } })
                                   .describe());
}
