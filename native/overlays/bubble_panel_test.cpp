// The camera bubble on panels that only remember, driven by the real
// controller: when it shows, where it goes, and what drags and resizes do.
#include <gtest/gtest.h>

#include "native/capture/engine.hpp"
#include "native/controller/recorder.hpp"
#include "native/controller/test_support.hpp"
#include "native/overlays/fake_panels.hpp"
#include "native/overlays/panel_overlays.hpp"
#include "platform/desktop/testing/rect_printing.hpp"

namespace fv {

namespace {

using testing::FakePanel;
using testing::FakePanels;
using testing::PanelBoard;
using testing::runRequest;

const ScreenList kScreens{{{0, 0, 1440, 900}, {0, 0, 1440, 875}, 7, "Primary"}};

class BubblePanel : public ::testing::Test {
 protected:
  void SetUp() override {
    setScreenSource([] { return kScreens; });
    Recorder::Services s;
    s.overlays = [this](OverlayContext& context) {
      auto made = makePanelOverlays(context, std::make_unique<FakePanels>(board));
      host = made.get();
      return made;
    };
    r = std::make_unique<Recorder>(std::move(s));
    r->configuration.width = 1280;
    r->configuration.height = 720;
  }
  void TearDown() override {
    r.reset();
    setScreenSource(nullptr);
  }

  Json ok(Json request) {
    auto out = runRequest(*r, std::move(request));
    EXPECT_EQ(out.error, "") << request.dump();
    return out.value.value_or(Json());
  }
  // An engine that runs (as far as the bubble asks) the given camera; the
  // controller's own monitoring would replace it, so the host is called
  // here as the controller calls it.
  void runCamera(const std::string& wanted, const std::string& running, bool enabled = true) {
    r->configuration.camera = !wanted.empty();
    r->configuration.cameraID = wanted;
    auto engine = std::make_shared<Engine>();
    engine->cameraEnabled = enabled;
    engine->cameraID = running;
    r->session.engine = engine;
  }
  FakePanel* bubble() { return board->find("camera-bubble"); }
  bool shown(const std::string& role) {
    FakePanel* p = board->find(role);
    return p && p->isVisible();
  }
  void dragBubble(Point from, Point to) {
    bubble()->press(from);
    bubble()->drag(to);
    bubble()->release(to);
  }

  std::shared_ptr<PanelBoard> board = std::make_shared<PanelBoard>();
  OverlayHost* host = nullptr;  // called as the monitoring capture and "area" call it
  std::unique_ptr<Recorder> r;
};

TEST_F(BubblePanel, ShownOnlyForTheWantedCamera) {
  struct Case {
    const char* name;
    std::string wanted, running;
    bool enabled, engine, shown;
  } cases[] = {
      {"the wanted camera", "cam-1", "cam-1", true, true, true},
      {"the default camera", "", "", true, true, false},  // camera off
      {"another camera", "cam-1", "cam-2", true, true, false},
      {"the camera disabled", "cam-1", "cam-1", false, true, false},
      {"no engine", "cam-1", "cam-1", true, false, false},
      {"shown again", "cam-1", "cam-1", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runCamera(c.wanted, c.running, c.enabled);
    if (!c.engine) r->session.engine.reset();
    host->showOverlays(true);
    EXPECT_EQ(shown("camera-bubble"), c.shown);
    EXPECT_EQ(shown("camera-bubble-handle-top-left"), c.shown);
  }
  // First place, 24 points in from the right and the bottom of (0, 0, 1440, 875).
  EXPECT_EQ(bubble()->frame(), (Rect{1192, 24, 224, 126}));
  // Hidden by the camera's loss, handles too.
  host->hideCameraPreview();
  EXPECT_FALSE(shown("camera-bubble"));
  EXPECT_FALSE(shown("camera-bubble-handle-right"));
}

TEST_F(BubblePanel, DragsMoveTheRegionOrPlaceTheBubbleByHand) {
  runCamera("cam-1", "cam-1");
  host->showOverlays(true);
  ok({{"action", "preview"}, {"layout", "fill"}});
  const Rect region = r->capture.region;
  ASSERT_FALSE(region.isEmpty());
  EXPECT_EQ(bubble()->frame(), region);
  EXPECT_FALSE(shown("camera-bubble-handle-left"));
  const Point grip{region.midX(), region.midY()};

  // Filling the shown region the bubble drags the region, except while locked.
  r->setPhase(Phase::recording);
  dragBubble(grip, {grip.x + 50, grip.y - 30});
  EXPECT_EQ(r->capture.region, region);
  EXPECT_EQ(r->preview.previewLayout, BubbleLayout::fill);
  r->setPhase(Phase::idle);
  dragBubble(grip, {grip.x + 50, grip.y - 30});
  EXPECT_EQ(r->capture.region, (Rect{region.x + 50, region.y - 30, region.width, region.height}));
  EXPECT_EQ(bubble()->frame(), r->capture.region);

  // With the region hidden it is the small bubble's own drag, kept 8 points
  // inside the visible frame, and stored as placed by hand.
  ok({{"action", "hide"}});
  const Rect small = r->preview.previewRect;
  EXPECT_EQ(bubble()->frame(), small);
  dragBubble({small.midX(), small.midY()}, {small.midX() + 500, small.midY() - 500});
  EXPECT_EQ(r->preview.previewLayout, BubbleLayout::small);
  EXPECT_EQ(r->preview.previewPosition, BubblePosition::manual);
  EXPECT_EQ(bubble()->frame(), (Rect{1440 - 8 - small.width, 8, small.width, small.height}));
  EXPECT_TRUE(shown("camera-bubble-handle-left"));
  EXPECT_EQ(r->preferences().value("previewPosition"), Json("manual"));
  EXPECT_EQ(r->preferences().value("previewLayout"), Json("small"));
}

TEST_F(BubblePanel, CornerHandlesScaleTheBubbleDownToItsMinimum) {
  runCamera("cam-1", "cam-1");
  ok({{"action", "preview"}, {"position", "manual"}});
  host->showOverlays(false);
  const Rect first = bubble()->frame();
  FakePanel& corner = board->at("camera-bubble-handle-bottom-left");
  EXPECT_EQ(corner.frame(), (Rect{first.minX() - 6, first.minY() - 6, 12, 12}));
  corner.press({first.minX(), first.minY()});
  corner.drag({first.minX() + 400, first.minY() + 400});
  const Rect r1 = bubble()->frame();
  EXPECT_NEAR(r1.height, 80, 1e-9);
  EXPECT_NEAR(r1.width / r1.height, 224.0 / 126.0, 1e-9);
  EXPECT_EQ(r1.maxX(), first.maxX()) << "the opposite corner stays";
  EXPECT_EQ(r1.maxY(), first.maxY());
  EXPECT_EQ(board->at("camera-bubble-handle-bottom-left").frame(), (Rect{r1.minX() - 6, r1.minY() - 6, 12, 12}));
  // A side handle changes one side.
  FakePanel& left = board->at("camera-bubble-handle-left");
  left.press({r1.minX(), r1.midY()});
  left.drag({r1.minX() - 100, r1.midY()});
  const Rect r2 = bubble()->frame();
  EXPECT_NEAR(r2.minX(), r1.minX() - 100, 1e-9);
  EXPECT_EQ(r2.maxX(), r1.maxX());
  EXPECT_EQ(r2.y, r1.y);
  EXPECT_EQ(r2.height, r1.height);
}

}  // namespace
}  // namespace fv
