// Reading the bar codes and QR codes of a picture file for the barcode window.
#include "core/Barcodes.h"

#include <filesystem>
#include <memory>

#include <opencv2/imgcodecs.hpp>
#include <zbar.h>

#include "core/PictureFile.h"

std::vector<std::string> DecodeBarcodes(const std::string& path) {
    std::vector<std::string> texts;
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec))
        return texts;
    cv::Mat grey = ReadPictureFile(path, cv::IMREAD_GRAYSCALE);
    if (grey.empty() || !grey.isContinuous())
        return texts;

    std::unique_ptr<zbar::zbar_image_scanner_t, decltype(&zbar::zbar_image_scanner_destroy)> scanner(
        zbar::zbar_image_scanner_create(), &zbar::zbar_image_scanner_destroy);
    std::unique_ptr<zbar::zbar_image_t, decltype(&zbar::zbar_image_destroy)> image(zbar::zbar_image_create(),
                                                                                   &zbar::zbar_image_destroy);
    if (!scanner || !image)
        return texts;
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_ISBN10, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image.get(), static_cast<unsigned>(grey.cols),
                              static_cast<unsigned>(grey.rows));
    // The decoder reads the matrix's pixels in place and frees nothing (no cleanup handler).
    zbar::zbar_image_set_data(image.get(), grey.data, grey.total(), nullptr);
    if (zbar::zbar_scan_image(scanner.get(), image.get()) > 0) {
        for (const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(image.get()); symbol;
             symbol = zbar::zbar_symbol_next(symbol)) {
            // The decoder hands out UTF-8 (it converts QR text itself); keep it as it is.
            const char* data = zbar::zbar_symbol_get_data(symbol);
            texts.push_back(data ? std::string(data, zbar::zbar_symbol_get_data_length(symbol))
                                 : std::string());
        }
    }
    return texts;
}
