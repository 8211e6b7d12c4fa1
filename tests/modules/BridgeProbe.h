/*
 * Declares four bridge modules. BridgeProbe is an event emitter with promise-taking and
 * event-sending methods, plus atomic counters of observation starts and stops. The other three
 * probes differ only in what they ask of the host, and each reports one flag. Each class binds its
 * exported members to selectors in its exportedMethods.
 */
#pragma once
// A test-only bridge module that shows JavaScript what the host did with its
// arguments, promises, events and threads.

#include "host/EventEmitter.h"

#include <atomic>
#include <thread>

class BridgeProbe : public host::EventEmitter {
public:
    static std::vector<host::MethodRecord> exportedMethods();

    // Only these two event names are declared, and emitMany sends "onData".
    std::vector<std::string> supportedEvents() override { return { "onPing", "onData" }; }
    // Each start and stop call is counted so that observation can report how many times the host
    // made them.
    void startObserving() override { ++m_starts; }
    void stopObserving() override { ++m_stops; }

    void echo(foundation::Value value, host::PromiseResolveBlock resolve, host::PromiseRejectBlock reject);
    void describe(std::optional<std::string> text, std::optional<foundation::URL> url, double number, std::optional<double> maybe, bool flag,
        host::PromiseResolveBlock resolve, host::PromiseRejectBlock reject);
    void fail(std::optional<std::string> code, std::optional<std::string> message, host::PromiseResolveBlock resolve, host::PromiseRejectBlock reject);
    void settleTwice(host::PromiseResolveBlock resolve, host::PromiseRejectBlock reject);
    void dropPromise(host::PromiseResolveBlock resolve, host::PromiseRejectBlock reject);
    void throwNative(host::PromiseResolveBlock resolve, host::PromiseRejectBlock reject);
    void threadInfo(host::PromiseResolveBlock resolve, host::PromiseRejectBlock reject);
    void emit(std::optional<std::string> name, foundation::Value body);
    void emitMany(double count, double size);
    void observation(host::PromiseResolveBlock resolve, host::PromiseRejectBlock reject);
    void emitFromThread(std::optional<std::string> name, host::PromiseResolveBlock resolve, host::PromiseRejectBlock reject);

private:
    // Atomic, so observation can read the counts without a lock while the hooks are being called.
    std::atomic<int> m_starts { 0 };
    std::atomic<int> m_stops { 0 };
};

// Created on the main thread because it asks for main-queue setup.
class MainSetupProbe : public host::BridgeModule {
public:
    // Returning true is what sets this probe apart from PlainProbe. The flag it reports is
    // captured in the constructor.
    static bool requiresMainQueueSetup() { return true; }
    static std::vector<host::MethodRecord> exportedMethods();
    MainSetupProbe();
    void createdOnMain(host::PromiseResolveBlock resolve, host::PromiseRejectBlock reject);

private:
    // Set once in the constructor and only read afterwards.
    bool m_createdOnMain;
};

// Created on the main thread because it replaces the plain initializer.
class InitProbe : public host::BridgeModule {
public:
    // Differs from the name "InitProbe" that the load-time registration passes.
    static std::string moduleName() { return "InitProbeRenamed"; }
    static std::vector<host::MethodRecord> exportedMethods();
    void init() override;
    void createdOnMain(host::PromiseResolveBlock resolve, host::PromiseRejectBlock reject);

private:
    // Stays false unless init runs, so createdOnMain reports false when init never did.
    bool m_initOnMain { false };
};

// Created on the JS thread: neither asks for the main thread.
class PlainProbe : public host::BridgeModule {
public:
    static std::string moduleName() { return ""; }
    static std::vector<host::MethodRecord> exportedMethods();
    PlainProbe();
    void createdOnMain(host::PromiseResolveBlock resolve, host::PromiseRejectBlock reject);

private:
    bool m_createdOnMain;
};
