// How fast the simulated scanner makes its pictures: one 4608 x 3456 capture (the scene laid out and
// drawn from its seed, then rendered) within a second, and one 1536 x 1152 preview frame of a prepared
// scene, JPEG-compressed, within 20 ms (half the 25-fps frame period). The still pair as the device sends
// it and the bare preview frame are shown beside them.
#include "booksim/SceneRenderer.h"

#include "Harness.h"

using namespace leafscan_bench;

namespace {

booksim::SceneOptions captureScene(std::uint64_t seed) {
    booksim::SceneOptions o;
    o.seed = seed;
    o.captureSize = {4608, 3456};
    o.fingers = 1;
    o.penMarks = 1;
    return o;
}

} // namespace

int main() {
    booksim::ensureGuiApplication();
    Table table("booksim_bench");
    // The whole capture from nothing: page layout and text drawing, ray grid, composition.
    std::uint64_t seed = 1;
    table.Figure("one 4608 x 3456 capture from its seed", RunRepeated(Timed([&] {
                     booksim::SceneRenderer r(captureScene(seed++));
                     Keep(r.renderScan());
                 })),
                 kMs, AtMost(1000));
    // One preview frame of the stream: fresh sensor noise, rendered and JPEG-compressed.
    booksim::SceneRenderer preview(captureScene(3));
    Keep(preview.renderPreview(0));
    int frame = 1;
    table.Figure(
        "one 1536 x 1152 preview frame with JPEG",
        RunRepeated(Timed([&] { Keep(booksim::encodeJpeg(preview.renderPreview(frame++), 80)); }, 10)), kMs,
        AtMost(20));
    const FigureResult bare = RunRepeated(Timed([&] { Keep(preview.renderPreview(frame++)); }, 10));
    table.Note("the preview frame without compression: " + Decimal(bare.figure.median * 1e3, 1) + " ms");
    // The capture as the simulated device sends it: rendered and JPEG-compressed, with its laser picture.
    booksim::SceneRenderer still(captureScene(7));
    const FigureResult pair = RunRepeated(Timed([&] {
        Keep(booksim::encodeJpeg(still.renderScan(), 92));
        Keep(booksim::encodeJpeg(still.renderLaser(), 92));
    }));
    table.Note("the still pair with JPEG, as the device sends it: " + Decimal(pair.figure.median * 1e3, 0) +
               " ms");
    table.Finish();
    return 0;
}
