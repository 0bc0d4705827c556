#pragma once
// The per-frame half of the camera enhancement: whether it applies, the
// largest face and its landmarks, the kernel's parameter vectors and their
// smoothing from frame to frame. Every member is the engine's sample queue's.
//
// Parameter vectors (pixels of the frame, origin at its top left):
//   0  (W, H, smoothing, slim)
//   1  face (left, top, width, height)
//   2  left eye (centre x, centre y, 0.19 × face width, 0.12 × face height)
//   3  right eye, likewise
//   4  mouth (centre x, centre y, 0.27 × face width, 0.13 × face height)
//   5  (front, 1 for a face, number of cheeks, left)
//   6  (right, 0, 0, 0)
//   7… cheeks (target x, target y, shift along x, radius), at most 8
//
// The face model and the kernel's build take about a second each: the first
// frame that needs them starts their preparation on threads of their own, and
// frames pass unchanged until it is done. A failed preparation is thrown once
// and tried again only after the next change of the settings.
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "native/capture/enhancement/beauty_parameters.hpp"
#include "native/capture/enhancement/beauty_settings.hpp"
#include "platform/media/sample.hpp"
#include "platform/vision/face_landmarks.hpp"

namespace fv {

class BeautyRenderer;

// The face the enhancement follows: the first of the largest boxes; none
// for an empty list.
std::optional<std::size_t> largestFace(const std::vector<vision::Face>& faces);

// The parameter vectors for one face in a width × height frame.
BeautyParameters geometry(const vision::Face& face, float width, float height, const BeautySettings& settings);

// Vectors 1 and on (but 5 and 6) as 0.65 × fresh + 0.35 × old, when old has
// as many vectors and the face moved by less than half its width.
BeautyParameters blended(const std::optional<BeautyParameters>& old, BeautyParameters fresh);

class BeautyProcessor {
 public:
  struct Options {
    std::filesystem::path shapeModel = vision::kDefaultShapeModel;
  };

  BeautyProcessor();
  explicit BeautyProcessor(Options options);
  ~BeautyProcessor();
  BeautyProcessor(const BeautyProcessor&) = delete;
  BeautyProcessor& operator=(const BeautyProcessor&) = delete;

  BeautySettings settings;
  // The vectors of the last enhanced frame; none after a frame that was not.
  std::optional<BeautyParameters> oldParameters;

  // The controller's change: the new settings, no blending with what came
  // before, and a failed preparation may run again.
  void change(const BeautySettings& changed);

  // The enhanced frame, or the input itself when the enhancement does not
  // apply, finds no face or is not prepared yet. Throws BeautyError, or the
  // face model's or the compute layer's error.
  Sample process(const Sample& frame);

  // The face model and the renderer are in place.
  bool prepared() const { return faces_ && renderer_; }

 private:
  struct Preparation;
  void forget();
  // False while the preparation runs; throws its failure once.
  bool ready();

  Options options_;
  std::unique_ptr<vision::FaceLandmarks> faces_;
  std::unique_ptr<BeautyRenderer> renderer_;
  std::shared_ptr<Preparation> preparation_;
  bool preparationFailed_ = false;
};

}  // namespace fv
