// The recording controller as the updater sees it.
#include "native/controller/recorder.hpp"
#include "native/updates/folvane_updater.hpp"

namespace fv {
namespace {

// Adapts a Recorder to UpdateHost by forwarding every call to the Recorder member of the same
// name; language() reads interface.language at each call, so a later change to it is seen.
class RecorderHost final : public UpdateHost {
 public:
  explicit RecorderHost(Recorder& r) : r_(r) {}
  std::string language() const override { return r_.interface.language; }
  void sendUIWord(const std::string& word) override { r_.sendUIWord(word); }
  bool reserveUpdateInstallation() override { return r_.reserveUpdateInstallation(); }
  void releaseUpdateInstallation() override { r_.releaseUpdateInstallation(); }
  bool updateInstallationStillSafe() const override { return r_.updateInstallationStillSafe(); }
  void persistConfiguration() override { r_.persistConfiguration(); }
  void persistLayout() override { r_.persistLayout(); }

 private:
  // Held by reference: the Recorder must outlive this host and whatever owns it.
  Recorder& r_;
};

}  // namespace

// The caller keeps ownership of the recorder; only the adapter is heap-owned.
std::unique_ptr<UpdateHost> makeRecorderUpdateHost(Recorder& recorder) { return std::make_unique<RecorderHost>(recorder); }

}  // namespace fv
