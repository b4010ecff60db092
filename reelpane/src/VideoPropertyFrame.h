// The video device's settings window: one row per picture setting of the open camera (a slider, a
// check box or a list), each change handed to the device at once. "OK" keeps the changes, "Cancel"
// and closing the window put back the values it opened with, "Defaults" the device's defaults.
#pragma once

#include "camera/CaptureDevice.h"
#include "ui/WindowImplBase.h"

#include <memory>
#include <string>
#include <vector>

class CVideoPropertyFrame final : public ui::WindowImplBase {
public:
    explicit CVideoPropertyFrame(std::shared_ptr<camera::CaptureDevice> device);

    std::string GetSkinFile() override { return {}; }
    std::string GetWindowClassName() const override { return "VideoPropertyFrame"; }
    ui::LRESULT OnCreate(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) override;
    ui::LRESULT OnClose(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) override;
    void Notify(ui::TNotifyUI& msg) override;

    // The settings as the window shows them (the device's when it opened, then the user's changes).
    const std::vector<camera::CameraSetting>& Settings() const { return shown_; }
    // The names of a setting's controls: its row, its slider, box or list, and the value beside a slider.
    static std::string RowName(std::size_t index) { return "SettingRow" + std::to_string(index); }
    static std::string EditName(std::size_t index) { return "Setting" + std::to_string(index); }
    static std::string ValueName(std::size_t index) { return "SettingValue" + std::to_string(index); }

    static constexpr int kWidth = 460;
    static constexpr int kRowHeight = 36;

private:
    void AddRow(std::size_t index);
    // Hands the value to the device; a refused value puts the row back to the device's.
    void Apply(std::size_t index, int value);
    void ShowValue(std::size_t index);
    void PutBack(const std::vector<camera::CameraSetting>& values);

    std::shared_ptr<camera::CaptureDevice> device_;
    std::vector<camera::CameraSetting> opened_, shown_;
    bool kept_ = false;
};
