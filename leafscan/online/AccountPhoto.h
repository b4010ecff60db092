// The account panel's picture: fetched from the address the formula service gives, only over https
// with the service's authorities, at most 4 MiB, kept only when it decodes as an image, and put in
// place under its name only when whole. A failure leaves the old picture.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <string>

inline constexpr std::size_t kAccountPhotoMaxBytes = 4u << 20;
inline constexpr const char* kAccountPhotoName = "FormulaPhoto.png";

// True when the picture at url was fetched, decoded and written to target.
bool DownloadAccountPhoto(const std::string& url, const std::filesystem::path& target,
                          std::stop_token stop = {});
