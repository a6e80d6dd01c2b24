/* bare_bridge FUNCTION_BODY ANSWER
 *
 * The floor of the launcher's bridge: a bare GTK 3 + WebKitGTK 4.1 window with one script
 * message handler "quillan" registered with a reply, which answers every message at once
 * with the fixed text ANSWER, on the UI thread, without looking at the message. The page
 * is an empty document; once it has loaded, FUNCTION_BODY runs as an async function in it
 * (with `invoke(command, args)` posting the same message text the launcher's page sends)
 * and its result is printed as `probe 0 <json>`; then the program exits. */

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

static const char* g_answer;

static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    (void)manager;
    (void)data;
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), g_answer);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

static void on_result(GObject* object, GAsyncResult* result, gpointer data) {
    (void)data;
    GError* error = NULL;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
    if (!value) {
        fprintf(stderr, "bare_bridge: %s\n", error ? error->message : "no result");
        _exit(1);
    }
    char* json = jsc_value_to_json(value, 0);
    printf("probe 0 %s\n", json ? json : "null");
    fflush(stdout);
    _exit(0);
}

static const char* g_body;

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    (void)data;
    if (event != WEBKIT_LOAD_FINISHED) return;
    GString* script = g_string_new(
        "const channel = window.webkit.messageHandlers.quillan;"
        "const invoke = (command, args) => channel.postMessage(command + '\\n' + JSON.stringify(args ?? {}));");
    g_string_append(script, g_body);
    webkit_web_view_call_async_javascript_function(view, script->str, -1, NULL, NULL, NULL, NULL, on_result, NULL);
    g_string_free(script, TRUE);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: bare_bridge FUNCTION_BODY ANSWER\n");
        return 2;
    }
    g_body = argv[1];
    g_answer = argv[2];
    if (!gtk_init_check(NULL, NULL)) {
        fprintf(stderr, "bare_bridge: no display\n");
        return 1;
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::quillan", G_CALLBACK(on_message), NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "quillan", NULL);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 940, 660);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>bridge</title>", "https://bridge.invalid/");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
