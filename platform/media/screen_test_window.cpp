// A window of another process for the screen stream's tests and benchmark:
//   screen_test_window X Y WIDTH HEIGHT RRGGBB [override]
// prints its window id once mapped, then takes commands, one a line,
// answering each with "ok": "color RRGGBB", "move X Y", "lower" (to the bottom of the stack), "animate" (a new
// colour every few milliseconds), "still". Ends at the end of its input.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/media/screen_test_support.hpp"

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s X Y WIDTH HEIGHT RRGGBB [override]\n", argv[0]);
    return 2;
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  const auto color = std::uint32_t(std::stoul(argv[5], nullptr, 16));
  fv::screentest::SolidWindow window(c, std::stoi(argv[1]), std::stoi(argv[2]), std::stoi(argv[3]),
                                     std::stoi(argv[4]), color, argc > 6 && std::string(argv[6]) == "override");
  std::printf("0x%x\n", window.id());
  std::fflush(stdout);

  bool animate = false;
  std::uint32_t frame = 0;
  std::string pending;
  for (;;) {
    pollfd p{0, POLLIN, 0};
    const int ready = poll(&p, 1, animate ? 4 : -1);
    if (ready == 0) {
      window.setColor(0x100000u * (++frame % 15) + 0x40);
      continue;
    }
    char chunk[256];
    const ssize_t n = read(0, chunk, sizeof chunk);
    if (n <= 0) break;
    pending.append(chunk, std::size_t(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      std::istringstream line(pending.substr(0, nl));
      pending.erase(0, nl + 1);
      std::string command;
      line >> command;
      if (command == "color") {
        std::string rgb;
        line >> rgb;
        window.setColor(std::uint32_t(std::stoul(rgb, nullptr, 16)));
      } else if (command == "move") {
        int x = 0, y = 0;
        line >> x >> y;
        window.move(x, y);
      } else if (command == "lower") {
        window.lower();
      } else if (command == "animate") {
        animate = true;
      } else if (command == "still") {
        animate = false;
      }
      std::printf("ok\n");
      std::fflush(stdout);
    }
  }
  return 0;
}
