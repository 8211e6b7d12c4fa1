/*
 * Implements the probe bridge modules. BridgeProbe maps each exported selector to a member that
 * does one of three things: hands its converted arguments straight back, settles or abandons its
 * promise in a chosen way, or sends events, so JavaScript can see how the host handled them. The
 * three smaller probes each capture, at construction or in init, whether they were on the main
 * thread, and report it through createdOnMain. All four classes are registered by a load-time
 * constructor function, under the names passed there.
 */
#include "BridgeProbe.h"

#include "dispatch/RunLoop.h"

#include <functional>
#include <sstream>

using host::exportMethod;
using host::PromiseRejectBlock;
using host::PromiseResolveBlock;

// Gives a per-thread number for comparing threads from JavaScript. It is the hash of the thread
// id, reduced below a fixed bound so that a double holds it exactly. Equal threads give equal
// numbers, but distinct threads can collide.
static double threadNumber()
{
    return static_cast<double>(std::hash<std::thread::id> {}(std::this_thread::get_id()) % 1000000007);
}

std::vector<host::MethodRecord> BridgeProbe::exportedMethods()
{
    // Each record pairs an Objective-C style selector, whose parameter list lines up with the
    // member's parameters, with the member that receives the call. The last record reuses echo's
    // selector under a second JavaScript name.
    return {
        exportMethod("supportedEvents", &BridgeProbe::supportedEvents),
        exportMethod("echo:(id)value resolve:(RCTPromiseResolveBlock)resolve reject:(RCTPromiseRejectBlock)reject", &BridgeProbe::echo),
        exportMethod("describe:(nullable NSString *)text url:(NSURL *)url number:(double)number maybe:(NSNumber *)maybe flag:(BOOL)flag resolve:(RCTPromiseResolveBlock)resolve reject:(RCTPromiseRejectBlock)reject", &BridgeProbe::describe),
        exportMethod("fail:(NSString *)code message:(NSString *)message resolver:(RCTPromiseResolveBlock)resolve rejecter:(RCTPromiseRejectBlock)reject", &BridgeProbe::fail),
        exportMethod("settleTwice:(RCTPromiseResolveBlock)resolve reject:(RCTPromiseRejectBlock)reject", &BridgeProbe::settleTwice),
        exportMethod("dropPromise:(RCTPromiseResolveBlock)resolve reject:(RCTPromiseRejectBlock)reject", &BridgeProbe::dropPromise),
        exportMethod("throwNative:(RCTPromiseResolveBlock)resolve reject:(RCTPromiseRejectBlock)reject", &BridgeProbe::throwNative),
        exportMethod("threadInfo:(RCTPromiseResolveBlock)resolve reject:(RCTPromiseRejectBlock)reject", &BridgeProbe::threadInfo),
        exportMethod("emit:(NSString *)name body:(id)body", &BridgeProbe::emit),
        exportMethod("emitMany:(double)count size:(double)size", &BridgeProbe::emitMany),
        exportMethod("observation:(RCTPromiseResolveBlock)resolve reject:(RCTPromiseRejectBlock)reject", &BridgeProbe::observation),
        exportMethod("emitFromThread:(NSString *)name resolve:(RCTPromiseResolveBlock)resolve reject:(RCTPromiseRejectBlock)reject", &BridgeProbe::emitFromThread),
        // A record with its own JavaScript name.
        exportMethod("echo:(id)value resolve:(RCTPromiseResolveBlock)resolve reject:(RCTPromiseRejectBlock)reject", &BridgeProbe::echo, "echoAgain"),
    };
}

void BridgeProbe::echo(foundation::Value value, PromiseResolveBlock resolve, PromiseRejectBlock)
{
    // Resolves with the converted value unchanged, so a round trip shows what conversion did to
    // it.
    resolve(std::move(value));
}

void BridgeProbe::describe(std::optional<std::string> text, std::optional<foundation::URL> url, double number, std::optional<double> maybe, bool flag,
    PromiseResolveBlock resolve, PromiseRejectBlock)
{
    // Absent text and url are set as explicit nulls, and the url is reported by its absolute
    // string. maybe is passed to set as the optional it arrived as.
    foundation::Object result;
    result.set("text", text ? foundation::Value(*text) : foundation::Value(nullptr));
    result.set("url", url ? foundation::Value(url->absoluteString()) : foundation::Value(nullptr));
    result.set("number", number);
    result.set("maybe", maybe);
    result.set("flag", flag);
    resolve(std::move(result));
}

void BridgeProbe::fail(std::optional<std::string> code, std::optional<std::string> message, PromiseResolveBlock, PromiseRejectBlock reject)
{
    // A missing code or message becomes an empty string. The attached error always has domain
    // "Probe", code 5 and its own description, whatever arguments came.
    reject(code.value_or(""), message.value_or(""), foundation::Error::make("Probe", 5, "the probe's own description"));
}

void BridgeProbe::settleTwice(PromiseResolveBlock resolve, PromiseRejectBlock reject)
{
    // Settles three times in a fixed order (resolve, reject, resolve), so a test can see which
    // settlement the host keeps.
    resolve("first");
    reject("LATE", "too late", std::nullopt);
    resolve("second");
}

// Neither block is ever called, so the promise is never settled from here.
void BridgeProbe::dropPromise(PromiseResolveBlock, PromiseRejectBlock)
{
}

void BridgeProbe::throwNative(PromiseResolveBlock, PromiseRejectBlock)
{
    // Throws instead of settling, showing how the host reports an exception that escapes an
    // exported method.
    throw std::runtime_error("native failure");
}

void BridgeProbe::threadInfo(PromiseResolveBlock resolve, PromiseRejectBlock)
{
    // Reports the number of the thread the host ran this method on, and whether that is the main
    // thread.
    resolve(foundation::Object { { "thread", threadNumber() }, { "main", dispatch::isMainThread() } });
}

void BridgeProbe::emit(std::optional<std::string> name, foundation::Value body)
{
    sendEvent(name.value_or(""), std::move(body));
}

void BridgeProbe::emitMany(double count, double size)
{
    // size and count arrive as doubles and are truncated by the casts. For example, count 2.9 and
    // size 3 send two "onData" events, each with values [0, 1, 2] and with index 0, then 1.
    std::vector<double> numbers(static_cast<size_t>(size));
    for (size_t i = 0; i < numbers.size(); ++i)
        numbers[i] = static_cast<double>(i);
    for (int i = 0; i < static_cast<int>(count); ++i)
        sendEvent("onData", foundation::Object { { "index", i }, { "values", numbers } });
}

void BridgeProbe::observation(PromiseResolveBlock resolve, PromiseRejectBlock)
{
    // starts and stops count the calls to startObserving and stopObserving, and count is the base
    // emitter's current listener count.
    resolve(foundation::Object { { "starts", m_starts.load() }, { "stops", m_stops.load() }, { "count", listenerCount() } });
}

void BridgeProbe::emitFromThread(std::optional<std::string> name, PromiseResolveBlock resolve, PromiseRejectBlock)
{
    // The detached thread holds a shared pointer to the module, so the module stays alive until
    // the thread finishes. The event is sent before the promise is resolved with null, and both
    // happen on that thread.
    auto self = std::static_pointer_cast<BridgeProbe>(shared_from_this());
    std::thread([self, name, resolve] {
        self->sendEvent(name.value_or(""), foundation::Object { { "from", "thread" } });
        resolve(nullptr);
    }).detach();
}

std::vector<host::MethodRecord> MainSetupProbe::exportedMethods()
{
    return { exportMethod("createdOnMain:(RCTPromiseResolveBlock)resolve reject:(RCTPromiseRejectBlock)reject", &MainSetupProbe::createdOnMain) };
}

// Records at construction whether the host created it on the main thread.
MainSetupProbe::MainSetupProbe()
    : m_createdOnMain(dispatch::isMainThread())
{
}

void MainSetupProbe::createdOnMain(PromiseResolveBlock resolve, PromiseRejectBlock)
{
    resolve(m_createdOnMain);
}

std::vector<host::MethodRecord> InitProbe::exportedMethods()
{
    return { exportMethod("createdOnMain:(RCTPromiseResolveBlock)resolve reject:(RCTPromiseRejectBlock)reject", &InitProbe::createdOnMain) };
}

void InitProbe::init()
{
    // Records the thread that init ran on, not the thread of construction.
    m_initOnMain = dispatch::isMainThread();
}

void InitProbe::createdOnMain(PromiseResolveBlock resolve, PromiseRejectBlock)
{
    resolve(m_initOnMain);
}

std::vector<host::MethodRecord> PlainProbe::exportedMethods()
{
    return { exportMethod("createdOnMain:(RCTPromiseResolveBlock)resolve reject:(RCTPromiseRejectBlock)reject", &PlainProbe::createdOnMain) };
}

PlainProbe::PlainProbe()
    : m_createdOnMain(dispatch::isMainThread())
{
}

void PlainProbe::createdOnMain(PromiseResolveBlock resolve, PromiseRejectBlock)
{
    resolve(m_createdOnMain);
}

// Registered while the executable loads, as the system's bridge modules are.
__attribute__((constructor)) static void registerBridgeProbesAtLoad()
{
    host::registerModuleClass(host::BridgeModuleClass::of<BridgeProbe>("BridgeProbe"));
    host::registerModuleClass(host::BridgeModuleClass::of<MainSetupProbe>("MainSetupProbe"));
    host::registerModuleClass(host::BridgeModuleClass::of<InitProbe>("InitProbe"));
    host::registerModuleClass(host::BridgeModuleClass::of<PlainProbe>("PlainProbe"));
}
