#pragma once
// Cameras and microphones as the system offers them now, through one
// process-wide GStreamer device monitor that is started at first use and kept
// running, so that unplugged devices are noticed as they go.
//
// The lists are the monitor's own, kept current by the providers' added,
// removed and changed messages: reading them asks no provider anything, so
// the 300 ms status polls cost no system resource. A provider that cannot
// start (no sound server, say) is retried in the background every few
// seconds, so a sound server started later is found without a restart.
//
// A device's unique ID stays the same across restarts and replugs: for a V4L2
// camera it comes from its bus info and card name, with the node's number
// among its device's nodes after the first, for a PulseAudio source from the
// source's internal name. IDs and names are valid UTF-8 whatever the driver
// gave. An ID is only ever compared with the IDs of listed devices; nothing is
// opened by a name taken from it.
#include <gst/gst.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fv {

enum class MediaType { video, audio };

// A frame rate as an exact fraction.
struct FrameRate {
  int numerator = 0;
  int denominator = 1;
};

// Frame rates a format runs at, from min to max inclusive; a single rate is a
// range whose ends are equal.
struct FrameRateRange {
  FrameRate min;
  FrameRate max;

  // min <= fps <= max, compared exactly.
  bool admits(int fps) const;
};

// One capture format of a camera, as its caps list it.
class CaptureFormat {
 public:
  // Takes a copy of the structure; nullopt when it is not a fixed-size raw or
  // JPEG picture format, which is all the capture session can take.
  static std::optional<CaptureFormat> from(const GstStructure* structure);

  int width() const { return width_; }
  int height() const { return height_; }
  bool isJpeg() const { return jpeg_; }
  const std::vector<FrameRateRange>& frameRates() const { return frameRates_; }

  // The format fixed at one frame rate, for the camera's caps filter.
  GstCaps* capsAt(int fps) const;
  // The caps structure as the device gave it.
  const GstStructure* structure() const { return structure_.get(); }
  std::string describe() const;

 private:
  struct Free {
    void operator()(GstStructure* s) const { gst_structure_free(s); }
  };
  std::shared_ptr<GstStructure> structure_;
  int width_ = 0;
  int height_ = 0;
  bool jpeg_ = false;
  std::vector<FrameRateRange> frameRates_;
};

// The capture formats of a caps list, in its order, skipping what the capture
// session cannot take.
std::vector<CaptureFormat> captureFormats(const GstCaps* caps);

// One camera or microphone. Copies share the device; a device is connected
// from its listing until the system reports it gone, and a replugged device
// is a new device with the same unique ID.
class CaptureDevice {
 public:
  MediaType mediaType() const { return impl_->type; }
  const std::string& uniqueID() const { return impl_->uniqueID; }
  const std::string& localizedName() const { return impl_->name; }
  bool connected() const;

  // Cameras: the formats the device offers, in its order.
  std::vector<CaptureFormat> formats() const;

  // A new source element for the device (floating), or null.
  GstElement* createElement(const char* name) const;

  GstDevice* device() const { return impl_->device; }

  // Shared by every copy of one listing of the device.
  struct Presence {
    std::atomic<bool> connected{true};
  };

 private:
  friend class DeviceMonitor;
  struct Impl {
    GstDevice* device = nullptr;
    MediaType type = MediaType::video;
    std::string uniqueID;
    std::string name;
    bool isDefault = false;  // the provider marks it as the system's default
    std::string nodePath;    // its device node, when it has one
    GstObject* provider = nullptr;  // compared only; providers live as long as the process
    std::shared_ptr<Presence> presence;
    ~Impl();
  };
  explicit CaptureDevice(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// The devices the system offers now for a media type, in the system's order.
// Microphones leave out the monitors of audio outputs.
std::vector<CaptureDevice> captureDevices(MediaType type);

// The system's default device: PulseAudio's default source for audio, the
// first listed camera for video (a source marked as no default falls back to
// the first listed too). nullopt when there is none.
std::optional<CaptureDevice> defaultCaptureDevice(MediaType type);

// The listed device with that unique ID, or the default device for an empty
// one; nullopt when there is none.
std::optional<CaptureDevice> findCaptureDevice(MediaType type, const std::string& uniqueID);

// Whether this user may open the device with that unique ID (the default
// device when the ID is empty): a device node that exists but cannot be
// opened for reading and writing is the Linux form of a refused permission.
// A device that is not listed, or has no node, counts as allowed: opening it
// reports what is wrong.
bool mayOpenCaptureDevice(MediaType type, const std::string& uniqueID);

// Starts the process-wide device monitor if it is not running yet. Listing
// and subscribing to capture events call it themselves.
void startDeviceMonitor();

// A device whose capture broke off with a resource error: its provider may
// have lost what it lists from (a sound server that died). The provider is
// restarted in the background, at most once every ten seconds, so what is
// gone is reported removed and what comes back is added again.
void recheckCaptureDevice(const CaptureDevice& device);

}  // namespace fv
