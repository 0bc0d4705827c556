#pragma once
// The application menu: a GTK menu that the toolbar pops up on a right
// click. The application makes it; others add their items. Main thread.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

typedef union _GdkEvent GdkEvent;

namespace fv {

class ApplicationMenu {
 public:
  struct Item {
    std::string title;
    bool sensitive = true;
    std::function<void()> activate;
  };

  explicit ApplicationMenu(std::vector<Item> items) : items_(std::move(items)) {}
  ApplicationMenu(const ApplicationMenu&) = delete;
  ApplicationMenu& operator=(const ApplicationMenu&) = delete;

  const std::vector<Item>& items() const { return items_; }
  // At index, or at the end when index is past it.
  void insert(std::size_t index, Item item);
  // Runs the item's action as a click on it would.
  void activate(std::size_t index) const;
  // Pops the menu up at the pointer of the event that asked for it.
  void popUp(const GdkEvent* trigger) const;

 private:
  std::vector<Item> items_;
};

// The process's application menu; none until the application sets one.
ApplicationMenu* applicationMenu();
void setApplicationMenu(ApplicationMenu* menu);

// Asks this process to end, as the desktop's own termination request does:
// the quit guard decides (SIGTERM). Without anything that answers SIGTERM
// the request is dropped rather than end the process on the spot.
void requestTermination();

}  // namespace fv
