// Collects what the page-file functions log while it lives, one "error: ..." or "info: ..." line per
// entry; the services in place before come back when it goes.
#pragma once

#include "pagefile/PageFileServices.h"

#include <mutex>
#include <string>

class PageFileLogCapture {
public:
    PageFileLogCapture() {
        previous_ = pagefile::InstallServices({});
        pagefile::InstallServices({[this](pagefile::LogLevel level, const std::string& text) {
                                       std::lock_guard<std::mutex> hold(lock_);
                                       text_ += level == pagefile::LogLevel::Error ? "error: " : "info: ";
                                       text_ += text + "\n";
                                   },
                                   previous_.modelRealDpi});
    }
    ~PageFileLogCapture() { pagefile::InstallServices(previous_); }
    PageFileLogCapture(const PageFileLogCapture&) = delete;
    PageFileLogCapture& operator=(const PageFileLogCapture&) = delete;

    std::string Text() const {
        std::lock_guard<std::mutex> hold(lock_);
        return text_;
    }

private:
    pagefile::Services previous_;
    mutable std::mutex lock_;
    std::string text_;
};
