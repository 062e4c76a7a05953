#pragma once
/* The C interface of the tessavo shared library: one exported entry point returning a function table.
 *
 * Values cross as UTF-8 JSON text, so both sides may be built with different C++ runtimes. Every text
 * the library returns is freed with `free_text`. A function that fails sets `*error` (when `error` is
 * not NULL) to a text the caller frees with `free_text`, and returns NULL or -1; network and service
 * failures are not failures here: they come back as reply maps. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QV_TESSAVO_ABI 1u
#define QV_TESSAVO_ENTRY "qv_tessavo_init"

typedef struct QvTessavoApi {
    uint32_t abi_version;  /* QV_TESSAVO_ABI of the library */
    uint32_t struct_size;  /* sizeof(QvTessavoApi) of the library */

    /* Fixes the settings for the library's lifetime; call once, on the main thread, before anything else.
     * JSON object: "vendor_host", "signing_key", "ca_file", "data_dir" (texts, each optional).
     * Returns 0, or -1 with *error set. */
    int (*configure)(const char* settings_json, char** error);

    /* AI requests. Return the reply as JSON text: an object, or "null" for an empty result. */
    char* (*send_message)(const char* license_key, const char* machine_id, const char* message,
                          int64_t conversation_id, int32_t timeout_s, char** error);
    char* (*analyze_business)(const char* license_key, const char* machine_id, const char* business_json,
                              int32_t timeout_s, const char* analysis_mode, char** error);

    /* Chat history. Rows are JSON objects; lists are JSON arrays; get_chat returns "null" when absent.
     * update_chat_meta takes an object whose present members are the changes: "server_conv_id",
     * "country", "city", "district", "keywords" (array of texts), "title". */
    int64_t (*create_chat)(const char* title, char** error); /* -1 on failure */
    int (*add_message)(int64_t chat_id, const char* role, const char* content, char** error);
    int (*update_chat_meta)(int64_t chat_id, const char* meta_json, char** error);
    char* (*list_chats)(int64_t limit, char** error);
    char* (*get_chat_messages)(int64_t chat_id, char** error);
    char* (*get_chat)(int64_t chat_id, char** error);
    int (*delete_chat)(int64_t chat_id, char** error);
    /* 1 when the latest chat operation ran on the in-memory stand-in (ai_chats.db unusable). */
    int (*history_is_temporary)(void);

    void (*free_text)(char* text);
} QvTessavoApi;

/* The entry point: the table, or NULL when the caller's ABI version is not served. */
typedef const QvTessavoApi* (*QvTessavoInitFn)(uint32_t abi_version);

#ifdef __cplusplus
}
#endif
