// The captures kept beside the pages when the user asks for the originals.
#pragma once

#include <string>

// With the setting SaveOriginalImg on: copies the capture and its line picture into the storage
// folder's "cache" folder as <title>_src.jpg and <title>_line.jpg (title = the capture's file title,
// given back in title), and with keepDeviceData the device data file once. Off: nothing, title kept.
void SaveOriginalImg(const std::string& capturePath, const std::string& linePath, std::string& title,
                     bool keepDeviceData);
