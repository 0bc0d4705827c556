/*
 * Finds faces in BGRA frames and fits 68 landmarks to each, reusing the found faces between
 * detector runs. models loads and caches a shape predictor and a detector for each path. Each
 * FaceLandmarks holds its own detector copy and a list of tracks. analyze calls search, which
 * shrinks the frame to a grey image and detects faces, when no tracks exist or enough frames have
 * passed; otherwise fit moves each track's box by how far the mean of its landmarks shifted.
 */
#include "face_landmarks.hpp"

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/serialize.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>

#include "platform/runtime/log.hpp"

namespace fv::vision {

// A BGRA frame as a dlib image, read in place.
struct BgraImage {
  // Borrowed: the view and its pixels must outlive the image.
  const BgraView* view;
};
// These free functions, with the image_traits below, let dlib read the frame's rows in place as
// bgr_alpha_pixel without copying them.
inline long num_rows(const BgraImage& image) { return image.view->height; }
inline long num_columns(const BgraImage& image) { return image.view->width; }
inline const void* image_data(const BgraImage& image) { return image.view->data; }
inline long width_step(const BgraImage& image) { return image.view->stride; }

}  // namespace fv::vision

namespace dlib {
template <>
struct image_traits<fv::vision::BgraImage> {
  typedef bgr_alpha_pixel pixel_type;
};
}  // namespace dlib

namespace fv::vision {
namespace {

struct Models {
  dlib::frontal_face_detector detector;  // copied by each user: searching changes it
  dlib::shape_predictor shapes;
};

// Loaded once per path and kept for the process's life (a loading thread may
// still run while the process exits).
std::shared_ptr<const Models> models(const std::filesystem::path& shapeModel) {
  // The lock is held while a model loads, so a first use of any other path waits. A failed load
  // stores nothing, so the next call tries again.
  static auto* loaded = new std::map<std::filesystem::path, std::shared_ptr<const Models>>;
  static auto* lock = new std::mutex;
  std::lock_guard guard(*lock);
  if (auto it = loaded->find(shapeModel); it != loaded->end()) return it->second;
  auto made = std::make_shared<Models>();
  try {
    dlib::deserialize(shapeModel.string()) >> made->shapes;
  } catch (const std::exception& e) {
    log::warning("face model " + shapeModel.string() + ": " + e.what());
    throw std::runtime_error(e.what());
  }
  // Only a 68-point model is accepted, matching the landmark ranges that Face uses.
  if (made->shapes.num_parts() != 68) {
    log::warning("face model " + shapeModel.string() + " has " + std::to_string(made->shapes.num_parts()) + " points");
    throw std::runtime_error("the face model does not have 68 points");
  }
  made->detector = dlib::get_frontal_face_detector();
  loaded->emplace(shapeModel, made);
  return made;
}

// An empty list gives (0, 0).
PointF mean(const std::vector<PointF>& points) {
  PointF m;
  if (points.empty()) return m;
  for (const PointF& p : points) {
    m.x += p.x;
    m.y += p.y;
  }
  m.x /= float(points.size());
  m.y /= float(points.size());
  return m;
}

}  // namespace

struct FaceLandmarks::Impl {
  struct Track {
    BoxF box;
    PointF centre;  // the mean of its last landmarks
  };

  std::shared_ptr<const Models> models;
  dlib::frontal_face_detector detector;
  dlib::array2d<unsigned char> grey;
  std::vector<Track> tracks;
  int sinceSearch = 0;

  void search(const BgraView& frame) {
    // For a 1920×1080 frame, k = 3 and the grey image is 640×360.
    const int k = searchScale(frame.width, frame.height);
    const int w = frame.width / k, h = frame.height / k;
    grey.set_size(h, w);
    const int area = k * k;
    for (int y = 0; y < h; ++y) {
      unsigned char* out = &grey[y][0];
      for (int x = 0; x < w; ++x) {
        int sum = 0;
        for (int dy = 0; dy < k; ++dy) {
          const std::uint8_t* p = frame.data + std::ptrdiff_t(y * k + dy) * frame.stride + std::ptrdiff_t(x * k) * 4;
          // Luma with weights 77, 150 and 29, which sum to 256, so the shift divides by 256. Each
          // grey pixel averages a k×k block, and leftover edge rows and columns are dropped.
          for (int dx = 0; dx < k; ++dx, p += 4) sum += (p[2] * 77 + p[1] * 150 + p[0] * 29) >> 8;
        }
        out[x] = static_cast<unsigned char>(sum / area);
      }
    }
    // Every search replaces all tracks. A search that finds nothing leaves none, so the next frame
    // searches again.
    tracks.clear();
    for (const dlib::rectangle& r : detector(grey)) {
      // Boxes are scaled back up to full-frame pixels.
      const BoxF box{float(r.left() * k), float(r.top() * k), float(r.width() * k), float(r.height() * k)};
      tracks.push_back({box, {box.x + box.width / 2, box.y + box.height / 2}});
    }
    sinceSearch = 0;
  }

  Face fit(const BgraView& frame, Track& track, bool searched) {
    const BoxF& b = track.box;
    // dlib rectangles include their right and bottom edges, hence the −1.
    const dlib::rectangle rect(std::lround(b.x), std::lround(b.y), std::lround(b.x + b.width) - 1,
                               std::lround(b.y + b.height) - 1);
    const dlib::full_object_detection shape = models->shapes(BgraImage{&frame}, rect);
    Face face;
    face.landmarks.reserve(shape.num_parts());
    for (unsigned long i = 0; i < shape.num_parts(); ++i)
      face.landmarks.push_back({float(shape.part(i).x()), float(shape.part(i).y())});
    const PointF centre = mean(face.landmarks);
    if (!searched) {
      // Between searches the box moves with the landmarks.
      track.box.x += centre.x - track.centre.x;
      track.box.y += centre.y - track.centre.y;
    }
    track.centre = centre;
    face.box = track.box;
    return face;
  }
};

int FaceLandmarks::searchScale(int width, int height) {
  const int longSide = std::max(width, height);
  // A ceiling division: 640 gives 1, 641 gives 2, and a zero size still gives 1.
  return std::max(1, (longSide + kSearchLongSide - 1) / kSearchLongSide);
}

FaceLandmarks::FaceLandmarks(const std::filesystem::path& shapeModel) : impl_(std::make_unique<Impl>()) {
  impl_->models = models(shapeModel);
  // This object's own copy, because detecting changes a detector's state.
  impl_->detector = impl_->models->detector;
}

FaceLandmarks::~FaceLandmarks() = default;

std::vector<Face> FaceLandmarks::analyze(const BgraView& frame) {
  // A frame with no data or no size gives no faces and leaves the tracks and the count unchanged.
  if (!frame.data || frame.width <= 0 || frame.height <= 0) return {};
  // A search leaves sinceSearch at 1 after the increment, so frames 2 to 6 only fit and frame 7
  // searches again: five tracked frames per cycle.
  const bool searched = impl_->tracks.empty() || impl_->sinceSearch >= kSearchInterval;
  if (searched) impl_->search(frame);
  ++impl_->sinceSearch;
  std::vector<Face> faces;
  faces.reserve(impl_->tracks.size());
  for (auto& track : impl_->tracks) faces.push_back(impl_->fit(frame, track, searched));
  return faces;
}

void FaceLandmarks::reset() {
  impl_->tracks.clear();
  impl_->sinceSearch = 0;
}

}  // namespace fv::vision
