/* The native module's C entry points, called by the shell. */
#ifndef FOLVANE_NATIVE_ENTRY_H
#define FOLVANE_NATIVE_ENTRY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called exactly once per request, on the main thread; reply is valid only
   during the call. */
typedef void (*fv_reply_fn)(void* context, const char* reply);
typedef void (*fv_ui_callback_fn)(const char* word);
typedef void (*fv_quit_request_fn)(void);
typedef void (*fv_quit_end_fn)(int32_t insisting);
typedef int32_t (*fv_quit_showing_fn)(void);
typedef void (*fv_update_exit_fn)(int32_t allow);

/* Copies json (UTF-8 up to its NUL) before returning; callable from any thread. */
void fv_request(const char* json, void* context, fv_reply_fn reply);
/* Replaces the settings-section callback; the word is valid only during the call. */
void fv_install_ui_callback(fv_ui_callback_fn callback);

/* Quit guard (the shell's): installed once; fv_allow_quit lets termination through. */
void fv_install_quit_guard(fv_quit_request_fn request_quit);
void fv_allow_quit(void);
/* How a termination request that must pass ends the process (main thread):
   end(0) at once, end(1) when the system insists (a busy session is stopped
   first); showing() is nonzero while the quit section an earlier request
   opened still shows. Installed once. */
void fv_install_quit_end(fv_quit_end_fn end, fv_quit_showing_fn showing);

/* Writes the stored preferences now, if anything is unsaved. Main thread. */
void fv_flush_preferences(void);
/* Before the process exits (main thread, after the main loop): ends the capture that runs between
   recordings and waits for its threads, so that none of them works while the libraries under
   them are torn down. */
void fv_end_capture(void);

/* Starts the updater; authorize(1) allows the exit that installs an update, 0 withdraws it. */
void fv_start_updater(fv_update_exit_fn authorize);
/* After the main loop, once the stores are written: when an update was installed, runs the
   new program in place of this one with the same arguments. Returns 0 when there was none,
   1 when the new program could not be started (the reason is on standard error). */
int fv_relaunch_after_update(void);

#ifdef __cplusplus
}
#endif

#endif
