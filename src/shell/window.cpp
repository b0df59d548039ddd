// The main window: frameless, hidden at creation, its icon, and the window operations that
// the page may ask for ("plugin:" commands).
#include "core/log.hpp"
#include "shell/icon.hpp"
#include "shell/process.hpp"
#include "shell/shell_state.hpp"

namespace skarvel::shell {

namespace bj = boost::json;

namespace {

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto& state = *static_cast<ShellState*>(data);
  // The window is hidden, not destroyed: the process ends right after the loop, with the
  // webview and its threads left as they are.
  state.closing = true;
  gtk_widget_hide(widget);
  gtk_main_quit();
  return TRUE;
}

void set_icon(GtkWindow* window) {
  const auto& rgba = window_icon_rgba();
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize,
                                             kIconSize * 4, nullptr, nullptr);  // static pixels
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
}

// Moves the window with the pointer while the primary button stays down. A request that
// arrives once the button is up (a click, or a message delayed behind other work) does
// nothing: the window manager would otherwise keep the window stuck to the pointer until the
// next click.
void start_dragging(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(GTK_WIDGET(window)));
  if (!pointer || !root) return;
  gint x = 0, y = 0;
  GdkModifierType state{};
  gdk_window_get_device_position(root, pointer, &x, &y, &state);
  if ((state & GDK_BUTTON1_MASK) == 0) return;
  gtk_window_begin_move_drag(window, 1, x, y, gtk_get_current_event_time());
}

}  // namespace

void create_main_window(ShellState& state) {
  const WindowConfig& w = state.config.window;
  // The page is dark: the lists that the webview opens for its drop-down fields are GTK
  // popups, drawn with the dark variant of the theme so that they stay readable beside it.
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, w.title.c_str());
  gtk_window_set_default_size(window, w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(window, w.decorated);
  set_icon(window);
  GdkRGBA background;
  if (gdk_rgba_parse(&background, w.background.c_str())) {
    GtkCssProvider* css = gtk_css_provider_new();
    std::string rule = "window { background-color: " + w.background + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &state);

  state.window = window;
  state.view = create_webview(state);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(state.view));
  gtk_widget_show(GTK_WIDGET(state.view));
  gtk_widget_realize(GTK_WIDGET(window));
  if (w.visible) gtk_widget_show(GTK_WIDGET(window));

  std::string start = state.origin_prefix + state.config.start_path.substr(state.config.start_path[0] == '/');
  webkit_web_view_load_uri(state.view, start.c_str());
  start_probe(state);
}

void handle_plugin_command(ShellState& state, const CommandRequest& request) {
  const std::string& name = request.name;
  GtkWindow* window = state.window;
  auto done = [&] { request.responder->resolve(bj::value(nullptr)); };
  if (name == "plugin:window|show") {
    gtk_widget_show(GTK_WIDGET(window));
    done();
  } else if (name == "plugin:window|minimize") {
    gtk_window_iconify(window);
    done();
  } else if (name == "plugin:window|toggle_maximize") {
    if (gtk_window_is_maximized(window))
      gtk_window_unmaximize(window);
    else
      gtk_window_maximize(window);
    done();
  } else if (name == "plugin:window|close") {
    gtk_window_close(window);
    done();
  } else if (name == "plugin:window|start_dragging") {
    start_dragging(window);
    done();
  } else if (name == "plugin:process|restart") {
    restart_process();
    request.responder->reject(bj::string("redémarrage impossible"));
  } else {
    request.responder->reject(bj::string("Command " + name + " not allowed by ACL"));
  }
}

void bring_forward(ShellState& state) noexcept {
  GtkWindow* window = state.window;
  if (!window || state.closing) return;
  gtk_window_deiconify(window);
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(window);
}

WindowGeometry geometry(ShellState& state) noexcept {
  WindowGeometry g;
  GtkWindow* window = state.window;
  if (!window) return g;
  gtk_window_get_position(window, &g.x, &g.y);
  gtk_window_get_size(window, &g.width, &g.height);
  g.visible = gtk_widget_get_visible(GTK_WIDGET(window));
  g.maximized = gtk_window_is_maximized(window);
  if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window)))
    g.minimized = (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return g;
}

}  // namespace skarvel::shell
