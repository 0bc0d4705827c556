/*
 * Stands in for the desktop panel backend in tests. FakePanels makes FakePanel objects that enter
 * themselves in a shared PanelBoard under their options' role when built and leave it when
 * destroyed, so a test can find any panel the code under test made. A panel only stores what it is
 * given: frame, visibility, pass-through, cursor, and pointer and draw handlers. press, drag and
 * release call the stored pointer handlers as the window system would. The board also holds the
 * compositing flag and the listeners that setComposited calls.
 */
#pragma once
// Panels that only remember what their owner did with them, found by role;
// the pointer is driven by calling the panel's handlers.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/panel.hpp"

namespace fv::testing {

// Declared ahead because FakePanel keeps a shared pointer to the board, which is defined below.
struct PanelBoard;

class FakePanel final : public Panel {
 public:
  FakePanel(const PanelOptions& options, std::shared_ptr<PanelBoard> board);
  ~FakePanel() override;

  void setFrame(const Rect& frame) override { frame_ = frame; }
  Rect frame() const override { return frame_; }
  void orderFront() override { visible_ = true; }
  void orderOut() override { visible_ = false; }
  bool isVisible() const override { return visible_; }
  void setPassThrough(bool passThrough) override { passThrough_ = passThrough; }
  bool passThrough() const override { return passThrough_; }
  void setCursor(PanelCursor cursor) override { cursor_ = cursor; }
  void setPointer(PanelPointer pointer) override { pointer_ = std::move(pointer); }
  void setDraw(PanelDraw draw) override { draw_ = std::move(draw); }
  void redraw() override {}

  PanelCursor cursor() const { return cursor_; }
  // The pointer, as the window system reports it.
  void press(Point p) { if (pointer_.press) pointer_.press(p); }
  void drag(Point p) { if (pointer_.drag) pointer_.drag(p); }
  void release(Point p) { if (pointer_.release) pointer_.release(p); }

  const PanelOptions options;

 private:
  std::shared_ptr<PanelBoard> board_;
  Rect frame_;
  bool visible_ = false, passThrough_ = false;
  PanelCursor cursor_ = PanelCursor::none;
  PanelPointer pointer_;
  PanelDraw draw_;
};

// What the test sees of every panel made.
struct PanelBoard {
  std::map<std::string, FakePanel*> panels;  // by role
  bool composited = true;
  std::vector<std::shared_ptr<Compositing::Listener>> listeners;

  FakePanel* find(const std::string& role) const {
    auto it = panels.find(role);
    return it == panels.end() ? nullptr : it->second;
  }
  // Unlike find, this throws std::out_of_range when no panel has the role.
  FakePanel& at(const std::string& role) const { return *panels.at(role); }
  // The flag is set first, then every listener still registered is called with the new value.
  void setComposited(bool value) {
    composited = value;
    for (auto l : listeners) (*l)(value);
  }
};

inline FakePanel::FakePanel(const PanelOptions& o, std::shared_ptr<PanelBoard> board)
    : options(o), board_(std::move(board)) {
  board_->panels[o.role] = this;
}
inline FakePanel::~FakePanel() { board_->panels.erase(options.role); }

class FakePanels final : public PanelBackend {
 public:
  explicit FakePanels(std::shared_ptr<PanelBoard> board) : board_(std::move(board)) {}
  std::unique_ptr<Panel> makePanel(const PanelOptions& options) override {
    return std::make_unique<FakePanel>(options, board_);
  }
  bool composited() const override { return board_->composited; }
  Watch watchCompositing(Compositing::Listener listener) override {
    auto entry = std::make_shared<Compositing::Listener>(std::move(listener));
    board_->listeners.push_back(entry);
    // The returned Watch holds a callback that erases this exact entry, matched by pointer; its
    // own copy of the board pointer keeps the board alive.
    return Watch([board = board_, entry] { std::erase(board->listeners, entry); });
  }

 private:
  std::shared_ptr<PanelBoard> board_;
};

}  // namespace fv::testing
