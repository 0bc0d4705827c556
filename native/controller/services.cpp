/*
 * Implements the factories declared in services.hpp, each returning a new object behind its
 * interface that the caller owns. HeadlessOverlays draws nothing but still places, moves and
 * persists the capture region through its OverlayContext. The inert updater, menus, workspace and
 * empty device directory answer at once with fixed results, while the desktop and system versions
 * forward to the pop-up menu, file browser and capture-device calls. Preferences are kept either
 * in an in-process map or through a referenced Preferences store.
 */
#include "services.hpp"

#include <map>

#include "native/overlays/overlay_host.hpp"
#include "native/overlays/geometry.hpp"
#include "platform/defaults/preferences.hpp"
#include "platform/desktop/popup_menu.hpp"
#include "platform/desktop/workspace.hpp"

namespace fv {
namespace {

// Draws nothing, but keeps the capture region's rules: shown regions get a
// default place, moves stay on the display, and the layout is stored.
class HeadlessOverlays final : public OverlayHost {
 public:
  using OverlayHost::OverlayHost;
  // Places the region only when it is empty, even if showRegion is false; it sets overlaysVisible
  // but never clears it.
  void showOverlays(bool showRegion) override {
    CaptureRegion& c = context().capture();
    if (showRegion) c.overlaysVisible = true;
    // placeRegion already persists the layout, so a first placement persists it twice.
    if (c.region.isEmpty()) placeRegion();
    updateFrame();
  }
  void hideRegion() override {}
  // The default region comes from the screen's visible frame and the configured output size.
  void placeRegion() override {
    const RecordingConfiguration& config = context().configuration();
    context().capture().region = defaultRegion(context().screen().visibleFrame, config.width, config.height);
    updateFrame();
  }
  // Persisting the layout is the only work of a frame update here.
  void updateFrame() override { context().persistLayout(); }
  // movedRegion is given the visible frame, so the moved region is checked against the display.
  void moveRegion(Point origin) override {
    Rect& region = context().capture().region;
    region = movedRegion(region, origin, context().screen().visibleFrame);
    updateFrame();
  }
  void updateShades() override {}
  void applyLocked(bool) override {}
  void layoutPreview() override {}
  void showCameraPreview() override {}
  void hideCameraPreview() override {}
  void presentCameraFrame(const Sample&) override {}
  // No panel or prompter frame exists, so callers see none.
  std::optional<Rect> previewPanelFrame() const override { return std::nullopt; }
  void setCameraSettingsLabel(const std::string&) override {}
  void updatePromptInteraction() override {}
  std::optional<Rect> prompterFrame() const override { return std::nullopt; }
  void movePrompter(Point) override {}
  void focusPrompter() override {}
  void hidePrompter() override {}
  void setScriptText(const std::string&) override {}
  void setPromptFont(double) override {}
  void scrollPromptToTop() override {}
};

// Returns the same unavailable status for every operation, ignoring its name.
class InertUpdater final : public UpdateService {
 public:
  Task<Json> request(std::string) override { co_return status(); }

 private:
  static Json status() {
    return {{"phase", "unavailable"}, {"version", "development"}, {"build", ""}, {"availableVersion", ""},
            {"received", 0},          {"total", 0},               {"message", ""}};
  }
};

class InertMenus final : public MenuHost {
 public:
  // Never shows anything and always resolves with no choice.
  Task<std::optional<Json>> popUp(std::vector<MenuItem>, Point) override { co_return std::nullopt; }
};

class DesktopMenus final : public MenuHost {
 public:
  // Converts each item for the pop-up menu, waits until it closes, and maps the chosen index back
  // to that item's payload; a dismissed menu gives nothing.
  Task<std::optional<Json>> popUp(std::vector<MenuItem> items, Point at) override {
    std::vector<PopupMenuItem> shown;
    for (const auto& i : items) shown.push_back({i.title, i.separator(), i.checked, i.enabled});
    std::optional<std::size_t> chosen = co_await popUpMenu(std::move(shown), at);
    if (!chosen) co_return std::nullopt;
    co_return items[*chosen].payload;
  }
};

class InertWorkspace final : public Workspace {
 public:
  // Reports success without opening anything.
  std::optional<std::string> openFolder(const std::string&) override { return std::nullopt; }
};

class DesktopWorkspace final : public Workspace {
 public:
  std::optional<std::string> openFolder(const std::string& path) override { return openFolderInFileBrowser(path); }
};

class EmptyDevices final : public DeviceDirectory {
 public:
  // No devices and no default, yet every device counts as authorized.
  std::vector<CaptureDeviceInfo> devices(MediaType) override { return {}; }
  std::string defaultDeviceID(MediaType) override { return {}; }
  bool authorized(MediaType, const std::string&) override { return true; }
};

class SystemDevices final : public DeviceDirectory {
 public:
  // Queries the capture devices on each call, so results follow devices being plugged and
  // unplugged.
  std::vector<CaptureDeviceInfo> devices(MediaType kind) override {
    std::vector<CaptureDeviceInfo> out;
    for (const auto& d : captureDevices(kind)) out.push_back({d.uniqueID(), d.localizedName()});
    return out;
  }
  std::string defaultDeviceID(MediaType kind) override {
    auto d = defaultCaptureDevice(kind);
    // An empty ID when the system has no default device.
    return d ? d->uniqueID() : std::string();
  }
  bool authorized(MediaType kind, const std::string& id) override { return mayOpenCaptureDevice(kind, id); }
};

class MemoryPreferences final : public PreferenceStore {
 public:
  // Returns a copy of the stored value, or nothing for an unknown key.
  std::optional<Json> value(const std::string& key) const override {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  // A repeated key overwrites the earlier value.
  void setValue(const std::string& key, Json value) override { values_[key] = std::move(value); }

 private:
  std::map<std::string, Json> values_;
};

class StoredPreferences final : public PreferenceStore {
 public:
  // Keeps only a reference, so the Preferences store must outlive this object.
  explicit StoredPreferences(Preferences& store) : store_(store) {}
  std::optional<Json> value(const std::string& key) const override { return store_.get(key); }
  void setValue(const std::string& key, Json value) override { store_.set(key, std::move(value)); }

 private:
  Preferences& store_;
};

}  // namespace

std::unique_ptr<PreferenceStore> makeStoredPreferences(Preferences& store) {
  return std::make_unique<StoredPreferences>(store);
}

std::unique_ptr<PreferenceStore> makeMemoryPreferences() { return std::make_unique<MemoryPreferences>(); }

std::unique_ptr<OverlayHost> makeHeadlessOverlays(OverlayContext& context) {
  return std::make_unique<HeadlessOverlays>(context);
}
std::unique_ptr<UpdateService> makeInertUpdater() { return std::make_unique<InertUpdater>(); }
std::unique_ptr<MenuHost> makeInertMenus() { return std::make_unique<InertMenus>(); }
std::unique_ptr<MenuHost> makeDesktopMenus() { return std::make_unique<DesktopMenus>(); }
std::unique_ptr<Workspace> makeInertWorkspace() { return std::make_unique<InertWorkspace>(); }
std::unique_ptr<Workspace> makeDesktopWorkspace() { return std::make_unique<DesktopWorkspace>(); }
std::unique_ptr<DeviceDirectory> makeEmptyDeviceDirectory() { return std::make_unique<EmptyDevices>(); }
std::unique_ptr<DeviceDirectory> makeSystemDeviceDirectory() { return std::make_unique<SystemDevices>(); }

}  // namespace fv
