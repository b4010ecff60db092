// Asks where pages to be inserted come from (scan new pages or local files) and remembers the answer.
#pragma once

#include <string>

#include "ui/WindowImplBase.h"

class InsertSelDialog : public ui::WindowImplBase {
public:
    explicit InsertSelDialog(std::string skinFile) : skinFile_(std::move(skinFile)) {}

    std::string GetSkinFile() override { return skinFile_; }
    std::string GetWindowClassName() const override { return "InsertSelDialog"; }
    void Notify(ui::TNotifyUI& msg) override;
    // 0 scan new pages, 1 local files; read after a result of 1.
    int GetInsertSource() const { return insertSource_; }

private:
    void OnWindowInit();
    std::string skinFile_;
    int insertSource_ = 0;
};
