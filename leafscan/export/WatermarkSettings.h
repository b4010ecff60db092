// The watermark settings file "WaterMarkSettings.json" in the user data folder: the custom template of
// the editor with its two transparencies, and the preset last chosen in the batch watermark window.
// Every save replaces the file whole (temporary name, then rename).
#pragma once

#include "view/WatermarkTemplate.h"

#include <json/value.h>

#include <string>

// The custom template and the editor's own picture and text transparencies.
struct WatermarkCustomSettings {
    WatermarkTemplate tpl;
    int pictureTransparency = 90;
    int textTransparency = 90;
};

// The user data folder joined with "WaterMarkSettings.json" (the bare name when the folder is unknown).
std::string WatermarkSettingsPath();
std::string WatermarkSettingsPath(const std::string& folder);

// Reads the file and parses it (no comments). True with root set when it parses to an object or null.
bool ReadSettingsRoot(const std::string& path, Json::Value& root);
// Applies the members of the file to the values (missing or mistyped members keep what is there).
// False, nothing changed, when the file is missing, empty or not an object.
bool LoadWatermarkSettings(const std::string& path, WatermarkCustomSettings& values);
// Writes the template and both transparencies, keeping the file's other root members. False with
// error set when the file could not be written; the old file is then untouched.
bool SaveWatermarkSettings(const std::string& path, const WatermarkCustomSettings& values,
                           std::string& error);
// "selectedModel" clamped to 1..7; 1 when missing, mistyped or unreadable.
int ReadSelectedModel(const std::string& path);
// Sets "selectedModel" (clamped to 1..7), keeping every other member. False when the write failed.
bool SaveSelectedModel(const std::string& path, int model, std::string& error);
// The compact form of a root: one line with sorted keys and a final line feed.
std::string SerializeSettingsRoot(const Json::Value& root);
