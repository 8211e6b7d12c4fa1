// A full-screen shader view whose shader never finishes a frame (or faults),
// ticking at 60 Hz as the app runs it: how long the main thread stalls once
// the first frame has failed, and how many failed frames reach the view.
//
//   shaderview_fault_stall [--seconds S] [--fault timeout|pagefault]
//
// A timer on the main run loop fires every 2 ms; the longest gap between two
// of its firings is the main thread's longest stall. It is reported for the
// time before the first failed frame was reported and for the S seconds after.

#include "RiviRirezAzorozOzoz.h"

#include "dispatch/RunLoop.h"
#include "ui/Screen.h"
#include "ui/Window.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

using namespace std::chrono_literals;
using dispatch::RunLoop;

const char* timeoutShader = "\nfragment float4 mainImage() { volatile int spin = 0; while (true) spin = spin + 1; return float4(1.0); }\n";
const char* pageFaultShader = "\nfragment float4 mainImage() { *(volatile int*)(0x1000) = 1; return float4(1.0); }\n";

}

int main(int argc, char** argv)
{
    try {
        double seconds = 5;
        std::string fault = "timeout";
        for (int i = 1; i + 1 < argc; i += 2) {
            std::string a = argv[i];
            if (a == "--seconds")
                seconds = std::stod(argv[i + 1]);
            else if (a == "--fault")
                fault = argv[i + 1];
            else
                throw std::runtime_error("unknown option " + a);
        }
        if (fault != "timeout" && fault != "pagefault")
            throw std::runtime_error("--fault is timeout or pagefault");
        ui::Screen::main().configure({ { 390, 844 }, 2, {} });
        auto window = std::make_shared<ui::Window>(ui::Screen::main().bounds());
        auto view = std::make_shared<RiviRirezAzorozOzoz>(std::weak_ptr<framework::AppContext> {});
        view->setFrame(ui::Screen::main().bounds());
        window->addSubview(view);
        window->makeKeyAndVisible();

        int reports = 0;
        auto firstReport = std::chrono::steady_clock::time_point::max();
        view->onError->connect([&](const foundation::Object&) {
            if (reports++ == 0)
                firstReport = std::chrono::steady_clock::now();
        });
        auto last = std::chrono::steady_clock::now();
        auto start = last;
        std::chrono::steady_clock::duration before {}, after {};
        auto probe = RunLoop::main().scheduleTimer(2ms, true, true, [&](dispatch::Timer&) {
            auto now = std::chrono::steady_clock::now();
            auto gap = now - last;
            last = now;
            // A gap that ends after the first report but began before it belongs to the first fault.
            if (now - gap > firstReport)
                after = std::max(after, gap);
            else
                before = std::max(before, gap);
        });
        view->setShader(fault == "timeout" ? timeoutShader : pageFaultShader);
        RunLoop::main().runUntil([&] { return reports > 0; }, 30s);
        if (reports == 0)
            throw std::runtime_error("no frame failed within 30 s");
        int reportsAtFirst = reports;
        RunLoop::main().runFor(std::chrono::duration_cast<dispatch::Clock::duration>(std::chrono::duration<double>(seconds)));
        probe->invalidate();
        auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
        std::printf("fault %s: first failed frame reported after %.0f ms\n", fault.c_str(), ms(firstReport - start));
        std::printf("longest main-thread stall before it: %.1f ms\n", ms(before));
        std::printf("longest main-thread stall in the %.1f s after it: %.1f ms\n", seconds, ms(after));
        std::printf("failed frames reported after it: %.1f per second\n", double(reports - reportsAtFirst) / seconds);
        view->setPaused(true);
        RunLoop::main().runFor(200ms);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "shaderview_fault_stall: %s\n", e.what());
        return 1;
    }
}
