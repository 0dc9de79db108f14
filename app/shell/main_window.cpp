// The window and its web view. Every function here runs on the main thread.
//
// The page may only ever show the app's own files: navigation away from
// "lvkw://app/" is refused, the bridge script goes into the top frame only,
// and the bridge answers only while the app's page is shown. Any other page
// would otherwise hold the bridge as an unchecked sender.
#include "app/shell/main_window.hpp"

#include <array>
#include <optional>

#include <webkit2/webkit2.h>

#include "app/assets.hpp"
#include "app/bridge_message.hpp"
#include "app/shell/main_thread.hpp"
#include "app/shell/web_context.hpp"
#include "core/util/url.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_app::shell {

// The state that the handlers of the view and of the bridge share. They get its address as their
// user data, so it must not move while the view lives; handing the unique_ptr to MainWindow leaves
// the object where it is.
struct MainWindow::Parts {
  WindowHooks hooks;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // Goes back to false when a new load starts, so a reload counts as not loaded until it has
  // finished.
  bool loaded = false;
};

namespace {

// Script posts reach the handler through functions taken at document start,
// so that the page cannot swap them later.
constexpr std::string_view kPostExpression =
    "((handler, post, apply) => (text) => apply(post, handler, [String(text)]))"
    "(window.webkit.messageHandlers.lvkw, window.webkit.messageHandlers.lvkw.postMessage, Reflect.apply)";

bool on_app_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && std::string_view(uri).starts_with(kAppPagePrefix);
}

// An address that the desktop's handler may open: http, https, mailto or
// tel, and well-formed.
bool external_address(std::string_view address) {
  const auto url = lvkw_core::util::url::parse(address);
  if (!url) return false;
  // Whatever is not listed is refused: a well-formed file: address parses and still gives false.
  constexpr std::array<std::string_view, 4> kSchemes = {"http", "https", "mailto", "tel"};
  for (auto scheme : kSchemes)
    if (url->scheme == scheme) return true;
  return false;
}

// One reply of the bridge, released exactly once on the main thread, with
// the script context its answer string is made in. (A context of our own
// made before the first view stops WebKit from ever loading.)
struct PendingReply {
  // Takes a reference of its own on both objects, because the answer may come long after the
  // signal call that lent them has returned.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* context)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  ~PendingReply() {
    // Null means that the answer job has released both already. Otherwise no answer was delivered,
    // and since the last holder may let go on any thread, the release is posted to the main one.
    if (reply == nullptr) return;
    run_on_main([left = reply, js = js] {
      webkit_script_message_reply_unref(left);
      g_object_unref(js);
    });
  }
};

// The message's exact text, U+0000 included, or nothing when it cannot be
// read whole: the conversion to UTF-8 ends early at a lone surrogate, which
// the string's length then shows.
std::optional<std::string> whole_text(JSCValue* value) {
  // Bytes with a size rather than a C string, which would end at the first U+0000.
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (bytes == nullptr) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data != nullptr ? data : "", size);
  g_bytes_unref(bytes);
  JSCValue* length = jsc_value_object_get_property(value, "length");
  // JavaScript's length counts UTF-16 units, so an emoji is 2 there though it takes 4 bytes in
  // UTF-8. For "a", a lone surrogate and "b" the length is 3, but the conversion stops after "a"
  // and yields 1 unit, so the text is refused.
  const bool whole = jsc_value_is_number(length) &&
                     jsc_value_to_double(length) == static_cast<double>(lvkw_core::util::utf8::count_utf16_units(text));
  g_object_unref(length);
  if (!whole) return std::nullopt;
  return text;
}

// TRUE tells WebKit that the reply has been taken and may be given later. The answer closure and
// the job it posts share the pending reply, so a command that drops the closure without answering
// still gets the reply released, through the destructor.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* parts = static_cast<MainWindow::Parts*>(data);
  // Unanswered (WebKit rejects the call): a sender outside the app page, or
  // a message that is not text.
  if (!on_app_page(parts->view) || !jsc_value_is_string(value)) return FALSE;
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  auto answer = [parts, pending](std::string envelope) {
    run_on_main([parts, pending, envelope = std::move(envelope)] {
      // The exchange lets the first answer win: a second one finds null and returns, and the
      // destructor has nothing left to release.
      WebKitScriptMessageReply* held = std::exchange(pending->reply, nullptr);
      if (held == nullptr) return;
      // The view may have moved to another page while the command ran, so the address is tested
      // again before the value is handed over.
      if (on_app_page(parts->view)) {
        JSCValue* answer = jsc_value_new_string(pending->js, envelope.c_str());
        webkit_script_message_reply_return_value(held, answer);
        g_object_unref(answer);
      }
      webkit_script_message_reply_unref(held);
      g_object_unref(std::exchange(pending->js, nullptr));
    });
  };
  if (auto message = whole_text(value)) {
    run_bridge_message(*parts->hooks.commands, *message, std::move(answer));
  } else {
    // The command layer is not called, yet the page gets an envelope with the reason instead of a
    // rejected call.
    answer(shell_text_envelope(unreadable_message_text("not well-formed text (a lone surrogate)")));
  }
  return TRUE;
}

// FALSE leaves the decision to WebKit, which goes on with the load; ignoring the decision and
// returning TRUE cancels it. A plain click on an https link is cancelled and opens nothing. The
// same click with Ctrl or Shift, or one that asks for a new window, is cancelled too, but the
// address goes to the open_url hook. A Ctrl-click on an app address simply loads in this view.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // Must come before the cast below, which fits only the two navigation kinds of decision.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* parts = static_cast<MainWindow::Parts*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string address = raw != nullptr ? raw : "";
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  // Other kinds of navigation, such as a reload or a form being sent, never reach the desktop's
  // handler.
  const bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const bool modified = (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  if (link && (new_window || modified) && external_address(address)) {
    // The load is cancelled whether or not a handler could be started, so the result changes
    // nothing here.
    if (parts->hooks.open_url) (void)parts->hooks.open_url(address);
  } else if (!new_window && address.starts_with(kAppPagePrefix)) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Null tells WebKit that no new view is made, so a page's request for a second window comes to
// nothing.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* parts = static_cast<MainWindow::Parts*>(data);
  if (event == WEBKIT_LOAD_STARTED) parts->loaded = false;
  if (event != WEBKIT_LOAD_FINISHED) return;
  // Set before the hook runs, so that a hook which asks page_loaded already sees true.
  parts->loaded = true;
  if (parts->hooks.on_load_finished) parts->hooks.on_load_finished();
}

// Ends the main loop once the window is gone, which lets g_application_run return.
void on_destroy(GtkWidget*, gpointer app) { g_application_quit(G_APPLICATION(app)); }

WebKitSettings* view_settings(bool console_to_stdout) {
  WebKitSettings* settings = webkit_settings_new();
#ifndef NDEBUG
  // The web inspector is for debug builds; with NDEBUG the setting keeps its default, off.
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, console_to_stdout);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  return settings;
}

WebKitUserContentManager* bridge_content(MainWindow::Parts* parts) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so no message is missed.
  g_signal_connect(content, "script-message-with-reply-received::lvkw", G_CALLBACK(on_bridge_message), parts);
  // The name must match both the detail in the signal name above and the messageHandlers entry
  // that kPostExpression reads.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "lvkw", nullptr);
  std::vector<std::string> scripts = {bridge_user_script(kPostExpression)};
  // WebKit runs the scripts in the order they are added, so the place in this list is what puts
  // the bridge first.
  scripts.insert(scripts.end(), parts->hooks.user_scripts.begin(), parts->hooks.user_scripts.end());
  for (const auto& script : scripts) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }
  return content;
}

// The page's own background from the first frame on: the window and the view
// show it until the page has drawn, so that no light frame comes first.
void paint_page_background(GtkWidget* window, WebKitWebView* view) {
  const std::string colour = page_background();
  GdkRGBA rgba{};
  // The parse also checks the colour before it is pasted into the CSS rule below. With no colour,
  // or one GDK cannot read, the default background stays.
  if (colour.empty() || !gdk_rgba_parse(&rgba, colour.c_str())) return;
  webkit_web_view_set_background_color(view, &rgba);
  GtkCssProvider* provider = gtk_css_provider_new();
  const std::string rule = "window { background-color: " + colour + "; }";
  gtk_css_provider_load_from_data(provider, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

}  // namespace

MainWindow::MainWindow(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

MainWindow::~MainWindow() = default;

MainWindow* MainWindow::open(GtkApplication* app, WindowHooks hooks) {
  auto parts = std::make_unique<Parts>();
  parts->hooks = std::move(hooks);
  Parts* p = parts.get();

  WebKitWebContext* context = app_web_context({.on_served = p->hooks.on_served, .on_refused = p->hooks.on_refused});
  WebKitSettings* settings = view_settings(p->hooks.console_to_stdout);
  WebKitUserContentManager* content = bridge_content(p);
  // The context and the content manager can be given only at construction. The view takes its own
  // references, so those on the settings and the content manager are dropped right after.
  p->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(p->view, "decide-policy", G_CALLBACK(on_decide_policy), p);
  g_signal_connect(p->view, "create", G_CALLBACK(on_create), p);
  g_signal_connect(p->view, "load-changed", G_CALLBACK(on_load_changed), p);

  GtkWidget* window = gtk_application_window_new(app);
  p->window = GTK_WINDOW(window);
  gtk_widget_set_name(window, "main");
  gtk_window_set_title(p->window, "LV-Kestrelwarden");
  gtk_window_set_default_size(p->window, 1280, 820);
  GdkGeometry minimum{};
  minimum.min_width = 900;
  minimum.min_height = 600;
  gtk_window_set_geometry_hints(p->window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), app);
  paint_page_background(window, p->view);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(p->view));
  gtk_widget_show_all(window);
  // Comes last, when all handlers are connected, so that the first load is seen from its start.
  webkit_web_view_load_uri(p->view, std::string(kStartAddress).c_str());
  return new MainWindow(std::move(parts));
}

bool MainWindow::page_loaded() const { return parts_->loaded; }

// Nothing comes back: without a callback, neither the script's value nor an error it throws is
// reported.
void MainWindow::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(parts_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void MainWindow::raise(const std::function<void(std::string_view step)>& on_step) {
  // Each step is independent: none of them reports a failure to stop on.
  gtk_window_deiconify(parts_->window);
  if (on_step) on_step("deiconify");
  gtk_widget_show(GTK_WIDGET(parts_->window));
  if (on_step) on_step("show");
  gtk_window_present(parts_->window);
  if (on_step) on_step("present");
}

// The body runs in an inner async function, so it may use await and return, and its return cannot
// skip the JSON step. The body "return 1 + 1" gives the text "2"; a body that returns nothing
// gives undefined, which becomes "null".
void MainWindow::run_script(std::string body, ScriptDone done) {
  // The line break after the body keeps a trailing line comment in it from swallowing the closing
  // brace.
  const std::string wrapped =
      "const result = await (async () => {\n" + body + "\n})();\nreturn JSON.stringify(result ?? null);";
  // The callback is a plain function pointer and cannot capture, so done travels on the heap. The
  // callback's unique_ptr takes it back and frees it on both ways out.
  auto* keep = new ScriptDone(std::move(done));
  webkit_web_view_call_async_javascript_function(
      parts_->view, wrapped.c_str(), static_cast<gssize>(wrapped.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ScriptDone> finish(static_cast<ScriptDone*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // A body that throws, or whose promise is rejected, ends up here and reaches done as an
        // error text.
        if (value == nullptr) {
          std::string text = error != nullptr ? error->message : "script failed";
          g_clear_error(&error);
          (*finish)(std::unexpected(std::move(text)));
          return;
        }
        char* text = jsc_value_to_string(value);
        std::string json = text != nullptr ? text : "null";
        g_free(text);
        g_object_unref(value);
        (*finish)(std::move(json));
      },
      keep);
}

std::string MainWindow::address() const {
  const char* uri = webkit_web_view_get_uri(parts_->view);
  return uri != nullptr ? uri : "";
}

// Returns at once; the picture of the visible part arrives later on the main loop, and the job
// keeps the path and done until then. done gets false when either the snapshot or the writing of
// the PNG fails, without saying which.
void MainWindow::snapshot(std::filesystem::path png, std::function<void(bool)> done) {
  struct Job {
    std::filesystem::path png;
    std::function<void(bool)> done;
  };
  webkit_web_view_get_snapshot(
      parts_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        bool ok = false;
        if (surface != nullptr) {
          ok = cairo_surface_write_to_png(surface, job->png.c_str()) == CAIRO_STATUS_SUCCESS;
          cairo_surface_destroy(surface);
        }
        job->done(ok);
      },
      new Job{std::move(png), std::move(done)});
}

void MainWindow::resize(int width, int height) { gtk_window_resize(parts_->window, width, height); }

// Sends a left press and release straight to the view's widget, at coordinates relative to the
// view, so the real pointer does not move. With control set, a click on a link reaches
// on_decide_policy as a Ctrl-click.
void MainWindow::click(int x, int y, bool control) {
  GtkWidget* view = GTK_WIDGET(parts_->view);
  GdkWindow* window = gtk_widget_get_window(view);
  // A view that is not realized yet has no GDK window, and the click is dropped.
  if (window == nullptr) return;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  const guint modifiers = control ? GDK_CONTROL_MASK : 0;
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // gdk_event_free gives up a reference on the window, so the event needs one of its own.
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.button = 1;
    // The state tells what was down just before the event: button 1 is missing from the press and
    // present in the release. With control that makes Ctrl for the press and Ctrl plus button 1
    // for the release.
    event->button.state = type == GDK_BUTTON_RELEASE ? modifiers | GDK_BUTTON1_MASK : modifiers;
    gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    gtk_widget_event(view, event);
    gdk_event_free(event);
  }
}

// Hiding does not destroy the window, so the application keeps running and raise can show it
// again.
void MainWindow::hide() { gtk_widget_hide(GTK_WIDGET(parts_->window)); }

// Asks as the window's close button does; unless a handler objects, the window is destroyed and
// on_destroy quits the application.
void MainWindow::close() { gtk_window_close(parts_->window); }

}  // namespace lvkw_app::shell
