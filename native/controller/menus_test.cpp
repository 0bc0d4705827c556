// The device and preview menus: what they hold in each state, where they
// hang, and what a chosen item does.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "native/controller/recorder.hpp"
#include "native/controller/test_support.hpp"

namespace fv {
namespace {

using fv::testing::ChosenItem;
using fv::testing::runRequest;

// The defaults are mic-1 and cam-2, so cases with no stored ID tick Desk Microphone and Side
// Camera.
class TwoCameras final : public DeviceDirectory {
 public:
  std::vector<CaptureDeviceInfo> devices(MediaType kind) override {
    if (kind == MediaType::audio) return {{"mic-1", "Desk Microphone"}};
    return {{"cam-1", "Front Camera"}, {"cam-2", "Side Camera"}};
  }
  std::string defaultDeviceID(MediaType kind) override { return kind == MediaType::audio ? "mic-1" : "cam-2"; }
  bool authorized(MediaType, const std::string&) override { return true; }
};

// A bubble panel at a known frame.
class BubbleAt final : public fv::testing::ForwardingOverlays {
 public:
  using ForwardingOverlays::ForwardingOverlays;
  // nullopt means there is no bubble panel, so a menu without an anchor falls back to the
  // display's centre.
  std::optional<Rect> frame;
  std::optional<Rect> previewPanelFrame() const override { return frame; }
};

// One 1440×900 display whose visible frame is 1440×875, so the centre fallback is (720, 437.5).
const ScreenList kScreens{{{0, 0, 1440, 900}, {0, 0, 1440, 875}, 42, "Primary"}};

class Menus : public ::testing::Test {
 protected:
  // The screen source is set before the recorder is built. The overlays factory keeps the host it
  // creates so tests can set its frame. TearDown destroys the recorder before clearing the screen
  // source.
  void SetUp() override {
    setScreenSource([] { return kScreens; });
    Recorder::Services s;
    auto m = std::make_unique<ChosenItem>();
    menu = m.get();
    s.menus = std::move(m);
    s.devices = std::make_unique<TwoCameras>();
    s.overlays = [this](OverlayContext& context) {
      auto host = std::make_unique<BubbleAt>(context);
      bubble = host.get();
      return host;
    };
    r = std::make_unique<Recorder>(std::move(s));
  }
  void TearDown() override {
    r.reset();
    setScreenSource(nullptr);
  }

  // Each item as "[x] Title" (ticked), "[ ] Title", or in parentheses when
  // disabled; "-" for a separator.
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    for (const auto& i : menu->shown) {
      if (i.separator()) {
        out.push_back("-");
        continue;
      }
      const std::string tick = i.checked ? "x" : " ";
      out.push_back((i.enabled ? "[" + tick + "] " : "(" + tick + ") ") + i.title);
    }
    return out;
  }
  // Returns the request's error text, which is empty on success.
  std::string open(const Json& request) { return runRequest(*r, request).error; }

  ChosenItem* menu = nullptr;
  BubbleAt* bubble = nullptr;
  std::unique_ptr<Recorder> r;
};

// For each case, sets language, devices, overlay visibility, bubble settings, lock and mirror,
// opens one menu and compares the rendered items.
TEST_F(Menus, ContentFollowsTheState) {
  struct Case {
    const char* name;
    const char* kind;
    const char* language;
    bool camera, microphone, overlays;
    BubbleLayout layout;
    BubbleShape shape;
    BubblePosition position;
    bool locked, mirror;
    const char* cameraID;
    std::vector<std::string> items;
  };
  using L = BubbleLayout;
  using S = BubbleShape;
  using P = BubblePosition;
  // Read together, the cases pin down these rules: hidden overlays leave only the mirror and
  // beauty items. Fill disables the corners but keeps the tick. A manual position ticks no corner.
  // Camera off disables every item in the preview menu. The lock disables only the camera and
  // audio items.
  const Case cases[] = {
      {"overlays hidden", "preview", "en", true, false, false, L::small, S::square, P::bottomRight, false, false, "",
       {"[ ] Flip horizontally", "-", "[ ] Beauty & Lighting…"}},
      {"overlays hidden, Chinese, mirrored", "preview", "zh-CN", true, false, false, L::small, S::square,
       P::bottomRight, false, true, "", {"[x] 左右翻转", "-", "[ ] 美颜与补光…"}},
      {"small circle", "preview", "en", true, false, true, L::small, S::circle, P::topLeft, false, false, "",
       {"[x] Small", "[ ] Fill", "-", "[x] Top left", "[ ] Top right", "[ ] Bottom left", "[ ] Bottom right", "-",
        "[ ] Square", "[x] Circle", "-", "[ ] Flip horizontally", "-", "[ ] Beauty & Lighting…"}},
      {"fill: positions disabled, no shapes", "preview", "en", true, false, true, L::fill, S::circle, P::bottomRight,
       false, false, "",
       {"[ ] Small", "[x] Fill", "-", "( ) Top left", "( ) Top right", "( ) Bottom left", "(x) Bottom right", "-",
        "[ ] Flip horizontally", "-", "[ ] Beauty & Lighting…"}},
      {"manual position ticks none; locked changes nothing", "preview", "zh-CN", true, false, true, L::small,
       S::square, P::manual, true, false, "",
       {"[x] 小窗", "[ ] 填满", "-", "[ ] 左上", "[ ] 右上", "[ ] 左下", "[ ] 右下", "-", "[x] 方形", "[ ] 圆形", "-",
        "[ ] 左右翻转", "-", "[ ] 美颜与补光…"}},
      {"camera off disables every item", "preview", "en", false, false, true, L::small, S::square, P::topRight, false,
       false, "",
       {"(x) Small", "( ) Fill", "-", "( ) Top left", "(x) Top right", "( ) Bottom left", "( ) Bottom right", "-",
        "(x) Square", "( ) Circle", "-", "( ) Flip horizontally", "-", "( ) Beauty & Lighting…"}},
      {"camera off", "camera", "en", false, false, false, L::small, S::square, P::bottomRight, false, false, "cam-1",
       {"[x] No camera", "[ ] Front Camera", "[ ] Side Camera"}},
      {"no ID: the default camera", "camera", "zh-CN", true, false, false, L::small, S::square, P::bottomRight, false,
       false, "", {"[ ] 不录制摄像头", "[ ] Front Camera", "[x] Side Camera"}},
      {"a chosen camera", "camera", "en", true, false, false, L::small, S::square, P::bottomRight, false, false,
       "cam-1", {"[ ] No camera", "[x] Front Camera", "[ ] Side Camera"}},
      {"a vanished camera ticks none", "camera", "en", true, false, false, L::small, S::square, P::bottomRight, false,
       false, "gone", {"[ ] No camera", "[ ] Front Camera", "[ ] Side Camera"}},
      {"locked", "camera", "en", true, false, false, L::small, S::square, P::bottomRight, true, false, "cam-1",
       {"( ) No camera", "(x) Front Camera", "( ) Side Camera"}},
      {"microphone", "audio", "zh-CN", false, true, false, L::small, S::square, P::bottomRight, false, false, "",
       {"[ ] 静音录制", "[x] Desk Microphone"}},
      {"microphone off, locked", "audio", "en", false, false, false, L::small, S::square, P::bottomRight, true, false,
       "", {"(x) No microphone", "( ) Desk Microphone"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r->interface.language = c.language;
    r->configuration.camera = c.camera;
    r->configuration.microphone = c.microphone;
    r->configuration.cameraID = c.cameraID;
    r->capture.overlaysVisible = c.overlays;
    r->preview.previewLayout = c.layout;
    r->preview.previewShape = c.shape;
    r->preview.previewPosition = c.position;
    r->preview.mirror = c.mirror;
    // The recording phase is what makes locked() true here.
    r->setPhase(c.locked ? Phase::recording : Phase::idle);
    EXPECT_EQ(open({{"action", "device-menu"}, {"kind", c.kind}}), "");
    EXPECT_EQ(shown(), c.items);
  }
  // Returns the phase to idle so the recorder is not left locked for teardown.
  r->setPhase(Phase::idle);
}

TEST_F(Menus, ItemsCarryTheirRequests) {
  r->configuration.camera = true;
  r->capture.overlaysVisible = true;
  r->preview.mirror = true;
  ASSERT_EQ(open({{"action", "device-menu"}, {"kind", "preview"}}), "");
  // Returns the payload of the first item with this title, or a null Json if none has it.
  auto payloadOf = [&](const std::string& title) {
    for (const auto& i : menu->shown)
      if (i.title == title) return i.payload;
    return Json();
  };
  // The titles are the Chinese ones because this test never sets the language.
  EXPECT_EQ(payloadOf("填满"), (Json{{"action", "preview"}, {"layout", "fill"}}));
  EXPECT_EQ(payloadOf("右下"), (Json{{"action", "preview"}, {"position", "bottom-right"}}));
  EXPECT_EQ(payloadOf("圆形"), (Json{{"action", "preview"}, {"shape", "circle"}}));
  // mirror is true, so the item asks for false.
  EXPECT_EQ(payloadOf("左右翻转"), (Json{{"action", "preview"}, {"mirror", false}}));
  EXPECT_EQ(payloadOf("美颜与补光…"), (Json{{"action", "beauty-panel"}}));

  ASSERT_EQ(open({{"action", "device-menu"}, {"kind", "audio"}}), "");
  EXPECT_EQ(menu->shown[0].payload, (Json{{"action", "configure"}, {"microphone", false}}));
  EXPECT_EQ(menu->shown[1].payload, (Json{{"action", "configure"}, {"microphone", true}, {"microphoneID", "mic-1"}}));

  // The choice runs as a request of its own; a failing one fails the menu's.
  menu->choice = Json{{"action", "preview"}, {"shape", "circle"}};
  EXPECT_EQ(open({{"action", "device-menu"}, {"kind", "preview"}}), "");
  EXPECT_EQ(r->preview.previewShape, BubbleShape::circle);
  // An unknown shape makes the chosen request fail, which fails the menu request too, and the
  // earlier circle stays.
  menu->choice = Json{{"action", "preview"}, {"shape", "hexagon"}};
  EXPECT_NE(open({{"action", "device-menu"}, {"kind", "preview"}}), "");
  EXPECT_EQ(r->preview.previewShape, BubbleShape::circle);

  // The kind is checked before any menu is built: empty, unknown and wrongly capitalised kinds
  // show nothing. So does a missing kind.
  for (const char* kind : {"", "video", "Camera"}) {
    menu->shown.clear();
    EXPECT_EQ(open({{"action", "device-menu"}, {"kind", kind}}), "invalid_device_kind") << kind;
    EXPECT_TRUE(menu->shown.empty());
  }
  EXPECT_EQ(open({{"action", "device-menu"}}), "invalid_device_kind");
}

// An anchor is converted from page coordinates, where y grows downward, to a point on a 900-high
// primary. For example, {10,0,5,5} becomes (10, 900−0−5 = 895). Three numbers or a NaN fall back
// to the bubble's corner (1192, 24). With no bubble, or for the audio menu, the fallback is the
// centre of the visible frame.
TEST_F(Menus, HangsFromTheAnchorTheBubbleOrTheDisplaysCentre) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Rect panel{1192, 24, 224, 126};
  struct Case {
    const char* name;
    const char* kind;
    Json anchor;  // null: none
    bool bubble;
    Point at;
  };
  const Case cases[] = {
      // The anchor's lower left corner, from page coordinates (primary 900 high).
      {"anchor", "camera", {100, 200, 50, 20}, true, {100, 900 - 200 - 20}},
      {"anchor for the audio menu", "audio", {10, 0, 5, 5}, true, {10, 895}},
      {"no anchor: the bubble", "preview", nullptr, true, {1192, 24}},
      {"three numbers: the bubble", "camera", {1, 2, 3}, true, {1192, 24}},
      {"NaN: the bubble", "preview", {nan, 2, 3, 4}, true, {1192, 24}},
      {"no anchor, no bubble: the centre", "preview", nullptr, false, {720, 437.5}},
      {"audio ignores the bubble", "audio", nullptr, true, {720, 437.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets the bubble's frame before building its request.
    bubble->frame = c.bubble ? std::optional<Rect>(panel) : std::nullopt;
    Json request{{"action", "device-menu"}, {"kind", c.kind}};
    if (!c.anchor.is_null()) request["anchor"] = c.anchor;
    EXPECT_EQ(open(request), "");
    EXPECT_EQ(menu->at, c.at);
  }
}

}  // namespace
}  // namespace fv
