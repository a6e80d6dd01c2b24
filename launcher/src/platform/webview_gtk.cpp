// The launcher's window on Linux: GTK 3 + WebKitGTK 4.1.
//
// The page is served from the host's own scheme (quillan://app/...) and is the only thing
// the view may show. A user script injected at document start gives the page
// `window.quillan.invoke(command, args)`; each call travels as one text (the command, a
// line feed, the arguments' JSON) through the script message handler "quillan", which
// answers through the message's own reply: the handler on the UI thread gets the command
// and the arguments' text unparsed (the bridge parses them once), an answer made there is
// returned at once, and one made on another thread is carried back to the UI thread first.

#include "platform/webview.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "platform/platform.h"

namespace platform {

namespace {

using Json = nlohmann::json;

constexpr const char* kScheme = "quillan";
constexpr const char* kStartUri = "quillan://app/index.html";
constexpr const char* kHandlerName = "quillan";

// Defines window.quillan before any script of the page runs. A call is one message whose
// promise WebKit settles with the native reply: the result's JSON text, parsed in the page
// (so objects keep the order of their keys), or a rejection that the page sees as the
// error's text, a plain string.
constexpr const char* kBridgeScript = R"JS((() => {
  const channel = window.webkit.messageHandlers.quillan;
  const parse = (text) => {
    try { return JSON.parse(text); } catch { throw 'invalid answer from the launcher'; }
  };
  const failed = (e) => { throw typeof e === 'string' ? e : String(e && e.message ? e.message : e); };
  // A plain (configurable) property: a page script may then declare its own top-level
  // `const quillan = window.quillan;`, which a non-configurable property would forbid.
  window.quillan = Object.freeze({
    invoke(command, args) {
      try {
        return channel.postMessage(String(command) + '\n' + JSON.stringify(args ?? {})).then(parse, failed);
      } catch (e) {
        return Promise.reject(String(e && e.message ? e.message : e));
      }
    },
  });
})();)JS";

// Everything the window needs; touched on the UI thread only.
struct Host {
    WindowConfig config;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool first_load_done = false;
    // Whether the page now in the view is the launcher's own (set as each load commits):
    // only that page reaches the bridge.
    bool page_is_own = false;
    int exit_code = 0;
};

Host* g_host = nullptr;                    // UI thread only
std::atomic<bool> g_loop_running{false};
std::thread::id g_ui_thread;

// Ends the process on the UI thread. The window goes first: destroyed when nothing of it
// is on the stack (after the event loop), otherwise taken off the screen. The web view's
// helper processes end when their connection to this process closes. The process exits
// without running static destructors, since worker threads of the launcher may still be
// blocked in waits of their own.
[[noreturn]] void finish(int code, bool destroy_window) {
    if (g_host && g_host->window) {
        GtkWidget* window = g_host->window;
        if (destroy_window) {
            g_host->window = nullptr;
            g_host->view = nullptr;
            gtk_widget_destroy(window);
        } else {
            gtk_widget_hide(window);
        }
    }
    std::fflush(nullptr);
    std::_Exit(code);
}

bool is_own_uri(const char* uri) {
    if (!uri) return false;
    gchar* scheme = g_uri_parse_scheme(uri);
    const bool own = scheme && g_ascii_strcasecmp(scheme, kScheme) == 0;
    g_free(scheme);
    return own;
}

// ---- the page's files -----------------------------------------------------------

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    if (!g_host) return;
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string key = path ? path : "";
    if (key.empty() || key == "/") key = "/index.html";

    std::optional<PageFile> file;
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    const bool app_host = uri && g_strcmp0(g_uri_get_host(uri), "app") == 0;
    if (uri) g_uri_unref(uri);
    if (app_host && g_host->config.page_file) file = g_host->config.page_file(key);

    if (!file) {
        GError* error = g_error_new(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST,
                                    "Not found: %s", key.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }

    auto* body = new std::string(std::move(file->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, file->mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    // The same type as a header too, so that fetch() on the page sees it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", file->mime.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// ---- confinement ----------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;  // responses: the default handling
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        is_own_uri(webkit_uri_request_get_uri(request))) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// ---- the bridge -------------------------------------------------------------------

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A call's reply object with the context to make the answer's value in. WebKit drops a
// reply whose page has gone (a reload, the window closed), so an answer meant for an
// earlier load of the page never settles a call of the current one.
struct ReplyTo {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    ReplyTo(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~ReplyTo() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    ReplyTo(const ReplyTo&) = delete;
    ReplyTo& operator=(const ReplyTo&) = delete;
};

// Answers a call on the UI thread: the result's JSON text as a string, which the page's
// script parses (a value built here would reach the page through WebKit's own copy, which
// does not keep the order of an object's keys), or the error text as the rejection's message.
void answer_call(const ReplyTo& to, bool ok, const std::string& text) {
    if (!ok) {
        webkit_script_message_reply_return_error_message(to.reply, text.c_str());
        return;
    }
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(to.context, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(to.reply, value);
    g_object_unref(value);
}

struct PendingAnswer {
    std::shared_ptr<ReplyTo> to;
    bool ok;
    std::string text;
};

gboolean deliver_answer(gpointer data) {
    auto* pending = static_cast<PendingAnswer*>(data);
    answer_call(*pending->to, pending->ok, pending->text);
    return G_SOURCE_REMOVE;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer) {
    if (!g_host || !g_host->page_is_own) return FALSE;
    if (!value || !jsc_value_is_string(value)) return FALSE;
    gsize size = 0;
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    const std::string_view message(data ? data : "", size);
    const auto newline = message.find('\n');
    const std::string command(message.substr(0, newline));
    const std::string args_json(newline == std::string_view::npos ? std::string_view("{}")
                                                                   : message.substr(newline + 1));
    g_bytes_unref(bytes);

    auto to = std::make_shared<ReplyTo>(reply, jsc_value_get_context(value));
    auto used = std::make_shared<std::atomic<bool>>(false);
    InvokeReply answer = [to, used](bool ok, std::string text) {
        if (used->exchange(true)) return;  // answered already
        if (std::this_thread::get_id() == g_ui_thread) {
            answer_call(*to, ok, text);
            return;
        }
        auto* pending = new PendingAnswer{to, ok, std::move(text)};
        g_idle_add_full(G_PRIORITY_DEFAULT, deliver_answer, pending,
                        [](gpointer p) { delete static_cast<PendingAnswer*>(p); });
    };
    if (!g_host->config.on_invoke) {
        answer(false, "no handler for " + command);
        return TRUE;
    }
    g_host->config.on_invoke(command, args_json, std::move(answer));
    return TRUE;
}

// ---- test hook: time to first paint --------------------------------------------------

#ifdef QUILLAN_TEST_HOOKS

// Milliseconds since this process was started. The kernel records the start (the fork)
// in /proc/self/stat field 22 as clock ticks since boot, and CLOCK_BOOTTIME counts from
// the same boot (both shifted alike inside a time namespace), so their difference is the
// process's age, to the tick (10 ms with the usual 100 ticks a second).
long long process_age_ms() {
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && (fields >> field); ++i) {
    }  // fields 3.. follow the command name; stop at 22, starttime
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    timespec now{};
    if (field.empty() || ticks_per_second <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1;
    const long long start_ms = std::stoll(field) * 1000 / ticks_per_second;
    const long long now_ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    return now_ms - start_ms;
}

long long g_first_paint_ms = -1;

void write_probe_line(const std::string& result_json) {
    const std::string line = "probe " + std::to_string(g_first_paint_ms) + " " + result_json + "\n";
    const char* out = g_getenv("QUILLAN_WINDOW_PROBE_OUT");
    if (out && *out) {
        if (FILE* f = std::fopen(out, "a")) {
            std::fputs(line.c_str(), f);
            std::fclose(f);
        }
    } else {
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    }
    const char* exit_after = g_getenv("QUILLAN_WINDOW_PROBE_EXIT");
    if (exit_after && std::string(exit_after) == "1" && g_host) {
        g_host->exit_code = 0;
        gtk_main_quit();  // run_window ends the process
    }
}

void on_probe_result(GObject* object, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
    std::string json = "null";
    if (error) {
        json = dump(Json{{"error", error->message}});
        g_error_free(error);
    } else if (value) {
        if (gchar* text = jsc_value_to_json(value, 0)) {
            json = text;
            g_free(text);
        }
        g_object_unref(value);
    }
    write_probe_line(json);
}

void on_first_paint(GObject* object, GAsyncResult* result, gpointer) {
    g_first_paint_ms = process_age_ms();
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(object), result, &error))
        g_object_unref(value);
    if (error) g_error_free(error);
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(object),
                                                   g_getenv("QUILLAN_WINDOW_PROBE"), -1, nullptr,
                                                   nullptr, nullptr, nullptr, on_probe_result, nullptr);
}

// The first paint after the load: load finished, then two animation frames.
void start_probe(WebKitWebView* view) {
    const char* expression = g_getenv("QUILLAN_WINDOW_PROBE");
    if (!expression || !*expression) return;
    webkit_web_view_call_async_javascript_function(
        view,
        "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
        "return null;",
        -1, nullptr, nullptr, nullptr, nullptr, on_first_paint, nullptr);
}

#endif  // QUILLAN_TEST_HOOKS

// Gives the window the launcher's icon from its PNG bytes; bytes that do not decode leave
// the system's default icon.
void set_window_icon(GtkWindow* window, const std::string& png) {
    if (png.empty()) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return;
    const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                                 png.size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    if (written && closed) {
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, icon);
    }
    g_object_unref(loader);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (!g_host) return;
    if (event == WEBKIT_LOAD_STARTED) g_host->page_is_own = false;
    if (event == WEBKIT_LOAD_COMMITTED) g_host->page_is_own = is_own_uri(webkit_web_view_get_uri(view));
    if (event == WEBKIT_LOAD_FINISHED && !g_host->first_load_done) {
        g_host->first_load_done = true;
#ifdef QUILLAN_TEST_HOOKS
        start_probe(view);
#else
        (void)view;
#endif
    }
}

// ---- building the window -----------------------------------------------------------

WebKitWebsiteDataManager* make_data_manager(const std::string& identifier) {
    // The profile (local storage, caches) lives under the local application-data folder,
    // so what the page keeps survives a restart.
    auto base = known_folder(KnownFolder::LocalAppData);
    if (!base || identifier.empty()) return webkit_website_data_manager_new_ephemeral();
    const std::string dir = (*base / identifier).string();
    return webkit_website_data_manager_new("base-data-directory", dir.c_str(),
                                           "base-cache-directory", dir.c_str(), nullptr);
}

}  // namespace

Status run_window(const WindowConfig& config) {
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return Failure{std::string("cannot open the window: no display available (DISPLAY=") +
                       (display ? display : "unset") + ")"};
    }

    auto host = std::make_unique<Host>();
    host->config = config;
    g_host = host.get();
    g_ui_thread = std::this_thread::get_id();

    WebKitWebsiteDataManager* data_manager = make_data_manager(config.identifier);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);

    // The scheme is in place before anything loads.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    webkit_web_context_register_uri_scheme(context, kScheme, serve_scheme_request, nullptr, nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Connected before the handler is registered, so no message is missed.
    g_signal_connect(content, "script-message-with-reply-received::quillan", G_CALLBACK(on_script_message),
                     nullptr);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                                 nullptr)) {
        g_object_unref(content);
        g_object_unref(context);
        g_host = nullptr;
        return Failure{"cannot open the window: the page's message channel could not be set up"};
    }
    WebKitUserScript* script = webkit_user_script_new(
        kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_unref(context);
    host->view = view;

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    host->window = window;
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    set_window_icon(GTK_WINDOW(window), config.icon_png);
    // The view is the window's only child, so the window's size is the page's size.
    gtk_window_set_default_size(GTK_WINDOW(window), config.width > 0 ? config.width : 960,
                                config.height > 0 ? config.height : 640);
    gtk_widget_set_size_request(GTK_WIDGET(view), config.min_width > 0 ? config.min_width : 760,
                                config.min_height > 0 ? config.min_height : 520);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                         if (g_host) {
                             g_host->window = nullptr;
                             g_host->view = nullptr;
                         }
                         if (gtk_main_level() > 0) gtk_main_quit();
                     }),
                     nullptr);

    webkit_web_view_load_uri(view, kStartUri);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));

    g_loop_running = true;
    gtk_main();
    g_loop_running = false;
    const int code = host->exit_code;
    host.release();  // the process ends here; the host stays valid for late callbacks
    finish(code, true);
}


}  // namespace platform
