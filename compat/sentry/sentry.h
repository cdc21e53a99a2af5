// Stand-in for the crash-reporting client library: the calls the program makes, with the same names.
// It keeps options, events, the user, contexts and tags, calls the before-send hook, and writes every captured
// event as one JSON file ("<event id>.json", owner-only) into its database folder, an offline outbox that a
// later start could send. Nothing goes over the network.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstddef>

#ifdef __cplusplus
extern "C" {
#endif

// A value: null, bool, int32, double, string, list or object. Objects and lists are shared by reference
// count; the setters take over the reference of the value they are given.
typedef struct sentry_value_s {
    void* node;
} sentry_value_t;

typedef enum sentry_level_e {
    SENTRY_LEVEL_DEBUG = -1,
    SENTRY_LEVEL_INFO = 0,
    SENTRY_LEVEL_WARNING = 1,
    SENTRY_LEVEL_ERROR = 2,
    SENTRY_LEVEL_FATAL = 3,
} sentry_level_t;

typedef struct sentry_uuid_s {
    char bytes[16];
} sentry_uuid_t;

typedef struct sentry_options_s sentry_options_t;

typedef sentry_value_t (*sentry_event_function_t)(sentry_value_t event, void* hint, void* closure);
typedef void (*sentry_logger_function_t)(sentry_level_t level, const char* message, va_list args, void* userdata);
typedef sentry_value_t (*sentry_cxx_describe_function_t)(void);

sentry_options_t* sentry_options_new(void);
void sentry_options_free(sentry_options_t* options);
void sentry_options_set_dsn(sentry_options_t* options, const char* dsn);
void sentry_options_set_debug(sentry_options_t* options, int debug);
void sentry_options_set_cxx_describe(sentry_options_t* options, sentry_cxx_describe_function_t describe);
void sentry_options_set_before_send(sentry_options_t* options, sentry_event_function_t func, void* closure);
void sentry_options_set_ca_certs(sentry_options_t* options, const char* path);
void sentry_options_set_release(sentry_options_t* options, const char* release);
void sentry_options_set_logger(sentry_options_t* options, sentry_logger_function_t logger, void* userdata);
void sentry_options_set_database_pathw(sentry_options_t* options, const wchar_t* path);
void sentry_options_add_attachmentw(sentry_options_t* options, const wchar_t* path);

// Starts the library (it takes the options over); 0 on success. A second start replaces the first.
int sentry_init_ex(sentry_options_t* options);
// Flushes and stops; 0 on success.
int sentry_shutdown_ex(void);

void sentry_set_context(const char* key, sentry_value_t value);
void sentry_set_tag(const char* key, const char* value);
void sentry_set_user(sentry_value_t user);

sentry_value_t sentry_value_new_null(void);
sentry_value_t sentry_value_new_bool(int value);
sentry_value_t sentry_value_new_int32(int32_t value);
sentry_value_t sentry_value_new_double(double value);
sentry_value_t sentry_value_new_string(const char* value);
sentry_value_t sentry_value_new_list(void);
sentry_value_t sentry_value_new_object(void);
// An event object with "event_id", "timestamp" and "platform".
sentry_value_t sentry_value_new_event(void);
int sentry_value_set_by_key(sentry_value_t value, const char* key, sentry_value_t item);
int sentry_value_append(sentry_value_t value, sentry_value_t item);
// Borrowed: the returned value stays owned by its container.
sentry_value_t sentry_value_get_by_key(sentry_value_t value, const char* key);
// The text of a string value; "" for any other value.
const char* sentry_value_as_string(sentry_value_t value);
int32_t sentry_value_as_int32(sentry_value_t value);
int sentry_value_is_null(sentry_value_t value);
void sentry_value_incref(sentry_value_t value);
void sentry_value_decref(sentry_value_t value);

void sentry_event_add_exception(sentry_value_t event, sentry_value_t exception);
// Records the calling thread (and, with the flag, marks that all threads were to be captured).
void sentry_event_capture_threads(sentry_value_t event, int all);
// Runs the before-send hook and stores the event it returns; the event's id (all zero when dropped).
sentry_uuid_t sentry_capture_event(sentry_value_t event);
uint64_t sentry_thread_self(void);

// Throw hooks: record the throw, then perform it as the language runtime would. Neither returns.
void __sentry_cxa_throw(void* object, void* type, void (*destructor)(void*)) __attribute__((noreturn));
void __sentry_cxa_rethrow(void) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
