/*
 * Turns what a GStreamer device offers into capture formats, and answers device queries from the
 * listing's shared Impl. captureFormats walks a caps list in order, drops structures not in system
 * memory, and passes the rest to CaptureFormat::from. That function keeps only raw video or JPEG
 * with integer width and height, copies the structure and gathers its frame rates through
 * addRates. capsAt later pins a copy of that structure to one whole frame rate for a caps filter.
 */
#include "capture_devices.hpp"

#include <algorithm>

namespace fv {

CaptureDevice::Impl::~Impl() {
  if (device) gst_object_unref(device);
}

// A listing without a presence counts as disconnected; the atomic flag is shared by every copy of
// the listing.
bool CaptureDevice::connected() const { return impl_->presence && impl_->presence->connected.load(); }

std::vector<CaptureFormat> CaptureDevice::formats() const {
  // The caps come back as a new reference or null; they are released once converted.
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
  // A zero or negative denominator is no valid fraction, so nothing is admitted.
  if (min.denominator <= 0 || max.denominator <= 0) return false;
  // For 15/1..30/1 and fps 30, min compares below 30/1 (-1) and max equal (0), so 30 is admitted;
  // a single 15/1 rate is not.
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
    // Lists recurse, so framerate={ 30/1, 15/1 } yields two single-rate ranges in list order.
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
  // A width or height given as a range is no plain int, so such a structure is skipped.
  if (!gst_structure_get_int(structure, "width", &width) || !gst_structure_get_int(structure, "height", &height) ||
      width <= 0 || height <= 0)
    return std::nullopt;
  CaptureFormat format;
  format.structure_ = std::shared_ptr<GstStructure>(gst_structure_copy(structure), Free{});
  format.width_ = width;
  format.height_ = height;
  format.jpeg_ = jpeg;
  // Without a framerate field the format keeps an empty rate list.
  if (const GValue* rates = gst_structure_get_value(structure, "framerate")) addRates(rates, format.frameRates_);
  return format;
}

GstCaps* CaptureFormat::capsAt(int fps) const {
  // gst_caps_new_full takes over the copy, so the stored structure stays untouched.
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
    // Null or ANY features pass; any other features pass only when equal to plain system memory,
    // so a memory:DMABuf entry is skipped.
    if (features && !gst_caps_features_is_any(features) &&
        !gst_caps_features_is_equal(features, GST_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY))
      continue;
    if (auto format = CaptureFormat::from(gst_caps_get_structure(caps, i))) out.push_back(std::move(*format));
  }
  return out;
}

}  // namespace fv
