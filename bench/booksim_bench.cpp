// How fast the simulated scanner makes its pictures: one 4608 x 3456 capture (the scene laid out and
// drawn from its seed, then rendered) and one 1536 x 1152 preview frame of a prepared scene.
#include "booksim/SceneRenderer.h"

#include <benchmark/benchmark.h>

namespace {

booksim::SceneOptions captureScene(std::uint64_t seed) {
    booksim::SceneOptions o;
    o.seed = seed;
    o.captureSize = {4608, 3456};
    o.fingers = 1;
    o.penMarks = 1;
    return o;
}

// The whole capture from nothing: page layout and text drawing, ray grid, composition.
void BM_Capture4608FromSeed(benchmark::State& state) {
    booksim::ensureGuiApplication();
    std::uint64_t seed = 1;
    for (auto _ : state) {
        booksim::SceneRenderer r(captureScene(seed++));
        benchmark::DoNotOptimize(r.renderScan());
    }
}
BENCHMARK(BM_Capture4608FromSeed)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The capture as the simulated device sends it: rendered and JPEG-compressed, with its laser picture.
void BM_StillPair4608Jpeg(benchmark::State& state) {
    booksim::ensureGuiApplication();
    booksim::SceneRenderer r(captureScene(7));
    for (auto _ : state) {
        benchmark::DoNotOptimize(booksim::encodeJpeg(r.renderScan(), 92));
        benchmark::DoNotOptimize(booksim::encodeJpeg(r.renderLaser(), 92));
    }
}
BENCHMARK(BM_StillPair4608Jpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// One preview frame of the stream: fresh sensor noise, rendered and JPEG-compressed.
void BM_PreviewFrameJpeg(benchmark::State& state) {
    booksim::ensureGuiApplication();
    booksim::SceneRenderer r(captureScene(3));
    benchmark::DoNotOptimize(r.renderPreview(0));
    int frame = 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(booksim::encodeJpeg(r.renderPreview(frame++), 80));
}
BENCHMARK(BM_PreviewFrameJpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The preview frame alone, without compression.
void BM_PreviewFrame(benchmark::State& state) {
    booksim::ensureGuiApplication();
    booksim::SceneRenderer r(captureScene(3));
    benchmark::DoNotOptimize(r.renderPreview(0));
    int frame = 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(r.renderPreview(frame++));
}
BENCHMARK(BM_PreviewFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
