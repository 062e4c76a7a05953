/* The web-view library's C interface: one window showing a page, with an object whose methods the
 * page's JavaScript calls, and scripts run in the page from any thread. The library holds the whole web
 * engine; the program loads it by name and never maps the engine itself.
 *
 * Texts are UTF-8; texts the library returns are freed with free_text. */
#ifndef QV_WEBVIEW_API_H
#define QV_WEBVIEW_API_H

#ifdef __cplusplus
extern "C" {
#endif

#define QV_WEBVIEW_ABI 2
#define QV_WEBVIEW_ENTRY "qv_webview_api"

typedef struct QvWebViewConfig {
    const char* title;
    const char* url;             /* the page */
    const char* allowed_origin;  /* "http://127.0.0.1:<port>": the only origin requests and navigations may reach */
    const char* background;      /* "#RRGGBB" */
    const char* icon_path;       /* NULL or empty: none */
    const char* bridge_methods;  /* comma-separated names the page may call on window.QuorvaneBridge */
    int width, height, min_width, min_height;
    int maximized;
    int devtools;                /* an inspector window on F12 */
    void* context;               /* handed back to the callbacks */
    /* A bridge call from the page, on the GUI thread. */
    void (*on_call)(void* context, const char* method, const char* argument);
    /* A line for the process log: level ("WARN", …) and text, on the GUI thread. */
    void (*on_notice)(void* context, const char* level, const char* text);
    /* NULL or empty: none. Otherwise a cover over the page until end_loading: the first line as its
     * title, the rest below it. */
    const char* loading_text;
} QvWebViewConfig;

typedef struct QvWebViewApi {
    int abi;
    /* Prepares the process (before the application object), creates the application and the window,
     * unshown. NULL with *error set on failure. */
    void* (*create)(const QvWebViewConfig* config, char** error);
    /* Loads the page, shows the window and runs it until it closes: 0. Non-zero with *error set when the
     * page's first load failed or its render process ended before that load finished. */
    int (*run)(void* view, char** error);
    /* Runs a script in the page from any thread but the GUI thread and waits up to timeout_ms: 0 with
     * *result set to the script's value as JSON text; non-zero with *error set. */
    int (*run_script)(void* view, const char* script, int timeout_ms, char** result, char** error);
    /* Closes the window from any thread; run then returns 0. */
    void (*close)(void* view);
    void (*free_text)(char* text);
    /* Takes the loading cover away, from any thread; nothing when there is none. */
    void (*end_loading)(void* view);
} QvWebViewApi;

typedef const QvWebViewApi* (*QvWebViewEntry)(void);

#ifdef __cplusplus
}
#endif

#endif
