#pragma once
// The size of the tests' X screen changed as a display's resolution changes, through the
// RandR extension over a connection of its own: a mode of that size made when the server
// has none, the screen's one CRTC set to it and the screen resized around it (Xvfb's
// screen may shrink to a size it was not started with and grow back to its first one).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <xcb/randr.h>
#include <xcb/xcb.h>

namespace korvel::app::testing {

class ScreenSize {
public:
    ScreenSize() : c_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        std::free(xcb_randr_query_version_reply(c_, xcb_randr_query_version(c_, 1, 5), nullptr));
    }
    ~ScreenSize() { xcb_disconnect(c_); }
    ScreenSize(const ScreenSize&) = delete;
    ScreenSize& operator=(const ScreenSize&) = delete;

    // The root window's size now, as the server has it.
    std::pair<int, int> now() {
        auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, root_), nullptr);
        std::pair<int, int> size{g ? g->width : 0, g ? g->height : 0};
        std::free(g);
        return size;
    }

    // Resizes the screen to `width` × `height`; false, with the server's word, when it refused.
    bool set(int width, int height, std::string* why = nullptr) {
        auto* res = xcb_randr_get_screen_resources_reply(c_, xcb_randr_get_screen_resources(c_, root_), nullptr);
        if (!res || res->num_crtcs < 1 || res->num_outputs < 1) {
            std::free(res);
            if (why) *why = "the screen has no CRTC or output";
            return false;
        }
        const xcb_randr_crtc_t crtc = xcb_randr_get_screen_resources_crtcs(res)[0];
        xcb_randr_output_t output = xcb_randr_get_screen_resources_outputs(res)[0];
        xcb_randr_mode_t mode = 0;
        const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_modes(res);
        for (int i = 0; i < res->num_modes; ++i)
            if (modes[i].width == width && modes[i].height == height) mode = modes[i].id;
        if (!mode) {
            const std::string name = std::to_string(width) + "x" + std::to_string(height) + "-test";
            xcb_randr_mode_info_t info{};
            info.width = static_cast<std::uint16_t>(width);
            info.height = static_cast<std::uint16_t>(height);
            info.htotal = info.width;
            info.vtotal = info.height;
            info.dot_clock = static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(height) * 60u;
            info.name_len = static_cast<std::uint16_t>(name.size());
            auto* made = xcb_randr_create_mode_reply(
                c_, xcb_randr_create_mode(c_, root_, info, static_cast<std::uint32_t>(name.size()), name.c_str()),
                nullptr);
            mode = made ? made->mode : 0;
            std::free(made);
            if (mode) std::free(xcb_request_check(c_, xcb_randr_add_output_mode_checked(c_, output, mode)));
        }
        const auto [w, h] = now();
        bool done = mode != 0;
        // The CRTC inside the screen at every step: shrinking sets the CRTC first, growing the screen.
        const bool grows = width > w || height > h;
        if (done && grows) done = resize(width, height);
        if (done) {
            auto* set = xcb_randr_set_crtc_config_reply(
                c_,
                xcb_randr_set_crtc_config(c_, crtc, XCB_CURRENT_TIME, res->config_timestamp, 0, 0, mode,
                                          XCB_RANDR_ROTATION_ROTATE_0, 1, &output),
                nullptr);
            done = set && set->status == XCB_RANDR_SET_CONFIG_SUCCESS;
            std::free(set);
        }
        if (done && !grows) done = resize(width, height);
        std::free(res);
        if (!done && why) *why = "the server refused a screen of " + std::to_string(width) + "x" + std::to_string(height);
        return done && now() == std::pair<int, int>(width, height);
    }

private:
    bool resize(int width, int height) {
        // At 96 dots per inch.
        auto* error = xcb_request_check(
            c_, xcb_randr_set_screen_size_checked(c_, root_, static_cast<std::uint16_t>(width),
                                                  static_cast<std::uint16_t>(height),
                                                  static_cast<std::uint32_t>(width * 254 / 960),
                                                  static_cast<std::uint32_t>(height * 254 / 960)));
        std::free(error);
        return !error;
    }
    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
};

}  // namespace korvel::app::testing
