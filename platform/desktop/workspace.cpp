/*
 * Turns the path into a file URI through GIO and asks the desktop's default handler to open it.
 */
#include "workspace.hpp"

#include <gio/gio.h>

namespace fv {

std::optional<std::string> openFolderInFileBrowser(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  GError* error = nullptr;
  const gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  std::optional<std::string> failure;
  // A failure with no GIO message still yields a fixed reason.
  if (!ok) failure = error && error->message ? error->message : "no program opens folders";
  if (error) g_error_free(error);
  return failure;
}

}  // namespace fv
