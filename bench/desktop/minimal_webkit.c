/* The baseline for the desktop start-up and memory figures: the least a WebKitGTK program needs to show the
 * same two pages, the hosted page and the packaged interface (served from the built web/dist folder through
 * a custom scheme, with the development certificate accepted for the hosted page). It prints the packaged
 * page's first contentful paint as epoch milliseconds and then runs until it is killed. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

/* Two windows share one web context, which carries the custom scheme handler and any certificate
   exceptions. The handler reads files below dist_dir, and the TLS callback checks a refused
   certificate against extra_ca, so both globals must be set before the first load. A polling loop
   on the GTK main loop asks the packaged page for its paint time: a timer starts a script, and the
   script's result either prints the figure or sets the next timer. */
static const char* dist_dir;
static const char* extra_ca;

/* Maps the URI path onto a file: "/index.html" becomes dist_dir/index.html, while a query such as
   "?view=explore" is not part of the path. A file that cannot be read ends the request with an
   error. */
static void serve(WebKitURISchemeRequest* request, gpointer data) {
    (void)data;
    const char* path = webkit_uri_scheme_request_get_path(request);
    char* file = g_build_filename(dist_dir, path, NULL);
    gchar* contents = NULL;
    gsize length = 0;
    if (!g_file_get_contents(file, &contents, &length, NULL)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        g_free(file);
        return;
    }
    const char* type = g_str_has_suffix(path, ".js")    ? "text/javascript"
                       : g_str_has_suffix(path, ".css") ? "text/css"
                                                        : "text/html";
    /* The stream takes over contents and releases it with g_free, so only the file name is left to
       free here. */
    GInputStream* stream = g_memory_input_stream_new_from_data(contents, (gssize)length, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)length, type);
    g_object_unref(stream);
    g_free(file);
}

/* Runs when WebKit refuses a certificate. If the chain verifies, the exception has to be stored
   before the page is loaded again, or the retry would be refused in the same way. Returning FALSE
   leaves the failure to WebKit's default handling. */
static gboolean on_tls_error(WebKitWebView* view, char* uri, GTlsCertificate* certificate, GTlsCertificateFlags flags,
                             gpointer context) {
    (void)flags;
    GTlsDatabase* anchors = g_tls_file_database_new(extra_ca, NULL);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, NULL);
    GSocketConnectable* identity = g_network_address_new(g_uri_get_host(parsed), (guint16)g_uri_get_port(parsed));
    /* A result of 0 means that no check failed. Passing the identity ties the certificate to the
       host, so one issued by the same CA for another name is refused. Without a readable CA file,
       nothing is accepted. */
    const gboolean trusted = anchors != NULL && g_tls_database_verify_chain(anchors, certificate,
        G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity, NULL, G_TLS_DATABASE_VERIFY_NONE, NULL, NULL) == 0;
    if (trusted) {
        webkit_web_context_allow_tls_certificate_for_host(WEBKIT_WEB_CONTEXT(context), certificate,
                                                          g_uri_get_host(parsed));
        webkit_web_view_load_uri(view, uri);
    }
    g_object_unref(identity);
    g_uri_unref(parsed);
    if (anchors != NULL) {
        g_object_unref(anchors);
    }
    return trusted;
}

static void on_paint(GObject* view, GAsyncResult* result, gpointer data);

/* Fires once per timer. on_paint sets the next one, so script calls never pile up behind a slow
   page. With a timeOrigin of 1700000000000 and a startTime of 412.5 the script returns
   1700000000412.5; before the first paint it returns 0. */
static gboolean ask_paint(gpointer view) {
    webkit_web_view_evaluate_javascript(
        WEBKIT_WEB_VIEW(view),
        "(() => { const p = performance.getEntriesByName('first-contentful-paint')[0];"
        " return p ? performance.timeOrigin + p.startTime : 0; })()",
        -1, NULL, NULL, NULL, on_paint, NULL);
    return G_SOURCE_REMOVE;
}

static void on_paint(GObject* view, GAsyncResult* result, gpointer data) {
    (void)data;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, NULL);
    const double paint = value != NULL ? jsc_value_to_double(value) : 0;
    if (value != NULL) {
        g_object_unref(value);
    }
    if (paint > 0) {
        printf("%.3f\n", paint);
        /* Output to a pipe is buffered and the program ends by being killed, so the figure could
           be lost without this flush. */
        fflush(stdout);
        return;
    }
    /* A failed script and a page that has not painted yet both arrive here as 0 and are asked
       again after 20 ms. */
    g_timeout_add(20, ask_paint, view);
}

static GtkWidget* open_window(WebKitWebContext* context, const char* title, int width, int height, const char* uri) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_error), context);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    return view;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: minimal_webkit DIST_DIR CA_FILE HOSTED_URL\n");
        return 2;
    }
    dist_dir = argv[1];
    extra_ca = argv[2];
    gtk_init(NULL, NULL);
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "lumetra", serve, NULL, NULL);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "lumetra");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context),
                                                                 "lumetra");
    open_window(context, "Lumetra", 1260, 850, argv[3]);
    GtkWidget* local = open_window(context, "Lumetra Local Tools", 1190, 800,
                                   "lumetra://localhost/index.html?view=explore");
    g_timeout_add(20, ask_paint, local);
    gtk_main();
    return 0;
}
