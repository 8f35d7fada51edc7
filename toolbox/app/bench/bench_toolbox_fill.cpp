// One refresh of the Printer panel against a simulated USB printer, and the same bridge exports
// called directly in the same run. The panel should add under 10% to what the window thread
// waits for at each tick.
#include <benchmark/benchmark.h>

#include <memory>

#include "harness.h"
#include "toolbox/form1.h"
#include "toolbox/infopanels.h"
#include "toolbox/widgets.h"
#include "ui/forms.h"

namespace {

// Measures one refresh of the printer panel beside the bare bridge calls, so that the difference
// is the panel's own cost. main builds a World inside the forms program, publishes it through
// g_world and runs both benchmarks on it. If the setup fails, ok stays false and each benchmark
// reports an error instead of a time.
struct World {
    toolboxtest::Rig rig;
    std::unique_ptr<toolbox::Form1> form;
    toolbox::PrinterInfoPanel* panel = nullptr;
    bool ok = false;
};

World* g_world = nullptr;

void BM_FillPrinterInfo(benchmark::State& state) {
    if (!g_world->ok) {
        state.SkipWithError("no printer");
        return;
    }
    for (auto _ : state)
        g_world->panel->fill_PrinterInfo();
}
BENCHMARK(BM_FillPrinterInfo)->Unit(benchmark::kMillisecond);

void BM_BridgeExportsDirectly(benchmark::State& state) {
    // Makes five bridge calls for the same queue without any form code, as the baseline for the
    // panel figure.
    if (!g_world->ok) {
        state.SkipWithError("no printer");
        return;
    }
    const toolbox::BridgeApi& api = toolbox::Bridge();
    const WCHAR* queue = u"KWX";
    for (auto _ : state) {
        // Results are declared inside the loop, so each pass starts from cleared values as well as
        // making the calls.
        std::uint32_t code = 0;
        QVGeneralStatus status{};
        bool valid = false;
        api.QVWGetPrinterStatus(queue, &code, &status, &valid);
        WCHAR port[260] = {};
        api.QVWGetPrinterPort(queue, port);
        QVPrinterInfo id{};
        std::uint32_t serial = 0;
        api.QVWGetPrinterID(queue, &id, &serial);
        _SENSOR sensors{};
        api.QVWGetSensorStatus(queue, &sensors);
        std::int32_t free = 0, second = 0;
        api.QVWGetMemoryStatus(queue, &free, &second);
        benchmark::DoNotOptimize(sensors);
    }
}
BENCHMARK(BM_BridgeExportsDirectly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    return corvix::ui::RunFormsProgram(argc, argv, [] {
        World world;
        g_world = &world;
        std::string error;
        // The conditions run left to right: the printer has to be added before the rig starts, and
        // a failure skips the rest.
        if (world.rig.ok() && world.rig.AddUsbPrinter(u"KWX", &error, "info-panels") &&
            world.rig.Start(&error)) {
            toolbox::SetBridge(toolboxtest::BoundBridge());
            world.form = std::make_unique<toolbox::Form1>(u"KWX");
            world.ok = world.form->Form1_Load();
            // Stops the form's own timer so its ticks don't mix with the measured refreshes.
            world.form->tmrSensor->stop();
            world.panel = world.form->findChild<toolbox::PrinterInfoPanel*>();
            world.ok = world.ok && world.panel;
        }
        // Runs even when setup failed, so the benchmarks can report that.
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        // The form goes while the rig it works with still exists; then g_world is cleared before
        // the local World ends.
        world.form.reset();
        g_world = nullptr;
        return 0;
    });
}
