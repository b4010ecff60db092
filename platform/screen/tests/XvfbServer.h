// A private X server for the screen tests and the recorder benchmark: Xvfb on a display number it
// picks itself (-displayfd), no TCP, and a connection of the test's own to paint the root window,
// give it a known pointer and move that pointer.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace screen::testing {

class XvfbServer {
public:
    // `extra`: further server options ("-extension", "MIT-SHM" turns shared memory off).
    XvfbServer(int width, int height, const std::vector<std::string>& extra = {}) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        std::vector<std::string> args = {
            XVFB_PROGRAM, "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // Xvfb's own messages (keymap notes) are not the test's.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, XVFB_PROGRAM, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        // The server writes its display number once it listens.
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char c = 0;
            if (read(fds[0], &c, 1) != 1)
                break;
            if (c == '\n')
                break;
            number += c;
        }
        close(fds[0]);
        if (number.empty())
            return;
        name_ = ":" + number;
        conn_ = xcb_connect(name_.c_str(), nullptr);
        if (xcb_connection_has_error(conn_) != 0)
            return;
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        gc_ = xcb_generate_id(conn_);
        xcb_create_gc(conn_, gc_, screen_->root, 0, nullptr);
    }
    ~XvfbServer() {
        if (conn_ != nullptr)
            xcb_disconnect(conn_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool Running() const { return screen_ != nullptr; }
    const std::string& Name() const { return name_; }
    xcb_connection_t* Connection() const { return conn_; }
    xcb_window_t Root() const { return screen_->root; }

    // Paints a rectangle of the root window in 0xRRGGBB.
    void Fill(int x, int y, int w, int h, std::uint32_t rgb) {
        const std::uint32_t value[] = {rgb};
        xcb_change_gc(conn_, gc_, XCB_GC_FOREGROUND, value);
        const xcb_rectangle_t r{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)};
        xcb_poly_fill_rectangle(conn_, screen_->root, gc_, 1, &r);
        Sync();
    }

    // A solid square pointer of `side` pixels in one colour, its hot spot at its top left corner.
    void SetSquarePointer(int side, std::uint16_t red, std::uint16_t green, std::uint16_t blue) {
        const xcb_pixmap_t shape = xcb_generate_id(conn_);
        xcb_create_pixmap(conn_, 1, shape, screen_->root, static_cast<std::uint16_t>(side),
                          static_cast<std::uint16_t>(side));
        const xcb_gcontext_t ones = xcb_generate_id(conn_);
        const std::uint32_t one[] = {1};
        xcb_create_gc(conn_, ones, shape, XCB_GC_FOREGROUND, one);
        const xcb_rectangle_t all{0, 0, static_cast<std::uint16_t>(side), static_cast<std::uint16_t>(side)};
        xcb_poly_fill_rectangle(conn_, shape, ones, 1, &all);
        const xcb_cursor_t cursor = xcb_generate_id(conn_);
        xcb_create_cursor(conn_, cursor, shape, shape, red, green, blue, 0, 0, 0, 0, 0);
        const std::uint32_t value[] = {cursor};
        xcb_change_window_attributes(conn_, screen_->root, XCB_CW_CURSOR, value);
        xcb_free_gc(conn_, ones);
        xcb_free_pixmap(conn_, shape);
        Sync();
    }

    void WarpPointer(int x, int y) {
        xcb_warp_pointer(conn_, XCB_NONE, screen_->root, 0, 0, 0, 0, static_cast<std::int16_t>(x),
                         static_cast<std::int16_t>(y));
        Sync();
    }

    // Waits until the server has done everything asked so far.
    void Sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

private:
    pid_t pid_ = -1;
    std::string name_;
    xcb_connection_t* conn_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_gcontext_t gc_ = 0;
};

} // namespace screen::testing
