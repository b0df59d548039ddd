// Screen capture for the issue reports: the main window's frame, the screens, and the pixels
// of an area of the X11 root window. Everything here runs on the main thread.
#include "shell/main_queue.hpp"
#include "shell/shell_state.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>

namespace skarvel::shell {

namespace {

constexpr auto kMainThreadWait = std::chrono::seconds(10);

// Calls GTK directly, so it must run on the main thread. Without a window it returns at once and
// lists no screens.
CaptureLayout read_layout(ShellState& state) {
  CaptureLayout out;
  if (!state.window) return out;
  out.window_exists = true;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(state.window));
  if (!gw) {
    // A widget has no GdkWindow until it is realized. Only the frame is missing then; the screens
    // are still listed.
    out.frame_error = "fenêtre non réalisée";
  } else {
    const int scale = gdk_window_get_scale_factor(gw);
    if (scale > 0) out.scale = static_cast<double>(scale);
    GdkRectangle r{};
    gdk_window_get_frame_extents(gw, &r);  // logical pixels
    // The frame is converted to device pixels: a logical width of 800 at scale 2 becomes 1600. The
    // screens below keep GDK's logical coordinates next to their own scale.
    const double s = out.scale.value_or(1.0);
    out.frame = WindowFrame{static_cast<std::int32_t>(r.x * s), static_cast<std::int32_t>(r.y * s),
                            static_cast<std::uint32_t>(std::max(0, r.width) * s),
                            static_cast<std::uint32_t>(std::max(0, r.height) * s)};
  }
  GdkDisplay* display = gdk_display_get_default();
  const int n = display ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    if (!m) continue;
    GdkRectangle g{};
    gdk_monitor_get_geometry(m, &g);
    out.screens.push_back(ScreenInfo{g.x, g.y, static_cast<std::uint32_t>(std::max(0, g.width)),
                                     static_cast<std::uint32_t>(std::max(0, g.height)),
                                     static_cast<double>(gdk_monitor_get_scale_factor(m))});
  }
  return out;
}

// Copies an area given relative to one screen's origin. Each failure returns early with `error`
// set and no image.
ScreenGrab grab(const CaptureLayout& layout, std::size_t screen, std::int32_t x, std::int32_t y, std::uint32_t w,
                std::uint32_t h) {
  ScreenGrab out;
  if (screen >= layout.screens.size()) {
    out.error = "écran introuvable";
    return out;
  }
  GdkWindow* root = gdk_get_default_root_window();
  if (!root) {
    out.error = "fenêtre racine X11 introuvable";
    return out;
  }
  const ScreenInfo& s = layout.screens[screen];
  // Adds the screen's origin to reach root coordinates: x = 10 on a screen starting at 1920 reads
  // from 1930.
  GdkPixbuf* pb = gdk_pixbuf_get_from_window(root, s.x + x, s.y + y, static_cast<int>(w), static_cast<int>(h));
  if (!pb) {
    out.error = "capture X11 impossible";
    return out;
  }
  // Both branches yield a reference of their own, so `pb` can be released right after.
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pb) ? g_object_ref(pb) : gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
  g_object_unref(pb);
  // The copy below counts four bytes per pixel, which holds only for 8-bit samples in four
  // channels.
  if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba) != 8 || gdk_pixbuf_get_n_channels(rgba) != 4) {
    if (rgba) g_object_unref(rgba);
    out.error = "format de capture inattendu";
    return out;
  }
  RgbaImage img;
  // Takes the size from the pixbuf, not from the request, so the buffer fits what was captured.
  img.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
  img.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
  const std::size_t row = static_cast<std::size_t>(img.width) * 4;
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* src = gdk_pixbuf_read_pixels(rgba);
  img.pixels.resize(row * img.height);
  // Copied row by row because the source stride may exceed width * 4, while the result has no gaps
  // between rows.
  for (std::uint32_t r = 0; r < img.height; ++r)
    std::memcpy(img.pixels.data() + r * row, src + static_cast<std::size_t>(r) * stride, row);
  g_object_unref(rgba);
  out.image = std::move(img);
  return out;
}

// Runs `fn` on the main thread and waits for its answer; `fallback` when it takes too long.
template <class R, class Fn>
R on_main_and_wait(Fn fn, R fallback) {
  // Posting from the main thread and then waiting would block the very thread that has to run the
  // task.
  if (on_main_thread()) return fn();
  // Shared with the posted task, so that a result arriving after the caller gave up still has a
  // promise to land in.
  auto result = std::make_shared<std::promise<R>>();
  auto answer = result->get_future();
  post_to_main([fn = std::move(fn), result]() mutable { result->set_value(fn()); });
  if (answer.wait_for(kMainThreadWait) != std::future_status::ready) return fallback;
  return answer.get();
}

}  // namespace

CaptureLayout GtkPlatform::capture_layout() {
  CaptureLayout timeout;
  // A timeout must not read as a missing window, so the window is reported as existing with an
  // unreadable frame.
  timeout.window_exists = true;
  timeout.frame_error = "fenêtre sans réponse";
  return on_main_and_wait<CaptureLayout>([&state = state_] { return read_layout(state); }, timeout);
}

ScreenGrab GtkPlatform::grab_screen_area(std::size_t screen, std::int32_t x, std::int32_t y, std::uint32_t width,
                                         std::uint32_t height) {
  ScreenGrab timeout;
  timeout.error = "capture sans réponse";
  return on_main_and_wait<ScreenGrab>(
      [&state = state_, screen, x, y, width, height] { return grab(read_layout(state), screen, x, y, width, height); },
      timeout);
}

}  // namespace skarvel::shell
