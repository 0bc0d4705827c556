#include "capture_devices.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>

#include "capture_events.hpp"
#include "media.hpp"
#include "platform/runtime/log.hpp"

namespace fv {

struct CaptureDevice::Presence {
  std::atomic<bool> connected{true};
};

CaptureDevice::Impl::~Impl() {
  if (device) gst_object_unref(device);
}

bool CaptureDevice::connected() const { return impl_->presence && impl_->presence->connected.load(); }

std::vector<CaptureFormat> CaptureDevice::formats() const {
  GstCaps* caps = gst_device_get_caps(impl_->device);
  if (!caps) return {};
  auto out = captureFormats(caps);
  gst_caps_unref(caps);
  return out;
}

GstElement* CaptureDevice::createElement(const char* name) const {
  return gst_device_create_element(impl_->device, name);
}

// ---- formats -----------------------------------------------------------

bool FrameRateRange::admits(int fps) const {
  if (min.denominator <= 0 || max.denominator <= 0) return false;
  return gst_util_fraction_compare(min.numerator, min.denominator, fps, 1) <= 0 &&
         gst_util_fraction_compare(max.numerator, max.denominator, fps, 1) >= 0;
}

namespace {

void addRates(const GValue* value, std::vector<FrameRateRange>& out) {
  if (GST_VALUE_HOLDS_FRACTION(value)) {
    FrameRate r{gst_value_get_fraction_numerator(value), gst_value_get_fraction_denominator(value)};
    out.push_back({r, r});
  } else if (GST_VALUE_HOLDS_FRACTION_RANGE(value)) {
    const GValue* lo = gst_value_get_fraction_range_min(value);
    const GValue* hi = gst_value_get_fraction_range_max(value);
    out.push_back({{gst_value_get_fraction_numerator(lo), gst_value_get_fraction_denominator(lo)},
                   {gst_value_get_fraction_numerator(hi), gst_value_get_fraction_denominator(hi)}});
  } else if (GST_VALUE_HOLDS_LIST(value)) {
    for (guint i = 0; i < gst_value_list_get_size(value); ++i) addRates(gst_value_list_get_value(value, i), out);
  }
}

}  // namespace

std::optional<CaptureFormat> CaptureFormat::from(const GstStructure* structure) {
  if (!structure) return std::nullopt;
  const bool raw = gst_structure_has_name(structure, "video/x-raw");
  const bool jpeg = gst_structure_has_name(structure, "image/jpeg");
  if (!raw && !jpeg) return std::nullopt;
  int width = 0, height = 0;
  if (!gst_structure_get_int(structure, "width", &width) || !gst_structure_get_int(structure, "height", &height) ||
      width <= 0 || height <= 0)
    return std::nullopt;
  CaptureFormat format;
  format.structure_ = std::shared_ptr<GstStructure>(gst_structure_copy(structure), Free{});
  format.width_ = width;
  format.height_ = height;
  format.jpeg_ = jpeg;
  if (const GValue* rates = gst_structure_get_value(structure, "framerate")) addRates(rates, format.frameRates_);
  return format;
}

GstCaps* CaptureFormat::capsAt(int fps) const {
  GstStructure* s = gst_structure_copy(structure_.get());
  gst_structure_set(s, "framerate", GST_TYPE_FRACTION, fps, 1, nullptr);
  return gst_caps_new_full(s, nullptr);
}

std::string CaptureFormat::describe() const {
  gchar* text = gst_structure_to_string(structure_.get());
  std::string out = text;
  g_free(text);
  return out;
}

std::vector<CaptureFormat> captureFormats(const GstCaps* caps) {
  std::vector<CaptureFormat> out;
  if (!caps) return out;
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    // Formats in other memory than plain system memory cannot be converted here.
    GstCapsFeatures* features = gst_caps_get_features(caps, i);
    if (features && !gst_caps_features_is_any(features) &&
        !gst_caps_features_is_equal(features, GST_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY))
      continue;
    if (auto format = CaptureFormat::from(gst_caps_get_structure(caps, i))) out.push_back(std::move(*format));
  }
  return out;
}

// ---- the monitor ---------------------------------------------------------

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

// What stays the same when the device is plugged in again or the system
// restarts. V4L2 cameras come with GStreamer's own property names or with the
// PipeWire provider's.
std::string uniqueIDOf(GstDevice* device) {
  Props props(device);
  const std::string bus = firstOf(props.s, "v4l2.device.bus_info", "api.v4l2.cap.bus_info");
  const std::string card = firstOf(props.s, "v4l2.device.card", "api.v4l2.cap.card");
  if (!bus.empty() && !card.empty()) return "v4l2:" + bus + "/" + card;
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

}  // namespace

class DeviceMonitor {
 public:
  static DeviceMonitor& shared() {
    // Kept for the whole process: providers post from their own threads.
    static auto* monitor = new DeviceMonitor;
    return *monitor;
  }

  std::vector<CaptureDevice> devices(MediaType type) {
    std::vector<CaptureDevice> out;
    GList* all = gst_device_monitor_get_devices(monitor_);
    for (GList* l = all; l; l = l->next) {
      auto* device = GST_DEVICE(l->data);
      if (mediaTypeOf(device) != type) continue;
      out.push_back(make(device, type, presenceFor(uniqueIDOf(device))));
    }
    g_list_free_full(all, gst_object_unref);
    return out;
  }

  std::optional<CaptureDevice> defaultDevice(MediaType type) {
    auto all = devices(type);
    if (all.empty()) return std::nullopt;
    if (type == MediaType::audio) {
      for (auto& d : all)
        if (markedDefault(d.device())) return d;
    }
    return all.front();
  }

 private:
  DeviceMonitor() {
    initMedia();
    monitor_ = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor_, "Video/Source", nullptr);
    gst_device_monitor_add_filter(monitor_, "Audio/Source", nullptr);
    GstBus* bus = gst_device_monitor_get_bus(monitor_);
    gst_bus_set_sync_handler(bus, &DeviceMonitor::onMessage, this, nullptr);
    gst_object_unref(bus);
    // A provider that cannot start (no sound server, say) leaves the others
    // running; with none at all the lists stay empty.
    if (!gst_device_monitor_start(monitor_)) log::warning("no capture device provider started");
  }

  static CaptureDevice make(GstDevice* device, MediaType type, std::shared_ptr<CaptureDevice::Presence> presence) {
    auto impl = std::make_shared<CaptureDevice::Impl>();
    impl->device = GST_DEVICE(gst_object_ref(device));
    impl->type = type;
    impl->uniqueID = uniqueIDOf(device);
    impl->name = displayName(device);
    impl->presence = std::move(presence);
    return CaptureDevice(std::move(impl));
  }

  std::shared_ptr<CaptureDevice::Presence> presenceFor(const std::string& id) {
    std::lock_guard lock(lock_);
    auto& p = present_[id];
    if (!p) p = std::make_shared<CaptureDevice::Presence>();
    return p;
  }

  // The device is gone: every listing of it is disconnected from now on.
  std::shared_ptr<CaptureDevice::Presence> remove(const std::string& id) {
    std::lock_guard lock(lock_);
    auto it = present_.find(id);
    std::shared_ptr<CaptureDevice::Presence> p;
    if (it != present_.end()) {
      p = std::move(it->second);
      present_.erase(it);
    }
    if (!p) p = std::make_shared<CaptureDevice::Presence>();
    p->connected = false;
    return p;
  }

  // On the provider's thread. Nobody pops this bus, so every message is
  // dropped here.
  static GstBusSyncReply onMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<DeviceMonitor*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_DEVICE_REMOVED: {
        GstDevice* device = nullptr;
        gst_message_parse_device_removed(message, &device);
        if (device) {
          if (auto type = mediaTypeOf(device)) {
            CaptureEvent event;
            event.type = CaptureEvent::Type::deviceRemoved;
            event.device = make(device, *type, self->remove(uniqueIDOf(device)));
            CaptureEvents::post(event);
          }
          gst_object_unref(device);
        }
        break;
      }
      case GST_MESSAGE_DEVICE_CHANGED: {
        // A changed device (PulseAudio's new default, say) is the same device
        // unless its identity changed with it.
        GstDevice* now = nullptr;
        GstDevice* before = nullptr;
        gst_message_parse_device_changed(message, &now, &before);
        if (now && before && uniqueIDOf(now) != uniqueIDOf(before)) self->remove(uniqueIDOf(before));
        if (now) gst_object_unref(now);
        if (before) gst_object_unref(before);
        break;
      }
      default:
        break;
    }
    return GST_BUS_DROP;
  }

  GstDeviceMonitor* monitor_ = nullptr;
  std::mutex lock_;
  std::map<std::string, std::shared_ptr<CaptureDevice::Presence>> present_;
};

void startDeviceMonitor() { DeviceMonitor::shared(); }

std::vector<CaptureDevice> captureDevices(MediaType type) { return DeviceMonitor::shared().devices(type); }

std::optional<CaptureDevice> defaultCaptureDevice(MediaType type) { return DeviceMonitor::shared().defaultDevice(type); }

std::optional<CaptureDevice> findCaptureDevice(MediaType type, const std::string& uniqueID) {
  if (uniqueID.empty()) return defaultCaptureDevice(type);
  for (auto& d : captureDevices(type)) {
    if (d.uniqueID() == uniqueID) return d;
  }
  return std::nullopt;
}

bool mayOpenCaptureDevice(MediaType type, const std::string& uniqueID) {
  const std::optional<CaptureDevice> device = findCaptureDevice(type, uniqueID);
  if (!device || !device->device()) return true;
  Props props(device->device());
  if (!props.s) return true;
  for (const char* key : {"device.path", "api.v4l2.path"}) {
    const char* path = gst_structure_get_string(props.s, key);
    struct stat st;
    if (path && ::stat(path, &st) == 0 && S_ISCHR(st.st_mode)) return ::access(path, R_OK | W_OK) == 0;
  }
  return true;
}

}  // namespace fv
