// The install into a prefix of the test's own, with a space in its name and
// files of other programs in it: a desktop entry the desktop accepts, every
// icon size, a program folder the updater would replace, and a launcher
// that starts the installed program on the test's X display; installing
// again over an updated folder, and the uninstall, which leaves the prefix
// as it was, byte for byte.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <gtest/gtest.h>
// X11 after GoogleTest: its macros clash with GoogleTest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/selfupdate/selfupdate.hpp"
#include "tests/e2e/app_support.hpp"
#include "tests/support/update_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fv::e2e::Folvane;
using fv::e2e::kStartTimeout;
using fv::e2e::waitFor;
using fv::e2e::XQueries;
using fv::testsupport::readFile;
using fv::testsupport::snapshot;
using fv::testsupport::writeFile;

constexpr const char* kIdentifier = "app.folvane.recorder";
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

// A command's exit code and what it printed on standard output and error.
std::pair<int, std::string> output(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  gchar *out = nullptr, *err = nullptr;
  gint status = -1;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status, &error)) {
    std::string why = error->message;
    g_error_free(error);
    return {-1, why};
  }
  std::pair<int, std::string> result{g_spawn_check_wait_status(status, nullptr) ? 0 : 1,
                                     std::string(out ? out : "") + (err ? err : "")};
  g_free(out);
  g_free(err);
  return result;
}

// The window's _NET_WM_ICON: width, height, then ARGB pixels.
std::vector<unsigned long> windowIcon(Display* display, ::Window w) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(display, w, XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 20, False, XA_CARDINAL,
                         &type, &format, &count, &after, &data) == Success &&
      data && format == 32) {
    // Xlib hands 32-bit items over as longs, sign and all.
    const auto* values = reinterpret_cast<long*>(data);
    for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<unsigned long>(values[i]) & 0xffffffffUL);
  }
  if (data) XFree(data);
  return out;
}

// A PNG's pixels as _NET_WM_ICON holds them.
std::vector<unsigned long> argb(const fs::path& png) {
  GdkPixbuf* p = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (!p) return {};
  const int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p), stride = gdk_pixbuf_get_rowstride(p);
  const int channels = gdk_pixbuf_get_n_channels(p);
  const guchar* px = gdk_pixbuf_read_pixels(p);
  std::vector<unsigned long> out{static_cast<unsigned long>(w), static_cast<unsigned long>(h)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const guchar* c = px + y * stride + x * channels;
      const unsigned long a = channels == 4 ? c[3] : 255;
      out.push_back(a << 24 | static_cast<unsigned long>(c[0]) << 16 | static_cast<unsigned long>(c[1]) << 8 | c[2]);
    }
  }
  g_object_unref(p);
  return out;
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("fv-install-e2e-" + std::to_string(getpid()));
    fs::remove_all(root_);
    prefix_ = root_ / "a prefix";
    // Another program's files, in folders the install writes into as well.
    fs::create_directories(prefix_ / "share" / "applications");
    fs::create_directories(prefix_ / "share" / "icons" / "hicolor" / "48x48" / "apps");
    fs::create_directories(prefix_ / "bin");
    writeFile(prefix_ / "share" / "applications" / "other.desktop", "[Desktop Entry]\nName=Other\n");
    writeFile(prefix_ / "share" / "icons" / "hicolor" / "48x48" / "apps" / "other.png", "not ours");
    writeFile(prefix_ / "bin" / "other-tool", "#!/bin/sh\n");
    program_ = prefix_ / "lib" / "folvane";
    entry_ = prefix_ / "share" / "applications" / (std::string(kIdentifier) + ".desktop");
  }
  void TearDown() override { fs::remove_all(root_); }

  void install() {
    const auto [status, printed] =
        output({CMAKE_COMMAND, "--install", BUILD_FOLDER, "--prefix", prefix_.string(), "--strip"});
    ASSERT_EQ(status, 0) << printed;
  }
  // What an update leaves: other files, in a folder, under a new list.
  void update() {
    fs::create_directories(program_ / "share");
    writeFile(program_ / "share" / "whats-new.txt", "1.1.0");
    writeFile(program_ / "app-info.json", R"({"version":"1.1.0"})");
    fv::testsupport::writeFileList(program_);
  }
  std::vector<std::string> programFiles() {
    std::vector<std::string> out;
    for (const auto& [path, what] : snapshot(program_)) out.push_back(path);
    return out;
  }

  fs::path root_, prefix_, program_, entry_;
};

TEST_F(Install, ADesktopApplicationInAFolderOfItsOwnThatTheUninstallRemovesAgain) {
  const auto before = snapshot(prefix_);
  install();

  // The desktop entry passes Debian 12's validator without a word.
  const auto [valid, complaints] = output({"desktop-file-validate", entry_.string()});
  EXPECT_EQ(valid, 0) << complaints;
  EXPECT_EQ(complaints, "");
  GKeyFile* keys = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(keys, entry_.c_str(), G_KEY_FILE_KEEP_TRANSLATIONS, nullptr));
  auto value = [&](const char* key, const char* locale = nullptr) {
    gchar* v = locale ? g_key_file_get_locale_string(keys, "Desktop Entry", key, locale, nullptr)
                      : g_key_file_get_string(keys, "Desktop Entry", key, nullptr);
    std::string out = v ? v : "";
    g_free(v);
    return out;
  };
  EXPECT_EQ(value("Name"), "Folvane");
  EXPECT_EQ(value("Name", "zh_CN"), "Folvane");
  EXPECT_EQ(value("GenericName"), "Screen and camera recorder");
  EXPECT_EQ(value("GenericName", "zh_CN"), "屏幕与摄像头录制器");
  EXPECT_EQ(value("Comment"), "Local screen and camera recorder");
  EXPECT_EQ(value("Comment", "zh_CN"), "本地屏幕与摄像头录制工具");
  EXPECT_EQ(value("Icon"), kIdentifier);
  EXPECT_EQ(value("Categories"), "AudioVideo;Recorder;");
  EXPECT_EQ(value("X-GNOME-SingleWindow"), "true");
  const std::string wmClass = value("StartupWMClass");
  // Exec is the launcher by its absolute path, the space in the prefix
  // quoted as the desktop's launchers read it.
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(value("Exec").c_str(), nullptr, &argv, nullptr));
  std::vector<std::string> command(argv, argv + g_strv_length(argv));
  g_strfreev(argv);
  EXPECT_EQ(command, std::vector<std::string>{(prefix_ / "bin" / "folvane").string()});
  g_key_file_free(keys);
  // The desktop's own reader takes it.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry_.c_str());
  EXPECT_NE(info, nullptr);
  if (info) g_object_unref(info);
  ASSERT_FALSE(command.empty());
  const std::string exec = command.front();

  // One picture at every size of the icon theme, and as a scalable one.
  for (int size : kIconSizes) {
    const std::string name = std::to_string(size) + "x" + std::to_string(size);
    const fs::path png = prefix_ / "share" / "icons" / "hicolor" / name / "apps" / (std::string(kIdentifier) + ".png");
    GdkPixbuf* p = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    ASSERT_NE(p, nullptr) << png;
    EXPECT_EQ(gdk_pixbuf_get_width(p), size) << png;
    EXPECT_EQ(gdk_pixbuf_get_height(p), size) << png;
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(p)) << png;
    g_object_unref(p);
  }
  EXPECT_NE(readFile(prefix_ / "share/icons/hicolor/scalable/apps" / (std::string(kIdentifier) + ".svg")).find("<svg"),
            std::string::npos);

  // The program folder holds the program, its information and the list of
  // both, which sha256sum and the updater accept.
  EXPECT_EQ(programFiles(), (std::vector<std::string>{"app-info.json", "files.sha256", "folvane"}));
  EXPECT_EQ(output({"sh", "-c", "cd \"$0\" && sha256sum --quiet -c files.sha256", program_.string()}).first, 0);
  EXPECT_EQ(fv::selfupdate::treeRefusal(program_), std::nullopt);

  // The entry's Exec starts the installed program, whose toolbar shows.
  {
    XQueries x;
    ASSERT_NE(x.display(), nullptr);
    Folvane app(exec, root_ / "home");
    std::map<std::string, ::Window> windows;
    ASSERT_TRUE(waitFor([&] { return (windows = x.windowsOf(app.pid())).size() == 4; }, kStartTimeout))
        << app.output();
    ASSERT_TRUE(waitFor([&] { return x.mapState(windows["main"]) == IsViewable; }, kStartTimeout)) << app.output();
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(app.pid()) + "/exe"), program_ / "folvane");
    std::this_thread::sleep_for(1s);  // its page drawn
    fs::create_directories(SCREENSHOT_DIR);
    EXPECT_EQ(output({"import", "-window", "root", SCREENSHOT_DIR "/installed-toolbar.png"}).first, 0);
    const std::string cls = x.text(windows["main"], "WM_CLASS");
    EXPECT_EQ(cls, std::string("folvane\0", 8) + wmClass + std::string(1, '\0'));
    // Its window icon is the installed icon's 32 px picture.
    EXPECT_EQ(windowIcon(x.display(), windows["main"]),
              argb(prefix_ / "share/icons/hicolor/32x32/apps" / (std::string(kIdentifier) + ".png")));
    // One request opens the quit section; the second, close behind it, ends it.
    app.signal(SIGTERM);
    std::this_thread::sleep_for(300ms);
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(10s), 0) << app.output();
  }

  // Installed again over an updated folder: the folder holds this install's
  // files only, the update's gone.
  update();
  install();
  EXPECT_EQ(programFiles(), (std::vector<std::string>{"app-info.json", "files.sha256", "folvane"}));
  EXPECT_EQ(fv::selfupdate::treeRefusal(program_), std::nullopt);

  // The uninstall after an update removes what the update put there too.
  update();
  const auto [removed, said] = output({UNINSTALL_COMMAND, prefix_.string()});
  EXPECT_EQ(removed, 0) << said;
  EXPECT_EQ(snapshot(prefix_), before);
}

}  // namespace
