/* bare_window PAGE.html
 *
 * A bare GTK 3 + WebKitGTK 4.1 window (default web context, no custom scheme, no user
 * script, no message handler) loading PAGE.html from a file:// address. It takes the same
 * first-paint point as the launcher's probe hook: the load has finished, then two
 * animation frames have run. It prints `probe <ms> null` and exits, <ms> being the
 * milliseconds from the process's start to that point: /proc/self/stat field 22 is the
 * start in clock ticks after boot, CLOCK_BOOTTIME counts from the same boot. */

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static long long process_age_ms(void) {
    char buf[1024];
    FILE* f = fopen("/proc/self/stat", "r");
    if (!f) return -1;
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    char* p = strrchr(buf, ')');
    if (!p) return -1;
    /* fields 3.. follow the command name; starttime is field 22 */
    char* save = NULL;
    char* field = strtok_r(p + 1, " ", &save);
    for (int i = 3; field && i < 22; ++i) field = strtok_r(NULL, " ", &save);
    long ticks_per_second = sysconf(_SC_CLK_TCK);
    struct timespec now;
    if (!field || ticks_per_second <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1;
    long long start_ms = strtoll(field, NULL, 10) * 1000 / ticks_per_second;
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000 - start_ms;
}

static void on_first_paint(GObject* object, GAsyncResult* result, gpointer data) {
    (void)data;
    long long ms = process_age_ms();
    GError* error = NULL;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    printf("probe %lld null\n", ms);
    fflush(stdout);
    _exit(0);
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    (void)data;
    if (event != WEBKIT_LOAD_FINISHED) return;
    webkit_web_view_call_async_javascript_function(
        view,
        "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
        "return null;",
        -1, NULL, NULL, NULL, NULL, on_first_paint, NULL);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: bare_window PAGE.html\n");
        return 2;
    }
    if (!gtk_init_check(NULL, NULL)) {
        fprintf(stderr, "bare_window: no display\n");
        return 1;
    }
    GError* error = NULL;
    char* path = realpath(argv[1], NULL);
    char* uri = path ? g_filename_to_uri(path, NULL, &error) : NULL;
    if (!uri) {
        fprintf(stderr, "bare_window: cannot open %s\n", argv[1]);
        return 1;
    }
    free(path);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare_window");
    gtk_window_set_default_size(GTK_WINDOW(window), 940, 660);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
