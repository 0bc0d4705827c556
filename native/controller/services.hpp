#pragma once
// What the controller asks of the parts that are not its own: the updater,
// the pop-up menus, the capture devices, the file browser and the stored
// preferences (the panels over the desktop: overlay_host.hpp). Each has an
// inert stand-in so the controller runs before (and without) them.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native/overlays/overlay_host.hpp"
#include "platform/desktop/rect.hpp"
#include "platform/media/capture_devices.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/task.hpp"

namespace fv {

class Preferences;

// One update operation; returns the update status record. The installation
// waits for the user's answer.
class UpdateService {
 public:
  virtual ~UpdateService() = default;
  virtual Task<Json> request(std::string operation) = 0;
};

struct MenuItem {
  std::string title;
  Json payload;  // a request object; null for a separator
  bool checked = false;
  bool enabled = true;
  bool separator() const { return payload.is_null(); }
};

// Pops a menu up at a window-system point; resolves with the chosen item's
// payload once the menu has closed, or nothing.
class MenuHost {
 public:
  virtual ~MenuHost() = default;
  virtual Task<std::optional<Json>> popUp(std::vector<MenuItem> items, Point at) = 0;
};

struct CaptureDeviceInfo {
  std::string uniqueID;
  std::string name;
};

// The cameras and microphones the system offers now.
class DeviceDirectory {
 public:
  virtual ~DeviceDirectory() = default;
  virtual std::vector<CaptureDeviceInfo> devices(MediaType kind) = 0;
  // The system's default device, empty when there is none.
  virtual std::string defaultDeviceID(MediaType kind) = 0;
  // Whether the process may open the chosen device (an empty ID: the
  // default). Checked anew each time; nothing prompts.
  virtual bool authorized(MediaType kind, const std::string& id) = 0;
};

// Opens a folder in the file browser; gives the reason when it could not.
class Workspace {
 public:
  virtual ~Workspace() = default;
  virtual std::optional<std::string> openFolder(const std::string& path) = 0;
};

// The stored preferences, by key.
class PreferenceStore {
 public:
  virtual ~PreferenceStore() = default;
  virtual std::optional<Json> value(const std::string& key) const = 0;
  virtual void setValue(const std::string& key, Json value) = 0;
};

// Panels that are not drawn; the region's placement rules still apply.
std::unique_ptr<OverlayHost> makeHeadlessOverlays(OverlayContext& context);
std::unique_ptr<UpdateService> makeInertUpdater();
std::unique_ptr<MenuHost> makeInertMenus();
// GTK pop-up menus.
std::unique_ptr<MenuHost> makeDesktopMenus();
std::unique_ptr<Workspace> makeInertWorkspace();
// Opens folders in the desktop's file browser.
std::unique_ptr<Workspace> makeDesktopWorkspace();
std::unique_ptr<DeviceDirectory> makeEmptyDeviceDirectory();
// The cameras and microphones of the capture devices.
std::unique_ptr<DeviceDirectory> makeSystemDeviceDirectory();
// Keeps values in memory only.
std::unique_ptr<PreferenceStore> makeMemoryPreferences();
// Reads and writes through the preferences file store.
std::unique_ptr<PreferenceStore> makeStoredPreferences(Preferences& store);

}  // namespace fv
