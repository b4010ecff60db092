#include "ScriptShapes.h"

#include <filesystem>
#include <memory>

#include <tesseract/baseapi.h>
#include <tesseract/osdetect.h>

#include "ocr/Engine.h"

namespace mocv::detail {
namespace {

// One model per thread: loading it costs more than a reading, and a reader is not shared across
// threads.
class ShapeModel {
public:
    ShapeModel() {
        const std::filesystem::path data = ocr::DefaultDataFolder();
        std::error_code ec;
        if (!std::filesystem::exists(data / "osd.traineddata", ec))
            return;
        ready_ = api_.Init(data.c_str(), "osd", tesseract::OEM_TESSERACT_ONLY) == 0;
        if (ready_) {
            api_.SetPageSegMode(tesseract::PSM_OSD_ONLY);
            // The picture carries no resolution: the one the layout step assumes then, said so that
            // it does not warn of it on every page.
            api_.SetVariable("user_defined_dpi", "70");
            api_.SetVariable("debug_file", "/dev/null");
        }
    }
    ~ShapeModel() {
        if (ready_)
            api_.End();
    }
    ShapeModel(const ShapeModel&) = delete;
    ShapeModel& operator=(const ShapeModel&) = delete;

    ShapeReading read(const cv::Mat& grey) {
        ShapeReading out;
        if (!ready_ || grey.empty() || grey.type() != CV_8UC1)
            return out;
        api_.SetImage(grey.data, grey.cols, grey.rows, 1, int(grey.step));
        tesseract::OSResults res;
        if (api_.DetectOS(&res) && res.best_result.orientation_id >= 0) {
            out.turn = res.best_result.orientation_id;
            out.confidence = res.best_result.oconfidence;
        }
        api_.Clear();
        return out;
    }

private:
    tesseract::TessBaseAPI api_;
    bool ready_ = false;
};

} // namespace

ShapeReading read_script_shapes(const cv::Mat& grey) {
    thread_local std::unique_ptr<ShapeModel> model;
    if (!model)
        model = std::make_unique<ShapeModel>();
    return model->read(grey);
}

} // namespace mocv::detail
