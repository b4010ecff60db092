// The X server's screen over xcb. The shared segment is private to us (mode 0600) and is marked for
// removal as soon as the server has attached it, so a crash leaves no segment behind.
#include "screen/X11Display.h"

#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace screen {

namespace {

// Opens an X screen over xcb and hands out its pixels as 32-bit blue-green-red pictures with the
// pointer drawn in. Opening finds the root window, refuses other pixel layouts and probes the
// extensions; the flags it leaves choose the path of the later calls. Prepare must come before
// Grab: it fixes the area and its byte count and tries to share a memory segment with the server.
// Grab then reads through that segment or, without one, from a plain image reply. The pixels it
// returns stay owned by the display, and the next Grab or Prepare overwrites or releases them.
template <typename T> struct ReplyDeleter {
    void operator()(T* p) const noexcept { std::free(p); }
};
// xcb returns replies in malloc memory that the caller must free. A failed request gives a null
// reply, so a Reply is tested before it is read.
template <typename T> using Reply = std::unique_ptr<T, ReplyDeleter<T>>;

// A given name wins over DISPLAY; an empty result means that neither names a display.
std::string DisplayName(const std::string& name) {
    if (!name.empty())
        return name;
    const char* env = std::getenv("DISPLAY");
    return env ? env : "";
}

class X11Display final : public Display {
public:
    // The area goes first, since detaching the segment needs the live connection. This also cleans
    // up after an Open that failed halfway.
    ~X11Display() override {
        ReleaseArea();
        if (conn_ != nullptr)
            xcb_disconnect(conn_);
    }

    bool Open(const std::string& name, std::string* error) {
        const std::string display = DisplayName(name);
        if (display.empty())
            return Fail(error, "no X display is named");
        int screenNumber = 0;
        // xcb_connect returns an object even when it fails, so the error is asked for separately
        // and the destructor still disconnects it. The screen number comes from the name: ":1.2"
        // gives 2.
        conn_ = xcb_connect(display.c_str(), &screenNumber);
        if (xcb_connection_has_error(conn_) != 0)
            return Fail(error, "cannot connect to the X display " + display);
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
        // Each step lowers it.rem. With one screen on the server and screen number 1, a single
        // step leaves rem at 0 and the check below refuses.
        for (int i = 0; i < screenNumber && it.rem > 0; ++i)
            xcb_screen_next(&it);
        if (it.rem == 0)
            return Fail(error, "the X display has no screen " + std::to_string(screenNumber));
        const xcb_screen_t* screen = it.data;
        root_ = screen->root;
        if (!PixelsAreBgrx(setup, screen))
            return Fail(error, "the X screen's pixels are not 32-bit blue-green-red");

        const xcb_query_extension_reply_t* shm = xcb_get_extension_data(conn_, &xcb_shm_id);
        if (shm != nullptr && shm->present != 0) {
            Reply<xcb_shm_query_version_reply_t> v(
                xcb_shm_query_version_reply(conn_, xcb_shm_query_version(conn_), nullptr));
            // An answer shows that the server speaks the extension, not that it can reach our
            // memory; Prepare finds that out.
            shmAvailable_ = v != nullptr;
        }
        const xcb_query_extension_reply_t* randr = xcb_get_extension_data(conn_, &xcb_randr_id);
        if (randr != nullptr && randr->present != 0) {
            Reply<xcb_randr_query_version_reply_t> v(
                xcb_randr_query_version_reply(conn_, xcb_randr_query_version(conn_, 1, 5), nullptr));
            if (v) {
                // The server assigns extension event numbers at run time, so ScreenChanged needs
                // this base to recognise RandR's events.
                randrEvents_ = randr->first_event;
                // The monitor list came with RandR 1.5. An older server still reports changes, but
                // Monitors then falls back to the root window's size.
                randrMonitors_ = v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 5);
                randrAvailable_ = true;
                xcb_randr_select_input(conn_, root_,
                                       XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                                           XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                           XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
            }
        }
        const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(conn_, &xcb_xfixes_id);
        if (xfixes != nullptr && xfixes->present != 0) {
            // The version must be negotiated before the pointer's image is requested: the server
            // refuses requests newer than the version a client has announced.
            Reply<xcb_xfixes_query_version_reply_t> v(
                xcb_xfixes_query_version_reply(conn_, xcb_xfixes_query_version(conn_, 4, 0), nullptr));
            // The pointer's image needs version 1 or later.
            pointerAvailable_ = v != nullptr && v->major_version >= 1;
        }
        // The event selection has no reply to wait for and could otherwise stay in xcb's output
        // buffer.
        xcb_flush(conn_);
        return true;
    }

    std::vector<Monitor> Monitors() override {
        std::vector<Monitor> out;
        if (randrMonitors_) {
            // The 1 asks for active monitors only.
            Reply<xcb_randr_get_monitors_reply_t> reply(
                xcb_randr_get_monitors_reply(conn_, xcb_randr_get_monitors(conn_, root_, 1), nullptr));
            if (reply) {
                for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
                     xcb_randr_monitor_info_next(&it))
                    out.push_back(Monitor{it.data->x, it.data->y, it.data->width, it.data->height,
                                          it.data->primary != 0});
                // An empty list is returned as it is; the root window stands in only when the
                // request itself fails.
                return out;
            }
        }
        // Without RandR's monitors the root window is the one monitor.
        Reply<xcb_get_geometry_reply_t> g(
            xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, root_), nullptr));
        if (g)
            out.push_back(Monitor{0, 0, g->width, g->height, true});
        return out;
    }

    bool Prepare(const Monitor& area, std::string* error) override {
        // The old segment is released before a new one is made, so a display holds at most one.
        // After an empty area bytes_ stays 0 and Grab returns null.
        ReleaseArea();
        if (area.width <= 0 || area.height <= 0)
            return Fail(error, "an empty area");
        area_ = area;
        // Widening before the multiplication keeps large areas from overflowing int. 1920 by 1080
        // gives 8,294,400 bytes.
        bytes_ = static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height) * 4;
        if (shmAvailable_) {
            const int id = shmget(IPC_PRIVATE, bytes_, IPC_CREAT | 0600);
            if (id < 0)
                return Fail(error, std::string("shmget: ") + std::strerror(errno));
            void* address = shmat(id, nullptr, 0);
            // shmat's failure is the address -1.
            if (address == reinterpret_cast<void*>(-1)) { // NOLINT(performance-no-int-to-ptr)
                shmctl(id, IPC_RMID, nullptr);
                return Fail(error, std::string("shmat: ") + std::strerror(errno));
            }
            const xcb_shm_seg_t segment = xcb_generate_id(conn_);
            // The checked request waits for the server's verdict. Without that wait the segment
            // could be marked for removal before the server had attached it.
            xcb_generic_error_t* refused =
                xcb_request_check(conn_, xcb_shm_attach_checked(conn_, segment, id, 0));
            // Attached or refused, the segment goes when the last of us detaches.
            shmctl(id, IPC_RMID, nullptr);
            if (refused == nullptr) {
                // shared_ is set on this path alone, so non-null means that both sides have the
                // segment attached.
                segment_ = segment;
                shared_ = static_cast<std::uint8_t*>(address);
                return true;
            }
            // A display on another machine cannot share our memory: the plain path below.
            std::free(refused);
            shmdt(address);
        }
        return true;
    }

    std::uint8_t* Grab() override {
        if (bytes_ == 0)
            return nullptr;
        // Both requests go out before either answer is awaited.
        const bool withPointer = pointerAvailable_;
        xcb_xfixes_get_cursor_image_cookie_t pointerCookie{};
        std::uint8_t* pixels = nullptr;
        if (shared_ != nullptr) {
            const auto cookie = xcb_shm_get_image(
                conn_, root_, static_cast<std::int16_t>(area_.x), static_cast<std::int16_t>(area_.y),
                static_cast<std::uint16_t>(area_.width), static_cast<std::uint16_t>(area_.height), ~0u,
                XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0);
            if (withPointer)
                pointerCookie = xcb_xfixes_get_cursor_image(conn_);
            // The reply also marks the moment the server has finished writing into the segment;
            // reading shared_ earlier could show a half-written picture.
            Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(conn_, cookie, nullptr));
            if (reply && reply->size >= bytes_)
                pixels = shared_;
        } else {
            const auto cookie =
                xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(area_.x),
                              static_cast<std::int16_t>(area_.y), static_cast<std::uint16_t>(area_.width),
                              static_cast<std::uint16_t>(area_.height), ~0u);
            if (withPointer)
                pointerCookie = xcb_xfixes_get_cursor_image(conn_);
            // The member keeps the reply alive after Grab returns, because the caller reads
            // straight from it. The previous picture is freed here.
            plain_.reset(xcb_get_image_reply(conn_, cookie, nullptr));
            // The reply's data is the picture itself: no copy.
            if (plain_ && static_cast<std::size_t>(xcb_get_image_data_length(plain_.get())) >= bytes_)
                pixels = xcb_get_image_data(plain_.get());
        }
        // The pointer's answer is collected even when the picture failed; otherwise it would stay
        // queued in the connection.
        Reply<xcb_xfixes_get_cursor_image_reply_t> pointer;
        if (withPointer)
            pointer.reset(xcb_xfixes_get_cursor_image_reply(conn_, pointerCookie, nullptr));
        if (pixels == nullptr)
            return nullptr;
        auto* px = reinterpret_cast<std::uint32_t*>(pixels);
        // For example 0x00202020 becomes 0xFF202020. With opaque_ off the loop is skipped and the
        // fourth byte stays as the server sent it, except under the pointer.
        if (opaque_) {
            const std::size_t count = bytes_ / 4;
            for (std::size_t i = 0; i < count; ++i)
                px[i] |= 0xFF000000u;
        }
        if (pointer)
            DrawPointer(*pointer, px);
        return pixels;
    }

    void SetOpaque(bool opaque) override { opaque_ = opaque; }

    bool ScreenChanged() override {
        bool changed = false;
        // The queue is emptied completely, so several changes in a row count as one and unrelated
        // events do not pile up.
        while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
            // The top bit only marks events sent by another client.
            const int type = event->response_type & 0x7f;
            // With a base of 89 the two types are 89 and 90. The flag matters because without
            // RandR the base is 0, and xcb delivers errors as type 0.
            if (randrAvailable_ && (type == randrEvents_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                                    type == randrEvents_ + XCB_RANDR_NOTIFY))
                changed = true;
            std::free(event);
        }
        return changed;
    }

    // An xcb connection that has failed stays failed, so true is final for this display.
    [[nodiscard]] bool Lost() const override { return xcb_connection_has_error(conn_) != 0; }

    // Reads the single pixel at 0,0 of the root window, so no Prepare is needed.
    bool Readable() override {
        Reply<xcb_get_image_reply_t> pixel(xcb_get_image_reply(
            conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, 0, 0, 1, 1, ~0u), nullptr));
        return pixel != nullptr;
    }

private:
    // Returns false so that callers can report and leave in one statement; error may be null.
    static bool Fail(std::string* error, const std::string& why) {
        if (error)
            *error = why;
        return false;
    }

    static bool PixelsAreBgrx(const xcb_setup_t* setup, const xcb_screen_t* screen) {
        // With the low byte first, a red mask of 0xFF0000 puts red in the third byte, giving blue,
        // green, red in memory.
        if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
            return false;
        bool bpp32 = false;
        // Depth and storage size differ: a depth of 24 may be stored in 24 or 32 bits, and only 32
        // fits the uint32_t access in Grab.
        for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f))
            if (f.data->depth == screen->root_depth)
                bpp32 = f.data->bits_per_pixel == 32;
        if (!bpp32)
            return false;
        for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v))
                if (v.data->visual_id == screen->root_visual)
                    return v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v.data->red_mask == 0xFF0000u &&
                           v.data->green_mask == 0xFF00u && v.data->blue_mask == 0xFFu;
        return false;
    }

    // The pointer's image is premultiplied ARGB, placed by its hot spot.
    void DrawPointer(const xcb_xfixes_get_cursor_image_reply_t& pointer, std::uint32_t* px) const {
        const std::uint32_t* image = xcb_xfixes_get_cursor_image_cursor_image(&pointer);
        // With the area starting at x 1920, a pointer at 1930 and a hot spot of 4, left is 6. A
        // pointer across the edge gives negative values, which the loops clip.
        const int left = pointer.x - pointer.xhot - area_.x;
        const int top = pointer.y - pointer.yhot - area_.y;
        for (int row = 0; row < pointer.height; ++row) {
            const int y = top + row;
            if (y < 0 || y >= area_.height)
                continue;
            for (int col = 0; col < pointer.width; ++col) {
                const int x = left + col;
                if (x < 0 || x >= area_.width)
                    continue;
                const std::uint32_t s = image[static_cast<std::size_t>(row) * pointer.width + col];
                const std::uint32_t a = s >> 24;
                if (a == 0)
                    continue;
                std::uint32_t& d = px[static_cast<std::size_t>(y) * area_.width + x];
                // Starting from full alpha makes the drawn pixels opaque even when opaque_ is off.
                std::uint32_t out = 0xFF000000u;
                for (int shift = 0; shift < 24; shift += 8) {
                    const std::uint32_t sc = (s >> shift) & 0xFFu;
                    const std::uint32_t dc = (d >> shift) & 0xFFu;
                    // The source is already multiplied by its alpha, so only the screen's share is
                    // scaled; 127 rounds to nearest. With a 128, sc 64 and dc 200 that is 64 +
                    // 25527 / 255 = 164. The minimum stops a channel larger than its alpha from
                    // spilling into the next one.
                    out |= std::min<std::uint32_t>(255u, sc + (dc * (255u - a) + 127u) / 255u) << shift;
                }
                d = out;
            }
        }
    }

    // May be called with nothing prepared. The flush sends the detach at once, so the server lets
    // go too and the segment, already marked for removal, can disappear.
    void ReleaseArea() {
        if (shared_ != nullptr) {
            xcb_shm_detach(conn_, segment_);
            xcb_flush(conn_);
            shmdt(shared_);
        }
        shared_ = nullptr;
        segment_ = 0;
        plain_.reset();
        bytes_ = 0;
    }

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
    bool shmAvailable_ = false, randrAvailable_ = false, randrMonitors_ = false, pointerAvailable_ = false;
    bool opaque_ = true;
    int randrEvents_ = 0;
    Monitor area_;
    // Zero means that no area is prepared.
    std::size_t bytes_ = 0;
    xcb_shm_seg_t segment_ = 0;
    std::uint8_t* shared_ = nullptr;
    Reply<xcb_get_image_reply_t> plain_;
};

} // namespace

// Null on failure, with the reason in error; the half-opened display closes its connection as it
// is destroyed.
std::unique_ptr<Display> OpenX11Display(const std::string& name, std::string* error) {
    auto display = std::make_unique<X11Display>();
    if (!display->Open(name, error))
        return nullptr;
    return display;
}

bool WaylandSession() {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    return session != nullptr && std::strcmp(session, "wayland") == 0;
}

// The session type is checked first, so a Wayland session is answered without connecting.
// Otherwise a display is opened just for this question and closed on return.
bool X11ScreenReadable(const std::string& name) {
    if (WaylandSession())
        return false;
    const auto display = OpenX11Display(name);
    return display && display->Readable();
}

} // namespace screen
