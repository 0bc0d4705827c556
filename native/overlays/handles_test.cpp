// The drag and resize handles over panels that only remember.
#include "handles.hpp"

#include <gtest/gtest.h>

#include "native/overlays/fake_panels.hpp"
#include "platform/desktop/testing/rect_printing.hpp"

namespace fv {

namespace {

using testing::FakePanel;
using testing::FakePanels;
using testing::PanelBoard;

struct HandleCase {
  const char* edge;
  Rect frame;
  PanelCursor cursor;
};

// Around (100, 100, 30, 30): sides at their minimum length, corners 12 × 12
// centred on the corners (y up: "top" is at maxY).
TEST(ResizeHandles, LaidOutAroundASmallRectangleWithTheirCursors) {
  auto board = std::make_shared<PanelBoard>();
  FakePanels backend(board);
  ResizeHandles handles = makeResizeHandles(backend, "h-", PanelLayer::regionHandle);
  ASSERT_EQ(handles.size(), 8u);
  layoutResizeHandles(handles, {100, 100, 30, 30}, true);

  const HandleCase cases[] = {
      {"left", {96, 105, 8, 20}, PanelCursor::leftRight},
      {"right", {126, 105, 8, 20}, PanelCursor::leftRight},
      {"top", {105, 126, 20, 8}, PanelCursor::upDown},
      {"bottom", {105, 96, 20, 8}, PanelCursor::upDown},
      {"top-left", {94, 124, 12, 12}, PanelCursor::fallingDiagonal},
      {"top-right", {124, 124, 12, 12}, PanelCursor::risingDiagonal},
      {"bottom-left", {94, 94, 12, 12}, PanelCursor::risingDiagonal},
      {"bottom-right", {124, 94, 12, 12}, PanelCursor::fallingDiagonal},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const HandleCase& c = cases[i];
    SCOPED_TRACE(c.edge);
    EXPECT_EQ(handles[i].view->edge, c.edge);
    FakePanel& panel = board->at(std::string("h-") + c.edge);
    EXPECT_EQ(panel.frame(), c.frame);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.cursor(), c.cursor);
  }

  // A big rectangle: the sides run its length less 24.
  EXPECT_EQ(resizeHandleFrame("left", {0, 0, 400, 300}), (Rect{-4, 12, 8, 276}));
  EXPECT_EQ(resizeHandleFrame("bottom", {0, 0, 400, 300}), (Rect{12, -4, 376, 8}));

  layoutResizeHandles(handles, {100, 100, 30, 30}, false);
  for (auto& h : handles) EXPECT_FALSE(h.panel->isVisible());
}

TEST(ResizeHandles, ReportTheRectangleAtThePressAndTheWholeMovement) {
  auto board = std::make_shared<PanelBoard>();
  FakePanels backend(board);
  ResizeHandles handles = makeResizeHandles(backend, "h-", PanelLayer::regionHandle);
  PromptResizeView& right = *handles[1].view;
  FakePanel& panel = board->at("h-right");

  Rect body{10, 20, 300, 200};
  bool allowed = true;
  std::vector<std::tuple<Rect, std::string, Point>> told;
  right.body = [&] { return body; };
  right.allowed = [&] { return allowed; };
  // Without `resized` a drag does nothing at all.
  panel.press({500, 500});
  panel.drag({510, 500});
  right.resized = [&](const Rect& r, std::string_view e, Point d) { told.emplace_back(r, std::string(e), d); };

  panel.press({500, 500});
  body = {0, 0, 1, 1};  // the owner's rectangle changes under the drag
  panel.drag({530, 490});
  panel.drag({560, 480});
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(std::get<0>(told[1]), (Rect{10, 20, 300, 200}));
  EXPECT_EQ(std::get<1>(told[1]), "right");
  EXPECT_EQ(std::get<2>(told[1]), (Point{60, -20}));

  // A lock from the middle of the drag on: the next movement is dropped,
  // and a refused press keeps the last press state.
  allowed = false;
  panel.drag({600, 480});
  panel.press({0, 0});
  allowed = true;
  panel.drag({570, 500});
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(std::get<2>(told[2]), (Point{70, 0}));
}

TEST(DragHandle, MovesFromThePanelsFrameAsSetWithTheHands) {
  auto board = std::make_shared<PanelBoard>();
  FakePanels backend(board);
  auto owned = backend.makePanel({.role = "frame"});
  FakePanel& panel = board->at("frame");
  RegionDragView view;
  std::vector<Point> moved;
  bool allowed = true;
  view.allowed = [&] { return allowed; };
  view.attach(panel);
  EXPECT_EQ(panel.cursor(), PanelCursor::openHand);

  // Without `moved` a drag goes nowhere.
  panel.press({50, 50});
  panel.drag({60, 60});
  view.moved = [&](Point p) { moved.push_back(p); };

  // Fractional points, not the rounded window.
  panel.setFrame({98.25, 97.5, 1004, 504});
  panel.press({500, 400});
  EXPECT_EQ(panel.cursor(), PanelCursor::closedHand);
  panel.drag({510, 395});
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0], (Point{108.25, 92.5}));
  panel.release({510, 395});
  EXPECT_EQ(panel.cursor(), PanelCursor::openHand);

  // Refused: no cursor change, no new press state, no movement.
  allowed = false;
  panel.press({0, 0});
  EXPECT_EQ(panel.cursor(), PanelCursor::openHand);
  panel.drag({1, 1});
  EXPECT_EQ(moved.size(), 1u);
  allowed = true;
  panel.drag({520, 400});
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[1], (Point{118.25, 97.5}));
}

}  // namespace
}  // namespace fv
