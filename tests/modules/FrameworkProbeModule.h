#pragma once
// A test-only module of the framework that shows JavaScript where and how its
// functions ran, and sends events on request.

#include "framework/Module.h"

#include <atomic>

class FrameworkProbeModule : public framework::Module {
public:
    using Module::Module;
    framework::ModuleDefinition definition() override;

private:
    foundation::Object threadInfo() const;
    void sendBurst(std::string name, int count, int size) const;

    std::atomic<int> m_starts { 0 };
    std::atomic<int> m_stops { 0 };
    std::atomic<int> m_active { 0 };
    std::atomic<int> m_maxActive { 0 };
};
