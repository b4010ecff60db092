// The picture of a pushed message: fetched over https with a size cap into the user's cache folder,
// kept only when it decodes as an image, and stored as a PNG fitted into the window's picture box.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string>

#include "platform/net/HttpClient.h"

struct PushPictureResult {
    std::filesystem::path file; // the PNG, when ok
    std::string error;          // why there is none
    bool ok() const { return error.empty(); }
};

// https only with the service's authorities ([WebService] CaBundle), a few megabytes, a short timeout,
// few redirects.
leafscan::net::HttpOptions PushPictureOptions();
// <cache>/leafscan/push (created with mode 0700); empty when it cannot be made.
std::filesystem::path PushPictureFolder();
// Downloads `url` into `folder` under a unique name, decodes it (a raster picture, no larger than
// kPushPictureMaxPixels) and writes it again as PNG, scaled down to fit boxWidth x boxHeight with its
// aspect kept and centred on a transparent canvas of that size. Nothing stays behind on failure.
PushPictureResult FetchPushPicture(const std::string& url, const std::filesystem::path& folder, int boxWidth,
                                   int boxHeight, const leafscan::net::HttpOptions& options,
                                   std::stop_token stop = {});

inline constexpr long long kPushPictureMaxPixels = 40'000'000;
