#pragma once
// Faces and their 68 landmarks in video frames (dlib's HOG face detector and
// its 68-point shape predictor). Positions are pixels of the frame, origin at
// its top left, y down.
//
// The models are loaded once per process, by the first FaceLandmarks made
// (about a second: make it off any thread that must keep pace). One object
// follows one stream of frames; it is used by one thread at a time.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace fv::vision {

// The 68-point model of libdlib-data.
inline constexpr const char* kDefaultShapeModel = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";

struct PointF {
  float x = 0, y = 0;
  friend bool operator==(PointF, PointF) = default;
};

struct BoxF {
  float x = 0, y = 0, width = 0, height = 0;
  float area() const { return width * height; }
  friend bool operator==(BoxF, BoxF) = default;
};

struct Face {
  BoxF box;
  // The 68 landmarks in the model's order (jaw 0–16, brows, nose, eyes
  // 36–47, mouth 48–67); fewer or none when unknown.
  std::vector<PointF> landmarks;
  // Radians; the model has no pose, so always 0 here.
  float yaw = 0;

  // The eye on the frame's left (36–41), the other eye (42–47), the outer
  // lips (48–59) and the jaw line (0–16); empty without those landmarks.
  std::vector<PointF> leftEye() const { return range(36, 41); }
  std::vector<PointF> rightEye() const { return range(42, 47); }
  std::vector<PointF> outerLips() const { return range(48, 59); }
  std::vector<PointF> contour() const { return range(0, 16); }

 private:
  std::vector<PointF> range(std::size_t first, std::size_t last) const {
    if (landmarks.size() <= last) return {};
    return {landmarks.begin() + std::ptrdiff_t(first), landmarks.begin() + std::ptrdiff_t(last) + 1};
  }
};

// 32-bit BGRA pixels, rows `stride` bytes apart.
struct BgraView {
  const std::uint8_t* data = nullptr;
  int width = 0, height = 0, stride = 0;
};

class FaceLandmarks {
 public:
  // Faces are searched on a grey copy this many times smaller, k =
  // ceil(long side / kSearchLongSide); between searches each face's box
  // follows its landmarks, for kSearchInterval − 1 frames.
  static constexpr int kSearchLongSide = 640;
  static constexpr int kSearchInterval = 6;
  static int searchScale(int width, int height);

  // Loads the shape model at the first use of a path (then shares it).
  // Throws std::runtime_error with dlib's description when it cannot.
  explicit FaceLandmarks(const std::filesystem::path& shapeModel = kDefaultShapeModel);
  ~FaceLandmarks();
  FaceLandmarks(const FaceLandmarks&) = delete;
  FaceLandmarks& operator=(const FaceLandmarks&) = delete;

  // The faces of the next frame of the stream, in the order the search found
  // them, each with its landmarks fitted on the full frame.
  std::vector<Face> analyze(const BgraView& frame);
  // The next frame is searched afresh.
  void reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fv::vision
