/* Synthetic cameras for the tests: a GStreamer plugin with a device provider
 * whose devices look to discovery code like USB cameras (class "Video/Source",
 * V4L2 properties, several formats), and a live source element that draws the
 * frame number into every frame. Tests unplug and replug the cameras with the
 * provider's "unplug" and "plug" action signals; an unplugged camera's running
 * source stops with an error, as a V4L2 source does when its device vanishes.
 *
 * The plugin is found only through GStreamer's plugin path (GST_PLUGIN_PATH
 * set to the folder that holds libgstfolvanetest.so). FV_TEST_CAMERA_IMAGE
 * names a still image the cameras show from the start (the provider's
 * "image" property changes it later). Devices made while FV_TEST_CAMERA_NAME
 * is set carry its bytes, as they are, as their display name and V4L2 card;
 * while FV_TEST_CAMERA_BUS_INFO is set, its bytes as their bus info (with
 * both, the two cameras look like two nodes of one USB camera). */

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <string.h>

#include "frame_code.h"

#define PROVIDER_NAME "folvanetestcameras"
#define ELEMENT_NAME "folvanetestcamerasrc"

GST_DEBUG_CATEGORY_STATIC(fv_test_cameras_debug);
#define GST_CAT_DEFAULT fv_test_cameras_debug

/* How a camera's properties look: as GStreamer 1.22's own V4L2 provider gives
 * them, or as the PipeWire provider gives a V4L2 camera. Real desktops have
 * either, so discovery code has to cope with both. */
typedef enum { STYLE_V4L2, STYLE_PIPEWIRE } PropsStyle;

typedef struct {
  const char* name; /* display name and V4L2 card */
  const char* bus_info;
  const char* path; /* fake: never opened */
  const char* caps; /* in the device's order */
  int pattern;      /* videotestsrc pattern */
  PropsStyle style;
  GstCaps* parsed;
  /* Written under state_lock, read anywhere with atomics. */
  gint plugged;
  gint generation; /* bumped by every unplug */
  /* The device on the provider while the provider is started; state_lock. */
  GstDevice* device;
} Camera;

/* Formats chosen so that a choice "largest format within a long-edge limit
 * with 30 fps in one of its rates" meets every case: a rate list and ranges
 * that hold 30, a raw 1080p too slow for 30 (so MJPEG wins there), a 1440p
 * whose only rate is 60, a 4K range from 30 up; and on the second camera two
 * formats of equal area, the first of which must win. */
static Camera cameras[] = {
    {"Folvane Test Camera", "usb-0000:00:14.0-1", "/dev/folvane-test-video0",
     "video/x-raw, format=YUY2, width=640, height=480, pixel-aspect-ratio=1/1, framerate={ (fraction)30/1, "
     "(fraction)15/1 }; "
     "video/x-raw, format=YUY2, width=1280, height=720, pixel-aspect-ratio=1/1, framerate=[ 1/1, 30/1 ]; "
     "video/x-raw, format=YUY2, width=1920, height=1080, pixel-aspect-ratio=1/1, framerate=5/1; "
     "image/jpeg, width=1920, height=1080, pixel-aspect-ratio=1/1, framerate=30/1; "
     "video/x-raw, format=I420, width=2560, height=1440, pixel-aspect-ratio=1/1, framerate=60/1; "
     "video/x-raw, format=I420, width=3840, height=2160, pixel-aspect-ratio=1/1, framerate=[ 30/1, 60/1 ]",
     0 /* smpte */, STYLE_V4L2, NULL, 1, 0, NULL},
    {"Folvane Test Camera 2", "usb-0000:00:14.0-2", "/dev/folvane-test-video2",
     "image/jpeg, width=1280, height=720, pixel-aspect-ratio=1/1, framerate=30/1; "
     "video/x-raw, format=YUY2, width=1080, height=1920, pixel-aspect-ratio=1/1, framerate=30/1; "
     "video/x-raw, format=YUY2, width=1920, height=1080, pixel-aspect-ratio=1/1, framerate=30/1",
     18 /* ball */, STYLE_PIPEWIRE, NULL, 1, 0, NULL},
};
#define N_CAMERAS G_N_ELEMENTS(cameras)

static GMutex state_lock;
static gboolean provider_started;
static gint next_serial = 40; /* PipeWire's object.serial: new for every plug */

static GMutex image_lock;
static gchar* still_image; /* image_lock */

static gchar* current_image(void) {
  g_mutex_lock(&image_lock);
  gchar* image = g_strdup(still_image);
  g_mutex_unlock(&image_lock);
  return image;
}

/* ---- the source element ------------------------------------------------ */

typedef struct {
  GstBin parent;
  GstPad* srcpad; /* ghost */
  guint camera;
  gchar* image;
  gint generation; /* the camera's, when the source was opened */
  GstVideoInfo info;
  gboolean have_info;
  guint64 frames;
  GstElement* overlay; /* image mode */
  int image_width, image_height;
} FvTestCameraSrc;

typedef struct {
  GstBinClass parent_class;
} FvTestCameraSrcClass;

GType fv_test_camera_src_get_type(void);
G_DEFINE_TYPE(FvTestCameraSrc, fv_test_camera_src, GST_TYPE_BIN)

enum { SRC_PROP_0, SRC_PROP_CAMERA, SRC_PROP_IMAGE };

static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw; image/jpeg"));

/* Only the structures of `caps` named `name`. */
static GstCaps* caps_named(const GstCaps* caps, const char* name) {
  GstCaps* out = gst_caps_new_empty();
  for (guint i = 0; i < gst_caps_get_size(caps); ++i)
    if (gst_structure_has_name(gst_caps_get_structure(caps, i), name))
      gst_caps_append_structure(out, gst_structure_copy(gst_caps_get_structure(caps, i)));
  return out;
}

/* Fills a rectangle of an 8-bit YUV frame, chroma planes included. */
static void fill_rect(GstVideoFrame* frame, int x0, int y0, int x1, int y1, guint8 y, guint8 u, guint8 v) {
  const GstVideoFormatInfo* fi = frame->info.finfo;
  const int w = GST_VIDEO_FRAME_WIDTH(frame), h = GST_VIDEO_FRAME_HEIGHT(frame);
  x0 = CLAMP(x0, 0, w);
  x1 = CLAMP(x1, 0, w);
  y0 = CLAMP(y0, 0, h);
  y1 = CLAMP(y1, 0, h);
  const guint8 values[3] = {y, u, v};
  for (guint c = 0; c < GST_VIDEO_FORMAT_INFO_N_COMPONENTS(fi) && c < 3; ++c) {
    guint8* data = GST_VIDEO_FRAME_COMP_DATA(frame, c);
    const int stride = GST_VIDEO_FRAME_COMP_STRIDE(frame, c);
    const int pstride = GST_VIDEO_FRAME_COMP_PSTRIDE(frame, c);
    const int ws = GST_VIDEO_FORMAT_INFO_W_SUB(fi, c), hs = GST_VIDEO_FORMAT_INFO_H_SUB(fi, c);
    const int cx0 = x0 >> ws, cx1 = (x1 + (1 << ws) - 1) >> ws;
    const int cy0 = y0 >> hs, cy1 = (y1 + (1 << hs) - 1) >> hs;
    for (int yy = cy0; yy < cy1; ++yy)
      for (int xx = cx0; xx < cx1; ++xx) data[yy * stride + xx * pstride] = values[c];
  }
}

/* 3x5 digits, top row first, most significant bit on the left. */
static const guint16 digit_font[10] = {
    0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9, 0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF,
};

static void draw_number(GstVideoFrame* frame, guint64 number) {
  const int w = GST_VIDEO_FRAME_WIDTH(frame);
  const int s = MAX(2, w / 160);
  char text[24];
  const int n = g_snprintf(text, sizeof text, "%" G_GUINT64_FORMAT, number);
  fill_rect(frame, 0, 0, s + n * 4 * s, 7 * s, 16, 128, 128);
  for (int i = 0; i < n; ++i) {
    const guint16 glyph = digit_font[text[i] - '0'];
    for (int row = 0; row < 5; ++row)
      for (int col = 0; col < 3; ++col)
        if (glyph & (1 << (14 - row * 3 - col))) {
          const int x = s + i * 4 * s + col * s, y = s + row * s;
          fill_rect(frame, x, y, x + s, y + s, 235, 128, 128);
        }
  }
}

static void draw_code(GstVideoFrame* frame, guint camera, guint64 number) {
  const int w = GST_VIDEO_FRAME_WIDTH(frame), h = GST_VIDEO_FRAME_HEIGHT(frame);
  const guint64 value = ((guint64)camera << FV_CODE_FRAME_BITS) | (number & ((1u << FV_CODE_FRAME_BITS) - 1));
  const int size = fv_code_edge(1, w);
  for (int i = 0; i < FV_CODE_BLOCKS; ++i) {
    gboolean white;
    if (i < 2)
      white = i == 0;
    else
      white = (value >> (FV_CODE_BLOCKS - 1 - i)) & 1;
    fill_rect(frame, fv_code_edge(i, w), h - size, fv_code_edge(i + 1, w), h, white ? 235 : 16, 128, 128);
  }
}

/* Scales the still image to the frame's height, centred. */
static void place_image(FvTestCameraSrc* self, const GstVideoInfo* info) {
  const int iw = self->image_width, ih = self->image_height;
  const int h = GST_VIDEO_INFO_HEIGHT(info), w = GST_VIDEO_INFO_WIDTH(info);
  int oh = h, ow = (int)((gint64)iw * h / ih);
  if (ow > w) {
    ow = w;
    oh = (int)((gint64)ih * w / iw);
  }
  g_object_set(self->overlay, "overlay-width", ow, "overlay-height", oh, "offset-x", (w - ow) / 2, "offset-y",
               (h - oh) / 2, NULL);
}

static GstPadProbeReturn image_caps_probe(GstPad* pad, GstPadProbeInfo* info, gpointer user) {
  (void)pad;
  FvTestCameraSrc* self = user;
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
    GstCaps* caps;
    GstVideoInfo vinfo;
    gst_event_parse_caps(event, &caps);
    if (gst_video_info_from_caps(&vinfo, caps)) place_image(self, &vinfo);
  }
  return GST_PAD_PROBE_OK;
}

/* FV_TEST_CAMERA_FLASH names a file that, while it exists, holds a time on
 * CLOCK_MONOTONIC in nanoseconds: frames taken from then on are white. The A/V
 * offset benchmark lights the cameras together with the screen. */
static gboolean flashing(FvTestCameraSrc* self, GstBuffer* buffer) {
  const char* path = g_getenv("FV_TEST_CAMERA_FLASH");
  gchar* text = NULL;
  if (path == NULL || !*path || !GST_BUFFER_PTS_IS_VALID(buffer) || !g_file_get_contents(path, &text, NULL, NULL))
    return FALSE;
  const gint64 since = g_ascii_strtoll(text, NULL, 10);
  g_free(text);
  /* A live source's buffers carry running time; the pipelines run on the
   * monotonic system clock. */
  const GstClockTime taken = GST_BUFFER_PTS(buffer) + gst_element_get_base_time(GST_ELEMENT(self));
  return since > 0 && (gint64)taken >= since;
}

/* Every raw frame passes here: a camera that went away since the source was
 * opened fails the stream; otherwise the frame gets its number. */
static GstPadProbeReturn frame_probe(GstPad* pad, GstPadProbeInfo* info, gpointer user) {
  (void)pad;
  FvTestCameraSrc* self = user;
  Camera* cam = &cameras[self->camera];

  if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
      GstCaps* caps;
      gst_event_parse_caps(event, &caps);
      self->have_info = gst_video_info_from_caps(&self->info, caps);
    }
    return GST_PAD_PROBE_OK;
  }

  if (g_atomic_int_get(&cam->generation) != self->generation) {
    GST_ELEMENT_ERROR(self, RESOURCE, READ, (NULL), ("poll error 1: No such device (19)"));
    gst_mini_object_unref(GST_PAD_PROBE_INFO_DATA(info));
    GST_PAD_PROBE_INFO_FLOW_RETURN(info) = GST_FLOW_ERROR;
    return GST_PAD_PROBE_HANDLED;
  }

  GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  const guint64 number = self->frames++;
  if (self->have_info && GST_VIDEO_INFO_IS_YUV(&self->info) && GST_VIDEO_INFO_COMP_DEPTH(&self->info, 0) == 8) {
    GstVideoFrame frame;
    if (gst_video_frame_map(&frame, &self->info, buffer, GST_MAP_WRITE)) {
      if (flashing(self, buffer))
        fill_rect(&frame, 0, 0, GST_VIDEO_FRAME_WIDTH(&frame), GST_VIDEO_FRAME_HEIGHT(&frame), 235, 128, 128);
      draw_number(&frame, number);
      draw_code(&frame, self->camera, number);
      gst_video_frame_unmap(&frame);
    }
  }
  return GST_PAD_PROBE_OK;
}

static GstElement* make(FvTestCameraSrc* self, const char* factory) {
  GstElement* e = gst_element_factory_make(factory, NULL);
  if (e == NULL) {
    GST_ELEMENT_ERROR(self, CORE, MISSING_PLUGIN, ("Missing element '%s'.", factory), (NULL));
    return NULL;
  }
  gst_bin_add(GST_BIN(self), e);
  return e;
}

static gboolean link_failed(FvTestCameraSrc* self) {
  GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("Could not build the test camera's pipeline."), (NULL));
  return FALSE;
}

static void teardown(FvTestCameraSrc* self) {
  gst_ghost_pad_set_target(GST_GHOST_PAD(self->srcpad), NULL);
  while (GST_BIN_CHILDREN(self)) {
    GstElement* child = gst_object_ref(GST_BIN_CHILDREN(self)->data);
    gst_element_set_state(child, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(self), child);
    gst_object_unref(child);
  }
  self->overlay = NULL;
  self->have_info = FALSE;
}

/* Builds videotestsrc (with the still image over it, if any) → the frame
 * probe → [jpegenc] → the device's caps of the kind downstream wants: raw, or
 * JPEG when the first format downstream accepts is JPEG. */
static gboolean build(FvTestCameraSrc* self) {
  Camera* cam = &cameras[self->camera];
  GstCaps* peer = gst_pad_peer_query_caps(self->srcpad, cam->parsed);
  const gboolean jpeg =
      !gst_caps_is_empty(peer) && gst_structure_has_name(gst_caps_get_structure(peer, 0), "image/jpeg");
  gst_caps_unref(peer);

  GstElement* src = make(self, "videotestsrc");
  if (src == NULL) return FALSE;
  g_object_set(src, "is-live", TRUE, "pattern", self->image ? 2 /* black */ : cam->pattern, NULL);
  GstElement* last = src;

  if (self->image) {
    GError* error = NULL;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(self->image, &error);
    if (pixbuf == NULL) {
      GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("Could not read image '%s'.", self->image),
                        ("%s", error->message));
      g_error_free(error);
      return FALSE;
    }
    self->image_width = gdk_pixbuf_get_width(pixbuf);
    self->image_height = gdk_pixbuf_get_height(pixbuf);
    self->overlay = make(self, "gdkpixbufoverlay");
    if (self->overlay) g_object_set(self->overlay, "pixbuf", pixbuf, NULL);
    g_object_unref(pixbuf);
    if (self->overlay == NULL) return FALSE;
    GstPad* sink = gst_element_get_static_pad(self->overlay, "sink");
    gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, image_caps_probe, self, NULL);
    gst_object_unref(sink);
    if (!gst_element_link(last, self->overlay)) return link_failed(self);
    last = self->overlay;
  }

  GstElement* raw = make(self, "capsfilter");
  if (raw == NULL) return FALSE;
  GstCaps* raw_caps = jpeg ? gst_caps_from_string("video/x-raw, format=I420") : caps_named(cam->parsed, "video/x-raw");
  g_object_set(raw, "caps", raw_caps, NULL);
  gst_caps_unref(raw_caps);
  if (!gst_element_link(last, raw)) return link_failed(self);
  last = raw;
  GstPad* probed = gst_element_get_static_pad(raw, "src");
  gst_pad_add_probe(probed, GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, frame_probe, self, NULL);
  gst_object_unref(probed);

  if (jpeg) {
    GstElement* enc = make(self, "jpegenc");
    GstElement* out = enc ? make(self, "capsfilter") : NULL;
    if (out == NULL) return FALSE;
    GstCaps* jpeg_caps = caps_named(cam->parsed, "image/jpeg");
    g_object_set(out, "caps", jpeg_caps, NULL);
    gst_caps_unref(jpeg_caps);
    if (!gst_element_link_many(last, enc, out, NULL)) return link_failed(self);
    last = out;
  }

  GstPad* target = gst_element_get_static_pad(last, "src");
  gst_ghost_pad_set_target(GST_GHOST_PAD(self->srcpad), target);
  gst_object_unref(target);

  for (GList* l = GST_BIN_CHILDREN(self); l; l = l->next) gst_element_set_state(l->data, GST_STATE_READY);
  self->frames = 0;
  GST_DEBUG_OBJECT(self, "camera %u streams %s", self->camera, jpeg ? "JPEG" : "raw video");
  return TRUE;
}

static GstStateChangeReturn fv_test_camera_src_change_state(GstElement* element, GstStateChange transition) {
  FvTestCameraSrc* self = (FvTestCameraSrc*)element;
  Camera* cam = &cameras[self->camera];

  switch (transition) {
    case GST_STATE_CHANGE_NULL_TO_READY:
      /* Opening the device: gone means gone, as for a V4L2 node. */
      if (!g_atomic_int_get(&cam->plugged)) {
        /* NOT_FOUND with this text mimics opening a V4L2 node that no longer exists, and the tests
           check for that code. */
        GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("Cannot identify device '%s'.", cam->path),
                          ("system error: No such file or directory"));
        return GST_STATE_CHANGE_FAILURE;
      }
      self->generation = g_atomic_int_get(&cam->generation);
      break;
    case GST_STATE_CHANGE_READY_TO_PAUSED:
      if (!build(self)) {
        teardown(self);
        return GST_STATE_CHANGE_FAILURE;
      }
      break;
    default:
      break;
  }

  GstStateChangeReturn ret = GST_ELEMENT_CLASS(fv_test_camera_src_parent_class)->change_state(element, transition);

  switch (transition) {
    case GST_STATE_CHANGE_READY_TO_PAUSED:
      if (ret == GST_STATE_CHANGE_FAILURE) teardown(self);
      break;
    case GST_STATE_CHANGE_PAUSED_TO_READY:
      teardown(self);
      break;
    default:
      break;
  }
  return ret;
}

/* Before the chain exists, the pad answers for the device's formats. */
static gboolean src_query(GstPad* pad, GstObject* parent, GstQuery* query) {
  FvTestCameraSrc* self = (FvTestCameraSrc*)parent;
  GstPad* target = gst_ghost_pad_get_target(GST_GHOST_PAD(pad));
  if (target) {
    gst_object_unref(target);
    return gst_pad_query_default(pad, parent, query);
  }
  GstCaps* caps = cameras[self->camera].parsed;
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_CAPS: {
      GstCaps* filter;
      gst_query_parse_caps(query, &filter);
      GstCaps* result = filter ? gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST) : gst_caps_ref(caps);
      gst_query_set_caps_result(query, result);
      gst_caps_unref(result);
      return TRUE;
    }
    case GST_QUERY_ACCEPT_CAPS: {
      GstCaps* wanted;
      gst_query_parse_accept_caps(query, &wanted);
      gst_query_set_accept_caps_result(query, gst_caps_is_subset(wanted, caps));
      return TRUE;
    }
    default:
      return gst_pad_query_default(pad, parent, query);
  }
}

static void fv_test_camera_src_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  FvTestCameraSrc* self = (FvTestCameraSrc*)object;
  switch (id) {
    case SRC_PROP_CAMERA:
      GST_OBJECT_LOCK(self);
      self->camera = MIN(g_value_get_uint(value), N_CAMERAS - 1);
      GST_OBJECT_UNLOCK(self);
      break;
    case SRC_PROP_IMAGE:
      GST_OBJECT_LOCK(self);
      g_free(self->image);
      self->image = g_value_dup_string(value);
      if (self->image && !*self->image) g_clear_pointer(&self->image, g_free);
      GST_OBJECT_UNLOCK(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void fv_test_camera_src_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  FvTestCameraSrc* self = (FvTestCameraSrc*)object;
  switch (id) {
    case SRC_PROP_CAMERA:
      g_value_set_uint(value, self->camera);
      break;
    case SRC_PROP_IMAGE:
      GST_OBJECT_LOCK(self);
      g_value_set_string(value, self->image);
      GST_OBJECT_UNLOCK(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void fv_test_camera_src_finalize(GObject* object) {
  g_free(((FvTestCameraSrc*)object)->image);
  G_OBJECT_CLASS(fv_test_camera_src_parent_class)->finalize(object);
}

static void fv_test_camera_src_class_init(FvTestCameraSrcClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  object_class->set_property = fv_test_camera_src_set_property;
  object_class->get_property = fv_test_camera_src_get_property;
  object_class->finalize = fv_test_camera_src_finalize;
  element_class->change_state = fv_test_camera_src_change_state;

  g_object_class_install_property(
      object_class, SRC_PROP_CAMERA,
      g_param_spec_uint("camera", "Camera", "Index of the test camera", 0, N_CAMERAS - 1, 0,
                        G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));
  g_object_class_install_property(
      object_class, SRC_PROP_IMAGE,
      g_param_spec_string("image", "Image", "Image file shown instead of the test pattern", NULL,
                          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));

  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "Folvane test camera source", "Source/Video",
                                        "Live test picture with the frame number drawn in", "Folvane");
}

static void fv_test_camera_src_init(FvTestCameraSrc* self) {
  GstPadTemplate* templ = gst_static_pad_template_get(&src_template);
  self->srcpad = gst_ghost_pad_new_no_target_from_template("src", templ);
  gst_object_unref(templ);
  gst_pad_set_query_function(self->srcpad, src_query);
  gst_element_add_pad(GST_ELEMENT(self), self->srcpad);
  GST_OBJECT_FLAG_SET(self, GST_ELEMENT_FLAG_SOURCE);
}

/* ---- the device ---------------------------------------------------------- */

typedef struct {
  GstDevice parent;
  guint camera;
} FvTestCamera;

typedef struct {
  GstDeviceClass parent_class;
} FvTestCameraClass;

GType fv_test_camera_get_type(void);
G_DEFINE_TYPE(FvTestCamera, fv_test_camera, GST_TYPE_DEVICE)

static GstElement* fv_test_camera_create_element(GstDevice* device, const gchar* name) {
  FvTestCamera* self = (FvTestCamera*)device;
  GstElement* element = gst_element_factory_make(ELEMENT_NAME, name);
  if (element == NULL) return NULL;
  gchar* image = current_image();
  g_object_set(element, "camera", self->camera, "image", image, NULL);
  g_free(image);
  return element;
}

static void fv_test_camera_class_init(FvTestCameraClass* klass) {
  GST_DEVICE_CLASS(klass)->create_element = fv_test_camera_create_element;
}

static void fv_test_camera_init(FvTestCamera* self) { (void)self; }

static GstDevice* new_device(guint index) {
  Camera like = cameras[index];
  const Camera* cam = &like;
  const gchar* name = g_getenv("FV_TEST_CAMERA_NAME");
  const gchar* bus_info = g_getenv("FV_TEST_CAMERA_BUS_INFO");
  if (name && *name) like.name = name;
  if (bus_info && *bus_info) like.bus_info = bus_info;
  GstStructure* props;
  if (cam->style == STYLE_V4L2) {
    props = gst_structure_new("v4l2deviceprovider", "udev-probed", G_TYPE_BOOLEAN, TRUE, "device.bus_path",
                              G_TYPE_STRING, "pci-0000:00:14.0-usb-0:1:1.0", "device.bus", G_TYPE_STRING, "usb",
                              "device.subsystem", G_TYPE_STRING, "video4linux", "device.vendor.id", G_TYPE_STRING,
                              "f01a", "device.vendor.name", G_TYPE_STRING, "Folvane", "device.product.id",
                              G_TYPE_STRING, "0001", "device.product.name", G_TYPE_STRING, cam->name, "device.serial",
                              G_TYPE_STRING, "Folvane_Folvane_Test_Camera", "device.api", G_TYPE_STRING, "v4l2",
                              "device.path", G_TYPE_STRING, cam->path, "v4l2.device.driver", G_TYPE_STRING,
                              "uvcvideo", "v4l2.device.card", G_TYPE_STRING, cam->name, "v4l2.device.bus_info",
                              G_TYPE_STRING, cam->bus_info, "v4l2.device.version", G_TYPE_UINT, 0x060100u,
                              "v4l2.device.capabilities", G_TYPE_UINT, 0x84a00001u, "v4l2.device.device_caps",
                              G_TYPE_UINT, 0x04200001u, NULL);
  } else {
    gchar* serial = g_strdup_printf("%d", g_atomic_int_add(&next_serial, 1));
    gchar* object_path = g_strdup_printf("v4l2:%s", cam->path);
    props = gst_structure_new(
        "pipewire-proplist", "object.serial", G_TYPE_STRING, serial, "object.path", G_TYPE_STRING, object_path,
        "factory.name", G_TYPE_STRING, "api.v4l2.source", "node.name", G_TYPE_STRING,
        "v4l2_input.pci-0000_00_14.0-usb-0_2_1.0", "node.description", G_TYPE_STRING, cam->name, "media.class",
        G_TYPE_STRING, "Video/Source", "media.role", G_TYPE_STRING, "Camera", "device.api", G_TYPE_STRING, "v4l2",
        "device.path", G_TYPE_STRING, cam->path, "api.v4l2.path", G_TYPE_STRING, cam->path, "api.v4l2.cap.driver",
        G_TYPE_STRING, "uvcvideo", "api.v4l2.cap.card", G_TYPE_STRING, cam->name, "api.v4l2.cap.bus_info",
        G_TYPE_STRING, cam->bus_info, "api.v4l2.cap.version", G_TYPE_STRING, "6.1.0", "api.v4l2.cap.capabilities",
        G_TYPE_STRING, "84a00001", "api.v4l2.cap.device-caps", G_TYPE_STRING, "04200001", NULL);
    g_free(serial);
    g_free(object_path);
  }
  FvTestCamera* device = g_object_new(fv_test_camera_get_type(), "display-name", cam->name, "caps", cam->parsed,
                                      "device-class", "Video/Source", "properties", props, NULL);
  gst_structure_free(props);
  device->camera = index;
  return GST_DEVICE(device);
}

/* ---- the provider -------------------------------------------------------- */

typedef struct {
  GstDeviceProvider parent;
} FvTestCameraProvider;

typedef struct {
  GstDeviceProviderClass parent_class;
  gboolean (*unplug)(FvTestCameraProvider* self, guint camera);
  gboolean (*plug)(FvTestCameraProvider* self, guint camera);
} FvTestCameraProviderClass;

GType fv_test_camera_provider_get_type(void);
G_DEFINE_TYPE(FvTestCameraProvider, fv_test_camera_provider, GST_TYPE_DEVICE_PROVIDER)

enum { PROVIDER_PROP_0, PROVIDER_PROP_IMAGE, PROVIDER_PROP_CAMERAS };

static GList* provider_probe(GstDeviceProvider* provider) {
  (void)provider;
  GList* devices = NULL;
  g_mutex_lock(&state_lock);
  for (guint i = 0; i < N_CAMERAS; ++i)
    if (g_atomic_int_get(&cameras[i].plugged)) devices = g_list_append(devices, gst_object_ref_sink(new_device(i)));
  g_mutex_unlock(&state_lock);
  return devices;
}

static gboolean provider_start(GstDeviceProvider* provider) {
  g_mutex_lock(&state_lock);
  provider_started = TRUE;
  for (guint i = 0; i < N_CAMERAS; ++i) {
    if (!g_atomic_int_get(&cameras[i].plugged)) continue;
    cameras[i].device = gst_object_ref_sink(new_device(i));
    gst_device_provider_device_add(provider, cameras[i].device);
  }
  g_mutex_unlock(&state_lock);
  return TRUE;
}

static void provider_stop(GstDeviceProvider* provider) {
  (void)provider;
  g_mutex_lock(&state_lock);
  provider_started = FALSE;
  for (guint i = 0; i < N_CAMERAS; ++i) gst_clear_object(&cameras[i].device);
  g_mutex_unlock(&state_lock);
}

/* The device messages are posted outside state_lock: a monitor's sync
 * handlers run on this thread and may call back into the provider. */
static gboolean provider_unplug(FvTestCameraProvider* self, guint index) {
  if (index >= N_CAMERAS) return FALSE;
  Camera* cam = &cameras[index];
  g_mutex_lock(&state_lock);
  if (!g_atomic_int_get(&cam->plugged)) {
    g_mutex_unlock(&state_lock);
    return FALSE;
  }
  g_atomic_int_set(&cam->plugged, 0);
  g_atomic_int_inc(&cam->generation);
  GstDevice* device = cam->device;
  cam->device = NULL;
  g_mutex_unlock(&state_lock);
  GST_INFO_OBJECT(self, "unplugged %s", cam->name);
  if (device) {
    gst_device_provider_device_remove(GST_DEVICE_PROVIDER(self), device);
    gst_object_unref(device);
  }
  return TRUE;
}

static gboolean provider_plug(FvTestCameraProvider* self, guint index) {
  if (index >= N_CAMERAS) return FALSE;
  Camera* cam = &cameras[index];
  g_mutex_lock(&state_lock);
  if (g_atomic_int_get(&cam->plugged)) {
    g_mutex_unlock(&state_lock);
    return FALSE;
  }
  g_atomic_int_set(&cam->plugged, 1);
  GstDevice* device = NULL;
  if (provider_started) {
    cam->device = gst_object_ref_sink(new_device(index));
    device = gst_object_ref(cam->device);
  }
  g_mutex_unlock(&state_lock);
  GST_INFO_OBJECT(self, "plugged %s", cam->name);
  if (device) {
    gst_device_provider_device_add(GST_DEVICE_PROVIDER(self), device);
    gst_object_unref(device);
  }
  return TRUE;
}

static void provider_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  switch (id) {
    case PROVIDER_PROP_IMAGE:
      g_mutex_lock(&image_lock);
      g_free(still_image);
      still_image = g_value_dup_string(value);
      g_mutex_unlock(&image_lock);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void provider_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  switch (id) {
    case PROVIDER_PROP_IMAGE:
      g_value_take_string(value, current_image());
      break;
    case PROVIDER_PROP_CAMERAS:
      g_value_set_uint(value, N_CAMERAS);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void fv_test_camera_provider_class_init(FvTestCameraProviderClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstDeviceProviderClass* provider_class = GST_DEVICE_PROVIDER_CLASS(klass);
  object_class->set_property = provider_set_property;
  object_class->get_property = provider_get_property;
  provider_class->probe = provider_probe;
  provider_class->start = provider_start;
  provider_class->stop = provider_stop;
  klass->unplug = provider_unplug;
  klass->plug = provider_plug;

  g_object_class_install_property(
      object_class, PROVIDER_PROP_IMAGE,
      g_param_spec_string("image", "Image",
                          "Image file the cameras show instead of their test patterns, from the next start of a source",
                          NULL, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
  g_object_class_install_property(object_class, PROVIDER_PROP_CAMERAS,
                                  g_param_spec_uint("cameras", "Cameras", "Number of test cameras", 0, G_MAXUINT,
                                                    N_CAMERAS, G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));

  /* gboolean unplug(guint camera), plug(guint camera): false when the index is
   * out of range or the camera already is in that state. */
  g_signal_new("unplug", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION,
               G_STRUCT_OFFSET(FvTestCameraProviderClass, unplug), NULL, NULL, NULL, G_TYPE_BOOLEAN, 1, G_TYPE_UINT);
  g_signal_new("plug", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION,
               G_STRUCT_OFFSET(FvTestCameraProviderClass, plug), NULL, NULL, NULL, G_TYPE_BOOLEAN, 1, G_TYPE_UINT);

  gst_device_provider_class_set_static_metadata(provider_class, "Folvane test cameras", "Source/Video",
                                                "Synthetic cameras that tests can unplug", "Folvane");
}

static void fv_test_camera_provider_init(FvTestCameraProvider* self) { (void)self; }

static gboolean plugin_init(GstPlugin* plugin) {
  GST_DEBUG_CATEGORY_INIT(fv_test_cameras_debug, "folvanetest", 0, "Folvane test cameras");
  /* A process that cannot set the provider's property (fvreq, the app)
   * still films a still image. */
  const gchar* image = g_getenv("FV_TEST_CAMERA_IMAGE");
  if (image && *image) {
    g_mutex_lock(&image_lock);
    g_free(still_image);
    still_image = g_strdup(image);
    g_mutex_unlock(&image_lock);
  }
  for (guint i = 0; i < N_CAMERAS; ++i) {
    cameras[i].parsed = gst_caps_from_string(cameras[i].caps);
    GST_MINI_OBJECT_FLAG_SET(cameras[i].parsed, GST_MINI_OBJECT_FLAG_MAY_BE_LEAKED);
  }
  return gst_element_register(plugin, ELEMENT_NAME, GST_RANK_NONE, fv_test_camera_src_get_type()) &&
         gst_device_provider_register(plugin, PROVIDER_NAME, GST_RANK_PRIMARY, fv_test_camera_provider_get_type());
}

#define PACKAGE "folvane"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, folvanetest, "Synthetic cameras for Folvane's tests",
                  plugin_init, "0.1.0", "Proprietary", PACKAGE, "https://folvane.invalid")
