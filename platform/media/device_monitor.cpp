// The devices the system offers, followed live: one GstDeviceMonitor thread
// over the video and audio source providers, what their devices say of
// themselves (names, lasting ids, the default, the device node), and the
// events when one comes, goes or changes.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "capture_devices.hpp"
#include "capture_events.hpp"
#include "media.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/log.hpp"

namespace fv {

namespace {

std::string text(const GstStructure* s, const char* field) {
  const char* v = s ? gst_structure_get_string(s, field) : nullptr;
  return v ? v : "";
}

std::string firstOf(const GstStructure* s, const char* a, const char* b) {
  std::string v = text(s, a);
  return v.empty() ? text(s, b) : v;
}

std::string objectString(GstDevice* device, const char* property) {
  if (!g_object_class_find_property(G_OBJECT_GET_CLASS(device), property)) return "";
  gchar* value = nullptr;
  g_object_get(device, property, &value, nullptr);
  std::string out = value ? value : "";
  g_free(value);
  return out;
}

std::string displayName(GstDevice* device) {
  gchar* name = gst_device_get_display_name(device);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

std::string providerName(GstDevice* device) {
  GstObject* parent = gst_object_get_parent(GST_OBJECT(device));
  std::string out = "device";
  if (parent && GST_IS_DEVICE_PROVIDER(parent)) {
    if (GstDeviceProviderFactory* factory = gst_device_provider_get_factory(GST_DEVICE_PROVIDER(parent)))
      out = GST_OBJECT_NAME(factory);
  }
  if (parent) gst_object_unref(parent);
  return out;
}

struct Props {
  explicit Props(GstDevice* d) : s(gst_device_get_properties(d)) {}
  ~Props() {
    if (s) gst_structure_free(s);
  }
  GstStructure* s;
};

std::optional<MediaType> mediaTypeOf(GstDevice* device) {
  if (gst_device_has_classes(device, "Video/Source")) return MediaType::video;
  if (gst_device_has_classes(device, "Audio/Source")) {
    // The monitor of an audio output is no microphone.
    Props props(device);
    if (text(props.s, "device.class") == "monitor") return std::nullopt;
    return MediaType::audio;
  }
  return std::nullopt;
}

// The number of a V4L2 node among the nodes of its device (a camera with an
// infrared sensor has two capture nodes with one bus and one card name), as
// the kernel counts them; none when it cannot be read.
std::optional<int> nodeIndex(const GstStructure* props, const std::string& node) {
  std::string sysfs = text(props, "sysfs.path");
  if (sysfs.empty() && !node.empty()) sysfs = "/sys/class/video4linux/" + std::filesystem::path(node).filename().string();
  if (sysfs.empty()) return std::nullopt;
  std::ifstream in(sysfs + "/index");
  int index = -1;
  if (!(in >> index) || index < 0) return std::nullopt;
  return index;
}

// What stays the same when the device is plugged in again or the system
// restarts, and differs between two nodes of one device. V4L2 cameras come
// with GStreamer's own property names or with the PipeWire provider's; the
// first node of a camera keeps the bare bus and card, and where the kernel's
// count of nodes cannot be read, the node's name tells them apart.
std::string uniqueIDOf(GstDevice* device) {
  Props props(device);
  const std::string bus = firstOf(props.s, "v4l2.device.bus_info", "api.v4l2.cap.bus_info");
  const std::string card = firstOf(props.s, "v4l2.device.card", "api.v4l2.cap.card");
  if (!bus.empty() && !card.empty()) {
    const std::string id = "v4l2:" + bus + "/" + card;
    const std::string node = firstOf(props.s, "device.path", "api.v4l2.path");
    if (auto index = nodeIndex(props.s, node)) return *index == 0 ? id : id + "#" + std::to_string(*index);
    return node.empty() ? id : id + "#" + std::filesystem::path(node).filename().string();
  }
  const std::string pulse = objectString(device, "internal-name");
  if (!pulse.empty()) return "pulse:" + pulse;
  const std::string node = text(props.s, "node.name");
  if (!node.empty()) return "pipewire:" + node;
  const std::string path = text(props.s, "device.path");
  return providerName(device) + ":" + (path.empty() ? displayName(device) : path);
}

bool markedDefault(GstDevice* device) {
  Props props(device);
  gboolean value = FALSE;
  return props.s && gst_structure_get_boolean(props.s, "is-default", &value) && value;
}

// The character device behind a camera, for the permission check.
std::string nodePathOf(GstDevice* device) {
  Props props(device);
  for (const char* key : {"device.path", "api.v4l2.path"}) {
    const std::string path = text(props.s, key);
    struct stat st;
    if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) return path;
  }
  return "";
}

// A provider that cannot start is tried again this often; one that lost its
// backend is restarted at most this often, so a device that keeps failing
// for another reason cannot keep its provider restarting.
constexpr auto kRetryInterval = std::chrono::seconds(3);
constexpr auto kRecheckInterval = std::chrono::seconds(10);

}  // namespace

class DeviceMonitor {
 public:
  static DeviceMonitor& shared() {
    // Kept for the whole process: providers post from their own threads.
    static auto* monitor = new DeviceMonitor;
    return *monitor;
  }

  std::vector<CaptureDevice> devices(MediaType type) {
    std::lock_guard lock(lock_);
    std::vector<CaptureDevice> out;
    for (const auto& d : listed_)
      if (d.mediaType() == type) out.push_back(d);
    return out;
  }

  std::optional<CaptureDevice> defaultDevice(MediaType type) {
    auto all = devices(type);
    if (all.empty()) return std::nullopt;
    if (type == MediaType::audio) {
      for (auto& d : all)
        if (d.impl_->isDefault) return d;
    }
    return all.front();
  }

  // A device node that exists but cannot be opened for reading and writing
  // is the Linux form of a refused permission.
  static bool mayOpen(const CaptureDevice& device) {
    const std::string& path = device.impl_->nodePath;
    return path.empty() || ::access(path.c_str(), R_OK | W_OK) == 0;
  }

  void recheck(const CaptureDevice& device) {
    std::lock_guard lock(lock_);
    for (auto& p : providers_) {
      if (GST_OBJECT(p.provider) != device.impl_->provider || p.recheck) continue;
      p.recheck = true;
      wake_.notify_all();
    }
  }

 private:
  struct Provider {
    GstDeviceProvider* provider = nullptr;
    std::string name;
    bool running = false;
    bool recheck = false;  // restart it when it is due
    std::chrono::steady_clock::time_point due{};
  };

  DeviceMonitor() {
    initMedia();
    monitor_ = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor_, "Video/Source", nullptr);
    gst_device_monitor_add_filter(monitor_, "Audio/Source", nullptr);
    GstBus* bus = gst_device_monitor_get_bus(monitor_);
    gst_bus_set_sync_handler(bus, &DeviceMonitor::onMessage, this, nullptr);
    gst_object_unref(bus);
    // A provider that cannot start (no sound server, say) leaves the others
    // running; the devices of those that start arrive as added messages.
    if (!gst_device_monitor_start(monitor_)) log::warning("no capture device provider started");
    // The monitor keeps the providers it could not start; asking it for its
    // devices would probe those each time, and a PulseAudio probe without a
    // server leaks its descriptors. So the lists are kept here instead.
    gchar** names = gst_device_monitor_get_providers(monitor_);
    for (gchar** n = names; n && *n; ++n) {
      GstDeviceProviderFactory* factory = gst_device_provider_factory_find(*n);
      GstDeviceProvider* provider = factory ? gst_device_provider_factory_get(factory) : nullptr;
      if (factory) gst_object_unref(factory);
      if (!provider) continue;
      Provider p{provider, *n, bool(gst_device_provider_is_started(provider))};
      if (!p.running) {
        log::warning(p.name + " did not start; it is tried again every few seconds");
        p.due = std::chrono::steady_clock::now() + kRetryInterval;
      }
      providers_.push_back(std::move(p));
    }
    g_strfreev(names);
    std::thread([this] { run(); }).detach();
  }

  static CaptureDevice make(GstDevice* device, MediaType type, std::shared_ptr<CaptureDevice::Presence> presence) {
    auto impl = std::make_shared<CaptureDevice::Impl>();
    impl->device = GST_DEVICE(gst_object_ref(device));
    impl->type = type;
    // Drivers cut names to fixed fields, sometimes inside a character: the
    // text is made valid here, once, for every reply that carries it.
    impl->uniqueID = repairUtf8(uniqueIDOf(device));
    impl->name = repairUtf8(displayName(device));
    impl->isDefault = markedDefault(device);
    impl->nodePath = nodePathOf(device);
    GstObject* parent = gst_object_get_parent(GST_OBJECT(device));
    impl->provider = parent;
    if (parent) gst_object_unref(parent);
    impl->presence = presence ? std::move(presence) : std::make_shared<CaptureDevice::Presence>();
    return CaptureDevice(std::move(impl));
  }

  static void post(CaptureEvent::Type type, const CaptureDevice& device) {
    CaptureEvent event;
    event.type = type;
    event.device = device;
    CaptureEvents::post(event);
  }

  // The listing of this device object, else of a device with its ID.
  std::vector<CaptureDevice>::iterator find(GstDevice* device, const std::string& id) {
    auto it = std::find_if(listed_.begin(), listed_.end(), [&](const CaptureDevice& d) { return d.device() == device; });
    if (it != listed_.end()) return it;
    return std::find_if(listed_.begin(), listed_.end(), [&](const CaptureDevice& d) { return d.uniqueID() == id; });
  }

  void added(GstDevice* device) {
    auto type = mediaTypeOf(device);
    if (!type) return;
    CaptureDevice listed = make(device, *type, nullptr);
    {
      std::lock_guard lock(lock_);
      const bool known = std::any_of(listed_.begin(), listed_.end(), [&](const CaptureDevice& d) { return d.device() == device; });
      if (known) return;
      listed_.push_back(listed);
    }
    post(CaptureEvent::Type::deviceAdded, listed);
  }

  // Every listing of the device is disconnected from now on.
  void removed(GstDevice* device) {
    auto type = mediaTypeOf(device);
    if (!type) return;
    const std::string id = repairUtf8(uniqueIDOf(device));
    std::optional<CaptureDevice> gone;
    {
      std::lock_guard lock(lock_);
      if (auto it = find(device, id); it != listed_.end()) {
        gone = *it;
        listed_.erase(it);
      }
    }
    if (!gone) gone = make(device, *type, nullptr);
    gone->impl_->presence->connected = false;
    post(CaptureEvent::Type::deviceRemoved, *gone);
  }

  // A changed device (PulseAudio's new default, say) is the same device
  // unless its identity changed with it.
  void changed(GstDevice* now, GstDevice* before) {
    auto type = mediaTypeOf(now);
    const std::string id = repairUtf8(uniqueIDOf(now));
    std::lock_guard lock(lock_);
    auto it = find(before, repairUtf8(uniqueIDOf(before)));
    if (it == listed_.end()) {
      if (type) listed_.push_back(make(now, *type, nullptr));
      return;
    }
    const bool same = it->uniqueID() == id;
    if (!same) it->impl_->presence->connected = false;
    if (!type) {
      listed_.erase(it);
      return;
    }
    *it = make(now, *type, same ? it->impl_->presence : nullptr);
  }

  // On the provider's thread. Nobody pops this bus, so every message is
  // dropped here.
  static GstBusSyncReply onMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<DeviceMonitor*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_DEVICE_ADDED: {
        GstDevice* device = nullptr;
        gst_message_parse_device_added(message, &device);
        if (device) {
          self->added(device);
          gst_object_unref(device);
        }
        break;
      }
      case GST_MESSAGE_DEVICE_REMOVED: {
        GstDevice* device = nullptr;
        gst_message_parse_device_removed(message, &device);
        if (device) {
          self->removed(device);
          gst_object_unref(device);
        }
        break;
      }
      case GST_MESSAGE_DEVICE_CHANGED: {
        GstDevice* now = nullptr;
        GstDevice* before = nullptr;
        gst_message_parse_device_changed(message, &now, &before);
        if (now && before) self->changed(now, before);
        if (now) gst_object_unref(now);
        if (before) gst_object_unref(before);
        break;
      }
      default:
        break;
    }
    return dropBusMessage(message);
  }

  // The background thread: starts what is down and restarts what is
  // suspect, each when it is due; sleeps while everything runs.
  [[noreturn]] void run() {
    std::unique_lock lock(lock_);
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      std::optional<std::chrono::steady_clock::time_point> next;
      Provider* work = nullptr;
      for (auto& p : providers_) {
        if (p.running && !p.recheck) continue;
        if (p.due <= now) {
          work = &p;
          break;
        }
        if (!next || p.due < *next) next = p.due;
      }
      if (!work) {
        if (next)
          wake_.wait_until(lock, *next);
        else
          wake_.wait(lock);
        continue;
      }
      GstDeviceProvider* provider = work->provider;
      const std::string name = work->name;
      const bool restart = work->running;
      work->recheck = false;
      lock.unlock();
      if (restart) stopProvider(provider, name);
      const bool started = gst_device_provider_start(provider);
      lock.lock();
      for (auto& p : providers_) {
        if (p.provider != provider) continue;
        if (started && !p.running) log::info(name + " started");
        if (!started && (p.running || restart)) log::warning(name + " did not start; it is tried again every few seconds");
        p.running = started;
        p.due = std::chrono::steady_clock::now() + (started ? kRecheckInterval : kRetryInterval);
      }
    }
  }

  // Stopping a provider forgets its devices without a message: they are
  // reported removed here.
  void stopProvider(GstDeviceProvider* provider, const std::string& name) {
    log::info("restarting " + name + " after a capture failure");
    gst_device_provider_stop(provider);
    std::vector<CaptureDevice> gone;
    {
      std::lock_guard lock(lock_);
      for (auto it = listed_.begin(); it != listed_.end();) {
        if (it->impl_->provider == GST_OBJECT(provider)) {
          gone.push_back(*it);
          it = listed_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& d : gone) {
      d.impl_->presence->connected = false;
      post(CaptureEvent::Type::deviceRemoved, d);
    }
  }

  GstDeviceMonitor* monitor_ = nullptr;
  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<CaptureDevice> listed_;  // in the order the providers added them
  std::vector<Provider> providers_;
};

void startDeviceMonitor() { DeviceMonitor::shared(); }

std::vector<CaptureDevice> captureDevices(MediaType type) { return DeviceMonitor::shared().devices(type); }

std::optional<CaptureDevice> defaultCaptureDevice(MediaType type) { return DeviceMonitor::shared().defaultDevice(type); }

void recheckCaptureDevice(const CaptureDevice& device) { DeviceMonitor::shared().recheck(device); }

std::optional<CaptureDevice> findCaptureDevice(MediaType type, const std::string& uniqueID) {
  if (uniqueID.empty()) return defaultCaptureDevice(type);
  for (auto& d : captureDevices(type)) {
    if (d.uniqueID() == uniqueID) return d;
  }
  return std::nullopt;
}

bool mayOpenCaptureDevice(MediaType type, const std::string& uniqueID) {
  const std::optional<CaptureDevice> device = findCaptureDevice(type, uniqueID);
  return !device || DeviceMonitor::mayOpen(*device);
}

}  // namespace fv
