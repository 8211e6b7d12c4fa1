#pragma once
// Bridge modules: native classes that the host exposes to JavaScript under
// `NativeModules`. A class registers itself while the executable loads:
//
//   class VideoDuration : public host::BridgeModule {
//   public:
//       static bool requiresMainQueueSetup() { return true; }
//       static std::vector<host::MethodRecord> exportedMethods()
//       {
//           return { host::exportMethod("getVideoDuration: (NSURL *) param resolver:(RCTPromiseResolveBlock) resolve rejecter:(RCTPromiseRejectBlock)reject",
//               &VideoDuration::getVideoDuration) };
//       }
//       void getVideoDuration(std::optional<foundation::URL>, host::PromiseResolveBlock, host::PromiseRejectBlock);
//   };
//   __attribute__((constructor)) static void registerVideoDurationAtLoad()
//   {
//       host::registerModuleClass(host::BridgeModuleClass::of<VideoDuration>("VideoDuration"));
//   }
//
// The signature text decides how each JavaScript argument is converted
// (MethodSignature.h); the C++ parameters must match it:
//   NSString *  -> std::optional<std::string>     NSURL *    -> std::optional<foundation::URL>
//   double etc. -> double                         NSNumber * -> std::optional<double>
//   BOOL        -> bool                           id, NSArray *, NSDictionary * -> foundation::Value
//   RCTPromiseResolveBlock -> host::PromiseResolveBlock, RCTPromiseRejectBlock -> host::PromiseRejectBlock
//
// Optional class members read by `of<T>`: `static std::string moduleName()`
// (empty: the class name), `static bool requiresMainQueueSetup()`. A class
// that overrides `init()` (the plain initializer) is created on the main
// thread, as is one whose requiresMainQueueSetup() is true.
// Libraries holding registrations must be linked whole.

#include "MethodSignature.h"

#include "dispatch/Queue.h"
#include "foundation/Error.h"
#include "foundation/URL.h"
#include "foundation/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace host {

class Host;
class Runtime;
struct MethodRecord;

// Any thread; call exactly one of the two, once.
using PromiseResolveBlock = std::function<void(foundation::Value result)>;
// JavaScript gets an Error with `message` and `code`. An empty code becomes
// "EUNSPECIFIED"; an empty message the error's localized description.
using PromiseRejectBlock = std::function<void(const std::string& code, const std::string& message, const std::optional<foundation::Error>& error)>;

class BridgeModule : public std::enable_shared_from_this<BridgeModule> {
public:
    virtual ~BridgeModule() = default;

    // The plain initializer, run right after construction on the creating
    // thread. Overriding it asks for creation on the main thread.
    virtual void init() { }
    // The queue for this module's methods; none: the host makes a serial queue for it.
    virtual std::shared_ptr<dispatch::Queue> methodQueue() { return nullptr; }
    // JS thread, once, after every module of this host start exists: for
    // modules that give JavaScript more than their methods.
    virtual void installBindings(Host&, Runtime&) { }

    // Set by the host when it creates the module; any thread.
    std::shared_ptr<Host> host() const { return m_host.lock(); }
    // The name JavaScript knows the module by.
    const std::string& name() const { return m_name; }

    // Methods every module of a kind gets (the event-emitter base adds its own).
    static std::vector<MethodRecord> inheritedMethods();

private:
    friend class Host;
    std::weak_ptr<Host> m_host;
    std::string m_name;
};

// A converted argument as a method receives it: no value, or one of the kinds.
using BridgeArgument = std::variant<std::monostate, std::string, foundation::URL, double, bool, foundation::Value, PromiseResolveBlock, PromiseRejectBlock>;

// One exported method: the JavaScript name (empty: taken from the signature),
// the signature text, the synchronous flag, and the call into the module,
// made on the module's method queue.
struct MethodRecord {
    std::string jsName;
    std::string signature;
    bool isSync { false };
    std::vector<ArgumentKind> parameterKinds; // of the C++ method, checked against the signature
    std::function<void(BridgeModule&, std::vector<BridgeArgument>&)> invoke;
};

inline std::vector<MethodRecord> BridgeModule::inheritedMethods() { return {}; }

namespace detail {

template<typename T> struct ParameterKind;
template<> struct ParameterKind<std::optional<std::string>> { static constexpr ArgumentKind kind = ArgumentKind::String; };
template<> struct ParameterKind<std::optional<foundation::URL>> { static constexpr ArgumentKind kind = ArgumentKind::URL; };
template<> struct ParameterKind<double> { static constexpr ArgumentKind kind = ArgumentKind::Number; };
template<> struct ParameterKind<std::optional<double>> { static constexpr ArgumentKind kind = ArgumentKind::NumberObject; };
template<> struct ParameterKind<bool> { static constexpr ArgumentKind kind = ArgumentKind::Boolean; };
template<> struct ParameterKind<foundation::Value> { static constexpr ArgumentKind kind = ArgumentKind::Value; };
template<> struct ParameterKind<PromiseResolveBlock> { static constexpr ArgumentKind kind = ArgumentKind::Resolve; };
template<> struct ParameterKind<PromiseRejectBlock> { static constexpr ArgumentKind kind = ArgumentKind::Reject; };

template<typename T>
T take(BridgeArgument& argument)
{
    if constexpr (std::is_same_v<T, double> || std::is_same_v<T, bool>) {
        return std::get<T>(argument);
    } else if constexpr (std::is_same_v<T, foundation::Value> || std::is_same_v<T, PromiseResolveBlock> || std::is_same_v<T, PromiseRejectBlock>) {
        return std::move(std::get<T>(argument));
    } else {
        using Inner = typename T::value_type;
        if (auto* value = std::get_if<Inner>(&argument))
            return std::move(*value);
        return std::nullopt;
    }
}

}

// Binds a signature text to a member function of the module class.
template<typename Module, typename Result, typename... Parameters>
MethodRecord exportMethod(std::string signature, Result (Module::*method)(Parameters...), std::string jsName = {})
{
    MethodRecord record;
    record.jsName = std::move(jsName);
    record.signature = std::move(signature);
    record.parameterKinds = { detail::ParameterKind<std::decay_t<Parameters>>::kind... };
    record.invoke = [method](BridgeModule& module, std::vector<BridgeArgument>& arguments) {
        auto& self = static_cast<Module&>(module);
        [&]<size_t... I>(std::index_sequence<I...>) {
            (self.*method)(detail::take<std::decay_t<Parameters>>(arguments[I])...);
        }(std::index_sequence_for<Parameters...> {});
    };
    return record;
}

// What the host knows of a module class before it makes an instance.
struct BridgeModuleClass {
    std::string className;
    std::string moduleName; // what the class answered; empty: the class name
    bool requiresMainQueueSetup { false };
    bool overridesInit { false };
    std::function<std::shared_ptr<BridgeModule>()> create; // constructs; the host then calls init()
    std::function<std::vector<MethodRecord>()> methods;

    // The name JavaScript sees.
    std::string exportedName() const { return moduleName.empty() ? className : moduleName; }

    template<typename T>
    static BridgeModuleClass of(std::string className)
    {
        static_assert(std::is_base_of_v<BridgeModule, T>);
        BridgeModuleClass cls;
        cls.className = std::move(className);
        if constexpr (requires { T::moduleName(); })
            cls.moduleName = T::moduleName();
        if constexpr (requires { T::requiresMainQueueSetup(); })
            cls.requiresMainQueueSetup = T::requiresMainQueueSetup();
        cls.overridesInit = !std::is_same_v<decltype(&T::init), decltype(&BridgeModule::init)>;
        cls.create = [] { return std::static_pointer_cast<BridgeModule>(std::make_shared<T>()); };
        cls.methods = [] {
            std::vector<MethodRecord> records = T::exportedMethods();
            for (auto& inherited : T::inheritedMethods())
                records.push_back(std::move(inherited));
            return records;
        };
        return cls;
    }
};

// Load time, or the main thread before a host starts: adds the class to the
// module list of every later host start.
void registerModuleClass(BridgeModuleClass cls);
std::vector<BridgeModuleClass> registeredModuleClasses();

}
